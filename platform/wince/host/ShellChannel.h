// The program's side of the emulated phone's shell, when the shell started it: the program's
// windows go into the phone's screen, the shell hears which of them shows, and the keys that the
// phone's window hears reach the window in front as the keyboard's would. When the shell goes, so
// does the program, as nothing could reach it any more.
#pragma once

#include "PhoneShell.h"

#include <QLocalSocket>

#include <deque>
#include <memory>

class QWidget;

namespace wince {

class ShellKeys;

class ShellChannel {
public:
    // Puts a top-level window into the phone's screen, at its top left, where the shell gave a
    // screen and is still there to hear the program; the window stays a top-level one otherwise.
    static void placeOnScreen(QWidget *window);
    // Makes a window placed on the screen as large as the screen, as a phone's boxes are.
    static void fillScreen(QWidget *window);
    // Whether the program's windows go into the phone's screen: there no window can own another.
    static bool screenHoldsWindows();
    // Tells the shell that a window of the program comes to the front.
    static void toFront();

    // While one lives, a window of the program shows.
    class Showing {
    public:
        Showing();
        ~Showing();
        Showing(const Showing &) = delete;
        Showing &operator=(const Showing &) = delete;
    };

private:
    ShellChannel();
    // This process's channel, or NULL when no shell started it.
    static ShellChannel *get();
    void read();
    void deliverNext();
    void say(const QByteArray &line);
    void shellGone();

    QLocalSocket m_socket;
    std::unique_ptr<ShellKeys> m_shellKeys;
    std::deque<PhoneShell::KeyStroke> m_keys; // read and not yet delivered
    int m_showing = 0;
};

} // namespace wince
