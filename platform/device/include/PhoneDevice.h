// The emulated phone: one folder whose files/ is the phone's "\" and whose registry.reg is its hive.
//
// Where its paths depart from Windows CE on purpose:
// - ".", ".." and empty names, and a name that trimming leaves empty, are refused
//   (ERROR_INVALID_NAME) rather than resolved: no phone path reaches outside files/.
// - A symbolic link on the way is refused (ERROR_ACCESS_DENIED): CE has none, and one put into the
//   folder from outside could lead out of it.
// - The host's folder may hold names that differ only in case, which CE cannot: a path names the
//   one spelt as given, else the first the folder lists.
#pragma once

#include <windows.h>

#include <QString>
#include <string_view>

namespace PhoneDevice {

// $LUMENVEIL_PHONE, or $XDG_DATA_HOME/lumenveil/phone (~/.local/share/lumenveil/phone).
QString folder();
// The phone's "\".
QString filesRoot();
// The phone's registry hive.
QString registryPath();

// The hive that holds one of the phone's four roots, by its predefined key's value:
// HKEY_LOCAL_MACHINE (0x80000002) is registryPath(), HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and
// HKEY_USERS have files of their own beside it. Empty for any other key.
QString rootHivePath(uint32_t root);

// The phone's clock, as a FILETIME (100 ns since 1601): the host's time moved by what a PC set
// the phone's to, kept in the phone's folder, so that the host's own clock is never changed. A
// setting that cannot be kept leaves the clock as it was (false).
uint64_t clock();
bool setClock(uint64_t fileTime);

// Makes a phone that does not exist yet, with the folders a Smartphone has. False, with a
// message naming the folder and the reason, when it cannot be made; *reason (when given) says why
// as a Win32 code: ERROR_DIRECTORY when a file stands where a folder of the phone should be,
// ERROR_ACCESS_DENIED when the folder cannot be written (no permission, or a read-only file
// system), ERROR_DISK_FULL, ERROR_FILENAME_EXCED_RANGE, else ERROR_CANNOT_MAKE.
bool ensure(QString *error, DWORD *reason = nullptr);

struct MappedPath {
    QString hostPath; // the file under files/ that the phone path names
    bool exists = false;
    QString name; // the path's last name as it was given (trimmed), which a new file takes
};

// A path as a handset reads one from a PC's tools: "/" separates as "\" does, a separator
// doubled counts once, a path with none in front is taken from "\" (CE has no current folder),
// and one at the end of a folder's path is dropped: "IPSM//Windows\" is "\IPSM\Windows". The
// phone's RAPI port reads every path so; empty stays empty.
std::u16string cePath(std::u16string_view given);

// Maps an absolute CE path ("\IPSM\Startup1.gif") to a file under files/, matching each
// component without regard to case. Names are trimmed as Win32 trims them: the last loses its
// trailing dots and spaces ("\IPSM\x.gif. " names "\IPSM\x.gif"), a folder on the way one
// trailing dot. Returns ERROR_SUCCESS, ERROR_INVALID_NAME for a path that
// is not absolute or holds an empty, "." or ".." component or a character CE refuses,
// ERROR_FILENAME_EXCED_RANGE for a name or path beyond CE's limits, ERROR_PATH_NOT_FOUND when
// a folder on the way is missing, and ERROR_ACCESS_DENIED for a symbolic link on the way.
DWORD mapPath(std::u16string_view cePath, MappedPath *out);

// CE's limits: MAX_PATH characters for a whole path, and for one name.
constexpr size_t kMaxPath = 260;
constexpr size_t kMaxName = 255;

} // namespace PhoneDevice
