#include "Hive.h"

#include <QStringDecoder>
#include <QtEndian>
#include <QStringView>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace Registry {

namespace {

using namespace Qt::StringLiterals;

constexpr QByteArrayView kHeaderBytes = "Windows Registry Editor Version 5.00";
const QString kHeader = QString::fromLatin1(kHeaderBytes);
// Skipped before the header, as a UTF-8 decoder does.
constexpr QByteArrayView kByteOrderMark = "\xef\xbb\xbf";
constexpr QByteArrayView kRootBytes = "HKEY_LOCAL_MACHINE";
const QString kRoot = QString::fromLatin1(kRootBytes);
const QString kFoldedRoot = kRoot.toCaseFolded();
// regedit keeps wrapped hex lines within 80 columns.
constexpr qsizetype kHexLineWidth = 76;

// A line of a hive's text, in its UTF-8. Its syntax is ASCII, which no byte of another character
// in UTF-8 can be taken for, so only names and texts are decoded.
using Line = QByteArrayView;

bool isAscii(char16_t c) {
    return c < 0x80;
}

char16_t foldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? c | 0x20 : c;
}

// Four UTF-16 units in one number, one per lane.
constexpr uint64_t kLanes = 0x0001000100010001;

bool allAscii(uint64_t four) {
    return !(four & 0xff80 * kLanes);
}

// Four ASCII units folded at once: one from 'A' to 'Z' reaches 0x80 with 0x3f added, but not
// with 0x25, and gains the 0x20 of its small letter.
uint64_t foldedAscii(uint64_t four) {
    const uint64_t upper = (four + 0x3f * kLanes) & ~(four + 0x25 * kLanes) & 0x80 * kLanes;
    return four | upper >> 2;
}

// Qt's case folding of `text`; by hand when it is all ASCII, four characters at a time.
QString caseFolded(QStringView text) {
    const char16_t *in = text.utf16();
    const qsizetype size = text.size();
    uint64_t all = 0;
    qsizetype i = 0;
    for (uint64_t four; i + 4 <= size; i += 4) {
        std::memcpy(&four, in + i, sizeof four);
        all |= four;
    }
    for (; i < size; ++i)
        all |= in[i];
    if (!allAscii(all))
        return text.toString().toCaseFolded();
    QString folded(size, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(folded.data());
    for (i = 0; i + 4 <= size; i += 4) {
        uint64_t four;
        std::memcpy(&four, in + i, sizeof four);
        four = foldedAscii(four);
        std::memcpy(out + i, &four, sizeof four);
    }
    for (; i < size; ++i)
        out[i] = foldAscii(in[i]);
    return folded;
}

// Checked UTF-8 as text; a byte order mark in it is a character like any other. Qt's quicker
// decoding drops one at the start.
QString decoded(Line bytes) {
    if (!bytes.startsWith(kByteOrderMark))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

// The last "\\" in a path, or -1; by hand, as Qt's search for it is made for longer texts.
template <typename Path> qsizetype lastSeparator(Path path) {
    qsizetype i = path.size() - 1;
    while (i >= 0 && path[i] != u'\\')
        --i;
    return i;
}

// The path of the key `name` below the key at `parent`, made in one allocation.
QString childPath(const QString &parent, QStringView name) {
    QString path(parent.size() + 1 + name.size(), Qt::Uninitialized);
    QChar *out = std::copy(parent.begin(), parent.end(), path.data());
    *out++ = u'\\';
    std::copy(name.begin(), name.end(), out);
    return path;
}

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

// A text's UTF-16 units case-folded as Qt folds the whole text, one at a time. Qt folds each
// character by itself to one of the same length, and a folded text folds to itself, so texts
// folded this way compare as their folded copies would, folded or not.
class FoldedUnits {
public:
    FoldedUnits(QStringView text, qsizetype from) : m_text(text), m_at(from) {}

    bool atEnd() const { return !m_low && m_at == m_text.size(); }
    char16_t next() {
        if (m_low)
            return std::exchange(m_low, 0);
        const char16_t c = m_text[m_at++].unicode();
        if (isAscii(c))
            return foldAscii(c);
        if (QChar::isHighSurrogate(c) && m_at < m_text.size() && m_text[m_at].isLowSurrogate()) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, m_text[m_at++].unicode()));
            m_low = QChar::lowSurrogate(folded);
            return QChar::highSurrogate(folded);
        }
        return char16_t(QChar::toCaseFolded(char32_t(c)));
    }

