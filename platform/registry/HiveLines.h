// The lines of a hive's text as regedit exports them, read one at a time: the value lines and
// their data ("text", dword:, hex:, hex(N):), checked whole before a value is built.
#pragma once

#include "HiveNames.h"

#include <windows.h>

#include <QByteArray>
#include <QString>

#include <cstring>
#include <utility>

namespace Registry {

struct Value {
    QString name; // "" is the key's default value
    DWORD type = REG_NONE;
    QByteArray data;
};

struct ParseError {
    int line = 0; // 1-based
    QString reason;
};

// UTF-16 data as stored (little-endian), and back; an odd last byte is no character and is dropped.
QByteArray utf16Bytes(const QString &text);
QString textOfUtf16(const QByteArray &data);

// An empty line, one of white space only, or a comment.
bool isSkipped(Line line);

// Reads lines of a hive's text one at a time; the first line that does not parse ends it. Value
// lines are checked without building their values when no value is asked for.
class LineParser {
public:
    // The lines from `from` to `to`; `to` is the end of the text or just past a line's end.
    LineParser(const QByteArray &text, qsizetype from, qsizetype to) : m_text(text), m_pos(from), m_end(to) {}

    // The values of value lines that have been checked, each given to `put`.
    template <typename Put> void readValues(Put put) {
        for (Line line; nextLine(&line);) {
            Value value;
            if (!isSkipped(line) && parseValueLine(line, &value))
                put(std::move(value));
        }
    }

protected:
    bool fail(const QString &reason);
    static QString excerpt(Line bytes);

    // The next whole line, without its line end; a line with no "\n" after it is not whole.
    bool nextLine(Line *line) {
        ++m_index;
        const char *start = m_text.constData() + m_pos;
        const auto *end = static_cast<const char *>(std::memchr(start, '\n', size_t(m_end - m_pos)));
        if (!end)
            return false;
        *line = Line(start, end - start);
        if (line->endsWith('\r'))
            line->chop(1);
        m_pos = end - m_text.constData() + 1;
        return true;
    }

    // The value into *out, when out is given.
    bool parseValueLine(Line line, Value *out);

    const QByteArray &m_text;
    qsizetype m_pos;
    qsizetype m_end;
    qsizetype m_index = -1; // of the line read last
    ParseError m_error;

private:
    // From the opening quote at *pos to just past the closing one; "\\" and "\"" are the escapes.
    // The text between escapes is taken whole.
    bool parseQuoted(Line line, qsizetype *pos, QString *out);
    bool parseData(Line data, Value *out);
    bool parseDword(Line digits, Value *out);
    // Hex bytes "xx,xx,...", carried on over the next lines while a line ends with ",\".
    bool parseHex(Line piece, QByteArray *out);
    bool parseHexPiece(Line piece, bool continued, QByteArray *out, bool *more);
};

} // namespace Registry
