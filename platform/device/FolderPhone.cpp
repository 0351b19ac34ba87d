#include "FolderPhone.h"

#include "PhoneDevice.h"
#include "RegistryHive.h"
#include "StoreSpace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using RapiWire::FindData;
constexpr uint32_t kInvalid = 0xFFFFFFFFu;
constexpr DWORD kAttributeReadOnly = 0x1;
constexpr DWORD kAttributeDirectory = 0x10;
constexpr DWORD kAttributeArchive = 0x20;
constexpr DWORD kFafFoldersOnly = 0x4000;
// A phone's file holds at most 4 GB less 2 bytes: its sizes and positions are 32 bits, and
// 0xFFFFFFFF is INVALID_FILE_SIZE.
constexpr int64_t kLargestPosition = 0xFFFFFFFEll;
// Win32's longest names: a key's, and a value's.
constexpr DWORD kLongestKeyName = 255;
constexpr DWORD kLongestValueName = 16383;

// Every session's open files, so that sharing modes hold across sessions.
struct OpenFiles {
    std::mutex lock;
    std::set<const FolderPhone::OpenFile *> all;
};

// Never destroyed: a session that is still open when the program ends (libRapi's link, a static of
// its own made before this one) closes its files into it after the later statics are gone.
OpenFiles &openFiles() {
    static OpenFiles *const instance = new OpenFiles;
    return *instance;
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
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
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

bool refuses(DWORD access, DWORD share) {
    return ((access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
           ((access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE));
}

bool isFile(const FolderPhone::OpenFile &file, const struct stat &st) {
    return file.device == uint64_t(st.st_dev) && file.inode == uint64_t(st.st_ino);
}

bool sharingConflicts(const struct stat &st, DWORD access, DWORD share) {
    return std::any_of(
        openFiles().all.begin(), openFiles().all.end(), [&](const FolderPhone::OpenFile *file) {
            return isFile(*file, st) && (refuses(access, file->share) || refuses(file->access, share));
        });
}

bool isOpen(const struct stat &st) {
    return std::any_of(openFiles().all.begin(), openFiles().all.end(),
                       [&](const FolderPhone::OpenFile *file) { return isFile(*file, st); });
}

DWORD checkCreateArguments(DWORD access, DWORD share, DWORD disposition, DWORD flags, uint32_t templateFile) {
    if (access == 0 || (access & ~(GENERIC_READ | GENERIC_WRITE)) ||
        (share & ~(FILE_SHARE_READ | FILE_SHARE_WRITE)) || disposition < CREATE_NEW ||
        disposition > TRUNCATE_EXISTING)
        return ERROR_INVALID_PARAMETER;
    if (templateFile || (flags != 0 && flags != FILE_ATTRIBUTE_NORMAL))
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

std::string encoded(const QString &hostPath) {
    return QFile::encodeName(hostPath).toStdString();
}

DWORD mapped(std::u16string_view name, PhoneDevice::MappedPath *out, std::string *hostPath) {
    if (DWORD error = PhoneDevice::mapPath(name, out))
        return error;
    *hostPath = encoded(out->hostPath);
    return ERROR_SUCCESS;
}

std::string folderOf(const std::string &hostPath) {
    const size_t slash = hostPath.rfind('/');
    return slash > 0 && slash != std::string::npos ? hostPath.substr(0, slash) : std::string("/");
}

// A phone's flash keeps what was written before the call returns: a folder's names after a
// change in it, a file's bytes before its handle closes.
DWORD syncFolder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errorFromErrno(errno, ERROR_WRITE_FAULT);
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    return synced ? ERROR_SUCCESS : errorFromErrno(error, ERROR_WRITE_FAULT);
}

// A handle that only looked, even one open for writing, has nothing of its own to keep.
int closeFile(const FolderPhone::OpenFile &file) {
    const bool synced = !file.changed || ::fdatasync(file.fd) == 0;
    const int syncError = errno;
    const int closed = ::close(file.fd);
    if (!synced) {
        errno = syncError;
        return -1;
    }
    return closed;
}

// Whether two host paths name one entry (a phone name matched in another case names the same).
bool isSameEntry(const std::string &one, const std::string &other) {
    struct stat a;
    struct stat b;
    return ::lstat(one.c_str(), &a) == 0 && ::lstat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// How far the file would grow if it ended at `end`: what the store must have room for.
uint64_t growthTo(int fd, int64_t end) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return 0;
    return end > st.st_size ? uint64_t(end - st.st_size) : 0;
}

// Win32's file time: 100 ns ticks since 1601.
uint64_t fileTime(const timespec &time) {
    constexpr uint64_t kSecondsTo1970 = 11644473600ull;
    return (uint64_t(time.tv_sec) + kSecondsTo1970) * 10000000ull + uint64_t(time.tv_nsec) / 100;
}

DWORD attributesOf(const struct stat &st) {
    if (S_ISDIR(st.st_mode))
        return kAttributeDirectory;
    return kAttributeArchive | ((st.st_mode & S_IWUSR) ? 0 : kAttributeReadOnly);
}

FindData findDataOf(const QString &name, const struct stat &st) {
    FindData data;
    data.attributes = attributesOf(st);
    data.creationTime = fileTime(st.st_mtim);
    data.lastAccessTime = fileTime(st.st_atim);
    data.lastWriteTime = fileTime(st.st_mtim);
    data.sizeHigh = S_ISDIR(st.st_mode) ? 0 : uint32_t(uint64_t(st.st_size) >> 32);
    data.sizeLow = S_ISDIR(st.st_mode) ? 0 : uint32_t(st.st_size);
    data.oid = uint32_t(st.st_ino);
    data.name = name.toStdU16String();
    return data;
}

// Win32's wildcards, without regard to case: * any run, ? one character, and a trailing ".*"
// that also takes a name with no dot.
bool matches(QStringView name, QStringView pattern) {
    if (pattern.isEmpty())
        return name.isEmpty();
    if (pattern.front() == u'*')
        return matches(name, pattern.mid(1)) || (!name.isEmpty() && matches(name.mid(1), pattern));
    if (name.isEmpty())
        return false;
    const bool same = pattern.front() == u'?' ||
                      QStringView(name.left(1)).compare(pattern.left(1), Qt::CaseInsensitive) == 0;
    return same && matches(name.mid(1), pattern.mid(1));
}

bool matchesPattern(const QString &name, const QString &pattern) {
    if (matches(name, pattern))
        return true;
    return pattern.endsWith(u".*") && !name.contains(u'.') && matches(name, QStringView(pattern).chopped(2));
}

bool isPatternCharacter(char16_t c) {
    return c >= 0x20 && c != u'/' && c != u':' && c != u'"' && c != u'<' && c != u'>' && c != u'|';
}

struct SpecialFolder {
    DWORD csidl;
    const char16_t *path;
};

// The Smartphone's folders for the CSIDL values a PC asks for.
const SpecialFolder kSpecialFolders[] = {
    {2, u"\\IPSM\\Windows\\Start Menu"}, {5, u"\\IPSM\\My Documents"},
    {7, u"\\IPSM\\Windows\\Startup"},    {0x0B, u"\\IPSM\\Windows\\Start Menu"},
    {0x10, u"\\IPSM\\Windows\\Desktop"}, {0x14, u"\\Windows\\Fonts"},
};

// The root's one entry, as a PC listing "\" expects before it asks for "\*.*".
DWORD listRoot(std::vector<FindData> *found) {
    struct stat st;
    if (::stat(encoded(PhoneDevice::filesRoot()).c_str(), &st) != 0)
        return errorFromErrno(errno, ERROR_PATH_NOT_FOUND);
    found->push_back(findDataOf(QString(), st));
    return ERROR_SUCCESS;
}

} // namespace

FolderPhone::FolderPhone() = default;

FolderPhone::~FolderPhone() {
    while (!m_files.empty())
        closeHandle(m_files.begin()->first);
    for (const auto &[number, key] : m_keys)
        RegCloseKey(key);
    for (const auto &[number, root] : m_roots)
        RegCloseKey(root);
}

BOOL FolderPhone::fail(DWORD error) {
    m_lastError = error;
    return FALSE;
}

uint32_t FolderPhone::failValue(DWORD error) {
    m_lastError = error;
    return kInvalid;
}

LONG FolderPhone::regResult(LONG result) {
    m_lastError = DWORD(result);
    return result;
}

bool FolderPhone::roomForHandle() const {
    return m_files.size() + m_listings.size() < kHandleLimit;
}

uint32_t FolderPhone::newHandle() {
    const uint32_t handle = m_nextHandle;
    m_nextHandle += 4; // never reused, so a closed handle stays invalid
    return handle;
}

FolderPhone::OpenFile *FolderPhone::findFile(uint32_t handle) {
    auto it = m_files.find(handle);
    return it == m_files.end() ? nullptr : &it->second;
}

uint32_t FolderPhone::createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition,
                                 DWORD flags, uint32_t templateFile) {
    if (DWORD error = checkCreateArguments(access, share, disposition, flags, templateFile))
        return failValue(error);
    if (!roomForHandle())
        return failValue(ERROR_TOO_MANY_OPEN_FILES);
    PhoneDevice::MappedPath map;
    std::string hostPath;
    if (DWORD error = mapped(name, &map, &hostPath))
        return failValue(error);

    std::lock_guard guard(openFiles().lock);
    struct stat st;
    const bool exists = ::lstat(hostPath.c_str(), &st) == 0;
    if (exists) {
        if (disposition == CREATE_NEW) // a folder too, as Windows says
            return failValue(ERROR_FILE_EXISTS);
        if (!S_ISREG(st.st_mode))
            return failValue(ERROR_ACCESS_DENIED);
        // Checked before opening, so that a refused CREATE_ALWAYS empties nothing.
        if (sharingConflicts(st, access, share))
            return failValue(ERROR_SHARING_VIOLATION);
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        return failValue(ERROR_FILE_NOT_FOUND);
    }
    const int openedAs = openFlags(access, disposition, exists);
    const int fd = ::open(hostPath.c_str(), openedAs, 0666);
    if (fd < 0)
        return failValue(errorFromErrno(errno, ERROR_ACCESS_DENIED));
    if (openedAs & O_TRUNC)
        StoreSpace::changed(-int64_t(st.st_size));
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return failValue(ERROR_ACCESS_DENIED);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const uint32_t handle = newHandle();
    const auto [it, added] =
        m_files.emplace(handle, OpenFile{fd, access, share, uint64_t(opened.st_dev), uint64_t(opened.st_ino),
                                         !exists || (openedAs & O_TRUNC) != 0});
    openFiles().all.insert(&it->second);
    const bool keptExisting = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    m_lastError = keptExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return handle;
}

bool FolderPhone::readFile(uint32_t handle, char *buffer, DWORD wanted, DWORD *done) {
    *done = 0;
    OpenFile *file = findFile(handle);
    if (!file)
        return fail(ERROR_INVALID_HANDLE);
    if (!(file->access & GENERIC_READ))
        return fail(ERROR_ACCESS_DENIED);
    while (*done < wanted) {
        const ssize_t moved = ::read(file->fd, buffer + *done, wanted - *done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return fail(errorFromErrno(errno, ERROR_READ_FAULT));
        if (moved == 0) // the end of the file
            break;
        *done += DWORD(moved);
    }
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::writeFile(uint32_t handle, const char *bytes, DWORD count, DWORD *done) {
    *done = 0;
    OpenFile *file = findFile(handle);
    if (!file)
        return fail(ERROR_INVALID_HANDLE);
    if (!(file->access & GENERIC_WRITE))
        return fail(ERROR_ACCESS_DENIED);
    // A store without room for it all takes what fits, as a full disk does.
    const uint64_t growth = growthTo(file->fd, int64_t(::lseek(file->fd, 0, SEEK_CUR)) + count);
    const uint64_t room = StoreSpace::room(growth);
    const DWORD fits = growth > room ? DWORD(count - (growth - room)) : count;
    StoreSpace::changed(int64_t(std::min(growth, room)));
    file->changed = true;
    while (*done < fits) {
        const ssize_t moved = ::write(file->fd, bytes + *done, fits - *done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return fail(errorFromErrno(errno, ERROR_WRITE_FAULT));
        if (moved == 0) // no room
            return fail(ERROR_DISK_FULL);
        *done += DWORD(moved);
    }
    if (fits < count)
        return fail(ERROR_DISK_FULL);
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::closeHandle(uint32_t handle) {
    if (m_listings.erase(handle) == 1) { // CloseHandle takes a search handle too, as CE's does
        m_lastError = ERROR_SUCCESS;
        return true;
    }
    auto it = m_files.find(handle);
    if (it == m_files.end())
        return fail(ERROR_INVALID_HANDLE);
    {
        std::lock_guard guard(openFiles().lock);
        openFiles().all.erase(&it->second);
    }
    const int result = closeFile(it->second);
    const int error = errno;
    m_files.erase(it);
    if (result != 0 && error != EINTR)
        return fail(errorFromErrno(error, ERROR_WRITE_FAULT));
    m_lastError = ERROR_SUCCESS;
    return true;
}

// A position before the file's start, or past what a phone's file holds (or the host's file
// system takes), is refused and the position stays where it was.
DWORD FolderPhone::setFilePointer(uint32_t handle, LONG distance, LONG *high, DWORD method) {
    OpenFile *file = findFile(handle);
    if (!file)
        return failValue(ERROR_INVALID_HANDLE);
    if (method > SEEK_END)
        return failValue(ERROR_INVALID_PARAMETER);
    const int64_t offset =
        high ? int64_t(uint64_t(uint32_t(*high)) << 32 | uint32_t(distance)) : int64_t(distance);
    const off_t current = ::lseek(file->fd, 0, SEEK_CUR);
    const off_t base = method == SEEK_SET ? 0 : method == SEEK_CUR ? current : ::lseek(file->fd, 0, SEEK_END);
    int64_t target = 0;
    const bool overflows = __builtin_add_overflow(int64_t(base), offset, &target);
    if (!overflows && target < 0) {
        ::lseek(file->fd, current, SEEK_SET);
        return failValue(ERROR_NEGATIVE_SEEK);
    }
    if (overflows || target > kLargestPosition || ::lseek(file->fd, off_t(target), SEEK_SET) < 0) {
        ::lseek(file->fd, current, SEEK_SET);
        return failValue(ERROR_INVALID_PARAMETER);
    }
    if (high)
        *high = LONG(uint64_t(target) >> 32);
    m_lastError = ERROR_SUCCESS;
    return DWORD(target);
}

bool FolderPhone::setEndOfFile(uint32_t handle) {
    OpenFile *file = findFile(handle);
    if (!file)
        return fail(ERROR_INVALID_HANDLE);
    if (!(file->access & GENERIC_WRITE))
        return fail(ERROR_ACCESS_DENIED);
    const off_t end = ::lseek(file->fd, 0, SEEK_CUR);
    struct stat st;
    if (::fstat(file->fd, &st) != 0)
        return fail(errorFromErrno(errno, ERROR_WRITE_FAULT));
    const int64_t growth = int64_t(end) - int64_t(st.st_size);
    if (growth > 0 && uint64_t(growth) > StoreSpace::room(uint64_t(growth)))
        return fail(ERROR_DISK_FULL);
    file->changed = true;
    if (::ftruncate(file->fd, end) != 0)
        return fail(errorFromErrno(errno, ERROR_WRITE_FAULT));
    StoreSpace::changed(growth);
    m_lastError = ERROR_SUCCESS;
    return true;
}

DWORD FolderPhone::getFileSize(uint32_t handle, DWORD *high) {
    OpenFile *file = findFile(handle);
    struct stat st;
    if (!file || ::fstat(file->fd, &st) != 0)
        return failValue(ERROR_INVALID_HANDLE);
    if (high)
        *high = DWORD(uint64_t(st.st_size) >> 32);
    m_lastError = ERROR_SUCCESS;
    return DWORD(st.st_size);
}

// Maps a phone path to an existing phone file that no handle holds, for deleting or moving it.
DWORD FolderPhone::mapClosedFile(std::u16string_view name, DWORD folderError, std::string *hostPath) {
    PhoneDevice::MappedPath map;
    if (DWORD error = mapped(name, &map, hostPath))
        return error;
    struct stat st;
    if (::lstat(hostPath->c_str(), &st) != 0)
        return errorFromErrno(errno, ERROR_FILE_NOT_FOUND);
    if (!S_ISREG(st.st_mode))
        return folderError;
    return isOpen(st) ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

bool FolderPhone::deleteFile(std::u16string_view name) {
    std::lock_guard guard(openFiles().lock);
    std::string hostPath;
    if (DWORD error = mapClosedFile(name, ERROR_ACCESS_DENIED, &hostPath))
        return fail(error);
    struct stat st;
    const off_t size = ::lstat(hostPath.c_str(), &st) == 0 ? st.st_size : 0;
    if (::unlink(hostPath.c_str()) != 0)
        return fail(errorFromErrno(errno, ERROR_ACCESS_DENIED));
    StoreSpace::changed(-int64_t(size));
    if (DWORD error = syncFolder(folderOf(hostPath)))
        return fail(error);
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::moveFile(std::u16string_view fromName, std::u16string_view toName) {
    std::lock_guard guard(openFiles().lock);
    std::string from;
    if (DWORD error = mapClosedFile(fromName, ERROR_NOT_SUPPORTED, &from))
        return fail(error);
    PhoneDevice::MappedPath to;
    std::string target;
    if (DWORD error = mapped(toName, &to, &target))
        return fail(error);
    if (to.exists) {
        // The file itself under another case of its name (or the same name) is a rename Windows allows.
        if (!isSameEntry(from, target))
            return fail(ERROR_ALREADY_EXISTS);
        target = encoded(QFileInfo(to.hostPath).path() + '/' + to.name);
        if (target == from) {
            m_lastError = ERROR_SUCCESS;
            return true;
        }
    }
    // Never over a name that appeared since it was looked up.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : errorFromErrno(errno, ERROR_ACCESS_DENIED));
    DWORD error = syncFolder(folderOf(target));
    if (!error && folderOf(from) != folderOf(target))
        error = syncFolder(folderOf(from));
    if (error)
        return fail(error);
    m_lastError = ERROR_SUCCESS;
    return true;
}

// The copy is written aside and renamed into place, so that a copy cut short leaves the old file.
bool FolderPhone::copyFile(std::u16string_view fromName, std::u16string_view toName, bool failIfExists) {
    std::lock_guard guard(openFiles().lock);
    PhoneDevice::MappedPath source;
    std::string from;
    if (DWORD error = mapped(fromName, &source, &from))
        return fail(error);
    PhoneDevice::MappedPath to;
    std::string target;
    if (DWORD error = mapped(toName, &to, &target))
        return fail(error);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return fail(errorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    if (!S_ISREG(st.st_mode))
        return fail(ERROR_ACCESS_DENIED);
    struct stat existing;
    if (to.exists) {
        if (failIfExists)
            return fail(ERROR_FILE_EXISTS);
        if (::lstat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
            return fail(ERROR_ACCESS_DENIED);
        if (isOpen(existing) || isSameEntry(from, target))
            return fail(ERROR_SHARING_VIOLATION);
    } else {
        target = encoded(QFileInfo(to.hostPath).path() + '/' + to.name);
    }
    // The copy is whole beside the old file until the rename: both must fit.
    if (uint64_t(st.st_size) > StoreSpace::room(uint64_t(st.st_size)))
        return fail(ERROR_DISK_FULL);
    const std::string aside = folderOf(target) + "/.copy-" + std::to_string(::getpid()) + "-" +
                              std::to_string(reinterpret_cast<uintptr_t>(this));
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int out = in < 0 ? -1 : ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    DWORD error = in < 0 || out < 0 ? errorFromErrno(errno, ERROR_ACCESS_DENIED) : ERROR_SUCCESS;
    char buffer[65536];
    while (!error) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errorFromErrno(errno, ERROR_READ_FAULT) : ERROR_SUCCESS;
            break;
        }
        for (ssize_t put = 0; !error && put < got;) {
            const ssize_t wrote = ::write(out, buffer + put, size_t(got - put));
            if (wrote < 0 && errno != EINTR)
                error = errorFromErrno(errno, ERROR_WRITE_FAULT);
            put += wrote > 0 ? wrote : 0;
        }
    }
    if (!error && ::fdatasync(out) != 0)
        error = errorFromErrno(errno, ERROR_WRITE_FAULT);
    if (in >= 0)
        ::close(in);
    if (out >= 0 && ::close(out) != 0 && !error)
        error = errorFromErrno(errno, ERROR_WRITE_FAULT);
    if (!error && ::rename(aside.c_str(), target.c_str()) != 0)
        error = errorFromErrno(errno, ERROR_ACCESS_DENIED);
    if (error) {
        ::unlink(aside.c_str());
        return fail(error);
    }
    StoreSpace::changed(int64_t(st.st_size) - (to.exists ? int64_t(existing.st_size) : 0));
    if (DWORD synced = syncFolder(folderOf(target)))
        return fail(synced);
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::createDirectory(std::u16string_view path) {
    PhoneDevice::MappedPath map;
    std::string hostPath;
    if (DWORD error = mapped(path, &map, &hostPath))
        return fail(error);
    if (map.exists)
        return fail(ERROR_ALREADY_EXISTS);
    hostPath = encoded(QFileInfo(map.hostPath).path() + '/' + map.name);
    if (::mkdir(hostPath.c_str(), 0777) != 0)
        return fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : errorFromErrno(errno, ERROR_ACCESS_DENIED));
    if (DWORD error = syncFolder(folderOf(hostPath)))
        return fail(error);
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::removeDirectory(std::u16string_view path) {
    PhoneDevice::MappedPath map;
    std::string hostPath;
    if (DWORD error = mapped(path, &map, &hostPath))
        return fail(error);
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0)
        return fail(errorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    if (!S_ISDIR(st.st_mode))
        return fail(ERROR_DIRECTORY);
    if (map.hostPath == PhoneDevice::filesRoot())
        return fail(ERROR_ACCESS_DENIED);
    if (::rmdir(hostPath.c_str()) != 0)
        return fail(errorFromErrno(errno, ERROR_ACCESS_DENIED));
    if (DWORD error = syncFolder(folderOf(hostPath)))
        return fail(error);
    m_lastError = ERROR_SUCCESS;
    return true;
}

DWORD FolderPhone::getFileAttributes(std::u16string_view name) {
    PhoneDevice::MappedPath map;
    std::string hostPath;
    if (DWORD error = mapped(name, &map, &hostPath))
        return failValue(error);
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0)
        return failValue(errorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return failValue(ERROR_ACCESS_DENIED);
    m_lastError = ERROR_SUCCESS;
    return attributesOf(st);
}

// Read-only is kept (as the owner's write permission); archive and normal change nothing; the
// other attributes are refused.
bool FolderPhone::setFileAttributes(std::u16string_view name, DWORD attributes) {
    if (attributes & ~(kAttributeReadOnly | kAttributeArchive | FILE_ATTRIBUTE_NORMAL))
        return fail(ERROR_NOT_SUPPORTED);
    PhoneDevice::MappedPath map;
    std::string hostPath;
    if (DWORD error = mapped(name, &map, &hostPath))
        return fail(error);
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0)
        return fail(errorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    if (!S_ISREG(st.st_mode))
        return fail(ERROR_ACCESS_DENIED);
    const mode_t mode =
        (attributes & kAttributeReadOnly) ? (st.st_mode & ~mode_t(0222)) : (st.st_mode | S_IWUSR);
    if (::chmod(hostPath.c_str(), mode & 07777) != 0)
        return fail(errorFromErrno(errno, ERROR_ACCESS_DENIED));
    m_lastError = ERROR_SUCCESS;
    return true;
}

// The entries of a folder that the last name of `pattern` matches, sorted by name; never "." or
// "..", links or what is neither a file nor a folder.
DWORD FolderPhone::list(std::u16string_view pattern, std::vector<FindData> *found) {
    if (pattern == u"\\")
        return listRoot(found);
    const size_t slash = pattern.rfind(u'\\');
    if (slash == std::u16string_view::npos)
        return ERROR_INVALID_NAME;
    const std::u16string_view names = pattern.substr(slash + 1);
    if (names.empty() || names.size() > PhoneDevice::kMaxName ||
        !std::all_of(names.begin(), names.end(), isPatternCharacter))
        return ERROR_INVALID_NAME;
    PhoneDevice::MappedPath folder;
    std::string hostPath;
    const std::u16string_view folderPath = slash == 0 ? pattern.substr(0, 1) : pattern.substr(0, slash);
    if (DWORD error = mapped(folderPath, &folder, &hostPath))
        return error;
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    const QString wanted = QString::fromStdU16String(std::u16string(names));
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(hostPath.c_str()), ::closedir);
    if (!dir)
        return errorFromErrno(errno, ERROR_ACCESS_DENIED);
    while (const dirent *entry = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        struct stat entrySt;
        if (name == u"." || name == u".." || !matchesPattern(name, wanted) ||
            ::fstatat(dirfd(dir.get()), entry->d_name, &entrySt, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(entrySt.st_mode) || S_ISDIR(entrySt.st_mode)))
            continue;
        found->push_back(findDataOf(name, entrySt));
    }
    std::sort(found->begin(), found->end(), [](const FindData &a, const FindData &b) {
        return QString::fromStdU16String(a.name).compare(QString::fromStdU16String(b.name),
                                                         Qt::CaseInsensitive) < 0;
    });
    return ERROR_SUCCESS;
}

uint32_t FolderPhone::findFirstFile(std::u16string_view pattern, FindData *found) {
    Listing listing;
    if (DWORD error = list(pattern, &listing.entries))
        return failValue(error);
    if (listing.entries.empty()) // CE's word for a find that matches nothing
        return failValue(ERROR_NO_MORE_FILES);
    if (!roomForHandle())
        return failValue(ERROR_TOO_MANY_OPEN_FILES);
    *found = listing.entries[0];
    listing.next = 1;
    const uint32_t handle = newHandle();
    m_listings.emplace(handle, std::move(listing));
    m_lastError = ERROR_SUCCESS;
    return handle;
}

bool FolderPhone::findNextFile(uint32_t handle, FindData *found) {
    auto it = m_listings.find(handle);
    if (it == m_listings.end())
        return fail(ERROR_INVALID_HANDLE);
    Listing &listing = it->second;
    if (listing.next >= listing.entries.size())
        return fail(ERROR_NO_MORE_FILES);
    *found = listing.entries[listing.next++];
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::findClose(uint32_t handle) {
    if (m_listings.erase(handle) != 1)
        return fail(ERROR_INVALID_HANDLE);
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::findAllFiles(std::u16string_view pattern, DWORD flags, std::vector<FindData> *found) {
    found->clear();
    // A folder that is not there holds nothing, as a phone answers a PC's listing of one.
    const DWORD error = list(pattern, found);
    if (error != ERROR_SUCCESS && error != ERROR_PATH_NOT_FOUND)
        return fail(error);
    if (flags & kFafFoldersOnly)
        std::erase_if(*found,
                      [](const FindData &entry) { return !(entry.attributes & kAttributeDirectory); });
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::getSpecialFolderPath(DWORD csidl, std::u16string *path) {
    const auto *found = std::find_if(std::begin(kSpecialFolders), std::end(kSpecialFolders),
                                     [csidl](const SpecialFolder &folder) { return folder.csidl == csidl; });
    if (found == std::end(kSpecialFolders))
        return fail(ERROR_INVALID_PARAMETER);
    *path = found->path;
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::getVersion(PhoneVersion *version) {
    *version = PhoneVersion();
    m_lastError = ERROR_SUCCESS;
    return true;
}

// The emulated phone's folder is this PC's phone: it runs this PC's programs.
bool FolderPhone::getSystemInfo(PhoneSystemInfo *info) {
    *info = PhoneSystemInfo();
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::getStoreInformation(PhoneStore *store) {
    const uint64_t size = StoreSpace::size();
    store->storeSize = DWORD(size);
    store->freeSize = DWORD(StoreSpace::room(size)); // counted afresh
    m_lastError = ERROR_SUCCESS;
    return true;
}

bool FolderPhone::setSystemTime(uint64_t fileTime) {
    if (!PhoneDevice::setClock(fileTime))
        return fail(ERROR_ACCESS_DENIED);
    m_lastError = ERROR_SUCCESS;
    return true;
}

// The phone's four roots, each a hive of its own in the phone's folder.
DWORD FolderPhone::keyOf(uint32_t key, HKEY *out) {
    if (const QString hive = PhoneDevice::rootHivePath(key); !hive.isEmpty()) {
        HKEY &root = m_roots[key];
        if (!root)
            root = RegistryOpenHive(hive, RegistryPlatform::WindowsCE);
        *out = root;
        return ERROR_SUCCESS;
    }
    auto it = m_keys.find(key);
    if (it == m_keys.end())
        return ERROR_INVALID_HANDLE;
    *out = it->second;
    return ERROR_SUCCESS;
}

LONG FolderPhone::regOpenKey(uint32_t key, std::u16string_view subKey, uint32_t *result) {
    return regCreateKey(key, subKey, result, nullptr);
}

// Without `disposition`, opens an existing key only.
LONG FolderPhone::regCreateKey(uint32_t key, std::u16string_view subKey, uint32_t *result,
                               DWORD *disposition) {
    HKEY parent = nullptr;
    if (DWORD error = keyOf(key, &parent))
        return regResult(LONG(error));
    if (m_keys.size() >= kHandleLimit)
        return regResult(ERROR_TOO_MANY_OPEN_FILES);
    const std::u16string name = std::u16string(subKey);
    HKEY opened = nullptr;
    const LONG status =
        disposition ? RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, 0, nullptr, &opened, disposition)
                    : RegOpenKeyExW(parent, name.c_str(), 0, 0, &opened);
    if (status != ERROR_SUCCESS)
        return regResult(status);
    *result = newHandle();
    m_keys.emplace(*result, opened);
    return regResult(ERROR_SUCCESS);
}

LONG FolderPhone::regCloseKey(uint32_t key) {
    if (!PhoneDevice::rootHivePath(key).isEmpty())
        return regResult(ERROR_SUCCESS);
    auto it = m_keys.find(key);
    if (it == m_keys.end())
        return regResult(ERROR_INVALID_HANDLE);
    const LONG status = RegCloseKey(it->second);
    m_keys.erase(it);
    return regResult(status);
}

LONG FolderPhone::regQueryValue(uint32_t key, std::u16string_view name, DWORD *type, BYTE *data,
                                DWORD *cbData) {
    HKEY opened = nullptr;
    if (DWORD error = keyOf(key, &opened))
        return regResult(LONG(error));
    return regResult(RegQueryValueExW(opened, std::u16string(name).c_str(), nullptr, type, data, cbData));
}

// The hive is in the phone's store: a value it has no room for is refused, as a full phone does.
// The room asked is what the hive's text may take for it (each byte of data as "xx,").
LONG FolderPhone::regSetValue(uint32_t key, std::u16string_view name, DWORD type, const BYTE *data,
                              DWORD cbData) {
    HKEY opened = nullptr;
    if (DWORD error = keyOf(key, &opened))
        return regResult(LONG(error));
    const uint64_t room = uint64_t(cbData) * 3 + name.size() * 3 + 32;
    if (room > StoreSpace::room(room))
        return regResult(ERROR_DISK_FULL);
    const LONG status = RegSetValueExW(opened, std::u16string(name).c_str(), 0, type, data, cbData);
    if (status == ERROR_SUCCESS)
        StoreSpace::changed(int64_t(room));
    return regResult(status);
}

LONG FolderPhone::regDeleteValue(uint32_t key, std::u16string_view name) {
    HKEY opened = nullptr;
    if (DWORD error = keyOf(key, &opened))
        return regResult(LONG(error));
    return regResult(RegDeleteValueW(opened, std::u16string(name).c_str()));
}

LONG FolderPhone::regDeleteKey(uint32_t key, std::u16string_view subKey) {
    HKEY opened = nullptr;
    if (DWORD error = keyOf(key, &opened))
        return regResult(LONG(error));
    return regResult(RegDeleteKeyW(opened, std::u16string(subKey).c_str()));
}

// In the order the hive writes its keys (by name).
LONG FolderPhone::regEnumKey(uint32_t key, DWORD index, std::u16string *name) {
    HKEY opened = nullptr;
    if (DWORD error = keyOf(key, &opened))
        return regResult(LONG(error));
    std::u16string buffer(kLongestKeyName + 1, u'\0');
    DWORD chars = DWORD(buffer.size());
    const LONG status =
        RegEnumKeyExW(opened, index, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS)
        name->assign(buffer, 0, chars);
    return regResult(status);
}

LONG FolderPhone::regEnumValue(uint32_t key, DWORD index, std::u16string *name, DWORD *type,
                               std::string *data) {
    HKEY opened = nullptr;
    if (DWORD error = keyOf(key, &opened))
        return regResult(LONG(error));
    std::u16string buffer(kLongestValueName + 1, u'\0');
    DWORD chars = DWORD(buffer.size());
    DWORD size = 0;
    LONG status = RegEnumValueW(opened, index, buffer.data(), &chars, nullptr, type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return regResult(status);
    name->assign(buffer, 0, chars);
    data->resize(size);
    chars = DWORD(buffer.size());
    status = RegEnumValueW(opened, index, buffer.data(), &chars, nullptr, type,
                           reinterpret_cast<BYTE *>(data->data()), &size);
    data->resize(size);
    return regResult(status);
}

LONG FolderPhone::regQueryInfoKey(uint32_t key, PhoneKeyInfo *info) {
    HKEY opened = nullptr;
    if (DWORD error = keyOf(key, &opened))
        return regResult(LONG(error));
    return regResult(RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &info->subKeys, &info->longestSubKey,
                                      nullptr, &info->values, &info->longestValueName, &info->largestValue,
                                      nullptr, nullptr));
}
