#include "FolderEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace {

void sortByName(QStringList *names) {
    std::sort(names->begin(), names->end(), [](const QString &a, const QString &b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
}

} // namespace

bool ReadFolder(const QString &folder, FolderEntries *entries, QString *error) {
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable()) {
        *error = QStringLiteral("The folder \"%1\" cannot be read.").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    *entries = {};
    // Without QDir::Hidden and QDir::System, hidden entries, devices, FIFOs, sockets and broken
    // links are left out; the entry's type comes with its name, so most entries need no stat.
    QDirIterator it(folder, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        (it.fileInfo().isDir() ? entries->folders : entries->files).append(it.fileName());
    }
    sortByName(&entries->folders);
    sortByName(&entries->files);
    return true;
}
