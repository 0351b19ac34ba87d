#include "Places.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace {

// Beside the hive: where LUMENVEIL_REGISTRY puts it, else in $XDG_CONFIG_HOME/lumenveil.
QString placesFile() {
    const QString hive = qEnvironmentVariable("LUMENVEIL_REGISTRY");
    const QString folder = hive.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                     QStringLiteral("/lumenveil")
                               : QFileInfo(hive).absolutePath();
    return folder + QStringLiteral("/places.conf");
}

// Only an ordinary file is read (or made): a FIFO or a device there would hold the window's start.
std::unique_ptr<QSettings> places() {
    const QFileInfo file(placesFile());
    if (file.exists() && !file.isFile())
        return nullptr;
    return std::make_unique<QSettings>(file.filePath(), QSettings::IniFormat);
}

const QString kFolderKey = QStringLiteral("folder");
const QString kPicturesKey = QStringLiteral("pictures");

} // namespace

QString StartFolder() {
    const std::unique_ptr<QSettings> settings = places();
    const QString kept = settings ? settings->value(kFolderKey).toString() : QString();
    if (kept.isEmpty())
        return QString();
    QDir folder(kept);
    while (!folder.exists() && !folder.isRoot())
        folder.setPath(QFileInfo(folder.absolutePath()).absolutePath());
    return folder.absolutePath();
}

void RememberFolder(const QString &folder) {
    if (const std::unique_ptr<QSettings> settings = places())
        settings->setValue(kFolderKey, QFileInfo(folder).absoluteFilePath());
}

QStringList RecentPictures() {
    const std::unique_ptr<QSettings> settings = places();
    QStringList there;
    for (const QString &path : settings ? settings->value(kPicturesKey).toStringList() : QStringList()) {
        if (QFileInfo(path).isFile())
            there.append(path);
    }
    return there.mid(0, kRecentPictures);
}

void RememberPicture(const QString &path) {
    const std::unique_ptr<QSettings> settings = places();
    if (!settings)
        return;
    QStringList pictures = settings->value(kPicturesKey).toStringList();
    const QString whole = QFileInfo(path).absoluteFilePath();
    pictures.removeAll(whole);
    pictures.prepend(whole);
    settings->setValue(kPicturesKey, pictures.mid(0, kRecentPictures));
}
