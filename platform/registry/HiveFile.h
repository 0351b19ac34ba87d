// Hive files: which one HKEY_LOCAL_MACHINE means, reading one, and changing one safely.
#pragma once

#include "HiveText.h"
#include "RegistryHive.h"

#include <functional>
#include <memory>

namespace Registry {

struct HiveChoice {
    QString path;
    RegistryPlatform platform = RegistryPlatform::WindowsNT;
};

// The hive HKEY_LOCAL_MACHINE means now: the one chosen by useHive(), else the desktop's
// ($LUMENVEIL_REGISTRY, else $XDG_CONFIG_HOME/lumenveil/registry.reg) with Windows NT's rules.
HiveChoice currentHive();
// An empty path goes back to the desktop's.
void useHive(const HiveChoice &choice);

// A parsed hive, shared by the calls that read it while its file stays as it was.
using SharedHive = std::shared_ptr<const Hive>;

// The hive as its file holds it now. A missing file is an empty hive. The file is parsed again
// only when its identity (device, inode), size or modification time has changed since it was last
// parsed or written here (with the time its permissions changed), so a change by another process
// is seen at the next call. Every writer through these calls renames a new file into place; only an
// editor that rewrites the file where it is, to the same size, within one tick of the file
// system's clock could go unseen. ERROR_SUCCESS;
// ERROR_BADDB for a file that does not parse (said once on standard error, with the file and the
// line); ERROR_ACCESS_DENIED; ERROR_CANTREAD, also for a hive that is not an ordinary file (a FIFO
// or a device would block or never end).
DWORD readHive(const QString &path, SharedHive *hive);
// Begins reading the hive at `path` on a thread of its own; the first call that reads it takes
// that read when the file is still as it was read, and waits for it if it is not done yet.
void readAhead(const QString &path);
// Waits for the reads begun ahead that no call has taken, and drops them.
void finishReadsAhead();

// Edits the hive in memory; returns ERROR_SUCCESS to go on, or the error of the call. Clearing
// *write leaves the file as it is. A change that returns an error or clears *write has left the
// hive as it found it: that hive is kept as the file's.
using Change = std::function<DWORD(Hive &hive, bool *write)>;

// Read, change and write through, under the hive's lock file so that no other process's change
// is lost; the new file replaces the old one whole (write, flush, rename), so a crash leaves one
// or the other. A hive that does not parse is left as it is.
DWORD changeHive(const QString &path, const Change &change);

} // namespace Registry
