#include "HiveNames.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Registry {

namespace {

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

uint32_t hashOfFolded(QStringView path);
uint32_t hashOfFolded(Line path);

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

// A path outside ASCII, folded whole by Qt first.
uint32_t hashOfFolded(QStringView path) {
    return hashOfPath(QStringView(caseFolded(path)), true);
}

uint32_t hashOfFolded(Line path) {
    return hashOfFolded(decoded(path));
}

} // namespace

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

// The path of the key `name` below the key at `parent`, made in one allocation.
QString childPath(const QString &parent, QStringView name) {
    QString path(parent.size() + 1 + name.size(), Qt::Uninitialized);
    QChar *out = std::copy(parent.begin(), parent.end(), path.data());
    *out++ = u'\\';
    std::copy(name.begin(), name.end(), out);
    return path;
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

uint32_t hashOf(QStringView path) {
    return hashOfPath(path, false);
}

uint32_t hashOf(Line path) {
    return hashOfPath(path, false);
}

bool isStorableName(const QString &name) {
    return !name.contains(u'\n') && QStringView(name).isValidUtf16();
}

} // namespace Registry
