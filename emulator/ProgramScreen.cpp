#include "ProgramScreen.h"

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

namespace {

QString socketFolderTemplate() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime).filePath(QStringLiteral("lumenveil-shell-XXXXXX"));
}

} // namespace

ProgramScreen::ProgramScreen(QWidget *screen, QWidget *home)
    : QObject(screen), m_screen(screen), m_home(home), m_folder(socketFolderTemplate()) {
    connect(&m_server, &QLocalServer::newConnection, this, &ProgramScreen::accept);
    // Without the socket a program still runs; it only cannot hear the phone's keys.
    if (m_folder.isValid())
        m_server.listen(m_folder.filePath(QStringLiteral("shell")));
}

void ProgramScreen::describeTo(QProcessEnvironment *environment) const {
    // Only X11 lets a window of one process hold one of another.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        environment->insert(QLatin1String(PhoneShell::kScreenVariable), QString::number(m_screen->winId()));
        m_home->winId(); // a window of its own, that can come over the programs'
    }
    if (m_server.isListening())
        environment->insert(QLatin1String(PhoneShell::kSocketVariable), m_server.fullServerName());
}

void ProgramScreen::sendBehind() {
    // The window's own raise: the widget is the last of its parent's already, and QWidget::raise
    // knows of no other process's windows beside it.
    if (QWindow *home = m_home->windowHandle())
        home->raise();
    const bool showed = showsProgram();
    m_shown.clear();
    if (showed)
        Q_EMIT showsProgramChanged(false);
}

void ProgramScreen::press(Qt::Key key) {
    PhoneShell::KeyStroke stroke;
    stroke.key = key;
    send(stroke);
    stroke.down = false;
    send(stroke);
}

void ProgramScreen::forward(const QKeyEvent &event) {
    send({.down = event.type() == QEvent::KeyPress,
          .key = event.key(),
          .modifiers = static_cast<int>(event.modifiers()),
          .autoRepeat = event.isAutoRepeat(),
          .text = event.text()});
}

void ProgramScreen::send(const PhoneShell::KeyStroke &stroke) {
    if (!m_shown.isEmpty())
        m_shown.last()->write(PhoneShell::keyLine(stroke));
}

void ProgramScreen::accept() {
    while (QLocalSocket *program = m_server.nextPendingConnection()) {
        program->setParent(this);
        connect(program, &QLocalSocket::readyRead, this, [this, program] { read(program); });
        connect(program, &QLocalSocket::disconnected, this, [this, program] {
            setShown(program, false);
            program->deleteLater();
        });
    }
}

void ProgramScreen::read(QLocalSocket *program) {
    while (program->canReadLine()) {
        const QByteArray line = program->readLine();
        if (line == PhoneShell::kFront || line == PhoneShell::kHidden)
            setShown(program, line == PhoneShell::kFront);
        else if (const std::optional<PhoneShell::KeyStroke> stroke = PhoneShell::readKeyLine(line);
                 stroke && stroke->down && !stroke->autoRepeat && PhoneShell::isShellKey(stroke->key))
            Q_EMIT shellKeyPressed(stroke->key);
    }
    if (program->bytesAvailable() > PhoneShell::kLongestLine)
        program->abort();
}

void ProgramScreen::setShown(QLocalSocket *program, bool shown) {
    const bool showed = showsProgram();
    m_shown.removeOne(program);
    if (shown)
        m_shown.append(program);
    if (showsProgram() != showed)
        Q_EMIT showsProgramChanged(showsProgram());
}
