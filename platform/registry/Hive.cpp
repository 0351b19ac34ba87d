#include "Hive.h"

#include <QStringDecoder>
#include <QtEndian>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace Registry {

namespace {

using namespace Qt::StringLiterals;

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kRoot = QStringLiteral("HKEY_LOCAL_MACHINE");
const QString kFoldedRoot = kRoot.toCaseFolded();
// regedit keeps wrapped hex lines within 80 columns.
constexpr qsizetype kHexLineWidth = 76;

bool isAscii(char16_t c) {
    return c < 0x80;
}

char16_t foldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? c | 0x20 : c;
}

// Names are mostly ASCII, which is compared here by hand; anything else as Qt folds it.
bool sameName(QStringView a, QStringView b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (!isAscii(x) || !isAscii(y))
            return a.compare(b, Qt::CaseInsensitive) == 0;
        if (foldAscii(x) != foldAscii(y))
            return false;
    }
    return a.size() == b.size() || a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasEmptyName(QStringView path) {
    return std::adjacent_find(path.begin(), path.end(),
                              [](QChar a, QChar b) { return a == u'\\' && b == u'\\'; }) != path.end();
}

// Qt's case folding of `text`, by hand while it is ASCII.
QString caseFolded(QStringView text) {
    QString folded(text.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(folded.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isAscii(c))
            return text.toString().toCaseFolded();
        out[i] = foldAscii(c);
    }
    return folded;
}

// The index's name of a path: its names case-folded, joined by the "\\" that no name holds.
QString foldedPath(const QStringList &path) {
    return caseFolded(path.join(u'\\'));
}

// The order keys are written in: by their case-folded names, component by component. On folded
// paths, a "\\" (the end of a name) sorts before every character.
bool writtenBefore(QStringView a, QStringView b) {
    const auto rank = [](QChar c) { return c == u'\\' ? 0 : c.unicode() + 1; };
    const qsizetype common = std::min(a.size(), b.size());
    // Paths share long beginnings: four characters at a time up to the first that differ.
    qsizetype i = 0;
    for (uint64_t x, y; i + 4 <= common; i += 4) {
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y)
            break;
    }
    for (; i < common; ++i) {
        if (a[i] != b[i])
            return rank(a[i]) < rank(b[i]);
    }
    return a.size() < b.size();
}

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The value of a character isHexDigit() accepts.
int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    return u <= u'9' ? u - u'0' : (u | 0x20) - u'a' + 10;
}

// Whether `text` starts with the ASCII `prefix` without regard to case; by hand, as the data of
// every value line is tested so.
bool startsWithAscii(QStringView text, QLatin1StringView prefix) {
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        const char16_t c = text[i].unicode();
        if ((c >= u'A' && c <= u'Z' ? c | 0x20 : c) != char16_t(prefix[i].unicode()))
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
    for (const QString &name : key.path) {
        out += u'\\';
        out += name;
    }
    out += u"]\n"_s;
    for (const Value &value : key.values)
        appendValueLine(&out, value);
    out += u'\n';
    return out.toUtf8();
}

// Reads the hive's text line by line; the first line that does not parse ends it.
class Parser {
public:
    explicit Parser(const QByteArray &text) : m_text(text) {}

    std::optional<Hive> run(ParseError *error) {
        m_hive.addInAnyOrder();
        if (!splitLines() || !parseLines()) {
            *error = m_error;
            return std::nullopt;
        }
        m_hive.orderKeys();
        return m_hive;
    }

private:
    bool fail(const QString &reason) {
        m_error = {static_cast<int>(m_index) + 1, reason};
        return false;
    }

    static QString excerpt(QStringView text) {
        return u'"' + (text.size() > 24 ? text.first(24).toString() + u"..."_s : text.toString()) + u'"';
    }