private:
    QStringView m_text;
    qsizetype m_at;
    char16_t m_low = 0; // the second half of a folded pair, still to come
};

// Where `a` and `b` first differ, four units at a time; not inside a pair of surrogates, whose
// halves fold together.
qsizetype commonStart(QStringView a, QStringView b) {
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype i = 0;
    for (uint64_t x, y; i + 4 <= common; i += 4) {
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y)
            break;
    }
    while (i < common && a[i] == b[i])
        ++i;
    return i > 0 && a[i - 1].isHighSurrogate() ? i - 1 : i;
}

// Whether two names or paths are the same without regard to case; four units at a time while they
// are ASCII.
bool sameName(QStringView a, QStringView b) {
    if (a.size() != b.size())
        return false;
    qsizetype from = 0;
    for (uint64_t x, y; from + 4 <= a.size(); from += 4) {
        std::memcpy(&x, a.data() + from, sizeof x);
        std::memcpy(&y, b.data() + from, sizeof y);
        if (x == y)
            continue;
        if (!allAscii(x | y))
            break;
        if (foldedAscii(x) != foldedAscii(y))
            return false;
    }
    if (from > 0 && a[from - 1].isHighSurrogate())
        --from; // a pair's halves fold together
    FoldedUnits x(a, from), y(b, from);
    while (!x.atEnd()) {
        if (x.next() != y.next())
            return false;
    }
    return true;
}

bool allAsciiBytes(Line text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return isAscii(uchar(c)); });
}

// The same for a path in the text's UTF-8, which is decoded only when it is not ASCII. Units are
// compared as they come: folding keeps each character's length, so texts differ where they do.
bool sameName(QStringView a, Line b) {
    FoldedUnits x(a, 0);
    for (const char c : b) {
        if (!isAscii(uchar(c)))
            return sameName(a, QStringView(decoded(b)));
        if (x.atEnd() || x.next() != foldAscii(uchar(c)))
            return false;
    }
    return x.atEnd();
}

bool sameName(Line a, QStringView b) {
    return sameName(b, a);
}

bool sameName(Line a, Line b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const auto x = uchar(a[i]), y = uchar(b[i]);
        if (!isAscii(x) || !isAscii(y))
            return sameName(QStringView(decoded(a)), QStringView(decoded(b)));
        if (foldAscii(x) != foldAscii(y))
            return false;
    }
    return a.size() == b.size();
}

// Whether a path is the text's UTF-8 names as they stand.
bool isWrittenAs(QStringView path, Line names) {
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!isAscii(uchar(names[i])))
            return path == decoded(names);
        if (i == path.size() || path[i] != QLatin1Char(names[i]))
            return false;
    }
    return path.size() == names.size();
}

// The order keys are written in: by their case-folded names, component by component. On folded
// paths, a "\\" (the end of a name) sorts before every character.
bool writtenBefore(QStringView a, QStringView b) {
    const auto rank = [](char16_t c) { return c == u'\\' ? 0 : c + 1; };
    // Paths share long beginnings, which need no folding.
    const qsizetype from = commonStart(a, b);
    FoldedUnits x(a, from), y(b, from);
    while (!x.atEnd() && !y.atEnd()) {
        const char16_t p = x.next(), q = y.next();
        if (p != q)
            return rank(p) < rank(q);
    }
    return !y.atEnd(); // the shorter of two that agree as far as it goes comes first
}

// Four units of a path from `i`, one per lane; fewer at its end.
uint64_t fourUnits(QStringView path, qsizetype i) {
    uint64_t four = 0;
    if (i + 4 <= path.size()) {
        std::memcpy(&four, path.utf16() + i, sizeof four);
        return four;
    }
    for (qsizetype j = i; j < path.size(); ++j)
        four |= uint64_t(path[j].unicode()) << 16 * (j - i);
    return four;
}

