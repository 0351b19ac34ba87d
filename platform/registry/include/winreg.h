// Registry calls, over the stand-in's hive files (regedit's export format).
// Only HKEY_LOCAL_MACHINE is kept: the other predefined roots fail with ERROR_INVALID_HANDLE (6).
// Errors: ERROR_FILE_NOT_FOUND (2) for a missing key or value, ERROR_INVALID_HANDLE (6),
// ERROR_INVALID_PARAMETER (87), also for a key or value name with a line break (the hive's text
// cannot hold it), ERROR_MORE_DATA (234) with the size needed, ERROR_BADDB (1009) for a damaged hive
// (named once on standard error, never overwritten), ERROR_ACCESS_DENIED (5) when the hive cannot be
// read or written, ERROR_BAD_PATHNAME (161) for a subkey path with an empty name in it.
// Test hook: a data read (a query with a data buffer) of the value named by the environment
// variable LUMENVEIL_REGISTRY_FAIL_READ fails with ERROR_CANTREAD (1012); size-only queries succeed.
#pragma once

#include <windows.h>

typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

// Dispositions of RegCreateKeyExW.
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#ifdef __cplusplus
extern "C" {
#endif

// ANSI calls (the desktop's). Texts are in the ANSI code page, here UTF-8; REG_SZ, REG_EXPAND_SZ
// and REG_MULTI_SZ data are kept as UTF-16, so the W calls see the same values. As on Windows NT,
// a subkey path beginning with "\" fails with ERROR_BAD_PATHNAME.

// Creates the key and any missing keys above it, or opens it when it exists.
// in lpSubKey: NULL or "" gives back hKey itself. out phkResult: required; NULL on failure.
LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// Opens an existing key: ERROR_FILE_NOT_FOUND when it is missing.
// in lpSubKey: NULL or "" gives back hKey itself. out phkResult: required; NULL on failure.
LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// Writes a value (NULL or "" names the key's default value). String data is converted byte for
// byte as given: cbData counts the ANSI bytes, a terminating zero only when it is included.
LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                              DWORD cbData);
// Reads a value. lpReserved must be NULL. out lpType: optional. out lpData: optional; without it
// *lpcbData receives the size in bytes (of the ANSI form for string data). in/out lpcbData: the
// buffer's size, then the data's size; ERROR_MORE_DATA with the size needed when it is too small.
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);

// Wide calls (the phone's), with Windows CE's rules: the subkey path may begin with "\"; Reserved,
// lpClass, dwOptions, samDesired and lpSecurityAttributes are ignored.

// Creates or opens a key. in lpSubKey: required ("" opens hKey again). out phkResult: required; NULL
// on failure. out lpdwDisposition: optional; REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition);
// Opens an existing key: ERROR_FILE_NOT_FOUND when it is missing; nothing is written.
// in lpSubKey: NULL or "" opens hKey again. out phkResult: required; NULL on failure.
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult);
// As RegQueryValueExA; the data is given back to the byte, terminating zero or not.
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);
// Writes a value, kept to the byte. lpData may be NULL only when cbData is 0.
LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE *lpData, DWORD cbData);
// Deletes a value: ERROR_FILE_NOT_FOUND when there is none.
LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Closes an opened key. Closing HKEY_LOCAL_MACHINE succeeds and does nothing.
LSTATUS WINAPI RegCloseKey(HKEY hKey);

#ifdef __cplusplus
}
#endif
