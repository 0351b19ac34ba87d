// The wrapped query calls of RegistryFaults.h; __real_ names the registry library's own call.
#include "RegistryFaults.h"

#include <QString>
#include <QStringView>

extern "C" {
// Stands between the test and the registry library: the linker sends calls of the two query
// functions to the __wrap_ versions, which hand the name as a QString to the shared query
// template. That either forwards the call unchanged or answers with the fault. C linkage keeps the
// symbol names exactly as the linker's --wrap expects them.
LSTATUS WINAPI __real_RegQueryValueExW(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
LSTATUS WINAPI __real_RegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
LSTATUS WINAPI __wrap_RegQueryValueExW(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
LSTATUS WINAPI __wrap_RegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
}

namespace {

// The variable is read afresh on each call. Unset or empty, it matches nothing, so the unnamed
// default value can't be made to fail.
bool readIsMadeToFail(const QString &name) {
    const QString failing = qEnvironmentVariable(kRegistryFailReadVariable);
    return !failing.isEmpty() && failing.compare(name, Qt::CaseInsensitive) == 0;
}

// A data read of the failing value fails once the value is found; everything else goes through.
template <class Query, class Name>
LSTATUS query(Query real, HKEY key, Name name, const QString &text, LPDWORD reserved, LPDWORD type,
              LPBYTE data, LPDWORD size) {
    if (!data || !readIsMadeToFail(text))
        return real(key, name, reserved, type, data, size);
    // Asking for the size alone lets a missing value return its own error instead of
    // ERROR_CANTREAD. The size goes to a local, so the caller's buffer and *size stay as they
    // were, though type may be filled in.
    DWORD needed = 0;
    if (LSTATUS error = real(key, name, reserved, type, nullptr, &needed))
        return error;
    return ERROR_CANTREAD;
}

} // namespace

LSTATUS WINAPI __wrap_RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                       LPBYTE lpData, LPDWORD lpcbData) {
    const QString name = lpValueName ? QStringView(lpValueName).toString() : QString();
    return query(__real_RegQueryValueExW, hKey, lpValueName, name, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI __wrap_RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                       LPBYTE lpData, LPDWORD lpcbData) {
    // The converted name serves only the comparison; the real call still gets the caller's
    // pointer, null included.
    const QString name = lpValueName ? QString::fromUtf8(lpValueName) : QString();
    return query(__real_RegQueryValueExA, hKey, lpValueName, name, lpReserved, lpType, lpData, lpcbData);
}
