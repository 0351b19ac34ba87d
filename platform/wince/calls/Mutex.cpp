// Named mutexes shared between the processes of one phone: a lock file per name in the phone
// folder. Each holder keeps a shared lock on byte 1 for its handle's life, and the system drops
// it when the holder dies, so a file left behind by a killed process stops nobody. Byte 0 is
// held while a holder looks whether the mutex exists, so that two starts never both find it new.
#include "Errors.h"
#include "PhoneDevice.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <unistd.h>

using namespace wince;

namespace {

constexpr size_t kMaxName = 260; // MAX_PATH

struct Handles {
    uintptr_t next = 0x20010;
    std::map<HANDLE, int> mutexes; // handle -> the lock file's descriptor
};

Handles &handles() {
    static Handles instance;
    return instance;
}

// The name as a file name: letters, digits, '_' and '-' stay, everything else is %XX of its UTF-8.
QString fileNameOf(LPCWSTR name) {
    return QString::fromLatin1(QStringView(name).toUtf8().toPercentEncoding("", "."));
}

bool lockByte(int fd, short type, off_t byte, bool wait) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

DWORD errorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
        return ERROR_DISK_FULL;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// Takes a holder's lock on the mutex's file; sets *existed when another holder had it.
bool hold(int fd, bool *existed) {
    if (!lockByte(fd, F_WRLCK, 0, true))
        return false;
    *existed = !lockByte(fd, F_WRLCK, 1, false);
    const bool held = lockByte(fd, F_RDLCK, 1, true);
    const int error = errno;
    lockByte(fd, F_UNLCK, 0, false);
    errno = error;
    return held;
}

} // namespace

extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
    const char *call = "CreateMutexW";
    if (bInitialOwner || !lpName) {
        complain(call, "only a named mutex that is not owned is supported");
        return fail(ERROR_NOT_SUPPORTED, HANDLE{nullptr});
    }
    const size_t length = std::u16string_view(lpName).size();
    if (length == 0)
        return fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    if (length > kMaxName)
        return fail(ERROR_FILENAME_EXCED_RANGE, HANDLE{nullptr});
    const QString folder = PhoneDevice::folder() + "/mutex";
    if (!QDir().mkpath(folder)) {
        complain(call, "cannot make the folder " + folder.toStdString());
        return fail(ERROR_PATH_NOT_FOUND, HANDLE{nullptr});
    }
    const QByteArray path = QFile::encodeName(folder + '/' + fileNameOf(lpName));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    bool existed = false;
    if (fd < 0 || !hold(fd, &existed)) {
        const int error = errno;
        complain(call, "cannot lock " + path.toStdString() + ": " + std::strerror(error));
        if (fd >= 0)
            ::close(fd);
        return fail(errorFromErrno(error), HANDLE{nullptr});
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(handles().next);
    handles().next += 0x10;
    handles().mutexes[handle] = fd;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
    auto found = handles().mutexes.find(hObject);
    if (found == handles().mutexes.end())
        return fail(ERROR_INVALID_HANDLE, FALSE);
    ::close(found->second);
    handles().mutexes.erase(found);
    return TRUE;
}
