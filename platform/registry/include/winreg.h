// Registry calls, over the stand-in's hive files (regedit's export format).
// Only HKEY_LOCAL_MACHINE is kept: the other predefined roots fail with ERROR_INVALID_HANDLE (6).
// Errors: ERROR_FILE_NOT_FOUND (2) for a missing key or value, ERROR_INVALID_HANDLE (6),
// ERROR_INVALID_PARAMETER (87), also for a key or value name with a line break (the hive's text
// cannot hold it), ERROR_MORE_DATA (234) with the size needed, ERROR_BADDB (1009) for a damaged hive
// (named once on standard error, never overwritten), ERROR_ACCESS_DENIED (5) when the hive cannot be
// read or written, ERROR_BAD_PATHNAME (161) for a subkey path with an empty name in it,
// ERROR_CANTREAD (1012) for a hive that is not an ordinary file, ERROR_DISK_FULL (112) when the
// hive's storage has no room for the new file (the old one is kept), ERROR_CANTWRITE (1013) when
// it cannot be written for another reason.
//
// Each hive follows its platform's rules, whichever letter the call has: the desktop's hive
// Windows NT's, the phone's Windows CE's (see RegistryHive.h, the hosts' seam that chooses the
// hive). Where the two differ:
// - a subkey path beginning with "\": NT fails with ERROR_BAD_PATHNAME, CE starts at the root;
// - the access mask of RegCreateKeyExW: NT's handle may only query with KEY_QUERY_VALUE and only
//   set or delete with KEY_SET_VALUE (ERROR_ACCESS_DENIED otherwise); CE ignores it;
// - string data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) whose count leaves out the terminating zero
//   while a zero follows the counted data in the caller's memory: NT stores the zero too (it
//   reads that one character past the count, as Windows does), CE keeps the data as given.
// Both take a subkey path that ends in one "\".
//
// Where the stand-in departs from Windows on purpose:
// - One root, HKEY_LOCAL_MACHINE, and one hive file per platform: the programs use nothing else.
// - Key and value names with a line break fail with ERROR_INVALID_PARAMETER: the hive is a text
//   file that a person can read, one line per value.
// - There is no key deletion, enumeration, security or notification: no program calls them.
// - A damaged hive is never repaired or overwritten (Windows would recover it from its log): the
//   file is the user's, and its damage is named on standard error instead.
//
// Where Wine 8 answers otherwise, kept on purpose:
// - RegCreateKeyExW with a NULL or "" subkey (hKey opened again) reports REG_OPENED_EXISTING_KEY;
//   Wine reports REG_CREATED_NEW_KEY. Nothing was made: the key was there, and a program that
//   reads a key's values only when it existed (the phone program does) would show nothing.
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

// Access rights of a key handle (only NT's hives check them).
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

// Dispositions of RegCreateKeyExW.
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#ifdef __cplusplus
extern "C" {
#endif

// ANSI calls (the desktop's). Texts are in the ANSI code page, here UTF-8; REG_SZ, REG_EXPAND_SZ
// and REG_MULTI_SZ data are kept as UTF-16, so the W calls see the same values. The handles they
// give may do everything.

// Creates the key and any missing keys above it, or opens it when it exists.
// in lpSubKey: NULL or "" opens hKey again, as a new handle. out phkResult: required; NULL on failure.
LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// Opens an existing key: ERROR_FILE_NOT_FOUND when it is missing.
// in lpSubKey: NULL or "" gives back hKey itself. out phkResult: required; NULL on failure.
LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// Writes a value (NULL or "" names the key's default value). cbData counts the ANSI bytes of
// string data, a terminating zero only when it is included (NT's hive may add it, see above);
// they are stored as UTF-16.
LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                              DWORD cbData);
// Reads a value. lpReserved must be NULL. out lpType: optional. out lpData: optional; without it
// *lpcbData receives the size in bytes (of the ANSI form for string data), 0 for a missing value.
// in/out lpcbData: the buffer's size, then the data's size; ERROR_MORE_DATA with the size needed
// when it is too small.
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);

// Wide calls (the phone's). Reserved, lpClass, dwOptions and lpSecurityAttributes are ignored.

// Creates or opens a key. in lpSubKey: NULL or "" opens hKey again, as a new handle, with
// REG_OPENED_EXISTING_KEY (see below). in samDesired: what the handle may do, on NT's hive. out
// phkResult: required; NULL on failure. out lpdwDisposition: optional; REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY.
LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition);
// Opens an existing key: ERROR_FILE_NOT_FOUND when it is missing; nothing is written.
// in lpSubKey: NULL or "" opens hKey again. in samDesired: as for RegCreateKeyExW. out phkResult:
// required; NULL on failure.
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult);
// As RegQueryValueExA; the data is given back to the byte, terminating zero or not.
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);
// Writes a value, kept to the byte (NT's hive may add a text's zero, see above). lpData may be
// NULL only when cbData is 0.
LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE *lpData, DWORD cbData);
// Deletes a value: ERROR_FILE_NOT_FOUND when there is none.
LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes a subkey of hKey. On Windows CE's hive the keys below it go with it; on Windows NT's a
// key that has subkeys is refused with ERROR_ACCESS_DENIED. ERROR_FILE_NOT_FOUND when it is
// missing; ERROR_INVALID_PARAMETER for a NULL or empty lpSubKey (the key itself is not deleted).
LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// The dwIndex-th subkey's name, in the order the hive writes them (by name); ERROR_NO_MORE_ITEMS
// past the last. in/out lpcchName: required; the buffer's room in characters, then the name's
// length without its NUL; ERROR_MORE_DATA, and nothing changed, when the name and its NUL do not
// fit. lpReserved must be NULL. out lpClass, lpcchClass: optional, the empty class (as for the
// name). out lpftLastWriteTime: optional; the hive keeps no times, so it is 0.
LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// The dwIndex-th value, in the order the values were set; ERROR_NO_MORE_ITEMS past the last.
// in/out lpcchValueName: required, as RegEnumKeyExW's lpcchName. lpReserved must be NULL. out
// lpType: optional. out lpData: optional, with lpcbData as for RegQueryValueExW (ERROR_MORE_DATA
// with the size needed when the data does not fit).
LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// What a key holds: its subkeys and values, the longest subkey and value names in characters
// without their NUL, the largest value's data in bytes. Every out parameter is optional; the
// class is empty, the security descriptor's size and the last write time 0. lpReserved must be
// NULL.
LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

// Closes an opened key. Closing HKEY_LOCAL_MACHINE succeeds and does nothing.
LSTATUS WINAPI RegCloseKey(HKEY hKey);

#ifdef __cplusplus
}
#endif
