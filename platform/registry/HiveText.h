// A hive's whole text as regedit exports it: read into a hive, and written from one.
#pragma once

#include "Hive.h"

#include <QByteArray>

#include <optional>

namespace Registry {

// The hive that `text` holds, or nothing with the first line that does not parse.
std::optional<Hive> parseHive(const QByteArray &text, ParseError *error);
// The hive's text: UTF-8, "\n" line ends, keys in order, long hex data wrapped as regedit does.
QByteArray formatHive(const Hive &hive);

} // namespace Registry
