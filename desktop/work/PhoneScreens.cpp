#include "PhoneScreens.h"

#include <QFile>
#include <QTemporaryDir>

PhoneScreen FetchPhoneScreen(ScreenSlotIndex slot) {
    const QString phonePath = QStringView(kScreenSlots[slot].phonePath).toString();
    PhoneScreen screen;
    QTemporaryDir place;
    const QString fetched = place.filePath(QString::fromLatin1(kScreenSlots[slot].backupName));
    QString error;
    if (!place.isValid()) {
        screen.error =
            QStringLiteral("Cannot make a temporary folder to fetch it into: %1.").arg(place.errorString());
    } else if (FetchFileFromPhone(phonePath, fetched, &error)) {
        QFile file(fetched);
        screen.onPhone = file.open(QIODevice::ReadOnly);
        screen.bytes = file.readAll();
    } else if (!PhoneFileMissing(phonePath)) {
        screen.error = error;
    }
    return screen;
}
