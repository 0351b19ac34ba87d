// Drive1's kind: the list of drives, which here are the roots of the mounted volumes.
#pragma once

#include <QComboBox>

class DriveList : public QComboBox {
    Q_OBJECT
public:
    // Starts on the drive that holds the process's current folder.
    explicit DriveList(QWidget *parent = nullptr);

    // The chosen drive's root folder.
    QString drive() const;
    // Chooses the drive that holds `path`, without a driveChanged signal.
    void showDriveOf(const QString &path);

signals:
    // The chosen drive changed.
    void driveChanged();
};
