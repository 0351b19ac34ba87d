// How FindWindowW and SetForegroundWindow reach a dialog in another process: the dialog offers a
// local socket named for its phone, class and title, which a second process connects to.
#pragma once

#include <QLocalServer>
#include <QString>

#include <functional>
#include <string_view>

namespace wince {

class WindowBeacon {
public:
    explicit WindowBeacon(std::function<void()> foreground);

    // Offers the dialog under `title`; an empty title withdraws it.
    void offer(std::u16string_view title);

    // The socket name of a dialog titled `title` on this phone; titles match without regard to case.
    static QString nameFor(std::u16string_view title);
    // Whether a dialog offers `name` now.
    static bool reachable(const QString &name);
    // Asks the dialog behind `name` to come to the front.
    static bool askForeground(const QString &name);

private:
    void accept();

    QLocalServer m_server;
    std::function<void()> m_foreground;
};

} // namespace wince
