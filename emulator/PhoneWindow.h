// The window "Emulated phone": the phone's 176 x 220 screen in a plain drawn handset with a
// Smartphone's keys, and a status line below that says what the phone is doing and why, with a
// bar of the bytes unpacked while a package installs.
#pragma once

#include "PhoneProcessor.h"
#include "RapiServer.h"

#include "SplashScreens.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

class HomeScreen;
class ProgramScreen;
class QLabel;
class QProgressBar;
class QStackedWidget;

class PhoneWindow : public QWidget {
    Q_OBJECT
public:
    enum class State { Off, Boot1, Boot2, Home, ShutDown1, ShutDown2 };
    enum class Key { LeftSoft, RightSoft, Home, Back, Up, Down, Left, Right, Action, Power };

    struct Options {
        int screenMilliseconds = 3000; // how long each start-up screen shows
        QString grabFolder;            // when set, each screen shown is saved there as a PNG
        PhoneProcessor processor = PhoneProcessor::thisPc(); // what it says it has; its packages' too
    };

    explicit PhoneWindow(Options options, QWidget *parent = nullptr);

    void press(Key key);
    void powerOn();
    void powerOff();
    // Starts the program at the phone path as the Start menu starts it (a PC asks for this), and
    // ends the programs started.
    void startProgram(const QString &cePath);
    void endPrograms();
    // The two as a PC's RAPI calls reach them, from a connection's thread: queued to this window's.
    RapiServerShell pcShell();

    State state() const { return m_state; }
    // What the phone's screen shows now.
    QImage screenImage() const;
    QString status() const;
    HomeScreen *homeScreen() const { return m_home; }
    ProgramScreen *programScreen() const { return m_programs; }
    // Whether a screen could not be saved into the grab folder.
    bool grabFailed() const { return m_grabFailed; }

Q_SIGNALS:
    // A screen has come up (Off: the screen went dark).
    void screenShown(PhoneWindow::State state);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void addKey(const QString &label, const QRect &place, Key key);
    void enter(State state);
    void showSplash(SplashScreens::Screen screen);
    void advance();
    void pressAtHome(Key key);
    void pressInProgram(Key key);
    bool forwardToProgram(const QKeyEvent &event);
    void chooseEntry();
    void runProgram(const QString &cePath, QString *said);
    void installPackage(const QString &cePath, const QString &label, QString *said);
    void setStatus(const QString &text);
    void grab(State state);

    Options m_options;
    State m_state = State::Off;
    QTimer m_timer; // ends the start-up or shut-down screen that shows
    QStackedWidget *m_screen;
    QLabel *m_picture;
    HomeScreen *m_home;
    ProgramScreen *m_programs;
    QLabel *m_status;
    QProgressBar *m_installBar; // shown while a package installs
    bool m_installing = false;
    bool m_installCancelled = false; // Back was pressed during the install
    bool m_grabFailed = false;
};