    // The lines are views into the decoded text, so that a large hive is not copied line by line.
    bool splitLines() {
        QStringDecoder decoder(QStringDecoder::Utf8);
        m_decoded = decoder.decode(m_text);
        if (decoder.hasError())
            return failAtBadUtf8();
        m_lines = QStringView(m_decoded).split(u'\n');
        if (m_lines.size() == 1 && m_lines.first().isEmpty())
            return fail(QStringLiteral("the file is empty; it has no header"));
        m_cutOff = !m_lines.last().isEmpty();
        if (!m_cutOff)
            m_lines.removeLast();
        for (QStringView &line : m_lines) {
            if (line.endsWith(u'\r'))
                line.chop(1);
        }
        return true;
    }

    bool failAtBadUtf8() {
        const QList<QByteArray> lines = m_text.split('\n');
        for (m_index = 0; m_index < lines.size(); ++m_index) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString line = decoder.decode(lines[m_index]); // decodes only when made a QString
            if (line.isNull() || decoder.hasError())
                break;
        }
        return fail(QStringLiteral("the line is not UTF-8 text"));
    }

    bool parseLines() {
        m_index = 0;
        if (m_cutOff && m_lines.size() == 1)
            return fail(QStringLiteral("the file ends in the middle of its header (cut off?)"));
        if (m_lines.first() != kHeader)
            return fail(u"the first line is not \""_s + kHeader + u'"');
        const qsizetype complete = m_cutOff ? m_lines.size() - 1 : m_lines.size();
        for (m_index = 1; m_index < complete; ++m_index) {
            if (!parseLine(m_lines[m_index], complete))
                return false;
        }
        if (m_cutOff)
            return fail(QStringLiteral("the file ends in the middle of this line (cut off?)"));
        return true;
    }

    bool parseLine(QStringView line, qsizetype complete) {
        if (line.trimmed().isEmpty() || line.startsWith(u';'))
            return true;
        if (line.startsWith(u'['))
            return parseKeyLine(line);
        if (line.startsWith(u'"') || line.startsWith(u'@'))
            return parseValueLine(line, complete);
        return fail(u"a line that is neither a key nor a value: "_s + excerpt(line));
    }

    // The path is folded once; a key seen before is found by it without splitting it.
    bool parseKeyLine(QStringView line) {
        if (!line.endsWith(u']'))
            return fail(u"a key without its closing \"]\": "_s + excerpt(line));
        const QStringView path = line.sliced(1, line.size() - 2);
        const QString folded = caseFolded(path);
        const QStringView root = QStringView(folded).first(std::min(folded.size(), kFoldedRoot.size()));
        const QStringView below = QStringView(folded).sliced(root.size());
        if (root != kFoldedRoot || (!below.isEmpty() && !below.startsWith(u'\\')))
            return fail(u"a key outside "_s + kRoot + u": "_s + excerpt(line));
        if (folded.startsWith(u'\\') || folded.endsWith(u'\\') || hasEmptyName(folded))
            return fail(u"a key path with an empty name in it: "_s + excerpt(line));
        const qsizetype start = below.isEmpty() ? path.size() : kRoot.size() + 1;
        m_key = &m_hive.addKey(path.sliced(start), QStringView(folded).sliced(start));
        return true;
    }

    bool parseValueLine(QStringView line, qsizetype complete) {
        if (!m_key)
            return fail(u"a value outside any key: "_s + excerpt(line));
        Value value;
        qsizetype pos = 0;
        if (line.startsWith(u'@'))
            pos = 1; // the default value
        else if (!parseQuoted(line, &pos, &value.name))
            return false;
        if (pos >= line.size() || line[pos] != u'=')
            return fail(u"no \"=\" after the value's name: "_s + excerpt(line));
        if (!parseData(line.sliced(pos + 1), complete, &value))
            return false;
        m_key->setValue(value.name, value.type, value.data);
        return true;
    }

    // From the opening quote at *pos to just past the closing one; "\\" and "\"" are the escapes.
    // The text between escapes is taken whole.
    bool parseQuoted(QStringView line, qsizetype *pos, QString *out) {
        qsizetype from = *pos + 1;
        for (qsizetype i = from; i < line.size(); ++i) {
            if (line[i] == u'"') {
                out->append(line.sliced(from, i - from));
                *pos = i + 1;
                return true;
            }
            if (line[i] == u'\\') {
                if (i + 1 == line.size() || (line[i + 1] != u'\\' && line[i + 1] != u'"'))
                    return fail(u"an unknown escape after \"\\\": "_s + excerpt(line.sliced(i)));
                out->append(line.sliced(from, i - from));
                from = ++i; // the escaped character starts the next piece
            }
        }
        return fail(u"a name or text without its closing quote: "_s + excerpt(line.sliced(*pos)));
    }

    bool parseData(QStringView data, qsizetype complete, Value *value) {
        if (data.startsWith(u'"')) {
            qsizetype pos = 0;
            QString text;
            if (!parseQuoted(data, &pos, &text))
                return false;
            if (pos != data.size())
                return fail(u"something after the closing quote: "_s + excerpt(data.sliced(pos)));
            value->type = REG_SZ;
            value->data = utf16Bytes(text) + QByteArray(2, '\0');
            return true;
        }
        if (startsWithAscii(data, "dword:"_L1))
            return parseDword(data.sliced(6), value);
        if (startsWithAscii(data, "hex:"_L1)) {
            value->type = REG_BINARY;
            return parseHex(data.sliced(4), complete, &value->data);
        }
        if (startsWithAscii(data, "hex("_L1)) {
            const qsizetype close = data.indexOf(u"):"_s);
            const QStringView digits = close < 0 ? QStringView() : data.sliced(4, close - 4);
            if (digits.isEmpty() || digits.size() > 8 ||
                !std::all_of(digits.begin(), digits.end(), isHexDigit))
                return fail(u"a value type that is not hex(1 to 8 hex digits): "_s + excerpt(data));
            value->type = digits.toUInt(nullptr, 16);
            return parseHex(data.sliced(close + 2), complete, &value->data);
        }
        return fail(u"value data that is neither \"text\", dword: nor hex: "_s + excerpt(data));
    }

    bool parseDword(QStringView digits, Value *value) {
        if (digits.size() != 8 || !std::all_of(digits.begin(), digits.end(), isHexDigit))
            return fail(u"a dword that is not 8 hex digits: "_s + excerpt(digits));
        const uint32_t number = digits.toUInt(nullptr, 16);
        value->type = REG_DWORD;
        value->data.clear();
        for (int shift = 0; shift < 32; shift += 8)
            value->data += static_cast<char>((number >> shift) & 0xff);
        return true;
    }

    // Hex bytes "xx,xx,...", carried on over the next lines while a line ends with ",\".
    bool parseHex(QStringView piece, qsizetype complete, QByteArray *out) {
        bool continued = false;
        while (true) {
            bool more = false;
            if (!parseHexPiece(piece, continued, out, &more))
                return false;
            if (!more)
                return true;
            if (++m_index == complete)
                return fail(QStringLiteral("hex data that goes on past the last whole line (cut off?)"));
            piece = m_lines[m_index].trimmed();
            continued = true;
        }
    }

    bool parseHexPiece(QStringView piece, bool continued, QByteArray *out, bool *more) {
        if (piece.isEmpty() && !continued)
            return true; // no data at all
        for (qsizetype pos = 0;;) {
            if (pos == piece.size() - 1 && piece[pos] == u'\\') {
                *more = true;
                return true;
            }
            if (pos + 2 > piece.size() || !isHexDigit(piece[pos]) || !isHexDigit(piece[pos + 1]))
                return fail(u"invalid hex data: "_s + excerpt(piece.sliced(pos)));
            out->append(static_cast<char>(hexDigit(piece[pos]) << 4 | hexDigit(piece[pos + 1])));
            pos += 2;
            if (pos == piece.size())
                return true;
            if (piece[pos] != u',' || ++pos == piece.size())
                return fail(u"invalid hex data: "_s + excerpt(piece.sliced(pos - 1)));
        }
    }

    const QByteArray &m_text;
    QString m_decoded;
    QList<QStringView> m_lines;
    bool m_cutOff = false;
    qsizetype m_index = 0;
    Hive m_hive;
    Key *m_key = nullptr; // the key whose values follow
    ParseError m_error;
};

} // namespace

