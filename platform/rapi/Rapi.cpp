#include "rapi.h"

#include "PhoneDevice.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OpenFile {
    int fd;
    DWORD access;
    DWORD share;
    dev_t device;
    ino_t inode;
};

// The link's state: whether it is open, and the phone files open on it by handle.
struct Link {
    std::mutex lock;
    bool connected = false;
    uintptr_t nextHandle = 0x100;
    std::map<uintptr_t, OpenFile> files;
};

Link &link() {
    static Link instance;
    return instance;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;

BOOL fail(DWORD error) {
    t_lastError = error;
    return FALSE;
}

HANDLE failHandle(DWORD error) {
    t_lastError = error;
    return INVALID_HANDLE_VALUE;
}

// The one place where a host failure becomes a CE error code.
DWORD errorFromErrno(int error, DWORD otherwise) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return otherwise;
    }
}

bool sharingConflicts(const Link &state, const struct stat &st, DWORD access, DWORD share) {
    for (const auto &[handle, file] : state.files) {
        if (file.device != st.st_dev || file.inode != st.st_ino)
            continue;
        const bool theyRefuseUs = ((access & GENERIC_READ) && !(file.share & FILE_SHARE_READ)) ||
                                  ((access & GENERIC_WRITE) && !(file.share & FILE_SHARE_WRITE));
        const bool weRefuseThem = ((file.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
                                  ((file.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE));
        if (theyRefuseUs || weRefuseThem)
            return true;
    }
    return false;
}

DWORD checkCreateArguments(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (!name || access == 0 || (access & ~(GENERIC_READ | GENERIC_WRITE)) ||
        (share & ~(FILE_SHARE_READ | FILE_SHARE_WRITE)) || disposition < CREATE_NEW ||
        disposition > TRUNCATE_EXISTING)
        return ERROR_INVALID_PARAMETER;
    if (security || templateFile || (flags != 0 && flags != FILE_ATTRIBUTE_NORMAL))
        return ERROR_NOT_SUPPORTED;
    if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

int openFlags(DWORD access, DWORD disposition, bool exists) {
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags |= O_RDWR;
    else
        flags |= (access & GENERIC_WRITE) ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case CREATE_NEW:
        return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
        return flags | O_CREAT | (exists ? O_TRUNC : 0);
    case OPEN_ALWAYS:
        return flags | O_CREAT;
    case TRUNCATE_EXISTING:
        return flags | O_TRUNC;
    default:
        return flags;
    }
}

bool isOpen(const Link &state, const struct stat &st) {
    for (const auto &[handle, file] : state.files) {
        if (file.device == st.st_dev && file.inode == st.st_ino)
            return true;
    }
    return false;
}

// Maps a phone path to an existing phone file that no handle holds, for deleting or moving it.
DWORD mapClosedFile(Link &state, LPCWSTR name, DWORD folderError, QByteArray *hostPath) {
    if (!name)
        return ERROR_INVALID_PARAMETER;
    PhoneDevice::MappedPath mapped;
    if (DWORD error = PhoneDevice::mapPath(std::u16string_view(name), &mapped))
        return error;
    *hostPath = QFile::encodeName(mapped.hostPath);
    struct stat st;
    if (::lstat(hostPath->constData(), &st) != 0)
        return errorFromErrno(errno, ERROR_FILE_NOT_FOUND);
    if (!S_ISREG(st.st_mode))
        return folderError;
    return isOpen(state, st) ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

// Whether two host paths name one entry (a phone name matched in another case names the same).
bool isSameEntry(const QByteArray &one, const QByteArray &other) {
    struct stat a;
    struct stat b;
    return ::lstat(one.constData(), &a) == 0 && ::lstat(other.constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// A phone's flash keeps what was written before the call returns: the bytes of a file written on a
// handle are on the disk before the handle closes.
int closeFile(const OpenFile &file) {
    const bool synced = !(file.access & GENERIC_WRITE) || ::fdatasync(file.fd) == 0;
    const int syncError = errno;
    const int closed = ::close(file.fd);
    if (!synced) {
        errno = syncError;
        return -1;
    }
    return closed;
}

QByteArray folderOf(const QByteArray &hostPath) {
    const qsizetype slash = hostPath.lastIndexOf('/');
    return slash > 0 ? hostPath.left(slash) : QByteArray("/");
}

// And so is a folder's list of names after a move or delete in it.
DWORD syncFolder(const QByteArray &folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errorFromErrno(errno, ERROR_WRITE_FAULT);
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    return synced ? ERROR_SUCCESS : errorFromErrno(error, ERROR_WRITE_FAULT);
}

OpenFile *findFile(Link &state, HANDLE handle) {
    auto it = state.files.find(reinterpret_cast<uintptr_t>(handle));
    return it == state.files.end() ? nullptr : &it->second;
}

enum class Direction { Read, Write };

// CeReadFile and CeWriteFile: the whole count is moved unless the file ends (a read) or fails.
BOOL transfer(Direction direction, HANDLE handle, void *buffer, DWORD wanted, LPDWORD count,
              LPOVERLAPPED overlapped) {
    if (count) // before anything can fail, as Windows does
        *count = 0;
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (!state.connected)
        return fail(ERROR_NOT_CONNECTED);
    OpenFile *file = findFile(state, handle);
    if (!file)
        return fail(ERROR_INVALID_HANDLE);
    if (!count || overlapped || (!buffer && wanted))
        return fail(ERROR_INVALID_PARAMETER);
    const bool reading = direction == Direction::Read;
    if (!(file->access & (reading ? GENERIC_READ : GENERIC_WRITE)))
        return fail(ERROR_ACCESS_DENIED);
    const DWORD fault = reading ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    auto *bytes = static_cast<char *>(buffer);
    DWORD done = 0;
    DWORD error = ERROR_SUCCESS;
    while (done < wanted) {
        const ssize_t moved = reading ? ::read(file->fd, bytes + done, wanted - done)
                                      : ::write(file->fd, bytes + done, wanted - done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0) {
            error = errorFromErrno(errno, fault);
            break;
        }
        if (moved == 0) { // the end of the file for a read; no room for a write
            error = reading ? ERROR_SUCCESS : ERROR_DISK_FULL;
            break;
        }
        done += static_cast<DWORD>(moved);
    }
    *count = done;
    if (error != ERROR_SUCCESS)
        return fail(error);
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

} // namespace

extern "C" {

HRESULT WINAPI CeRapiInit(void) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (state.connected)
        return CERAPI_E_ALREADYINITIALIZED;
    QString error;
    DWORD reason = ERROR_CANNOT_MAKE;
    if (!PhoneDevice::ensure(&error, &reason)) {
        std::fprintf(stderr, "libRapi: %s\n", qPrintable(error));
        return HRESULT_FROM_WIN32(reason);
    }
    state.connected = true;
    return S_OK;
}

HRESULT WINAPI CeRapiUninit(void) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (!state.connected)
        return E_FAIL;
    for (const auto &[handle, file] : state.files)
        closeFile(file);
    state.files.clear();
    state.connected = false;
    return S_OK;
}

HANDLE WINAPI CeCreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                           LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                           DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (!state.connected)
        return failHandle(ERROR_NOT_CONNECTED);
    if (DWORD error = checkCreateArguments(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                           dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile))
        return failHandle(error);

    PhoneDevice::MappedPath mapped;
    if (DWORD error = PhoneDevice::mapPath(std::u16string_view(lpFileName), &mapped))
        return failHandle(error);
    const QByteArray hostPath = QFile::encodeName(mapped.hostPath);

    struct stat st;
    const bool exists = ::lstat(hostPath.constData(), &st) == 0;
    if (exists) {
        if (dwCreationDisposition == CREATE_NEW) // a folder too, as Windows says
            return failHandle(ERROR_FILE_EXISTS);
        if (!S_ISREG(st.st_mode))
            return failHandle(ERROR_ACCESS_DENIED);
        // Checked before opening, so that a refused CREATE_ALWAYS empties nothing.
        if (sharingConflicts(state, st, dwDesiredAccess, dwShareMode))
            return failHandle(ERROR_SHARING_VIOLATION);
    } else if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) {
        return failHandle(ERROR_FILE_NOT_FOUND);
    }

    const int fd =
        ::open(hostPath.constData(), openFlags(dwDesiredAccess, dwCreationDisposition, exists), 0666);
    if (fd < 0)
        return failHandle(errorFromErrno(errno, ERROR_ACCESS_DENIED));
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return failHandle(ERROR_ACCESS_DENIED);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    const uintptr_t handle = state.nextHandle;
    state.nextHandle += 4;
    state.files.emplace(handle, OpenFile{fd, dwDesiredAccess, dwShareMode, opened.st_dev, opened.st_ino});
    const bool keptExisting =
        exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    t_lastError = keptExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return reinterpret_cast<HANDLE>(handle);
}

BOOL WINAPI CeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped) {
    return transfer(Direction::Read, hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                    lpOverlapped);
}

BOOL WINAPI CeWriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                        LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    return transfer(Direction::Write, hFile, const_cast<LPVOID>(lpBuffer), nNumberOfBytesToWrite,
                    lpNumberOfBytesWritten, lpOverlapped);
}

