// A hive in memory, and its text form as regedit exports it. No file access here.
#pragma once

#include <windows.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace Registry {

struct Value {
    QString name; // "" is the key's default value
    DWORD type = REG_NONE;
    QByteArray data;
};

class Key {
public:
    Key() = default;
    // The names below HKEY_LOCAL_MACHINE joined by the "\\" that no name holds; "" for the root.
    explicit Key(QString joinedPath) : m_path(std::move(joinedPath)) {}
    // A copy is taken whole while another thread may be parsing the values it reads.
    Key(const Key &other);
    Key &operator=(const Key &other);
    Key(Key &&) = default;
    Key &operator=(Key &&) = default;

    // Below HKEY_LOCAL_MACHINE; empty for the root itself. Kept joined, as one string per key.
    QStringList path() const;
    const QString &joinedPath() const { return m_path; }

    // In the order they were set. A key read from a hive's text parses its value lines only here,
    // at the first call, so that reading a large hive builds only the values that are asked for.
    const QList<Value> &values() const;
    // Names match without regard to case.
    Value *findValue(const QString &name);
    const Value *findValue(const QString &name) const;
    // Keeps the stored name's case when the value exists.
    void setValue(const QString &name, DWORD type, const QByteArray &data);
    bool deleteValue(const QString &name);
    // The value lines from `from` to `to` in `source`, already checked, hold the key's values.
    void setValueLines(const QByteArray &source, qsizetype from, qsizetype to);

    // The key's lines in the hive's text once Hive::keepTexts() has made them; emptied by every
    // change of its values, so that a write formats only the keys that changed.
    QByteArray text;

private:
    struct Lines {
        QByteArray text; // the hive's UTF-8
        qsizetype from = 0;
        qsizetype to = 0;
    };
    QString m_path;
    mutable QList<Value> m_values;
    mutable std::optional<Lines> m_lines; // until the values are parsed
};

class Hive {
public:
    // Paths match component by component without regard to case, through an index of the
    // case-folded paths' hashes, so that a lookup costs the same in a hive of any size.
    Key *findKey(const QStringList &path);
    const Key *findKey(const QStringList &path) const;
    // Adds the key and the keys above it that are missing; new components keep their case.
    // `created` tells whether the key itself was new. The key stays where it is while keys are added.
    Key &addKey(const QStringList &path, bool *created = nullptr);
    // The same for a path whose names are joined by "\\".
    Key &addKey(QString path, bool *created = nullptr);
    // For a reader adding many keys: until orderKeys(), new keys only go to the end of the order,
    // and keysInOrder() sorts them each time.
    void addInAnyOrder() { m_ordered = false; }
    void orderKeys();
    // Room for this many keys, so that a reader's index does not grow as it adds them.
    void reserve(size_t keys);

    // In the order they were added.
    const std::deque<Key> &keys() const { return m_keys; }
    // In the order the hive's text holds them: by their case-folded names, component by component.
    std::vector<const Key *> keysInOrder() const;
    // Puts the keys in order and makes the text of each key that has none, so that the next write
    // sorts and formats only what changed.
    void keepTexts();

private:
    // A place in the index: the hash of a key's folded path and the key's position in m_keys plus
    // one; 0 for a free place. The index keeps no folded path: keys are compared folding as they go.
    struct Slot {
        uint32_t hash = 0;
        uint32_t key = 0;
    };

    // Its position in m_keys; m_keys.size() for none. The path's hash is made here unless the
    // caller has made it.
    size_t positionOf(QStringView path, const uint32_t *knownHash = nullptr) const;
    void sortInTextOrder(std::vector<size_t> *order) const;
    Key &append(Key key, uint32_t hash);
    void index(uint32_t hash, size_t position);
    void resizeIndex(size_t keys);

    std::deque<Key> m_keys;
    std::vector<Slot> m_index;   // open addressing, a power of two long and at most half full
    std::vector<size_t> m_order; // positions in m_keys, in the text's order
    bool m_ordered = true;       // whether new keys take their place in m_order
    size_t m_recent = 0;         // the key found or added last: most keys follow their parent's
};

struct ParseError {
    int line = 0; // 1-based
    QString reason;
};

// The hive that `text` holds, or nothing with the first line that does not parse.
std::optional<Hive> parseHive(const QByteArray &text, ParseError *error);
// The hive's text: UTF-8, "\n" line ends, keys in order, long hex data wrapped as regedit does.
QByteArray formatHive(const Hive &hive);

// Whether the hive's text can hold the name as it is (no line break, whole UTF-16).
bool isStorableName(const QString &name);

// UTF-16 data as stored (little-endian), and back; an odd last byte is no character and is dropped.
QByteArray utf16Bytes(const QString &text);
QString textOfUtf16(const QByteArray &data);

} // namespace Registry