Value *Key::findValue(const QString &name) {
    return const_cast<Value *>(std::as_const(*this).findValue(name));
}

const Value *Key::findValue(const QString &name) const {
    auto it =
        std::find_if(values.begin(), values.end(), [&](const Value &v) { return sameName(v.name, name); });
    return it == values.end() ? nullptr : &*it;
}

void Key::setValue(const QString &name, DWORD type, const QByteArray &data) {
    text.clear();
    if (Value *value = findValue(name)) {
        value->type = type;
        value->data = data;
    } else {
        values.append({name, type, data});
    }
}

bool Key::deleteValue(const QString &name) {
    text.clear();
    return values.removeIf([&](const Value &v) { return sameName(v.name, name); }) > 0;
}

Key *Hive::findKey(const QStringList &path) {
    return const_cast<Key *>(std::as_const(*this).findKey(path));
}

const Key *Hive::findKey(const QStringList &path) const {
    return findFolded(foldedPath(path));
}

const Key *Hive::findFolded(const QString &folded) const {
    const auto it = m_index.constFind(folded);
    return it == m_index.constEnd() ? nullptr : &m_keys[*it];
}

Key &Hive::addKey(const QStringList &path, bool *created) {
    const QString joined = path.join(u'\\');
    return addKey(joined, caseFolded(joined), created);
}

