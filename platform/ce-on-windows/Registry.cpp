// The phone's registry rules over Windows NT's.
#include "CeOnWindows.h"

extern "C" LSTATUS WINAPI CeOnWindowsRegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved,
                                                     LPWSTR lpClass, DWORD dwOptions, REGSAM /*samDesired*/,
                                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    // CE starts a path with "\" at hKey; NT takes the path as relative and refuses the "\".
    if (lpSubKey && lpSubKey[0] == L'\\')
        ++lpSubKey;
    // CE ignores the mask, so its handle may read and write whatever the program passed.
    return RegCreateKeyExW(hKey, lpSubKey, Reserved, lpClass, dwOptions, KEY_READ | KEY_WRITE,
                           lpSecurityAttributes, phkResult, lpdwDisposition);
}
