#include "DesktopFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool refuse(QString *reason, const QString &text) {
    *reason = text;
    return false;
}

} // namespace

QString JoinPath(const QString &folder, const QString &name) {
    return folder + QDir::separator() + name;
}

bool OpenDesktopFile(QFile *file, QString *reason) {
    const QFileInfo info(file->fileName());
    if (info.isDir())
        return refuse(reason, QStringLiteral("it is a folder, not a file"));
    if (!info.exists())
        return refuse(reason, QStringLiteral("there is no such file"));
    if (!info.isFile())
        return refuse(reason, QStringLiteral("it is not an ordinary file"));
    // Not blocking: a FIFO put in its place since opens at once, and the handle says what it is.
    const int fd = ::open(QFile::encodeName(file->fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(reason, errno == ENOENT ? QStringLiteral("there is no such file")
                                              : QString::fromLocal8Bit(std::strerror(errno)));
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return refuse(reason, QStringLiteral("it is not an ordinary file"));
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(reason, file->errorString());
    }
    return true;
}
