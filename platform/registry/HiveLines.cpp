#include "HiveLines.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>

namespace Registry {

namespace {

using namespace Qt::StringLiterals;

// The first '"' or '\\' in `line` from `from`, or its size. Eight bytes at a time: a lane of
// one of them holds zero once XORed with it.
qsizetype quoteOrEscape(Line line, qsizetype from) {
    constexpr uint64_t kByteLanes = 0x0101010101010101;
    const auto hasZero = [](uint64_t v) { return (v - kByteLanes) & ~v & 0x80 * kByteLanes; };
    qsizetype i = from;
    for (uint64_t eight; i + 8 <= line.size(); i += 8) {
        std::memcpy(&eight, line.data() + i, sizeof eight);
        // The first lane flagged is a match: a lane is wrongly flagged only after a true one.
        if (const uint64_t found = hasZero(eight ^ '"' * kByteLanes) | hasZero(eight ^ '\\' * kByteLanes))
            return i + (std::endian::native == std::endian::little ? std::countr_zero(found)
                                                                   : std::countl_zero(found)) /
                           8;
    }
    while (i < line.size() && line[i] != '"' && line[i] != '\\')
        ++i;
    return i;
}

// Each byte's value as a hex digit, or kNotHex; a table, as every byte of hex data is read so.
constexpr uchar kNotHex = 0xff;
constexpr std::array<uchar, 256> kHexDigits = [] {
    std::array<uchar, 256> digits{};
    digits.fill(kNotHex);
    for (int i = 0; i < 10; ++i)
        digits['0' + i] = uchar(i);
    for (int i = 0; i < 6; ++i)
        digits['a' + i] = digits['A' + i] = uchar(10 + i);
    return digits;
}();

uchar hexDigit(char c) {
    return kHexDigits[uchar(c)];
}

bool isHexDigit(char c) {
    return hexDigit(c) != kNotHex;
}

// Whether `text` starts with the ASCII `prefix` without regard to case; by hand, as the data of
// every value line is tested so.
bool startsWithAscii(Line text, QLatin1StringView prefix) {
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? c | 0x20 : c) != prefix[i].toLatin1())
            return false;
    }
    return true;
}

// The character that starts at `at` in checked UTF-8, and its size in bytes.
char32_t characterAt(Line text, qsizetype at, qsizetype *size) {
    const auto lead = static_cast<uchar>(text[at]);
    *size = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = *size == 1 ? lead : lead & (0x7f >> *size);
    for (qsizetype i = 1; i < *size; ++i)
        c = c << 6 | (static_cast<uchar>(text[at + i]) & 0x3f);
    return c;
}

// Without the white space at either end, as QString::trimmed() takes it.
Line trimmed(Line text) {
    qsizetype size = 0;
    while (!text.isEmpty() && QChar::isSpace(characterAt(text, 0, &size)))
        text = text.sliced(size);
    while (!text.isEmpty()) {
        qsizetype start = text.size() - 1;
        while (start > 0 && (static_cast<uchar>(text[start]) & 0xc0) == 0x80)
            --start; // back over the continuation bytes to the character's first
        if (!QChar::isSpace(characterAt(text, start, &size)))
            break;
        text = text.first(start);
    }
    return text;
}

} // namespace

QByteArray utf16Bytes(const QString &text) {
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    return bytes;
}

QString textOfUtf16(const QByteArray &data) {
    QString text(data.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(static_cast<uchar>(data[2 * i]) |
                                              static_cast<uchar>(data[2 * i + 1]) << 8));
    return text;
}

bool isSkipped(Line line) {
    return trimmed(line).isEmpty() || line.startsWith(';');
}

bool LineParser::fail(const QString &reason) {
    m_error = {static_cast<int>(m_index) + 1, reason};
    return false;
}

QString LineParser::excerpt(Line bytes) {
    const QString text = decoded(bytes);
    return u'"' + (text.size() > 24 ? text.first(24) + u"..."_s : text) + u'"';
}

// The value into *out, when out is given.
bool LineParser::parseValueLine(Line line, Value *out) {
    qsizetype pos = 0;
    if (line.startsWith('@'))
        pos = 1; // the default value
    else if (!parseQuoted(line, &pos, out ? &out->name : nullptr))
        return false;
    if (pos >= line.size() || line[pos] != '=')
        return fail(u"no \"=\" after the value's name: "_s + excerpt(line));
    return parseData(line.sliced(pos + 1), out);
}