BOOL WINAPI CeCloseHandle(HANDLE hObject) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (!state.connected)
        return fail(ERROR_NOT_CONNECTED);
    auto it = state.files.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == state.files.end())
        return fail(ERROR_INVALID_HANDLE);
    const int result = closeFile(it->second);
    state.files.erase(it);
    if (result != 0 && errno != EINTR)
        return fail(errorFromErrno(errno, ERROR_WRITE_FAULT));
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL WINAPI CeDeleteFile(LPCWSTR lpFileName) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (!state.connected)
        return fail(ERROR_NOT_CONNECTED);
    QByteArray hostPath;
    if (DWORD error = mapClosedFile(state, lpFileName, ERROR_ACCESS_DENIED, &hostPath))
        return fail(error);
    if (::unlink(hostPath.constData()) != 0)
        return fail(errorFromErrno(errno, ERROR_ACCESS_DENIED));
    if (DWORD error = syncFolder(folderOf(hostPath)))
        return fail(error);
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL WINAPI CeMoveFile(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    Link &state = link();
    std::lock_guard guard(state.lock);
    if (!state.connected)
        return fail(ERROR_NOT_CONNECTED);
    QByteArray from;
    if (DWORD error = mapClosedFile(state, lpExistingFileName, ERROR_NOT_SUPPORTED, &from))
        return fail(error);
    if (!lpNewFileName)
        return fail(ERROR_INVALID_PARAMETER);
    PhoneDevice::MappedPath to;
    if (DWORD error = PhoneDevice::mapPath(std::u16string_view(lpNewFileName), &to))
        return fail(error);
    QByteArray target = QFile::encodeName(to.hostPath);
    if (to.exists) {
        // The file itself under another case of its name (or the same name) is a rename Windows allows.
        if (!isSameEntry(from, target))
            return fail(ERROR_ALREADY_EXISTS);
        target = QFile::encodeName(QFileInfo(to.hostPath).path() + '/' + to.name);
        if (target == from) {
            t_lastError = ERROR_SUCCESS;
            return TRUE;
        }
    }
    // Never over a name that appeared since it was looked up.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0)
        return fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : errorFromErrno(errno, ERROR_ACCESS_DENIED));
    DWORD error = syncFolder(folderOf(target));
    if (!error && folderOf(from) != folderOf(target))
        error = syncFolder(folderOf(from));
    if (error)
        return fail(error);
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

DWORD WINAPI CeGetLastError(void) {
    return t_lastError;
}

} // extern "C"
