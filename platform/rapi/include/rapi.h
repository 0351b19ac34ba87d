// The remote device API: file calls on the connected phone, with Win32 file semantics.
// What the calls refuse fails with ERROR_INVALID_PARAMETER (87) or ERROR_NOT_SUPPORTED (50).
//
// Phone paths are absolute ("\IPSM\Startup1.gif"), matched without regard to case, and trimmed as
// Win32 trims them: the last name loses its trailing dots and spaces ("\IPSM\x.txt." names
// "\IPSM\x.txt"), a folder on the way one trailing dot. A path holds at most 259 characters (MAX_PATH
// with its terminating zero) and a name 255 (ERROR_FILENAME_EXCED_RANGE beyond); control
// characters and \ / : * ? " < > | in a name give ERROR_INVALID_NAME.
//
// The phone is the emulated phone's folder on this PC, or a phone on the wire (its RAPI port, TCP
// 990) when one is connected; the calls behave alike on both. On the wire a call whose link
// breaks fails with ERROR_DEVICE_NOT_CONNECTED (1167), one whose answer does not come whole in
// time (10 s of silence, or slower than the link's slowest rate) with ERROR_TIMEOUT (1460), and
// the link stays closed until CeRapiUninit; a reply that breaks the protocol fails its call with
// ERROR_INVALID_DATA (13) and closes the link too.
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

typedef DWORD REGSAM;

// A file found by CeFindAllFiles.
typedef struct _CE_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
} CE_FIND_DATA, *LPCE_FIND_DATA;
typedef CE_FIND_DATA **LPLPCE_FIND_DATA;

// Which fields CeFindAllFiles fills in, and which entries it leaves out.
#define FAF_ATTRIBUTES 0x00000001
#define FAF_CREATION_TIME 0x00000002
#define FAF_LASTACCESS_TIME 0x00000004
#define FAF_LASTWRITE_TIME 0x00000008
#define FAF_SIZE_HIGH 0x00000010
#define FAF_SIZE_LOW 0x00000020
#define FAF_OID 0x00000040
#define FAF_NAME 0x00000080
#define FAF_FOLDERS_ONLY 0x00004000

typedef struct _CEOSVERSIONINFO {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} CEOSVERSIONINFO, *LPCEOSVERSIONINFO;

#define VER_PLATFORM_WIN32_CE 3

typedef struct STORE_INFORMATION {
    DWORD dwStoreSize;
    DWORD dwFreeSize;
} STORE_INFORMATION, *LPSTORE_INFORMATION;

// wProcessorArchitecture: the kind of processor whose programs the phone runs.
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
// dwProcessorType of a Smartphone 2002 handset.
#define PROCESSOR_STRONGARM 2577

// The phone's processor and memory as CeGetSystemInfo gives them: 36 bytes on the wire, in this
// order. The addresses travel as 32 bits.
typedef struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    DWORD lpMinimumApplicationAddress;
    DWORD lpMaximumApplicationAddress;
    DWORD dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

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

// The phone's own error code after this thread's last call (the phone's GetLastError), or the
// link's: ERROR_NOT_CONNECTED before CeRapiInit, ERROR_DEVICE_NOT_CONNECTED for a lost link,
// ERROR_TIMEOUT for an answer that did not come in time.
RAPI_API DWORD WINAPI CeGetLastError(void);

// The link's HRESULT for this thread's last call: S_OK after an exchange with the phone, E_FAIL
// when the link failed, the phone's own HRESULT when it refused the call as a protocol error.
RAPI_API HRESULT WINAPI CeRapiGetError(void);

// Lists the files and folders that the last name of szPath matches (* and ? as Win32 takes them,
// "*.*" every name), sorted by name. dwFlags: FAF_FOLDERS_ONLY leaves out files; the other FAF_
// flags name the fields wanted (all are filled in here). out *lpdwFoundCount and
// *ppFindDataArray: the entries, in one buffer that CeRapiFreeBuffer frees (NULL for none).
// Fails with the errors of a path (ERROR_PATH_NOT_FOUND for a missing folder, ERROR_INVALID_NAME).
RAPI_API BOOL WINAPI CeFindAllFiles(LPCWSTR szPath, DWORD dwFlags, LPDWORD lpdwFoundCount,
                                    LPLPCE_FIND_DATA ppFindDataArray);
// Frees a buffer that a call gave (CeFindAllFiles' array). S_OK.
RAPI_API HRESULT WINAPI CeRapiFreeBuffer(LPVOID Buffer);

// FILE_ATTRIBUTE_DIRECTORY for a folder; FILE_ATTRIBUTE_ARCHIVE, with FILE_ATTRIBUTE_READONLY
// when it cannot be written, for a file; INVALID_FILE_ATTRIBUTES with the error of the path.
RAPI_API DWORD WINAPI CeGetFileAttributes(LPCWSTR lpFileName);

// Makes one folder, whose parent must exist (ERROR_PATH_NOT_FOUND); ERROR_ALREADY_EXISTS when
// the name is there. in lpSecurityAttributes: must be NULL (ERROR_NOT_SUPPORTED otherwise).
RAPI_API BOOL WINAPI CeCreateDirectory(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// Removes one empty folder: ERROR_DIR_NOT_EMPTY when it holds anything, ERROR_DIRECTORY for a
// file, ERROR_FILE_NOT_FOUND when it is not there, ERROR_ACCESS_DENIED for the root.
RAPI_API BOOL WINAPI CeRemoveDirectory(LPCWSTR lpPathName);

// The phone's OS version. in/out lpVersionInformation: dwOSVersionInfoSize must be
// sizeof(CEOSVERSIONINFO) (ERROR_INVALID_PARAMETER otherwise).
RAPI_API BOOL WINAPI CeGetVersionEx(LPCEOSVERSIONINFO lpVersionInformation);

// The size of the phone's storage and the room left in it, in bytes (at most 0xFFFFFFFF each).
RAPI_API BOOL WINAPI CeGetStoreInformation(LPSTORE_INFORMATION lpsi);

// The phone's processor: the emulated phone's is this PC's, a handset's ARM. out lpSystemInfo:
// left as it was when the phone cannot be asked, which CeRapiGetError then says (the call
// returns nothing).
RAPI_API void WINAPI CeGetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

// The phone's registry, with Windows CE's rules (see winreg.h): only HKEY_LOCAL_MACHINE is a
// root; the calls return a Win32 error code (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ...).
// dwReserved and samDesired are not used, as on the phone.
RAPI_API LONG WINAPI CeRegOpenKeyEx(HKEY hKey, LPCWSTR lpszSubKey, DWORD dwReserved, REGSAM samDesired,
                                    HKEY *phkResult);
// lpReserved must be NULL; with lpData, lpcbData is required and gives its room (ERROR_MORE_DATA
// with the size needed when it is short).
RAPI_API LONG WINAPI CeRegQueryValueEx(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                       LPBYTE lpData, LPDWORD lpcbData);
RAPI_API LONG WINAPI CeRegSetValueEx(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                     const BYTE *lpData, DWORD cbData);
RAPI_API LONG WINAPI CeRegCloseKey(HKEY hKey);

#ifdef __cplusplus
}
#endif
