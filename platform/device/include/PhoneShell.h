// What the emulated phone's shell tells a program it starts about the phone's screen, and what
// the two say on the shell's socket: the program says when its window shows in front and when it
// has none, and hands on the shell's own keys that its window hears; the shell hands it the keys
// that the phone's window hears while the program shows, the phone's own key buttons as the
// keyboard's keys that the phone program takes for them.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace PhoneShell {

// The phone's screen as a native window id, for a program to put its window into (given on X11 only).
inline constexpr char kScreenVariable[] = "LUMENVEIL_PHONE_SCREEN";
// The path of the shell's local socket.
inline constexpr char kSocketVariable[] = "LUMENVEIL_PHONE_SHELL";

// The longest line either end takes; a peer that sends more without a line's end is dropped.
inline constexpr qint64 kLongestLine = 64;

// The program's lines: its window shows in front; it has no window showing.
inline constexpr char kFront[] = "front\n";
inline constexpr char kHidden[] = "hidden\n";

// A key going down or up, as Qt's key event gives it.
struct KeyStroke {
    bool down = true;
    int key = 0;       // a Qt::Key
    int modifiers = 0; // Qt::KeyboardModifiers
    bool autoRepeat = false;
    QString text;

    bool operator==(const KeyStroke &) const = default;
};

// The keys the shell keeps while a program shows: Power (F3) and Home.
bool isShellKey(int key);

QByteArray keyLine(const KeyStroke &stroke);
// The stroke a line of the shell's gives, or nothing for a line that is none.
std::optional<KeyStroke> readKeyLine(const QByteArray &line);

} // namespace PhoneShell
