// The remote device API: file calls on the connected phone, with Win32 file semantics.
// What the calls refuse fails with ERROR_INVALID_PARAMETER (87) or ERROR_NOT_SUPPORTED (50).
// For tests, LUMENVEIL_RAPI_FAULT="read:N" or "write:N" makes a handle's transfer fail with
// ERROR_READ_FAULT or ERROR_WRITE_FAULT once it has moved N bytes that way.
#pragma once

#include <windows.h>

#if defined(RAPI_BUILDING)
#define RAPI_API __attribute__((visibility("default")))
#else
#define RAPI_API
#endif

#define CERAPI_E_ALREADYINITIALIZED ((HRESULT)0x80041001L)

#ifdef __cplusplus
extern "C" {
#endif

// Opens the link to the phone, making a new emulated phone when none is there.
// Returns S_OK, CERAPI_E_ALREADYINITIALIZED, or E_FAIL (with the reason on standard error).
RAPI_API HRESULT WINAPI CeRapiInit(void);

// Closes the link and every handle still open on it. S_OK, or E_FAIL when it was not open.
RAPI_API HRESULT WINAPI CeRapiUninit(void);

// Opens a phone file by its absolute CE path (UTF-16).
// in dwDesiredAccess: GENERIC_READ and/or GENERIC_WRITE.
// in dwShareMode: 0, FILE_SHARE_READ and/or FILE_SHARE_WRITE.
// in lpSecurityAttributes, hTemplateFile: must be NULL (ERROR_NOT_SUPPORTED otherwise).
// in dwCreationDisposition: CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING.
// in dwFlagsAndAttributes: 0 or FILE_ATTRIBUTE_NORMAL (ERROR_NOT_SUPPORTED otherwise).
// Returns the handle, or INVALID_HANDLE_VALUE with CeGetLastError() set. CREATE_ALWAYS and
// OPEN_ALWAYS on an existing file succeed and set ERROR_ALREADY_EXISTS.
RAPI_API HANDLE WINAPI CeCreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                    LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                    DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Reads up to nNumberOfBytesToRead bytes at the file position. At the end of the file it
// succeeds with 0 bytes. out lpNumberOfBytesRead is required; lpOverlapped must be NULL.
RAPI_API BOOL WINAPI CeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);

// Writes all nNumberOfBytesToWrite bytes at the file position, or fails (ERROR_DISK_FULL, ...).
// out lpNumberOfBytesWritten is required; lpOverlapped must be NULL.
RAPI_API BOOL WINAPI CeWriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

RAPI_API BOOL WINAPI CeCloseHandle(HANDLE hObject);

// Deletes a phone file. Fails with ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED
// for a folder, or ERROR_SHARING_VIOLATION while a handle is open on the file.
RAPI_API BOOL WINAPI CeDeleteFile(LPCWSTR lpFileName);

// Renames a phone file; the new name must not exist yet (ERROR_ALREADY_EXISTS). Folders are not
// moved (ERROR_NOT_SUPPORTED); otherwise the errors of CeDeleteFile.
RAPI_API BOOL WINAPI CeMoveFile(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);

// The error code of this thread's last failed call.
RAPI_API DWORD WINAPI CeGetLastError(void);

#ifdef __cplusplus
}
#endif
