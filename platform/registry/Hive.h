// A hive in memory, and its text form as regedit exports it. No file access here.
#pragma once

#include <windows.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

namespace Registry {

struct Value {
    QString name; // "" is the key's default value
    DWORD type = REG_NONE;
    QByteArray data;
};

struct Key {
    QStringList path; // below HKEY_LOCAL_MACHINE; empty for the root itself
    QList<Value> values;

    // Names match without regard to case.
    Value *findValue(const QString &name);
    const Value *findValue(const QString &name) const;
    // Keeps the stored name's case when the value exists.
    void setValue(const QString &name, DWORD type, const QByteArray &data);
    bool deleteValue(const QString &name);
};

class Hive {
public:
    // Paths match component by component without regard to case, through an index of the
    // case-folded paths, so that a lookup costs the same in a hive of any size.
    Key *findKey(const QStringList &path);
    const Key *findKey(const QStringList &path) const;
    // Adds the key and the keys above it that are missing; new components keep their case.
    // `created` tells whether the key itself was new. The key stays where it is while keys are added.
    Key &addKey(const QStringList &path, bool *created = nullptr);

    // In the order they were added.
    const std::deque<Key> &keys() const { return m_keys; }

private:
    Key &append(Key key);

    std::deque<Key> m_keys;
    QHash<QString, size_t> m_index; // folded path -> position in m_keys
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
