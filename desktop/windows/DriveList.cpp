#include "DriveList.h"

#include <QDir>
#include <QSignalBlocker>
#include <QStorageInfo>

DriveList::DriveList(QWidget *parent) : QComboBox(parent) {
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath()))
            roots.append(volume.rootPath());
    }
    roots.sort(Qt::CaseInsensitive);
    addItems(roots);
    showDriveOf(QDir::currentPath());
    connect(this, &QComboBox::currentIndexChanged, this, &DriveList::driveChanged);
}

QString DriveList::drive() const {
    return currentText();
}

void DriveList::showDriveOf(const QString &path) {
    const QSignalBlocker blocker(this);
    setCurrentIndex(findText(QStorageInfo(path).rootPath()));
}
