// A hive in memory: its keys, each with its values, found by their paths. No file access here.
#pragma once

#include "HiveLines.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace Registry {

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
    // The value's position in m_values, or -1.
    qsizetype indexOf(const QString &name) const;
    // Adds the value, or changes the one of its name, which keeps its name's case and its place.
    void put(Value value) const;
    void indexNames() const;

    QString m_path;
    mutable QList<Value> m_values;
    mutable std::optional<Lines> m_lines; // until the values are parsed
    // Each value's position by its case-folded name, once the key has many: every value set or
    // read looks for its name, which would cost the square of their number.
    mutable QHash<QString, qsizetype> m_byName;
};

class Hive {
public:
    Hive() = default;
    // A copy is taken whole while another thread may be building the keys it reads.
    Hive(const Hive &other);
    Hive &operator=(const Hive &other);
    Hive(Hive &&) = default;
    Hive &operator=(Hive &&) = default;

    // Paths match component by component without regard to case, through an index of the
    // case-folded paths' hashes, so that a lookup costs the same in a hive of any size.
    Key *findKey(const QStringList &path);
    const Key *findKey(const QStringList &path) const;
    // Adds the key and the keys above it that are missing; new components keep their case.
    // `created` tells whether the key itself was new. The key stays where it is while keys are added.
    Key &addKey(const QStringList &path, bool *created = nullptr);
    // The same for a path whose names are joined by "\\".
    Key &addKey(QString path, bool *created = nullptr);

    // For a reader of a hive's text, which the hive keeps: its key lines are only indexed, and one
    // is built into a key when a call asks for it, so that reading a large hive builds only the
    // keys that are used. Room for this many key lines first.
    void readLinesOf(const QByteArray &text, size_t keyLines);
    // The key line whose names below the root are the text's checked UTF-8 from `from`, `size`
    // bytes long: a key met before gives its key, and a new one gives nothing, as it stays a line
    // with the keys above it added.
    Key *addKeyLine(qsizetype from, qsizetype size);
    // The value lines of the key line added last, from `from` to `to` in the text.
    void setLastLineValues(qsizetype from, qsizetype to);

    // In the order they were built.
    const std::deque<Key> &keys() const;
    // In the order the hive's text holds them: by their case-folded names, component by component.
    std::vector<const Key *> keysInOrder() const;
    // Puts the keys in order and makes the text of each key that has none, so that the next write
    // sorts and formats only what changed.
    void keepTexts();

private:
    // Each key of the hive: a key line of the text read, until a call asks for its key, or a key
    // built already.
    struct Entry {
        qsizetype names = -1; // where its names below the root are in m_text; -1 for a key not read
        qsizetype namesSize = 0;
        qsizetype values = 0; // its value lines in m_text
        qsizetype valuesEnd = 0;
        uint32_t key = 0; // its key's position in m_keys plus one, once built
        // Its names are its key's path as they stand: the keys above have them in this case.
        bool namesArePath = false;
    };
    // A place in the index: the hash of a key's folded path and its entry's position plus one; 0
    // for a free place. The index keeps no folded path: keys are compared folding as they go.
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = 0;
    };
    static constexpr size_t kNone = size_t(-1);

    QByteArrayView namesOf(const Entry &entry) const;
    // Its position in m_entries, or kNone.
    template <typename Path> size_t entryOf(Path path, uint32_t hash) const;
    // The same without trying the entry found last.
    template <typename Path> size_t probe(Path path, uint32_t hash) const;
    template <typename Path> bool isAt(Path path, size_t entry) const;
    // The key's path, built or not.
    QString pathAt(size_t entry) const;
    Key &keyAt(size_t entry) const;
    void buildAll() const;
    // Finds the parent of a key line, whose names above its own are these, or adds it when it is
    // missing: whether the line's names are then its key's path as they stand.
    bool addParentOfLine(QByteArrayView names);
    std::optional<bool> writtenAs(size_t entry, QByteArrayView names) const;
    Key &addBuilt(Key key, uint32_t hash);
    std::vector<size_t> orderRead() const;
    void orderKeys();
    void index(uint32_t hash, size_t entry);
    void place(Slot slot);
    void resizeIndex(size_t keys);

    QByteArray m_text;                    // the text read, which the key lines are in
    mutable std::vector<Entry> m_entries; // its keys' places change as they are built
    std::vector<Slot> m_index;            // open addressing, a power of two long and at most half full
    mutable std::deque<Key> m_keys;       // the keys built so far, from const calls too
    // Positions in m_keys in the text's order, kept while the hive has no line left to build.
    std::vector<size_t> m_order;
    bool m_ordered = true;         // not for a hive read from a text, until its keys are put in order
    size_t m_recent = kNone;       // the entry found or added last: most keys follow their parent's
    size_t m_recentParent = kNone; // the parent of the key line added last: most follow a sibling
};

// The most names a key's path holds below HKEY_LOCAL_MACHINE, as a Windows registry tree is at
// most 512 levels deep: each key keeps its whole path, so that a deeper one in a small hive would
// take memory by the square of its depth.
constexpr qsizetype kDeepestKey = 512;

} // namespace Registry
