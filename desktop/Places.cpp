#include "Places.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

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

QSettings places() {
    return QSettings(placesFile(), QSettings::IniFormat);
}

const QString kFolderKey = QStringLiteral("folder");
const QString kPicturesKey = QStringLiteral("pictures");

} // namespace

QString StartFolder() {
    const QString kept = places().value(kFolderKey).toString();
    if (kept.isEmpty())
        return QString();
    QDir folder(kept);
    while (!folder.exists() && !folder.isRoot())
        folder.setPath(QFileInfo(folder.absolutePath()).absolutePath());
    return folder.absolutePath();
}

void RememberFolder(const QString &folder) {
    places().setValue(kFolderKey, QFileInfo(folder).absoluteFilePath());
}

QStringList RecentPictures() {
    QStringList there;
    for (const QString &path : places().value(kPicturesKey).toStringList()) {
        if (QFileInfo(path).isFile())
            there.append(path);
    }
    return there.mid(0, kRecentPictures);
}

void RememberPicture(const QString &path) {
    QSettings settings = places();
    QStringList pictures = settings.value(kPicturesKey).toStringList();
    const QString whole = QFileInfo(path).absoluteFilePath();
    pictures.removeAll(whole);
    pictures.prepend(whole);
    settings.setValue(kPicturesKey, pictures.mid(0, kRecentPictures));
}
