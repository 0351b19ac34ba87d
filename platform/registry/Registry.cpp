// The registry calls: arguments checked first, then the work done on the hive by the W side.
#include <windows.h>

#include "HiveFile.h"
#include "RegistryDamage.h"
#include "RegistryHive.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace {

using namespace Registry;

// What an opened key stands for: its hive and that hive's rules, its path below
// HKEY_LOCAL_MACHINE, and what the handle may do.
struct OpenKey {
    HiveChoice hive;
    QStringList path;
    REGSAM access = KEY_ALL_ACCESS;
};

struct Handles {
    std::mutex lock;
    uintptr_t next = 0x100;
    std::map<uintptr_t, OpenKey> keys;
};

Handles &handles() {
    static Handles instance;
    return instance;
}

DWORD resolve(HKEY key, OpenKey *out) {
    if (key == HKEY_LOCAL_MACHINE) {
        *out = {currentHive(), {}, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    Handles &h = handles();
    std::lock_guard guard(h.lock);
    auto it = h.keys.find(reinterpret_cast<uintptr_t>(key));
    if (it == h.keys.end())
        return ERROR_INVALID_HANDLE;
    *out = it->second;
    return ERROR_SUCCESS;
}

// The key behind a handle, when the handle may do `needed` with it: Windows NT checks the access
// mask the key was opened with, Windows CE ignores it.
DWORD resolveFor(HKEY key, REGSAM needed, OpenKey *out) {
    if (DWORD error = resolve(key, out))
        return error;
    if (out->hive.platform == RegistryPlatform::WindowsNT && (out->access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

HKEY addHandle(const OpenKey &key) {
    Handles &h = handles();
    std::lock_guard guard(h.lock);
    const uintptr_t handle = h.next;
    h.next += 4; // never reused, so a closed handle stays invalid
    h.keys.emplace(handle, key);
    return reinterpret_cast<HKEY>(handle);
}

// Windows NT refuses a subkey path that begins with "\"; Windows CE takes it from the root. Both
// take one "\" at the end.
DWORD splitSubKey(QString subKey, RegistryPlatform platform, QStringList *names) {
    if (subKey.startsWith(u'\\')) {
        if (platform == RegistryPlatform::WindowsNT)
            return ERROR_BAD_PATHNAME;
        subKey.remove(0, 1);
    }
    if (subKey.endsWith(u'\\'))
        subKey.chop(1);
    if (subKey.isEmpty())
        return ERROR_SUCCESS;
    *names = subKey.split(u'\\');
    for (const QString &name : *names) {
        if (name.isEmpty())
            return ERROR_BAD_PATHNAME;
        if (!isStorableName(name))
            return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// Makes the key under the hive's lock, unless another process has made it since.
DWORD makeKey(OpenKey *key, bool *created) {
    return changeHive(key->hive.path, [&](Hive &hive, bool *write) {
        key->path = hive.addKey(key->path, created).path();
        *write = *created;
        return ERROR_SUCCESS;
    });
}

// Opens (or, with `create`, makes) the subkey of `parent`; a new handle in *result that may do
// what `access` asks for.
DWORD openKey(HKEY parent, const QString &subKey, REGSAM access, bool create, HKEY *result,
              DWORD *disposition) {
    OpenKey key;
    if (DWORD error = resolve(parent, &key))
        return error;
    QStringList names;
    if (DWORD error = splitSubKey(subKey, key.hive.platform, &names))
        return error;
    key.path += names;
    if (key.path.size() > kDeepestKey)
        return ERROR_INVALID_PARAMETER;
    key.access = access;
    SharedHive hive;
    if (DWORD error = readHive(key.hive.path, &hive))
        return error;
    bool created = false;
    if (!key.path.isEmpty()) { // the root is always there
        if (const Key *found = hive->findKey(key.path)) {
            key.path = found->path();
        } else {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            if (DWORD error = makeKey(&key, &created))
                return error;
        }
    }
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = addHandle(key);
    return ERROR_SUCCESS;
}

// The A calls' texts are UTF-8 here; a byte order mark they open with is part of the text.
QString fromAnsi(QByteArrayView text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(text);
}

bool isText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Windows NT's repair of a text whose count left out its terminating zero: when the last counted
// character is not a zero and a zero follows it in the caller's memory, the zero is stored too.
// `Char` is the call's character: a byte for the A call, a UTF-16 unit for the W call.
template <class Char>
DWORD countWithZero(RegistryPlatform platform, DWORD type, const BYTE *data, DWORD cbData) {
    if (platform != RegistryPlatform::WindowsNT || !isText(type) || cbData < sizeof(Char))
        return cbData;
    Char last{}, next{};
    const DWORD end = cbData / sizeof(Char) * sizeof(Char);
    std::memcpy(&last, data + end - sizeof(Char), sizeof(Char));
    if (last == 0)
        return cbData; // already terminated: nothing beyond the count is read
    std::memcpy(&next, data + end, sizeof(Char));
    return next == 0 ? cbData + DWORD(sizeof(Char)) : cbData;
}

// RegOpenKeyA: NULL or "" gives back the handle passed in. RegCreateKeyA: NULL or "" opens the key
// again, as a new handle. The A calls ask for all access, as RegCreateKeyA and RegOpenKeyA do.
LSTATUS openKeyA(HKEY hKey, LPCSTR lpSubKey, bool create, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (!create && (!lpSubKey || !*lpSubKey)) {
        OpenKey key;
        if (DWORD error = resolve(hKey, &key))
            return static_cast<LSTATUS>(error);
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    const QString subKey = lpSubKey ? fromAnsi(lpSubKey) : QString();
    return static_cast<LSTATUS>(openKey(hKey, subKey, KEY_ALL_ACCESS, create, phkResult, nullptr));
}

// Checks the handle and the name, then writes the value through. `count` gives the stored size of
// the caller's data under the hive's rules; `convert` turns the counted bytes into stored data.
template <class Count, class Convert>
DWORD setValue(HKEY hKey, const QString &name, DWORD type, const BYTE *data, DWORD cbData, Count count,
               Convert convert) {
    OpenKey key;
    if (DWORD error = resolveFor(hKey, KEY_SET_VALUE, &key))
        return error;
    if (!isStorableName(name))
        return ERROR_INVALID_PARAMETER;
    const DWORD stored = count(key.hive.platform, type, data, cbData);
    const QByteArray bytes = convert(QByteArray(reinterpret_cast<const char *>(data), qsizetype(stored)));
    return changeHive(key.hive.path, [&](Hive &hive, bool *) {
        hive.addKey(key.path).setValue(name, type, bytes);
        return ERROR_SUCCESS;
    });
}

DWORD findValue(HKEY hKey, const QString &name, Value *out) {
    OpenKey key;
    if (DWORD error = resolveFor(hKey, KEY_QUERY_VALUE, &key))
        return error;
    SharedHive hive;
    if (DWORD error = readHive(key.hive.path, &hive))
        return error;
    const Key *found = hive->findKey(key.path);
    const Value *value = found ? found->findValue(name) : nullptr;
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    *out = *value;
    return ERROR_SUCCESS;
}

bool badQueryArguments(LPDWORD lpReserved, LPBYTE lpData, LPDWORD lpcbData) {
    return lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr);
}

// A size query (no lpData) of a value that is not there gives the size 0, as Wine's does; a data
// query leaves the size as it was.
LSTATUS failQuery(DWORD error, LPBYTE lpData, LPDWORD lpcbData) {
    if (error == ERROR_FILE_NOT_FOUND && !lpData && lpcbData)
        *lpcbData = 0;
    return static_cast<LSTATUS>(error);
}

LSTATUS giveValue(DWORD type, const QByteArray &data, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpType)
        *lpType = type;
    if (!lpData) {
        if (lpcbData)
            *lpcbData = static_cast<DWORD>(data.size());
        return ERROR_SUCCESS;
    }
    const DWORD room = *lpcbData;
    *lpcbData = static_cast<DWORD>(data.size());
    if (room < data.size())
        return ERROR_MORE_DATA;
    std::memcpy(lpData, data.constData(), static_cast<size_t>(data.size()));
    return ERROR_SUCCESS;
}

QString nameA(LPCSTR name) {
    return name ? fromAnsi(name) : QString();
}

QString nameW(LPCWSTR name) {
    return name ? QStringView(name).toString() : QString();
}

// The key behind a handle as its hive holds it now: the root of a hive that has no key line for
// it is an empty key. ERROR_INVALID_HANDLE for a key deleted since it was opened.
DWORD keyNow(HKEY hKey, REGSAM needed, SharedHive *hive, const Key **found) {
    OpenKey key;
    if (DWORD error = resolveFor(hKey, needed, &key))
        return error;
    if (DWORD error = readHive(key.hive.path, hive))
        return error;
    static const Key kEmptyRoot;
    *found = (*hive)->findKey(key.path);
    if (!*found && key.path.isEmpty())
        *found = &kEmptyRoot;
    return *found ? ERROR_SUCCESS : DWORD(ERROR_INVALID_HANDLE);
}

bool isBelow(const QStringList &path, const QStringList &parent) {
    return path.size() > parent.size() && path.mid(0, parent.size()) == parent;
}

// The names of a key's subkeys, in the order the hive writes them.
QStringList subKeyNames(const Hive &hive, const QStringList &parent) {
    QStringList names;
    for (const Key *child : hive.keysInOrder()) {
        const QStringList path = child->path();
        if (path.size() == parent.size() + 1 && isBelow(path, parent))
            names << path.last();
    }
    return names;
}

// A name into a caller's buffer of *room characters, with its NUL; its length without the NUL.
LSTATUS giveName(const QString &name, LPWSTR buffer, LPDWORD room) {
    if (DWORD(name.size()) + 1 > *room)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.utf16(), size_t(name.size()) * sizeof(char16_t));
    buffer[name.size()] = u'\0';
    *room = DWORD(name.size());
    return ERROR_SUCCESS;
}

// The key at `path` and those below it taken out: the hive is made again of the others, in their
// order, as deleting is rare and the hive indexes its keys for finding, not for removing them.
Hive without(const Hive &hive, const QStringList &path) {
    Hive kept;
    for (const Key *key : hive.keysInOrder()) {
        const QStringList names = key->path();
        if (names == path || isBelow(names, path))
            continue;
        Key &copy = kept.addKey(names);
        for (const Value &value : key->values())
            copy.setValue(value.name, value.type, value.data);
    }
    return kept;
}

} // namespace

void RegistryUseHive(const QString &path, RegistryPlatform platform) {
    useHive({path, platform});
}

HKEY RegistryOpenHive(const QString &path, RegistryPlatform platform) {
    return addHandle({{path, platform}, {}, KEY_ALL_ACCESS});
}

RegistryReadingAhead::RegistryReadingAhead() {
    readAhead(currentHive().path);
}

RegistryReadingAhead::~RegistryReadingAhead() {
    finishReadsAhead();
}

void RegistryUseDesktopHive() {
    useHive({});
}

QString RegistryHiveDamage() {
    const QString path = currentHive().path;
    QFile file(path);
    ParseError error;
    if (!file.open(QIODevice::ReadOnly) || parseHive(file.readAll(), &error))
        return QString();
    return QStringLiteral("\"%1\" is damaged at line %2: %3")
        .arg(QDir::toNativeSeparators(path))
        .arg(error.line)
        .arg(error.reason);
}

extern "C" {

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return openKeyA(hKey, lpSubKey, true, phkResult);
}

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return openKeyA(hKey, lpSubKey, false, phkResult);
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                              const BYTE *lpData, DWORD cbData) {
    if (!lpData && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    return static_cast<LSTATUS>(
        setValue(hKey, nameA(lpValueName), dwType, lpData, cbData, countWithZero<char>,
                 [&](const QByteArray &data) { return isText(dwType) ? utf16Bytes(fromAnsi(data)) : data; }));
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    if (badQueryArguments(lpReserved, lpData, lpcbData))
        return ERROR_INVALID_PARAMETER;
    const QString name = nameA(lpValueName);
    Value value;
    if (DWORD error = findValue(hKey, name, &value))
        return failQuery(error, lpData, lpcbData);
    if (isText(value.type))
        value.data = textOfUtf16(value.data).toUtf8();
    return giveValue(value.type, value.data, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/,
                               DWORD /*dwOptions*/, REGSAM samDesired,
                               LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return static_cast<LSTATUS>(openKey(hKey, nameW(lpSubKey), samDesired, true, phkResult, lpdwDisposition));
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                             PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return static_cast<LSTATUS>(openKey(hKey, nameW(lpSubKey), samDesired, false, phkResult, nullptr));
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    if (badQueryArguments(lpReserved, lpData, lpcbData))
        return ERROR_INVALID_PARAMETER;
    const QString name = nameW(lpValueName);
    Value value;
    if (DWORD error = findValue(hKey, name, &value))
        return failQuery(error, lpData, lpcbData);
    return giveValue(value.type, value.data, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                              const BYTE *lpData, DWORD cbData) {
    if (!lpData && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    return static_cast<LSTATUS>(setValue(hKey, nameW(lpValueName), dwType, lpData, cbData,
                                         countWithZero<char16_t>,
                                         [](const QByteArray &data) { return data; }));
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    OpenKey key;
    if (DWORD error = resolveFor(hKey, KEY_SET_VALUE, &key))
        return static_cast<LSTATUS>(error);
    const QString name = nameW(lpValueName);
    return static_cast<LSTATUS>(changeHive(key.hive.path, [&](Hive &hive, bool *) {
        Key *found = hive.findKey(key.path);
        return found && found->deleteValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }));
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    OpenKey key;
    if (DWORD error = resolveFor(hKey, KEY_SET_VALUE, &key))
        return static_cast<LSTATUS>(error);
    QStringList names;
    if (DWORD error = splitSubKey(nameW(lpSubKey), key.hive.platform, &names))
        return static_cast<LSTATUS>(error);
    if (names.isEmpty())
        return ERROR_INVALID_PARAMETER;
    return static_cast<LSTATUS>(changeHive(key.hive.path, [&](Hive &hive, bool *) {
        const Key *found = hive.findKey(key.path + names);
        if (!found)
            return DWORD(ERROR_FILE_NOT_FOUND);
        const QStringList path = found->path();
        if (key.hive.platform == RegistryPlatform::WindowsNT && !subKeyNames(hive, path).isEmpty())
            return DWORD(ERROR_ACCESS_DENIED);
        hive = without(hive, path);
        return DWORD(ERROR_SUCCESS);
    }));
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    SharedHive hive;
    const Key *key = nullptr;
    if (DWORD error = keyNow(hKey, KEY_ENUMERATE_SUB_KEYS, &hive, &key))
        return static_cast<LSTATUS>(error);
    const QStringList names = subKeyNames(*hive, key->path());
    if (dwIndex >= DWORD(names.size()))
        return ERROR_NO_MORE_ITEMS;
    if (lpClass && *lpcchClass == 0)
        return ERROR_MORE_DATA;
    if (LSTATUS status = giveName(names[qsizetype(dwIndex)], lpName, lpcchName))
        return status;
    if (lpClass)
        giveName(QString(), lpClass, lpcchClass);
    else if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || badQueryArguments(lpReserved, lpData, lpcbData))
        return ERROR_INVALID_PARAMETER;
    SharedHive hive;
    const Key *key = nullptr;
    if (DWORD error = keyNow(hKey, KEY_QUERY_VALUE, &hive, &key))
        return static_cast<LSTATUS>(error);
    if (dwIndex >= DWORD(key->values().size()))
        return ERROR_NO_MORE_ITEMS;
    const Value &value = key->values()[qsizetype(dwIndex)];
    if (lpData && *lpcbData < DWORD(value.data.size())) {
        *lpcbData = DWORD(value.data.size());
        return ERROR_MORE_DATA;
    }
    if (LSTATUS status = giveName(value.name, lpValueName, lpcchValueName))
        return status;
    return giveValue(value.type, value.data, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    SharedHive hive;
    const Key *key = nullptr;
    if (DWORD error = keyNow(hKey, KEY_QUERY_VALUE, &hive, &key))
        return static_cast<LSTATUS>(error);
    if (lpClass && giveName(QString(), lpClass, lpcchClass) != ERROR_SUCCESS)
        return ERROR_MORE_DATA;
    const QStringList names = subKeyNames(*hive, key->path());
    DWORD longestName = 0, longestValueName = 0, largestData = 0;
    for (const QString &name : names)
        longestName = std::max(longestName, DWORD(name.size()));
    for (const Value &value : key->values()) {
        longestValueName = std::max(longestValueName, DWORD(value.name.size()));
        largestData = std::max(largestData, DWORD(value.data.size()));
    }
    for (const auto &[out, count] : {std::pair{lpcchClass, DWORD(0)},
                                     {lpcSubKeys, DWORD(names.size())},
                                     {lpcbMaxSubKeyLen, longestName},
                                     {lpcbMaxClassLen, DWORD(0)},
                                     {lpcValues, DWORD(key->values().size())},
                                     {lpcbMaxValueNameLen, longestValueName},
                                     {lpcbMaxValueLen, largestData},
                                     {lpcbSecurityDescriptor, DWORD(0)}}) {
        if (out)
            *out = count;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    Handles &h = handles();
    std::lock_guard guard(h.lock);
    return h.keys.erase(reinterpret_cast<uintptr_t>(hKey)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // extern "C"
