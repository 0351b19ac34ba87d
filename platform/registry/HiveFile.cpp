#include "HiveFile.h"

#include <SafeSave.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace Registry {

namespace {

// How long a change waits for another process to finish its own.
constexpr std::chrono::seconds kLockWait{10};
// A lock file whose holder is gone is taken over at once; one that names no holder yet (its
// writer died before writing its name) once it is this old. A live holder keeps its lock however
// old: it has the file locked, and a locked one is never removed.
constexpr int kStaleLockMs = 250;

struct State {
    std::mutex lock;
    QString chosenHive;
    std::set<QString> damageSaid;
};

State &state() {
    static State instance;
    return instance;
}

void sayDamaged(const QString &path, const ParseError &error) {
    const QString message =
        QStringLiteral("LumenVeil registry: the hive \"%1\" is damaged at line %2: %3. It is "
                       "left as it is; registry calls on it fail until it is mended.")
            .arg(QDir::toNativeSeparators(path))
            .arg(error.line)
            .arg(error.reason);
    State &s = state();
    std::lock_guard guard(s.lock);
    if (s.damageSaid.insert(message).second)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The one place where a failed write of the hive becomes a Win32 error code.
DWORD writeError(const QString &path) {
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if ((file.exists() && !file.isWritable()) || !folder.isWritable())
        return ERROR_ACCESS_DENIED;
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

DWORD writeHive(const QString &path, const Hive &hive) {
    if (!SafeSave(path, formatHive(hive)))
        return writeError(path);
    return ERROR_SUCCESS;
}

} // namespace

QString currentHive() {
    {
        State &s = state();
        std::lock_guard guard(s.lock);
        if (!s.chosenHive.isEmpty())
            return s.chosenHive;
    }
    const QString fromEnvironment = qEnvironmentVariable("LUMENVEIL_REGISTRY");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lumenveil/registry.reg");
}

void useHive(const QString &path) {
    State &s = state();
    std::lock_guard guard(s.lock);
    s.chosenHive = path;
}

DWORD readHive(const QString &path, Hive *hive) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QFileInfo info(path);
        if (!info.exists()) {
            *hive = Hive();
            return ERROR_SUCCESS;
        }
        return info.isReadable() ? ERROR_CANTREAD : ERROR_ACCESS_DENIED;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ERROR_CANTREAD;
    ParseError error;
    std::optional<Hive> parsed = parseHive(text, &error);
    if (!parsed) {
        sayDamaged(path, error);
        return ERROR_BADDB;
    }
    *hive = std::move(*parsed);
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
        return error;
    Hive hive;
    if (DWORD error = readHive(path, &hive))
        return error;
    bool write = true;
    if (DWORD error = change(hive, &write))
        return error;
    return write ? writeHive(path, hive) : ERROR_SUCCESS;
}

} // namespace Registry
