/*
 * Lets another process find a dialog and bring it to the front through a local socket named after
 * its title. The dialog listens through offer, while the other side gets the name from nameFor and
 * connects. Both sides must compute the same name, so they have to agree on each part that is
 * hashed.
 */
#include "WindowBeacon.h"

#include "PhoneDevice.h"

#include <QCryptographicHash>
#include <QLocalSocket>

namespace wince {

namespace {

constexpr int kTimeoutMs = 2000;
// The newline matters: accept waits for a whole line, and readLine keeps the newline in what is
// compared.
const QByteArray kForeground = "foreground\n";

bool connectTo(QLocalSocket *socket, const QString &name) {
    socket->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket->connectToServer(name);
    return socket->waitForConnected(kTimeoutMs);
}

} // namespace

WindowBeacon::WindowBeacon(std::function<void()> foreground) : m_foreground(std::move(foreground)) {
    m_server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] { accept(); });
}

void WindowBeacon::offer(std::u16string_view title) {
    // A server listens on one name at a time, so the old one must be closed before a new title can
    // be offered.
    m_server.close();
    if (!title.empty())
        m_server.listen(nameFor(title)); // a name in use is another dialog of that title: it is found instead
}

QString WindowBeacon::nameFor(std::u16string_view title) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(PhoneDevice::folder().toUtf8());
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    hash.addData(QByteArrayView("\0Dialog\0", 8));
    hash.addData(QStringView(title).toString().toCaseFolded().toUtf8());
    return "lumenveil-window-" + QString::fromLatin1(hash.result().toHex());
}

bool WindowBeacon::reachable(const QString &name) {
    QLocalSocket socket;
    return connectTo(&socket, name);
}

bool WindowBeacon::askForeground(const QString &name) {
    QLocalSocket socket;
    if (!connectTo(&socket, name))
        return false;
    socket.write(kForeground);
    // write() only buffers; without this wait the socket could go before the request is out. True
    // means sent, not that the dialog has come forward.
    const bool sent = socket.waitForBytesWritten(kTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}

void WindowBeacon::accept() {
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // Each connection is freed once its peer leaves, rather than staying until the server is
        // destroyed.
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (socket->canReadLine() && socket->readLine() == kForeground)
                m_foreground();
        });
    }
}

} // namespace wince
