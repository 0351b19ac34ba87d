// Named mutexes shared between the processes of one phone: a lock file per phone and name in the
// runtime folder ($XDG_RUNTIME_DIR/lumenveil), never in the phone's storage, as a real phone's
// named mutex is a kernel object: a phone whose storage is read-only or full still runs one copy.
// Each holder keeps a shared lock on byte 1 for its handle's life, and the system drops it when
// the holder dies, so a file left behind by a killed process stops nobody. Byte 0 is held while a
// holder looks whether the mutex exists, so that two starts never both find it new.
#include "Errors.h"
#include "PhoneDevice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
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

// The lock files' folder: lumenveil in $XDG_RUNTIME_DIR, or, without one, a folder of this user's
// own in the temporary folder (made private, and refused when someone else owns it).
bool lockFolder(QString *folder, std::string *why) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    *folder = runtime.isEmpty() ? QDir::tempPath() + "/lumenveil-runtime-" + QString::number(::getuid())
                                : runtime + "/lumenveil";
    const QByteArray path = QFile::encodeName(*folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make the folder " + path.toStdString() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        *why = "the folder " + path.toStdString() + " is not a folder of this user's own";
        return false;
    }
    return true;
}

// The mutex's lock file: one per phone (by its folder's path) and name (which is case-sensitive).
QString lockFileOf(const QString &folder, LPCWSTR name) {
    const QFileInfo phone(PhoneDevice::folder());
    const QString phonePath = phone.exists() ? phone.canonicalFilePath() : phone.absoluteFilePath();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(phonePath.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(QStringView(name).toUtf8());
    return folder + "/mutex-" + QString::fromLatin1(hash.result().toHex()) + ".lock";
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
    QString folder;
    std::string why;
    if (!lockFolder(&folder, &why)) {
        complain(call, why);
        return fail(ERROR_PATH_NOT_FOUND, HANDLE{nullptr});
    }
    const QByteArray path = QFile::encodeName(lockFileOf(folder, lpName));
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
