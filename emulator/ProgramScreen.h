// The phone's screen as the programs started from the phone share it: on X11 a native window
// that a program puts its own window into, beside the home screen's, and on every platform the
// shell's local socket, by which a program says that its window shows and the one in front hears
// the phone's keys. The programs' processes are its children, so that they go with the phone's window.
#pragma once

#include "PhoneShell.h"

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QTemporaryDir>

class QKeyEvent;
class QLocalSocket;
class QProcessEnvironment;
class QWidget;

class ProgramScreen : public QObject {
    Q_OBJECT
public:
    // `home` is the shell's own screen, a child of `screen`.
    ProgramScreen(QWidget *screen, QWidget *home);

    // Tells a program about to start where its screen is and where the shell listens.
    void describeTo(QProcessEnvironment *environment) const;
    // Whether a program's window shows on the screen.
    bool showsProgram() const { return !m_shown.isEmpty(); }
    // The home screen comes over the programs' windows, which stay behind it until one comes forward.
    void sendBehind();
    // Hands the key to the program in front, down and up; nothing when none shows.
    void press(Qt::Key key);
    // Hands a key event of the phone's window to the program in front.
    void forward(const QKeyEvent &event);

Q_SIGNALS:
    void showsProgramChanged(bool shows);
    // A key the shell keeps went down in a program's window (a Qt::Key).
    void shellKeyPressed(int key);

private:
    void accept();
    void read(QLocalSocket *program);
    void setShown(QLocalSocket *program, bool shown);
    void send(const PhoneShell::KeyStroke &stroke);

    QWidget *m_screen;
    QWidget *m_home;
    QTemporaryDir m_folder; // holds the socket, in the runtime folder only the user reaches
    QLocalServer m_server;
    QList<QLocalSocket *> m_shown; // the programs whose windows show, the one in front last
};
