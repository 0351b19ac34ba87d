// Names and paths in a hive, and their case rules: Windows matches them without regard to case and
// keeps the case they were given. Folded, compared and hashed by hand while they are ASCII, as every
// lookup of a key or a value does.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace Registry {

// A piece of a hive's text, in its UTF-8. Its syntax is ASCII, which no byte of another character
// in UTF-8 can be taken for, so only names and texts are decoded.
using Line = QByteArrayView;

// Skipped before a hive's header, as a UTF-8 decoder does.
constexpr QByteArrayView kByteOrderMark = "\xef\xbb\xbf";

// Checked UTF-8 as text; a byte order mark in it is a character like any other.
QString decoded(Line bytes);
// Qt's case folding of `text`.
QString caseFolded(QStringView text);

// Whether two names or paths are the same without regard to case; one in the text's UTF-8 is
// decoded only when it is not ASCII.
bool sameName(QStringView a, QStringView b);
bool sameName(QStringView a, Line b);
bool sameName(Line a, QStringView b);
bool sameName(Line a, Line b);
// Whether every byte of the text is ASCII.
bool allAsciiBytes(Line text);
// Whether a path is the text's UTF-8 names as they stand.
bool isWrittenAs(QStringView path, Line names);
// The order keys are written in: by their case-folded names, component by component.
bool writtenBefore(QStringView a, QStringView b);

// A hash of a path as it is case-folded: the same for a path in either form.
uint32_t hashOf(QStringView path);
uint32_t hashOf(Line path);

// The last "\\" in a path, or -1; by hand, as Qt's search for it is made for longer texts.
template <typename Path> qsizetype lastSeparator(Path path) {
    qsizetype i = path.size() - 1;
    while (i >= 0 && path[i] != u'\\')
        --i;
    return i;
}

// The path of the key `name` below the key at `parent`, made in one allocation.
QString childPath(const QString &parent, QStringView name);

// Whether the hive's text can hold the name as it is (no line break, whole UTF-16).
bool isStorableName(const QString &name);

} // namespace Registry