Key &Hive::addKey(QStringView path, QStringView folded, bool *created) {
    const QString key = folded.toString();
    Key *found = const_cast<Key *>(findFolded(key));
    if (created)
        *created = found == nullptr;
    if (found)
        return *found;
    if (path.isEmpty())
        return append(Key(), key);
    // The keys above it first (the root only when asked for); each existing one keeps its case.
    const qsizetype cut = path.lastIndexOf(u'\\');
    QStringList canonical = cut < 0 ? QStringList() : addKey(path.first(cut), folded.first(cut)).path;
    canonical.append(path.sliced(cut + 1).toString());
    return append(Key{canonical, {}, {}}, key);
}

std::vector<const Key *> Hive::keysInOrder() const {
    std::vector<const Key *> keys;
    keys.reserve(m_order.size());
    for (size_t at : m_order)
        keys.push_back(&m_keys[at]);
    return keys;
}

Key &Hive::append(Key key, const QString &folded) {
    const size_t position = m_keys.size();
    m_index.insert(folded, position);
    m_folded.push_back(folded);
    auto before = m_order.end();
    if (m_ordered && !m_order.empty() && writtenBefore(folded, m_folded[m_order.back()]))
        before =
            std::upper_bound(m_order.begin(), m_order.end(), folded, [&](const QString &path, size_t at) {
                return writtenBefore(path, m_folded[at]);
            });
    m_order.insert(before, position);
    return m_keys.emplace_back(std::move(key));
}

// A text this program wrote holds its keys in order already.
void Hive::orderKeys() {
    const auto before = [&](size_t a, size_t b) { return writtenBefore(m_folded[a], m_folded[b]); };
    if (!std::is_sorted(m_order.begin(), m_order.end(), before))
        std::stable_sort(m_order.begin(), m_order.end(), before);
    m_ordered = true;
}

std::optional<Hive> parseHive(const QByteArray &text, ParseError *error) {
    return Parser(text).run(error);
}

void Hive::keepTexts() {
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
