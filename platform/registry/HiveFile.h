// Hive files: which one HKEY_LOCAL_MACHINE means, reading one, and changing one safely.
#pragma once

#include "Hive.h"

#include <functional>

namespace Registry {

// The hive HKEY_LOCAL_MACHINE means now: the one chosen by useHive(), else $LUMENVEIL_REGISTRY,
// else $XDG_CONFIG_HOME/lumenveil/registry.reg.
QString currentHive();
void useHive(const QString &path);

// A missing file is an empty hive. ERROR_SUCCESS; ERROR_BADDB for a file that does not parse
// (said once on standard error, with the file and the line); ERROR_ACCESS_DENIED; ERROR_CANTREAD.
DWORD readHive(const QString &path, Hive *hive);

// Edits the hive in memory; returns ERROR_SUCCESS to go on, or the error of the call. Clearing
// *write leaves the file as it is.
using Change = std::function<DWORD(Hive &hive, bool *write)>;

// Read, change and write through, under the hive's lock file so that no other process's change
// is lost; the new file replaces the old one whole (write, flush, rename), so a crash leaves one
// or the other. A hive that does not parse is left as it is.
DWORD changeHive(const QString &path, const Change &change);

} // namespace Registry
