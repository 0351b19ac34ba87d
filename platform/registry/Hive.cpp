#include "Hive.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace Registry {

namespace {

// Guards the values of every key while they are parsed from their lines, and copies of keys.
std::mutex &valuesLock() {
    static std::mutex lock;
    return lock;
}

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

} // namespace Registry
