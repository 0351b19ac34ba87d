#include "HiveText.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace Registry {

namespace {

using namespace Qt::StringLiterals;

constexpr QByteArrayView kHeaderBytes = "Windows Registry Editor Version 5.00";
const QString kHeader = QString::fromLatin1(kHeaderBytes);
constexpr QByteArrayView kRootBytes = "HKEY_LOCAL_MACHINE";
const QString kRoot = QString::fromLatin1(kRootBytes);
const QString kFoldedRoot = kRoot.toCaseFolded();
// regedit keeps wrapped hex lines within 80 columns.
constexpr qsizetype kHexLineWidth = 76;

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

} // namespace Registry
