#include "HiveFile.h"

#include <SafeSave.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Registry {

namespace {

// How long a change waits for another process to finish its own.
constexpr std::chrono::seconds kLockWait{10};
// A lock file whose holder is gone is taken over at once; one that names no holder yet (its
// writer died before writing its name) once it is this old. A live holder keeps its lock however
// old: it has the file locked, and a locked one is never removed.
constexpr int kStaleLockMs = 250;

bool sameTime(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// One version of a hive file: which file it is, its size, when it was last written, and when its
// permissions last changed (a hive made unreadable is refused, as it would be when read anew).
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static Stamp of(const struct stat &info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const Stamp &other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               sameTime(modified, other.modified) && sameTime(changed, other.changed);
    }
};

// A hive file as last parsed or written here: the hive, or nothing when it does not parse.
struct Parsed {
    Stamp stamp;
    SharedHive hive;
};

struct State {
    std::mutex lock;
    HiveChoice chosenHive;
    std::set<QString> said;
    std::map<QString, Parsed> parsed; // by path
    // Reads begun before the first call, by path.
    std::map<QString, std::future<std::optional<Parsed>>> ahead;
};

State &state() {
    static State instance;
    return instance;
}

void sayOnce(const QString &message) {
    State &s = state();
    std::lock_guard guard(s.lock);
    if (s.said.insert(message).second)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void sayDamaged(const QString &path, const ParseError &error) {
    const QString message =
        QStringLiteral("LumenVeil registry: the hive \"%1\" is damaged at line %2: %3. It is "
                       "left as it is; registry calls on it fail until it is mended.")
            .arg(QDir::toNativeSeparators(path))
            .arg(error.line)
            .arg(error.reason);
    sayOnce(message);
}

void sayNotAFile(const QString &path) {
    sayOnce(QStringLiteral("LumenVeil registry: the hive \"%1\" is not an ordinary file; registry calls "
                           "on it fail.")
                .arg(QDir::toNativeSeparators(path)));
}

// The one place where a failed write of the hive becomes a Win32 error code.
// A file system with no block left is full.
bool isFull(const QString &folder) {
    struct statvfs space {};
    return ::statvfs(QFile::encodeName(folder).constData(), &space) == 0 && space.f_bavail == 0;
}

// `reason` is the save's own, when there is one.
DWORD writeError(const QString &path, const QString &reason = QString()) {
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if ((file.exists() && !file.isWritable()) || !folder.isWritable())
        return ERROR_ACCESS_DENIED;
    if (reason.contains(qt_error_string(ENOSPC)) || isFull(folder.absoluteFilePath()))
        return ERROR_DISK_FULL;
    return ERROR_CANTWRITE;
}

// QLockFile's own wait starts at 100 ms; changes take a few, so the wait here is finer.
DWORD takeLock(QLockFile *lock) {
    const QDeadlineTimer deadline(kLockWait);
    for (std::chrono::milliseconds pause{1};; pause = std::min(pause * 2, std::chrono::milliseconds{20})) {
        if (lock->tryLock(0))
            return ERROR_SUCCESS;
        if (lock->error() == QLockFile::PermissionError)
            return ERROR_ACCESS_DENIED;
        if (lock->error() == QLockFile::UnknownError)
            return ERROR_CANTWRITE;
        if (deadline.hasExpired())
            return ERROR_SHARING_VIOLATION;
        std::this_thread::sleep_for(pause);
    }
}

DWORD statError(int error) {
    return error == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
}

const SharedHive &emptyHive() {
    static const SharedHive empty = std::make_shared<const Hive>();
    return empty;
}

// The parsed hive of this version of the file, when there is one.
std::optional<Parsed> parsedAt(const QString &path, const Stamp &stamp) {
    State &s = state();
    std::lock_guard guard(s.lock);
    const auto it = s.parsed.find(path);
    if (it == s.parsed.end() || !(it->second.stamp == stamp))
        return std::nullopt;
    return it->second;
}

void keepParsed(const QString &path, const Parsed &parsed) {
    State &s = state();
    std::lock_guard guard(s.lock);
    s.parsed[path] = parsed;
}

// Opened without blocking and checked on the open file, so that what is read is what the stamp says.
DWORD parseFile(const QString &path, Parsed *parsed) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return statError(errno);
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return ERROR_CANTREAD;
    if (!S_ISREG(info.st_mode)) {
        sayNotAFile(path);
        return ERROR_CANTREAD;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ERROR_CANTREAD;
    ParseError error;
    std::optional<Hive> hive = parseHive(text, &error);
    if (!hive)
        sayDamaged(path, error);
    *parsed = {Stamp::of(info), hive ? std::make_shared<Hive>(std::move(*hive)) : nullptr};
    return ERROR_SUCCESS;
}

// The hive a change starts from: the parsed one itself when nothing else holds it, so that a large
// hive is not copied for each write, else a copy. Either way it is no longer the parsed one: a
// change that fails leaves the file to be read again.
Hive hiveToChange(const QString &path, SharedHive parsed) {
    {
        State &s = state();
        std::lock_guard guard(s.lock);
        s.parsed.erase(path);
    }
    // Parsed and written hives are made as changeable ones (only the empty hive is not, and
    // that is always held by its own static too).
    if (parsed.use_count() == 1)
        return std::move(const_cast<Hive &>(*parsed));
    return *parsed;
}

DWORD writeHive(const QString &path, Hive hive) {
    hive.keepTexts(); // the next write formats only what changes
    QString reason;
    if (!SafeSave(path, formatHive(hive), &reason))
        return writeError(path, reason);
    // The lock is still held: the file is the one just written.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        keepParsed(path, {Stamp::of(info), std::make_shared<Hive>(std::move(hive))});
    return ERROR_SUCCESS;
}

} // namespace

HiveChoice currentHive() {
    {
        State &s = state();
        std::lock_guard guard(s.lock);
        if (!s.chosenHive.path.isEmpty())
            return s.chosenHive;
    }
    const QString fromEnvironment = qEnvironmentVariable("LUMENVEIL_REGISTRY");
    if (!fromEnvironment.isEmpty())
        return {fromEnvironment, RegistryPlatform::WindowsNT};
    return {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/lumenveil/registry.reg"),
            RegistryPlatform::WindowsNT};
}

void useHive(const HiveChoice &choice) {
    State &s = state();
    std::lock_guard guard(s.lock);
    s.chosenHive = choice;
}

namespace {

// The read begun ahead for this path, once it is done; nothing when none was begun or it failed.
std::optional<Parsed> takeReadAhead(const QString &path) {
    std::future<std::optional<Parsed>> read;
    {
        State &s = state();
        std::lock_guard guard(s.lock);
        const auto it = s.ahead.find(path);
        if (it == s.ahead.end())
            return std::nullopt;
        read = std::move(it->second);
        s.ahead.erase(it);
    }
    return read.get();
}

// The hive as its file holds it now, with the file's stamp; a missing file is the empty hive.
DWORD readParsed(const QString &path, Parsed *out) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return statError(errno);
        *out = {Stamp(), emptyHive()};
        return ERROR_SUCCESS;
    }
    std::optional<Parsed> parsed = parsedAt(path, Stamp::of(info));
    if (!parsed) {
        parsed = takeReadAhead(path);
        if (!parsed || !(parsed->stamp == Stamp::of(info))) {
            parsed.emplace();
            if (DWORD error = parseFile(path, &*parsed))
                return error;
        }
        keepParsed(path, *parsed);
    }
    if (!parsed->hive)
        return ERROR_BADDB;
    *out = std::move(*parsed);
    return ERROR_SUCCESS;
}

} // namespace