// The same of a path in UTF-8, whose bytes are its units while they are ASCII.
uint64_t fourUnits(Line path, qsizetype i) {
    if (i + 4 > path.size()) {
        uint64_t four = 0;
        for (qsizetype j = i; j < path.size(); ++j)
            four |= uint64_t(uchar(path[j])) << 16 * (j - i);
        return four;
    }
    uint32_t bytes = 0;
    std::memcpy(&bytes, path.data() + i, sizeof bytes);
    uint64_t four = bytes;
    four = (four | four << 16) & 0x0000ffff0000ffff;
    return (four | four << 8) & 0x00ff00ff00ff00ff;
}

uint32_t hashOf(QStringView path, bool folded = false);

// A path outside ASCII, folded whole by Qt first.
uint32_t hashOfFolded(QStringView path) {
    return hashOf(caseFolded(path), true);
}

uint32_t hashOfFolded(Line path) {
    return hashOfFolded(decoded(path));
}

// A hash of a path as it is case-folded, four units at a time; its ASCII units come out as the
// same path's would in either form.
template <typename Path> uint32_t hashOfPath(Path path, bool folded) {
    constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15;
    uint64_t hash = uint64_t(path.size());
    for (qsizetype i = 0; i < path.size(); i += 4) {
        uint64_t four = fourUnits(path, i);
        if (allAscii(four))
            four = foldedAscii(four);
        else if (!folded)
            return hashOfFolded(path);
        hash = (hash ^ four) * kMultiplier;
        hash ^= hash >> 29;
    }
    return uint32_t(hash >> 32);
}

uint32_t hashOf(QStringView path, bool folded) {
    return hashOfPath(path, folded);
}

uint32_t hashOf(Line path) {
    return hashOfPath(path, false);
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

QString quoted(const QString &text) {
    QString out = text;
    out.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
    return u'"' + out + u'"';
}

// REG_SZ data that regedit's "text" form holds exactly: whole UTF-16, one terminating zero at the
// end and none before it, and no control character but tab (a line break would end the line).
bool isPlainText(const QByteArray &data) {
    if (data.size() < 2 || data.size() % 2 != 0 || !data.endsWith(QByteArray(2, '\0')))
        return false;
    const QString text = textOfUtf16(data.first(data.size() - 2));
    if (!QStringView(text).isValidUtf16())
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 && c != u'\t'; });
}

// Lower-case hex digits, as regedit writes them; by hand, since a number's text per byte would
// make writing a large hive slow.
void appendHexDigits(QString *line, uint32_t number, int digits) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *line += QChar(kDigits[(number >> shift) & 0xf]);
}

void appendHex(QString *line, const QByteArray &data) {
    qsizetype lineStart = line->lastIndexOf(u'\n') + 1;
    for (qsizetype i = 0; i < data.size(); ++i) {
        appendHexDigits(line, static_cast<uchar>(data[i]), 2);
        if (i + 1 == data.size())
            break;
        *line += u',';
        if (line->size() - lineStart >= kHexLineWidth) {
            *line += u"\\\n  "_s;
            lineStart = line->size() - 2;
        }
    }
}

void appendValueLine(QString *line, const Value &value) {
    if (value.name.isEmpty())
        *line += u'@';
    else
        *line += quoted(value.name);
    *line += u'=';
    if (value.type == REG_SZ && isPlainText(value.data)) {
        *line += quoted(textOfUtf16(value.data.first(value.data.size() - 2)));
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        const uint32_t number = static_cast<uchar>(value.data[0]) | static_cast<uchar>(value.data[1]) << 8 |
                                static_cast<uchar>(value.data[2]) << 16 |
                                static_cast<uint32_t>(static_cast<uchar>(value.data[3])) << 24;
        *line += u"dword:"_s;
        appendHexDigits(line, number, 8);
    } else {
        *line += value.type == REG_BINARY ? QStringLiteral("hex:")
                                          : u"hex("_s + QString::number(value.type, 16) + u"):"_s;
        appendHex(line, value.data);
    }
    *line += u'\n';
}