// From the opening quote at *pos to just past the closing one; "\\" and "\"" are the escapes.
// The text between escapes is taken whole.
bool LineParser::parseQuoted(Line line, qsizetype *pos, QString *out) {
    qsizetype from = *pos + 1;
    for (qsizetype i = quoteOrEscape(line, from); i < line.size(); i = quoteOrEscape(line, i + 1)) {
        if (line[i] == '"') {
            if (out)
                out->append(decoded(line.sliced(from, i - from)));
            *pos = i + 1;
            return true;
        }
        if (i + 1 == line.size() || (line[i + 1] != '\\' && line[i + 1] != '"'))
            return fail(u"an unknown escape after \"\\\": "_s + excerpt(line.sliced(i)));
        if (out)
            out->append(decoded(line.sliced(from, i - from)));
        from = ++i; // the escaped character starts the next piece
    }
    return fail(u"a name or text without its closing quote: "_s + excerpt(line.sliced(*pos)));
}

bool LineParser::parseData(Line data, Value *out) {
    QByteArray *bytes = out ? &out->data : nullptr;
    if (data.startsWith('"')) {
        qsizetype pos = 0;
        QString text;
        if (!parseQuoted(data, &pos, out ? &text : nullptr))
            return false;
        if (pos != data.size())
            return fail(u"something after the closing quote: "_s + excerpt(data.sliced(pos)));
        if (out) {
            out->type = REG_SZ;
            out->data = utf16Bytes(text) + QByteArray(2, '\0');
        }
        return true;
    }
    if (startsWithAscii(data, "dword:"_L1))
        return parseDword(data.sliced(6), out);
    if (startsWithAscii(data, "hex:"_L1)) {
        if (out)
            out->type = REG_BINARY;
        return parseHex(data.sliced(4), bytes);
    }
    if (startsWithAscii(data, "hex("_L1)) {
        const qsizetype close = data.indexOf("):");
        const Line digits = close < 0 ? Line() : data.sliced(4, close - 4);
        if (digits.isEmpty() || digits.size() > 8 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return isHexDigit(c); }))
            return fail(u"a value type that is not hex(1 to 8 hex digits): "_s + excerpt(data));
        if (out)
            out->type = digits.toUInt(nullptr, 16);
        return parseHex(data.sliced(close + 2), bytes);
    }
    return fail(u"value data that is neither \"text\", dword: nor hex: "_s + excerpt(data));
}

bool LineParser::parseDword(Line digits, Value *out) {
    if (digits.size() != 8 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return isHexDigit(c); }))
        return fail(u"a dword that is not 8 hex digits: "_s + excerpt(digits));
    if (!out)
        return true;
    const uint32_t number = digits.toUInt(nullptr, 16);
    out->type = REG_DWORD;
    out->data.clear();
    for (int shift = 0; shift < 32; shift += 8)
        out->data += static_cast<char>((number >> shift) & 0xff);
    return true;
}

// Hex bytes "xx,xx,...", carried on over the next lines while a line ends with ",\".
bool LineParser::parseHex(Line piece, QByteArray *out) {
    bool continued = false;
    while (true) {
        bool more = false;
        if (!parseHexPiece(piece, continued, out, &more))
            return false;
        if (!more)
            return true;
        Line next;
        if (!nextLine(&next))
            return fail(QStringLiteral("hex data that goes on past the last whole line (cut off?)"));
        piece = trimmed(next);
        continued = true;
    }
}

bool LineParser::parseHexPiece(Line piece, bool continued, QByteArray *out, bool *more) {
    if (piece.isEmpty() && !continued)
        return true; // no data at all
    for (qsizetype pos = 0;;) {
        if (pos == piece.size() - 1 && piece[pos] == '\\') {
            *more = true;
            return true;
        }
        const uchar high = pos + 2 > piece.size() ? kNotHex : hexDigit(piece[pos]);
        const uchar low = high == kNotHex ? kNotHex : hexDigit(piece[pos + 1]);
        if (low == kNotHex)
            return fail(u"invalid hex data: "_s + excerpt(piece.sliced(pos)));
        if (out)
            out->append(static_cast<char>(high << 4 | low));
        pos += 2;
        if (pos == piece.size())
            return true;
        if (piece[pos] != ',' || ++pos == piece.size())
            return fail(u"invalid hex data: "_s + excerpt(piece.sliced(pos - 1)));
    }
}

} // namespace Registry
