// The remote device API: file calls on the connected phone, with Win32 file semantics.
// What the calls refuse fails with ERROR_INVALID_PARAMETER (87) or ERROR_NOT_SUPPORTED (50).
//
// Phone paths are absolute ("\IPSM\Startup1.gif"), matched without regard to case, and trimmed as
// Win32 trims them: the last name loses its trailing dots and spaces ("\IPSM\x.txt." names
// "\IPSM\x.txt"), a folder on the way one trailing dot. A path holds at most 259 characters (MAX_PATH
// with its terminating zero) and a name 255 (ERROR_FILENAME_EXCED_RANGE beyond); control
// characters and \ / : * ? " < > | in a name give ERROR_INVALID_NAME.
//
// Where this stand-in departs from Windows on purpose:
// - "." and ".." components, an empty one ("\\", a trailing "\") and a name that trimming leaves
//   empty ("\IPSM\...") give ERROR_INVALID_NAME, where Windows would resolve them to another
//   folder: no phone path reaches outside the phone, and the programs never pass such paths.
// - CeMoveFile moves files only (folders: ERROR_NOT_SUPPORTED), as the programs move nothing else.
// - Security attributes, template files and file attributes other than FILE_ATTRIBUTE_NORMAL are
//   refused with ERROR_NOT_SUPPORTED rather than ignored, so a program that would need them shows.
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

// Opens the link to the phone, making a new emulated phone when none is there. A phone that is
// there opens even when its storage is read-only or full; the calls that write then fail.
// Returns S_OK, CERAPI_E_ALREADYINITIALIZED, or, when the phone cannot be opened,
// HRESULT_FROM_WIN32 of the reason (HRESULT_FACILITY FACILITY_WIN32; HRESULT_CODE gives it back):
//   ERROR_DIRECTORY (267)     a file stands where the phone's folder, or one inside it, should be
//   ERROR_ACCESS_DENIED (5)   the phone's folder cannot be made or written (no permission, or a
//                             read-only file system)
//   ERROR_DISK_FULL (112)     no room to make it
//   ERROR_CANNOT_MAKE (82)    any other reason it cannot be made
// with a line on standard error naming the folder.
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
// OPEN_ALWAYS on an existing file succeed and set ERROR_ALREADY_EXISTS; CREATE_NEW on an existing
// file or folder fails with ERROR_FILE_EXISTS; any other disposition on a folder gives
// ERROR_ACCESS_DENIED.
RAPI_API HANDLE WINAPI CeCreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                    LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                    DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Reads up to nNumberOfBytesToRead bytes at the file position. At the end of the file it
// succeeds with 0 bytes. out lpNumberOfBytesRead is required (set to 0 before anything can fail,
// a bad handle too); lpOverlapped must be NULL.
RAPI_API BOOL WINAPI CeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);

// Writes all nNumberOfBytesToWrite bytes at the file position, or fails (ERROR_DISK_FULL, ...).
// out lpNumberOfBytesWritten is required (set to 0 first, then to the bytes written, also when
// it fails part-way); lpOverlapped must be NULL.
RAPI_API BOOL WINAPI CeWriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

RAPI_API BOOL WINAPI CeCloseHandle(HANDLE hObject);

// Deletes a phone file. Fails with ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED
// for a folder, or ERROR_SHARING_VIOLATION while a handle is open on the file.
RAPI_API BOOL WINAPI CeDeleteFile(LPCWSTR lpFileName);

// Renames a phone file; the new name must not exist yet (ERROR_ALREADY_EXISTS) unless it names the
// file itself: a new name that changes only the case renames it, the same name changes nothing.
// Folders are not moved (ERROR_NOT_SUPPORTED); otherwise the errors of CeDeleteFile.
RAPI_API BOOL WINAPI CeMoveFile(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);

// The error code of this thread's last failed call.
RAPI_API DWORD WINAPI CeGetLastError(void);

#ifdef __cplusplus
}
#endif
