// Windows CE core calls that the phone program makes: the named mutex, handles, the last error,
// texts, resources, debug output and the debugger breakpoint. Declared by the Windows CE stand-in.
#pragma once

#ifndef RC_INVOKED
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// The error code of this thread's last failed call.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

// Zero-terminated UTF-16 texts. lstrlenW: the length in characters, without the zero (0 for
// NULL). lstrcpyW copies lpString2 with its zero to lpString1; lstrcatW appends it to the text in
// lpString1. Both return lpString1; the buffer must have room, as on Windows CE, which checks
// nothing either.
int WINAPI lstrlenW(LPCWSTR lpString);
LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);

// Creates or opens the named mutex lpName. The mutex exists while any process holds a handle to
// it, and goes when the last holder closes its handle or dies.
// in lpMutexAttributes: ignored, as on Windows CE.
// in bInitialOwner: must be FALSE; owning, waiting and releasing are not supported.
// in lpName: required (unnamed mutexes are not supported), at most MAX_PATH characters.
// Returns the handle, with GetLastError() ERROR_ALREADY_EXISTS when the mutex existed and
// ERROR_SUCCESS when it is new; NULL with ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER,
// ERROR_FILENAME_EXCED_RANGE, or ERROR_PATH_NOT_FOUND when the stand-in's runtime folder cannot
// hold it (a mutex is no file in the phone's storage, so the phone's folder never matters).
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);

// Closes a handle from CreateMutexW. FALSE with ERROR_INVALID_HANDLE for any other value.
BOOL WINAPI CloseHandle(HANDLE hObject);

// Finds resource lpName of type lpType in module hModule; both may be numbers
// (MAKEINTRESOURCE) or names. Returns NULL with ERROR_INVALID_HANDLE for an unknown module,
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND.
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);

// The resource's data, read-only, for the life of the process; NULL with ERROR_INVALID_HANDLE
// when hResInfo is not a resource of hModule. As on Windows CE, no LockResource is needed.
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);

// The resource's size in bytes; 0 with ERROR_INVALID_HANDLE when hResInfo is not one of hModule's.
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);

// Writes the formatted text to the debug output, which here is standard error. lpszFmt knows
// %s (a wide text), %d, %u, %x and %%.
void NKDbgPrintfW(LPCWSTR lpszFmt, ...);

// Stops in an attached debugger, and carries on at once when none is attached.
void WINAPI DebugBreak(void);

// The program's entry point, which the program defines. Windows CE passes the command line
// without the program's name.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

#ifdef __cplusplus
}
#endif
#endif // RC_INVOKED