void readAhead(const QString &path) {
    auto read = std::async(std::launch::async, [path]() -> std::optional<Parsed> {
        Parsed parsed;
        if (parseFile(path, &parsed) != ERROR_SUCCESS)
            return std::nullopt;
        return parsed;
    });
    State &s = state();
    std::lock_guard guard(s.lock);
    s.ahead[path] = std::move(read);
}

void finishReadsAhead() {
    std::map<QString, std::future<std::optional<Parsed>>> reads;
    {
        State &s = state();
        std::lock_guard guard(s.lock);
        reads.swap(s.ahead);
    }
    for (auto &[path, read] : reads)
        read.wait();
}

DWORD readHive(const QString &path, SharedHive *hive) {
    Parsed parsed;
    if (DWORD error = readParsed(path, &parsed))
        return error;
    *hive = std::move(parsed.hive);
    return ERROR_SUCCESS;
}

DWORD changeHive(const QString &path, const Change &change) {
    // Threads of one process take turns here; processes take turns at the lock file.
    static std::mutex changing;
    std::lock_guard guard(changing);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return ERROR_ACCESS_DENIED;
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(kStaleLockMs);
    if (DWORD error = takeLock(&lock))
        return error == ERROR_CANTWRITE ? writeError(path) : error;
    Parsed parsed;
    if (DWORD error = readParsed(path, &parsed))
        return error;
    const bool fromFile = parsed.hive != emptyHive();
    Hive hive = hiveToChange(path, std::move(parsed.hive));
    bool write = true;
    const DWORD error = change(hive, &write);
    if (error == ERROR_SUCCESS && write)
        return writeHive(path, std::move(hive));
    // Unchanged, so still the file's: the next call need not parse it again.
    if (fromFile)
        keepParsed(path, {parsed.stamp, std::make_shared<Hive>(std::move(hive))});
    return error;
}

} // namespace Registry
