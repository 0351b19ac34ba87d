// The registry calls: arguments checked first, then the work done on the hive by the W side.
#include <windows.h>

#include "HiveFile.h"
#include "RegistryHive.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <cstring>
#include <map>
#include <mutex>

namespace {

using namespace Registry;

// What an opened key stands for: its hive, and its path below HKEY_LOCAL_MACHINE.
struct OpenKey {
    QString hive;
    QStringList path;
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
        *out = {currentHive(), {}};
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

HKEY addHandle(const OpenKey &key) {
    Handles &h = handles();
    std::lock_guard guard(h.lock);
    const uintptr_t handle = h.next;
    h.next += 4; // never reused, so a closed handle stays invalid
    h.keys.emplace(handle, key);
    return reinterpret_cast<HKEY>(handle);
}

// Windows NT refuses a subkey path that begins with "\"; Windows CE takes it from the root.
enum class PathRules { NT, CE };

DWORD splitSubKey(QString subKey, PathRules rules, QStringList *names) {
    if (subKey.startsWith(u'\\')) {
        if (rules == PathRules::NT)
            return ERROR_BAD_PATHNAME;
        subKey.remove(0, 1);
    }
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
    return changeHive(key->hive, [&](Hive &hive, bool *write) {
        key->path = hive.addKey(key->path, created).path;
        *write = *created;
        return ERROR_SUCCESS;
    });
}

// Opens (or, with `create`, makes) the subkey of `parent`; a new handle in *result.
DWORD openKey(HKEY parent, const QString &subKey, PathRules rules, bool create, HKEY *result,
              DWORD *disposition) {
    OpenKey key;
    if (DWORD error = resolve(parent, &key))
        return error;
    QStringList names;
    if (DWORD error = splitSubKey(subKey, rules, &names))
        return error;
    key.path += names;
    Hive hive;
    if (DWORD error = readHive(key.hive, &hive))
        return error;
    bool created = false;
    if (!key.path.isEmpty()) { // the root is always there
        if (Key *found = hive.findKey(key.path)) {
            key.path = found->path;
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

// RegOpenKeyA and RegCreateKeyA: NULL or "" gives back the handle passed in.
LSTATUS openKeyA(HKEY hKey, LPCSTR lpSubKey, bool create, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (!lpSubKey || !*lpSubKey) {
        OpenKey key;
        if (DWORD error = resolve(hKey, &key))
            return static_cast<LSTATUS>(error);
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return static_cast<LSTATUS>(openKey(hKey, fromAnsi(lpSubKey), PathRules::NT, create, phkResult, nullptr));
}

DWORD setValue(HKEY hKey, const QString &name, DWORD type, const QByteArray &data) {
    OpenKey key;
    if (DWORD error = resolve(hKey, &key))
        return error;
    if (!isStorableName(name))
        return ERROR_INVALID_PARAMETER;
    return changeHive(key.hive, [&](Hive &hive, bool *) {
        hive.addKey(key.path).setValue(name, type, data);
        return ERROR_SUCCESS;
    });
}

DWORD findValue(HKEY hKey, const QString &name, Value *out) {
    OpenKey key;
    if (DWORD error = resolve(hKey, &key))
        return error;
    Hive hive;
    if (DWORD error = readHive(key.hive, &hive))
        return error;
    Key *found = hive.findKey(key.path);
    Value *value = found ? found->findValue(name) : nullptr;
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    *out = *value;
    return ERROR_SUCCESS;
}

// The test hook: a data read of this value fails, as one from a damaged store would.
bool readIsMadeToFail(const QString &name) {
    const QString failing = qEnvironmentVariable("LUMENVEIL_REGISTRY_FAIL_READ");
    return !failing.isEmpty() && failing.compare(name, Qt::CaseInsensitive) == 0;
}

bool isText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

bool badQueryArguments(LPDWORD lpReserved, LPBYTE lpData, LPDWORD lpcbData) {
    return lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr);
}

LSTATUS giveValue(const QString &name, DWORD type, const QByteArray &data, LPDWORD lpType, LPBYTE lpData,
                  LPDWORD lpcbData) {
    if (lpType)
        *lpType = type;
    if (!lpData) {
        if (lpcbData)
            *lpcbData = static_cast<DWORD>(data.size());
        return ERROR_SUCCESS;
    }
    if (readIsMadeToFail(name))
        return ERROR_CANTREAD;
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

QByteArray bytes(const BYTE *data, DWORD size) {
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

} // namespace

void RegistryUseHive(const QString &path) {
    useHive(path);
}

QString RegistryHiveDamage() {
    const QString path = currentHive();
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
    QByteArray data = bytes(lpData, cbData);
    if (isText(dwType))
        data = utf16Bytes(fromAnsi(data));
    return static_cast<LSTATUS>(setValue(hKey, nameA(lpValueName), dwType, data));
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    if (badQueryArguments(lpReserved, lpData, lpcbData))
        return ERROR_INVALID_PARAMETER;
    const QString name = nameA(lpValueName);
    Value value;
    if (DWORD error = findValue(hKey, name, &value))
        return static_cast<LSTATUS>(error);
    if (isText(value.type))
        value.data = textOfUtf16(value.data).toUtf8();
    return giveValue(name, value.type, value.data, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/,
                               DWORD /*dwOptions*/, REGSAM /*samDesired*/,
                               LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return static_cast<LSTATUS>(
        openKey(hKey, QStringView(lpSubKey).toString(), PathRules::CE, true, phkResult, lpdwDisposition));
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/,
                             PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return static_cast<LSTATUS>(openKey(hKey, nameW(lpSubKey), PathRules::CE, false, phkResult, nullptr));
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    if (badQueryArguments(lpReserved, lpData, lpcbData))
        return ERROR_INVALID_PARAMETER;
    const QString name = nameW(lpValueName);
    Value value;
    if (DWORD error = findValue(hKey, name, &value))
        return static_cast<LSTATUS>(error);
    return giveValue(name, value.type, value.data, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                              const BYTE *lpData, DWORD cbData) {
    if (!lpData && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    return static_cast<LSTATUS>(setValue(hKey, nameW(lpValueName), dwType, bytes(lpData, cbData)));
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    OpenKey key;
    if (DWORD error = resolve(hKey, &key))
        return static_cast<LSTATUS>(error);
    const QString name = nameW(lpValueName);
    return static_cast<LSTATUS>(changeHive(key.hive, [&](Hive &hive, bool *) {
        Key *found = hive.findKey(key.path);
        return found && found->deleteValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }));
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    Handles &h = handles();
    std::lock_guard guard(h.lock);
    return h.keys.erase(reinterpret_cast<uintptr_t>(hKey)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // extern "C"
