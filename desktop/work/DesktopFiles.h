// The desktop's own files and paths, as every part of the program opens and names them.
#pragma once

#include <QFile>
#include <QString>

// A desktop path: folder, the native separator and name, joined as they are (a folder that ends
// in a separator, such as "/", gives a doubled one, which the file calls take as one).
QString JoinPath(const QString &folder, const QString &name);

// Opens the desktop file named by `file` for reading, only when it is an ordinary file (a FIFO,
// socket, device, or a link to one is refused, as a file swapped for one since it was listed):
// checked before the open, which never blocks, and again on the open handle. False, with `reason`
// saying why ("it is not an ordinary file").
bool OpenDesktopFile(QFile *file, QString *reason);
