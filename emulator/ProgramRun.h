// Running a program from the phone: the program file is a program of this machine here, so a copy
// of it runs from the runtime folder, on this phone, its window over the phone's screen.
#pragma once

#include <QPoint>
#include <QString>

class QObject;

namespace ProgramRun {

// The text the phone shows for a file that is no program of this machine.
inline const QString kCannotRun = QStringLiteral("This program cannot run on this phone.");

// Starts a copy of the program at the phone path with LUMENVEIL_PHONE set to this phone, its
// window's frame at `screenAt` (on the desktop, so that its inside covers the phone's screen). The
// copy goes when the program ends, or with `owner`. False, with what the phone says, when it cannot run.
bool start(const QString &cePath, QPoint screenAt, QObject *owner, QString *said);

} // namespace ProgramRun
