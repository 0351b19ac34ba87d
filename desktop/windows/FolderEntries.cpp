#include "FolderEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace {

// Without regard to case, then with it. Each name is folded once: a comparison that folds both as
// it goes folded each name some seventeen times in a folder of 100,000, most of a large start.
// Qt folds a character alone and into one of its length, so folded names compare as they would.
void sortByName(QStringList *names) {
    struct Named {
        QString folded;
        QString name;
    };
    std::vector<Named> named;
    named.reserve(size_t(names->size()));
    for (QString &name : *names)
        named.push_back({name.toCaseFolded(), std::move(name)});
    std::sort(named.begin(), named.end(), [](const Named &a, const Named &b) {
        const int order = a.folded.compare(b.folded);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    for (qsizetype i = 0; i < names->size(); ++i)
        (*names)[i] = std::move(named[size_t(i)].name);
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
