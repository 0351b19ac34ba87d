/*
 * Reads, lists, makes and writes files and folders that are named by phone paths. Every public
 * function first turns its phone path into a host path through hostPathOf, and then works on that
 * host path with Qt or POSIX calls. A refusal comes back as a phrase in *why that the caller fits
 * into its own sentence; only list drops it. No state is kept between calls.
 */
#include "PhoneFiles.h"

#include "PhoneDevice.h"
#include "SafeSave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PhoneFiles {

namespace {

// The host file that the phone path names, or an empty text with the reason.
QString hostPathOf(const QString &cePath, bool *exists, QString *why) {
    PhoneDevice::MappedPath mapped;
    switch (PhoneDevice::mapPath(cePath.toStdU16String(), &mapped)) {
    // Success can still come with exists false: the path maps to a place where nothing is yet,
    // which is what makeFolder and write need.
    case ERROR_SUCCESS:
        *exists = mapped.exists;
        return mapped.hostPath;
    case ERROR_PATH_NOT_FOUND:
        *why = QStringLiteral("is not on the phone");
        return {};
    case ERROR_ACCESS_DENIED:
        *why = QStringLiteral("is not an ordinary file");
        return {};
    default:
        *why = QStringLiteral("is not a phone path");
        return {};
    }
}

bool isOrdinary(const struct stat &st) {
    return S_ISREG(st.st_mode);
}

} // namespace

std::unique_ptr<QFile> openOrdinary(const QString &cePath, QString *why) {
    bool exists = false;
    const QString hostPath = hostPathOf(cePath, &exists, why);
    if (hostPath.isEmpty())
        return nullptr;
    if (!exists) {
        *why = QStringLiteral("is not on the phone");
        return nullptr;
    }
    const QByteArray encoded = QFile::encodeName(hostPath);
    struct stat st;
    // lstat judges a link itself and not its target, so a link to an ordinary file is refused as
    // well.
    if (::lstat(encoded.constData(), &st) != 0 || !isOrdinary(st)) {
        *why = QStringLiteral("is not an ordinary file");
        return nullptr;
    }
    // Not blocking on a FIFO put in its place meanwhile, and not following a link.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // The name may have been given to something else between lstat and open, so the type is
    // checked again on the descriptor that will be read.
    if (::fstat(fd, &st) != 0 || !isOrdinary(st)) {
        ::close(fd);
        *why = QStringLiteral("is not an ordinary file");
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    // With AutoCloseHandle the QFile owns the descriptor only once this open succeeds; until then
    // it must be closed by hand.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = QStringLiteral("cannot be read: %1").arg(file->errorString());
        return nullptr;
    }
    return file;
}

// A path that cannot be mapped or is not there gives an empty list, just as an empty folder does.
QList<Entry> list(const QString &cePath) {
    bool exists = false;
    QString why;
    const QString hostPath = hostPathOf(cePath, &exists, &why);
    QList<Entry> entries;
    if (hostPath.isEmpty() || !exists)
        return entries;
    const QFileInfoList infos =
        QDir(hostPath).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : infos) {
        if (info.isSymLink())
            continue;
        entries.append({info.fileName(), info.isDir()});
    }
    // A folder "Zeta" comes before the files "alpha" and "Beta". Names that differ only in case
    // count as equal, and std::sort promises no order between them.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.folder != b.folder)
            return a.folder;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

bool makeFolder(const QString &cePath, QString *why) {
    bool exists = false;
    const QString hostPath = hostPathOf(cePath, &exists, why);
    if (hostPath.isEmpty())
        return false;
    // A folder that is already there counts as success. An ordinary file of that name goes on to
    // mkdir, which fails and supplies the reason.
    if (exists && QFileInfo(hostPath).isDir())
        return true;
    if (::mkdir(QFile::encodeName(hostPath).constData(), 0777) != 0) {
        *why = QStringLiteral("cannot be made: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool write(const QString &cePath, const QByteArray &bytes, QString *why) {
    bool exists = false;
    const QString hostPath = hostPathOf(cePath, &exists, why);
    if (hostPath.isEmpty())
        return false;
    QString reason;
    if (!SafeSave(hostPath, bytes, &reason)) {
        *why = QStringLiteral("cannot be written: %1").arg(reason);
        return false;
    }
    return true;
}

} // namespace PhoneFiles