// The key's line, its values' lines and the empty line after them.
QByteArray keyText(const Key &key) {
    QString out = u'[' + kRoot;
    if (!key.joinedPath().isEmpty()) {
        out += u'\\';
        out += key.joinedPath();
    }
    out += u"]\n"_s;
    for (const Value &value : key.values())
        appendValueLine(&out, value);
    out += u'\n';
    return out.toUtf8();
}

// Guards the values of every key while they are parsed from their lines, and copies of keys.
std::mutex &valuesLock() {
    static std::mutex lock;
    return lock;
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

// How many names follow the root in a key line's path, from the "\\" after the root; -1 when one
// of them is empty. By hand, as Qt's search is made for longer texts.
qsizetype namesBelowRoot(Line below) {
    qsizetype names = 0;
    for (const char *at = below.begin(), *end = below.end();
         (at = static_cast<const char *>(std::memchr(at, '\\', size_t(end - at)))); ++names) {
        if (++at == end || *at == '\\')
            return -1;
    }
    return names;
}

// Whether a key line's first name is HKEY_LOCAL_MACHINE, in any case; only one written with other
// than ASCII is decoded and folded.
bool isRoot(Line name) {
    if (name == kRootBytes)
        return true; // as it is written here
    if (allAsciiBytes(name))
        return name.compare(kRootBytes, Qt::CaseInsensitive) == 0;
    return caseFolded(decoded(name)) == kFoldedRoot;
}

bool isSkipped(Line line) {
    return trimmed(line).isEmpty() || line.startsWith(';');
}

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
    bool fail(const QString &reason) {
        m_error = {static_cast<int>(m_index) + 1, reason};
        return false;
    }

    static QString excerpt(Line bytes) {
        const QString text = decoded(bytes);
        return u'"' + (text.size() > 24 ? text.first(24) + u"..."_s : text) + u'"';
    }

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
    bool parseValueLine(Line line, Value *out) {
        qsizetype pos = 0;
        if (line.startsWith('@'))
            pos = 1; // the default value
        else if (!parseQuoted(line, &pos, out ? &out->name : nullptr))
            return false;
        if (pos >= line.size() || line[pos] != '=')
            return fail(u"no \"=\" after the value's name: "_s + excerpt(line));
        return parseData(line.sliced(pos + 1), out);
    }

    const QByteArray &m_text;
    qsizetype m_pos;
    qsizetype m_end;
    qsizetype m_index = -1; // of the line read last
    ParseError m_error;

private:
    // From the opening quote at *pos to just past the closing one; "\\" and "\"" are the escapes.
    // The text between escapes is taken whole.
    bool parseQuoted(Line line, qsizetype *pos, QString *out) {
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

    bool parseData(Line data, Value *out) {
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

    bool parseDword(Line digits, Value *out) {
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
    bool parseHex(Line piece, QByteArray *out) {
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

    bool parseHexPiece(Line piece, bool continued, QByteArray *out, bool *more) {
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
};

// The 1-based line of the first byte that is not UTF-8; a character cut off at the end counts.
int badUtf8Line(const QByteArray &text) {
    int line = 1;
    for (qsizetype from = 0;; ++line) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        if (!QByteArrayView(text).sliced(from, end - from).isValidUtf8() || end == text.size())
            return line;
        from = end + 1;
    }
}

// About how many keys the text holds: its lines that start with "[", found with memchr, and no
// more than the shortest key lines could fill it with.
size_t keyLines(const QByteArray &text) {
    constexpr qsizetype kShortestKeyLine = sizeof "[HKEY_LOCAL_MACHINE]\n" - 1;
    size_t count = 0;
    const char *end = text.constData() + text.size();
    for (const char *at = text.constData(); (at = static_cast<const char *>(std::memchr(at, '[', end - at)));
         ++at) {
        if (at != text.constData() && at[-1] == '\n')
            ++count;
    }
    return std::min(count, size_t(text.size() / kShortestKeyLine));
}

// The whole text from `from`, checked UTF-8: every line checked, the key lines indexed, each key's
// value lines kept to be parsed when its values are asked for.
class HiveParser : public LineParser {
public:
    HiveParser(const QByteArray &text, qsizetype from) : LineParser(text, from, text.size()) {}

    std::optional<Hive> run(size_t keys, ParseError *error) {
        m_hive.readLinesOf(m_text, keys);
        if (!parseLines()) {
            *error = m_error;
            return std::nullopt;
        }
        return std::move(m_hive);
    }

private:
    bool parseLines() {
        Line line;
        if (!nextLine(&line))
            return fail(QStringLiteral("the file ends in the middle of its header (cut off?)"));
        if (line != kHeaderBytes)
            return fail(u"the first line is not \""_s + kHeader + u'"');
        while (nextLine(&line)) {
            if (!parseLine(line))
                return false;
        }
        endSection();
        if (m_pos < m_end)
            return fail(QStringLiteral("the file ends in the middle of this line (cut off?)"));
        return true;
    }

    bool parseLine(Line line) {
        if (line.startsWith('['))
            return parseKeyLine(line);
        if (line.startsWith('"') || line.startsWith('@'))
            return checkValueLine(line);
        if (isSkipped(line))
            return true;
        return fail(u"a line that is neither a key nor a value: "_s + excerpt(line));
    }

    // A key seen before is found by the names below the root without splitting them.
    bool parseKeyLine(Line line) {
        if (!line.endsWith(']'))
            return fail(u"a key without its closing \"]\": "_s + excerpt(line));
        const Line path = line.sliced(1, line.size() - 2);
        const qsizetype cut = path.indexOf('\\');
        if (!isRoot(cut < 0 ? path : path.first(cut)))
            return fail(u"a key outside "_s + kRoot + u": "_s + excerpt(line));
        const qsizetype names = cut < 0 ? 0 : namesBelowRoot(path.sliced(cut));
        if (names < 0)
            return fail(u"a key path with an empty name in it: "_s + excerpt(line));
        if (names > kDeepestKey)
            return fail(u"a key path more than %1 names deep: "_s.arg(kDeepestKey) + excerpt(line));
        const qsizetype below = cut < 0 ? 0 : path.data() + cut + 1 - m_text.constData();
        endSection();
        m_inKey = true;
        m_key = m_hive.addKeyLine(below, cut < 0 ? 0 : path.size() - cut - 1);
        // A key whose values were met before takes these at once, after those.
        m_eager = m_key && !m_key->values().isEmpty();
        m_sectionStart = m_sectionEnd = m_pos;
        return true;
    }

    bool checkValueLine(Line line) {
        if (!m_inKey)
            return fail(u"a value outside any key: "_s + excerpt(line));
        if (!m_eager) {
            if (!parseValueLine(line, nullptr))
                return false;
            m_sectionEnd = m_pos;
            return true;
        }
        Value value;
        if (!parseValueLine(line, &value))
            return false;
        m_key->setValue(value.name, value.type, value.data);
        return true;
    }

    // The current key's value lines, to be parsed when they are asked for.
    void endSection() {
        if (!m_inKey || m_eager || m_sectionEnd == m_sectionStart)
            return;
        if (m_key)
            m_key->setValueLines(m_text, m_sectionStart, m_sectionEnd);
        else
            m_hive.setLastLineValues(m_sectionStart, m_sectionEnd);
    }

    Hive m_hive;
    bool m_inKey = false; // whether a key line has been read
    Key *m_key = nullptr; // the key whose values follow, once it is one; none for a new key line
    bool m_eager = false; // whether its values are built as they are met
    qsizetype m_sectionStart = 0;
    qsizetype m_sectionEnd = 0;
};

} // namespace

Key::Key(const Key &other) {
    *this = other;
}

Key &Key::operator=(const Key &other) {
    if (this == &other)
        return *this;
    std::lock_guard guard(valuesLock());
    m_path = other.m_path;
    text = other.text;
    m_values = other.m_values;
    m_lines = other.m_lines;
    m_byName = other.m_byName;
    return *this;
}

QStringList Key::path() const {
    return m_path.isEmpty() ? QStringList() : m_path.split(u'\\');
}

const QList<Value> &Key::values() const {
    std::lock_guard guard(valuesLock());
    if (m_lines) {
        LineParser(m_lines->text, m_lines->from, m_lines->to).readValues([this](Value value) {
            put(std::move(value));
        });
        m_lines.reset();
    }
    return m_values;
}

void Key::setValueLines(const QByteArray &source, qsizetype from, qsizetype to) {
    m_lines = Lines{source, from, to};
}

Value *Key::findValue(const QString &name) {
    return const_cast<Value *>(std::as_const(*this).findValue(name));
}

const Value *Key::findValue(const QString &name) const {
    values();
    const qsizetype at = indexOf(name);
    return at < 0 ? nullptr : &m_values.at(at); // no detach: other copies may share the values
}

void Key::setValue(const QString &name, DWORD type, const QByteArray &data) {
    text.clear();
    values();
    put({name, type, data});
}

bool Key::deleteValue(const QString &name) {
    text.clear();
    values();
    const qsizetype at = indexOf(name);
    if (at < 0)
        return false;
    m_values.remove(at);
    m_byName.clear();
    indexNames();
    return true;
}

// A key has many values from this many on; below it, a look through them is quicker.
constexpr qsizetype kManyValues = 32;

qsizetype Key::indexOf(const QString &name) const {
    if (!m_byName.isEmpty())
        return m_byName.value(caseFolded(name), -1);
    const auto it = std::find_if(m_values.begin(), m_values.end(),
                                 [&](const Value &v) { return sameName(v.name, name); });
    return it == m_values.end() ? -1 : it - m_values.begin();
}

void Key::put(Value value) const {
    if (const qsizetype at = indexOf(value.name); at >= 0) {
        m_values[at].type = value.type;
        m_values[at].data = std::move(value.data);
        return;
    }
    m_values.append(std::move(value));
    if (!m_byName.isEmpty())
        m_byName.insert(caseFolded(m_values.back().name), m_values.size() - 1);
    else
        indexNames();
}

// Once the key has many values.
void Key::indexNames() const {
    if (m_values.size() < kManyValues || !m_byName.isEmpty())
        return;
    m_byName.reserve(m_values.size());
    for (qsizetype i = 0; i < m_values.size(); ++i)
        m_byName.insert(caseFolded(m_values[i].name), i);
}

// Guards the keys of every hive while they are built from their lines, and copies of hives. A
// call that builds one may call another that does.
std::recursive_mutex &keysLock() {
    static std::recursive_mutex lock;
    return lock;
}

Hive::Hive(const Hive &other) {
    *this = other;
}

Hive &Hive::operator=(const Hive &other) {
    if (this == &other)
        return *this;
    std::lock_guard guard(keysLock());
    m_text = other.m_text;
    m_entries = other.m_entries;
    m_index = other.m_index;
    m_keys = other.m_keys;
    m_order = other.m_order;
    m_ordered = other.m_ordered;
    m_recent = other.m_recent;
    m_recentParent = other.m_recentParent;
    return *this;
}

Key *Hive::findKey(const QStringList &path) {
    return const_cast<Key *>(std::as_const(*this).findKey(path));
}

const Key *Hive::findKey(const QStringList &path) const {
    const QString joined = path.join(u'\\');
    std::lock_guard guard(keysLock());
    const size_t at = entryOf(QStringView(joined), hashOf(joined));
    return at == kNone ? nullptr : &keyAt(at);
}

QByteArrayView Hive::namesOf(const Entry &entry) const {
    return QByteArrayView(m_text).sliced(entry.names, entry.namesSize);
}

template <typename Path> size_t Hive::entryOf(Path path, uint32_t hash) const {
    if (m_recent != kNone && isAt(path, m_recent))
        return m_recent;
    return probe(path, hash);
}

template <typename Path> size_t Hive::probe(Path path, uint32_t hash) const {
    if (m_index.empty())
        return kNone;
    const size_t mask = m_index.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot &slot = m_index[at];
        if (slot.entry == 0)
            return kNone;
        if (slot.hash == hash && isAt(path, slot.entry - 1))
            return slot.entry - 1;
    }
}

template <typename Path> bool Hive::isAt(Path path, size_t entry) const {
    const Entry &e = m_entries[entry];
    if (e.key != 0)
        return sameName(path, QStringView(m_keys[e.key - 1].joinedPath()));
    return sameName(path, namesOf(e));
}

// The key's path: its line's names, or its own name below its parent's path when the keys above it
// have other case in the hive.
QString Hive::pathAt(size_t entry) const {
    const Entry &e = m_entries[entry];
    if (e.key != 0)
        return m_keys[e.key - 1].joinedPath();
    const Line names = namesOf(e);
    if (e.namesArePath)
        return decoded(names);
    const qsizetype cut = lastSeparator(names);
    const Line parent = names.first(cut);
    return childPath(pathAt(entryOf(parent, hashOf(parent))), decoded(names.sliced(cut + 1)));
}

// Keys built here need no place in m_order: a hive that has lines keeps no order.
Key &Hive::keyAt(size_t entry) const {
    Entry &e = m_entries[entry];
    if (e.key == 0) {
        Key &key = m_keys.emplace_back(pathAt(entry));
        if (e.valuesEnd > e.values)
            key.setValueLines(m_text, e.values, e.valuesEnd);
        e.key = uint32_t(m_keys.size());
    }
    return m_keys[e.key - 1];
}

void Hive::buildAll() const {
    std::lock_guard guard(keysLock());
    for (size_t entry = 0; entry < m_entries.size(); ++entry)
        keyAt(entry);
}

Key &Hive::addKey(const QStringList &path, bool *created) {
    return addKey(path.join(u'\\'), created);
}

Key &Hive::addKey(QString path, bool *created) {
    std::lock_guard guard(keysLock());
    const uint32_t hash = hashOf(path);
    const size_t at = entryOf(QStringView(path), hash);
    if (created)
        *created = at == kNone;
    if (at != kNone) {
        m_recent = at;
        return keyAt(at);
    }
    // The keys above it first (the root only when asked for); each existing one keeps its case.
    const qsizetype cut = lastSeparator(path);
    if (cut >= 0) {
        const QStringView names = QStringView(path).first(cut);
        const size_t parent = entryOf(names, hashOf(names));
        if (parent != kNone)
            m_recent = parent; // most often the parent of the keys that follow too
        const QString above = parent != kNone ? pathAt(parent) : addKey(path.first(cut)).joinedPath();
        // The names above it keep the case the hive has for them.
        if (QStringView(above) != names)
            path = childPath(above, QStringView(path).sliced(cut + 1));
    }
    return addBuilt(Key(std::move(path)), hash);
}

void Hive::readLinesOf(const QByteArray &text, size_t keyLines) {
    m_text = text;
    m_ordered = false;
    m_entries.reserve(keyLines);
    resizeIndex(keyLines);
}

Key *Hive::addKeyLine(qsizetype from, qsizetype size) {
    const Line names = QByteArrayView(m_text).sliced(from, size);
    const uint32_t hash = hashOf(names);
    if (const size_t at = probe(names, hash); at != kNone) {
        m_recent = at;
        return &keyAt(at);
    }
    const qsizetype cut = lastSeparator(names);
    const bool namesArePath = cut < 0 || addParentOfLine(names.first(cut));
    m_entries.push_back({from, size, 0, 0, 0, namesArePath});
    index(hash, m_entries.size() - 1);
    m_recent = m_entries.size() - 1;
    return nullptr;
}

// Most key lines follow their parent's line or a sibling's, and name the parent as it does.
bool Hive::addParentOfLine(Line names) {
    for (const size_t known : {m_recentParent, m_recent}) {
        if (known == kNone)
            continue;
        if (const std::optional<bool> asPath = writtenAs(known, names)) {
            m_recentParent = known;
            return *asPath;
        }
    }
    m_recentParent = probe(names, hashOf(names));
    if (m_recentParent == kNone) {
        addKey(decoded(names));
        m_recentParent = m_entries.size() - 1;
    }
    return writtenAs(m_recentParent, names).value_or(false);
}

// Whether `names` are written as the entry's line or its key's path writes them, when they are,
// and then whether they are its path as they stand.
std::optional<bool> Hive::writtenAs(size_t entry, Line names) const {
    const Entry &e = m_entries[entry];
    if (e.names >= 0 && namesOf(e) == names)
        return e.namesArePath;
    if (e.key != 0 && isWrittenAs(m_keys[e.key - 1].joinedPath(), names))
        return true;
    return std::nullopt;
}

void Hive::setLastLineValues(qsizetype from, qsizetype to) {
    m_entries.back().values = from;
    m_entries.back().valuesEnd = to;
}

const std::deque<Key> &Hive::keys() const {
    buildAll();
    return m_keys;
}

std::vector<const Key *> Hive::keysInOrder() const {
    std::vector<size_t> order = m_ordered ? m_order : orderRead();
    std::vector<const Key *> keys;
    keys.reserve(order.size());
    for (size_t at : order)
        keys.push_back(&m_keys[at]);
    return keys;
}

// Every key of a hive read from a text, in the text's order: the lines' order is most often it.
std::vector<size_t> Hive::orderRead() const {
    buildAll();
    std::vector<size_t> order;
    order.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        order.push_back(e.key - 1);
    const auto before = [&](size_t a, size_t b) {
        return writtenBefore(m_keys[a].joinedPath(), m_keys[b].joinedPath());
    };
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    return order;
}

Key &Hive::addBuilt(Key key, uint32_t hash) {
    m_entries.push_back({});
    index(hash, m_entries.size() - 1);
    const size_t position = m_keys.size();
    Key &added = m_keys.emplace_back(std::move(key));
    m_entries.back().key = uint32_t(position + 1);
    if (m_ordered) {
        const auto pathAt = [&](size_t at) -> QStringView { return m_keys[at].joinedPath(); };
        const QStringView path = added.joinedPath();
        auto before = m_order.end();
        if (!m_order.empty() && writtenBefore(path, pathAt(m_order.back())))
            before = std::upper_bound(m_order.begin(), m_order.end(), path, [&](QStringView one, size_t at) {
                return writtenBefore(one, pathAt(at));
            });
        m_order.insert(before, position);
    }
    return added;
}

void Hive::index(uint32_t hash, size_t entry) {
    if (2 * m_entries.size() > m_index.size())
        resizeIndex(m_entries.size());
    place({hash, uint32_t(entry + 1)});
}

// In the first free place from the one its hash names.
void Hive::place(Slot slot) {
    const size_t mask = m_index.size() - 1;
    size_t at = slot.hash & mask;
    while (m_index[at].entry != 0)
        at = (at + 1) & mask;
    m_index[at] = slot;
}

// Room for this many keys, at most half full; the keys already in it keep their hashes.
void Hive::resizeIndex(size_t keys) {
    size_t size = 16;
    while (size < 2 * keys)
        size *= 2;
    if (size <= m_index.size())
        return;
    std::vector<Slot> old = std::exchange(m_index, std::vector<Slot>(size));
    for (const Slot &slot : old) {
        if (slot.entry != 0)
            place(slot);
    }
}

void Hive::orderKeys() {
    if (!m_ordered)
        m_order = orderRead();
    m_ordered = true;
}

std::optional<Hive> parseHive(const QByteArray &text, ParseError *error) {
    if (!text.isValidUtf8()) {
        *error = {badUtf8Line(text), QStringLiteral("the line is not UTF-8 text")};
        return std::nullopt;
    }
    // Keys read their values from the text later, so it is kept: a copy of one that does not own
    // its bytes would not keep them.
    QByteArray kept = text;
    if (!kept.data_ptr().isMutable())
        kept = QByteArray(text.constData(), text.size());
    const qsizetype start = kept.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0;
    if (kept.size() == start) {
        *error = {1, QStringLiteral("the file is empty; it has no header")};
        return std::nullopt;
    }
    return HiveParser(kept, start).run(keyLines(kept), error);
}

void Hive::keepTexts() {
    orderKeys();
    for (Key &key : m_keys) {
        if (key.text.isEmpty())
            key.text = keyText(key);
    }
}

QByteArray formatHive(const Hive &hive) {
    const std::vector<const Key *> keys = hive.keysInOrder();
    QByteArray out = (kHeader + u"\n\n"_s).toUtf8();
    qsizetype size = out.size();
    for (const Key *key : keys)
        size += key->text.size();
    out.reserve(size);
    for (const Key *key : keys)
        out += key->text.isEmpty() ? keyText(*key) : key->text;
    return out;
}

bool isStorableName(const QString &name) {
    return !name.contains(u'\n') && QStringView(name).isValidUtf16();
}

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

} // namespace Registry
