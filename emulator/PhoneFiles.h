// The phone's files as its own shell reaches them: through the phone-path mapping (no phone path
// leaves files/), ordinary files only, and never a read that blocks.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QFile;

namespace PhoneFiles {

// Opens the ordinary file at the phone path for reading. A FIFO, device, socket or link is refused
// before it is opened and checked again on the open handle. nullptr when it cannot be opened, with
// the reason in words that follow "which": "is not on the phone", "is not an ordinary file", "is not
// a phone path", "cannot be read: ...".
std::unique_ptr<QFile> openOrdinary(const QString &cePath, QString *why);

struct Entry {
    QString name;
    bool folder = false;
};

// What is in the phone folder but links, folders first, by name without regard to case.
QList<Entry> list(const QString &cePath);

// Makes the phone folder when it is not there yet (its parent must be). False with the reason.
bool makeFolder(const QString &cePath, QString *why);
// Writes the whole file at the phone path, replacing it only once all of it is written.
bool write(const QString &cePath, const QByteArray &bytes, QString *why);

} // namespace PhoneFiles
