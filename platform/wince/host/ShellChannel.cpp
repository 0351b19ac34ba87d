#include "ShellChannel.h"

#include "Dialog.h"
#include "PhoneScreen.h"
#include "PhoneShell.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace wince {

namespace {

constexpr int kConnectMilliseconds = 2000;

// Where the keyboard's keys would go: an open menu, else a box, else the dialog in front.
QWidget *keyTarget() {
    QWidget *window = QApplication::activePopupWidget();
    if (!window)
        window = QApplication::activeModalWidget();
    if (!window && Dialog::active())
        window = Dialog::active()->screen();
    if (!window)
        return nullptr;
    return window->focusWidget() ? window->focusWidget() : window;
}

// The phone's screen as a window of this process, or NULL when none was given.
QWindow *phoneScreen() {
    bool number = false;
    const WId id = qgetenv(PhoneShell::kScreenVariable).toULongLong(&number);
    if (!number || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    static QWindow *screen = QWindow::fromWinId(id);
    return screen;
}

// Keeps a window the size of the screen: a box sets its own size again whenever its layout changes.
class ScreenFill : public QObject {
public:
    explicit ScreenFill(QWidget *window) : QObject(window), m_window(window) { fit(); }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Resize)
            fit();
        return false;
    }

private:
    void fit() {
        if (m_window->size() != QSize(kScreenWidth, kScreenHeight))
            m_window->setFixedSize(kScreenWidth, kScreenHeight);
        // A box's text then wraps at the screen's width (its label's name is Qt's, which style sheets use).
        if (auto *text = m_window->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            text->setWordWrap(true);
    }

    QWidget *m_window;
};

} // namespace

// Hands the shell its own keys when a window of the program hears them, as the phone's shell
// takes Power and Home before any program.
class ShellKeys : public QObject {
public:
    explicit ShellKeys(std::function<void(const PhoneShell::KeyStroke &)> handOn)
        : m_handOn(std::move(handOn)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
        // Each key reaches the window, then its widget: it is taken once, at the widget.
        if (!key || !qobject_cast<QWidget *>(watched))
            return false;
        const auto *stroke = static_cast<QKeyEvent *>(event);
        if (!PhoneShell::isShellKey(stroke->key()))
            return false;
        m_handOn({event->type() == QEvent::KeyPress, stroke->key(), static_cast<int>(stroke->modifiers()),
                  stroke->isAutoRepeat(), stroke->text()});
        return true;
    }

private:
    std::function<void(const PhoneShell::KeyStroke &)> m_handOn;
};

ShellChannel::ShellChannel()
    : m_shellKeys(std::make_unique<ShellKeys>(
          [this](const PhoneShell::KeyStroke &stroke) { say(PhoneShell::keyLine(stroke)); })) {
    QObject::connect(&m_socket, &QLocalSocket::readyRead, &m_socket, [this] { read(); });
    QObject::connect(&m_socket, &QLocalSocket::disconnected, &m_socket, [this] { shellGone(); });
    m_socket.connectToServer(QString::fromLocal8Bit(qgetenv(PhoneShell::kSocketVariable)));
    m_socket.waitForConnected(kConnectMilliseconds);
}

ShellChannel *ShellChannel::get() {
    if (qEnvironmentVariableIsEmpty(PhoneShell::kSocketVariable))
        return nullptr;
    static ShellChannel *channel = new ShellChannel; // lives as long as the process
    return channel->m_socket.state() == QLocalSocket::ConnectedState ? channel : nullptr;
}

bool ShellChannel::screenHoldsWindows() {
    // The screen is the shell's window: with the shell gone, it is gone too.
    return get() && phoneScreen();
}

void ShellChannel::placeOnScreen(QWidget *window) {
    if (!screenHoldsWindows())
        return;
    window->winId(); // the native window, before it ever shows as a top-level one
    window->windowHandle()->setParent(phoneScreen());
    window->move(0, 0);
}

void ShellChannel::fillScreen(QWidget *window) {
    if (screenHoldsWindows())
        window->installEventFilter(new ScreenFill(window));
}

void ShellChannel::toFront() {
    if (ShellChannel *channel = get())
        channel->say(PhoneShell::kFront);
}

ShellChannel::Showing::Showing() {
    if (ShellChannel *channel = get()) {
        ++channel->m_showing;
        channel->say(PhoneShell::kFront);
    }
}

ShellChannel::Showing::~Showing() {
    if (ShellChannel *channel = get(); channel && --channel->m_showing == 0)
        channel->say(PhoneShell::kHidden);
}

void ShellChannel::say(const QByteArray &line) {
    m_socket.write(line);
    m_socket.flush();
}

void ShellChannel::read() {
    const bool delivering = !m_keys.empty();
    while (m_socket.canReadLine()) {
        if (const std::optional<PhoneShell::KeyStroke> stroke = PhoneShell::readKeyLine(m_socket.readLine()))
            m_keys.push_back(*stroke);
    }
    if (m_socket.bytesAvailable() > PhoneShell::kLongestLine)
        m_socket.abort();
    if (!delivering && !m_keys.empty())
        deliverNext();
}

// One key at a time, each from the event loop to where the keys go when it comes: a key may open
// a menu, which the next then reaches, or a box, whose loop runs until it closes.
void ShellChannel::deliverNext() {
    QMetaObject::invokeMethod(
        &m_socket,
        [this] {
            const PhoneShell::KeyStroke stroke = m_keys.front();
            m_keys.pop_front();
            if (!m_keys.empty())
                deliverNext();
            if (QWidget *target = keyTarget()) {
                QKeyEvent event(stroke.down ? QEvent::KeyPress : QEvent::KeyRelease, stroke.key,
                                Qt::KeyboardModifiers(stroke.modifiers), stroke.text, stroke.autoRepeat);
                QCoreApplication::sendEvent(target, &event);
            }
        },
        Qt::QueuedConnection);
}

void ShellChannel::shellGone() {
    std::fprintf(stderr, "%s: the phone's shell has gone, and the program with it.\n",
                 qPrintable(QCoreApplication::applicationName()));
    // Ends every loop running, the dialogs' and the boxes' too.
    QCoreApplication::exit(0);
}

} // namespace wince
