// Running a program from the phone: the program file is a program of this machine here, so a copy
// of it runs from the runtime folder, on this phone, its window in the phone's screen.
#pragma once

#include <QPoint>
#include <QString>

class QObject;
class ProgramScreen;

namespace ProgramRun {

// The text the phone shows for a file that is no program of this machine.
inline const QString kCannotRun = QStringLiteral("This program cannot run on this phone.");

// Starts a copy of the program at the phone path with LUMENVEIL_PHONE set to this phone, told of
// the phone's screen. Where the screen cannot hold the program's window, the program's frame goes
// at `screenAt` (on the desktop, so that its inside covers the phone's screen). The process is a
// child of the screen, and the copy goes when the program ends, or with the screen. False, with
// what the phone says, when it cannot run.
bool start(const QString &cePath, ProgramScreen *screen, QPoint screenAt, QString *said);

// Ends the programs started on the screen: asked first, then made to if they are still there after
// a few seconds.
void endAll(ProgramScreen *screen);

} // namespace ProgramRun
