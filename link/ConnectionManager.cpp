#include "ConnectionManager.h"

#include "LinkFolders.h"
#include "LinkRequests.h"
#include "PhoneNames.h"
#include "PhoneSession.h"
#include "RapiHandover.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A client that has not finished its request in this time is hung up on.
constexpr std::chrono::seconds kRequestTimeout(10);

// A line of the local socket's replies, with its end.
QByteArray replyLine(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size())) + '\n';
}

std::string unlockReply(PhoneSession::UnlockOutcome outcome) {
    switch (outcome) {
    case PhoneSession::UnlockOutcome::Accepted:
        return std::string(LinkRequests::kOk);
    case PhoneSession::UnlockOutcome::Refused:
        return std::string(LinkRequests::kWrong);
    case PhoneSession::UnlockOutcome::NoAnswer:
        return LinkRequests::errorLine("the phone did not answer");
    case PhoneSession::UnlockOutcome::Busy:
        break;
    }
    return LinkRequests::errorLine("the phone is checking another password");
}

void say(const QString &text) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

QString shownName(const LinkedPhone &phone) {
    return QString::fromStdString(PhoneNames::shown(phone.name));
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A listening socket on `address`, bound with IP_FREEBIND: a service may start before the PPP
// link that brings its address up.
int listeningSocket(const QHostAddress &address, quint16 port, QString *problem) {
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *problem = errnoText();
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
        *problem = errnoText();
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ConnectionManager::ConnectionManager(ManagerOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)) {
    connect(&m_local, &QLocalServer::newConnection, this, &ConnectionManager::local_NewConnection);
}

ConnectionManager::~ConnectionManager() {
    if (m_local.isListening()) {
        m_local.close();
        QFile::remove(m_socketPath);
    }
}

bool ConnectionManager::start(QString *problem) {
    if (!listenLocally(problem))
        return false;
    for (const QString &address : m_options.listen) {
        if (!listenOn(address, problem))
            return false;
    }
    return true;
}

bool ConnectionManager::listenLocally(QString *problem) {
    const QString folder = m_options.runtimeFolder;
    // Made as the umask says: a system service makes its folder open to a group on purpose.
    if (!QDir().mkpath(folder)) {
        *problem = QStringLiteral("The runtime folder %1 cannot be made.").arg(folder);
        return false;
    }
    m_socketPath = folder + u'/' + QLatin1String(LinkFolders::kSocketName);
    struct stat st {};
    if (::lstat(QFile::encodeName(m_socketPath).constData(), &st) == 0) {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(1000)) {
            *problem = QStringLiteral("Another connection manager runs on %1.").arg(folder);
            return false;
        }
        if (!S_ISSOCK(st.st_mode)) {
            *problem = QStringLiteral("%1 is in the way: it is not a socket.").arg(m_socketPath);
            return false;
        }
        QFile::remove(m_socketPath); // left by a manager that did not stop cleanly
    }
    if (!m_local.listen(m_socketPath)) {
        *problem = QStringLiteral("Cannot listen on %1: %2").arg(m_socketPath, m_local.errorString());
        return false;
    }
    return true;
}

bool ConnectionManager::listenOn(const QString &text, QString *problem) {
    const QHostAddress address(text);
    if (address.isNull()) {
        *problem = QStringLiteral("\"%1\" is not an IP address.").arg(text);
        return false;
    }
    QString why;
    const int fd = listeningSocket(address, m_options.port, &why);
    auto *server = new QTcpServer(this);
    if (fd < 0 || !server->setSocketDescriptor(fd)) {
        *problem = QStringLiteral("Cannot listen on %1 port %2: %3")
                       .arg(text)
                       .arg(m_options.port)
                       .arg(fd < 0 ? why : server->errorString());
        if (fd >= 0)
            ::close(fd);
        delete server;
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server] { server_NewConnection(server); });
    say(QStringLiteral("Listening for phones on %1 port %2.").arg(text).arg(m_options.port));
    return true;
}

void ConnectionManager::server_NewConnection(QTcpServer *server) {
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        auto *session = new PhoneSession(socket, m_options.pingInterval, this);
        m_sessions.push_back(session);
        connect(session, &PhoneSession::known, this, [this, session] { session_Known(session); });
        connect(session, &PhoneSession::gone, this,
                [this, session](const QString &why) { session_Gone(session, why); });
        session->start();
    }
}

void ConnectionManager::session_Known(PhoneSession *session) {
    // A phone that connects again from its address replaces the connection it had.
    for (PhoneSession *other : std::vector<PhoneSession *>(m_sessions)) {
        if (other != session && other->isKnown() && other->address() == session->address())
            other->end(QStringLiteral("it connected again"));
    }
    const LinkedPhone phone = session->description();
    say(QStringLiteral("Phone connected: %1 (%2, %3, Windows CE %4) at %5%6")
            .arg(shownName(phone), QString::fromStdString(PhoneNames::shownText(phone.platform)),
                 QString::fromStdString(PhoneNames::shownText(phone.model)),
                 QString::fromStdString(phone.osVersion), QString::fromStdString(phone.address),
                 phone.locked ? QStringLiteral(", locked") : QString()));
}

void ConnectionManager::session_Gone(PhoneSession *session, const QString &why) {
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
    if (session->isKnown())
        say(QStringLiteral("Phone gone: %1 at %2: %3.")
                .arg(shownName(session->description()), session->address(), why));
}

PhoneSession *ConnectionManager::knownAt(const QString &address) const {
    for (PhoneSession *session : m_sessions) {
        if (session->isKnown() && session->address() == address)
            return session;
    }
    return nullptr;
}

void ConnectionManager::local_NewConnection() {
    while (QLocalSocket *client = m_local.nextPendingConnection()) {
        connect(client, &QLocalSocket::readyRead, this, [this, client] { client_ReadyRead(client); });
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        QTimer::singleShot(kRequestTimeout, client, [client] {
            if (!client->property("answered").toBool())
                client->abort();
        });
    }
}

// A request is its first line; UNLOCK's password is the second.
void ConnectionManager::client_ReadyRead(QLocalSocket *client) {
    if (client->property("answered").toBool())
        return;
    const QByteArray buffer = client->peek(qint64(LinkRequests::kLineLimit) + 1);
    const qsizetype first = buffer.indexOf('\n');
    if (first < 0) {
        if (buffer.size() > qsizetype(LinkRequests::kLineLimit))
            client->abort();
        return;
    }
    const QByteArray request = buffer.left(first);
    QByteArray password;
    if (request.startsWith(
            QByteArray(LinkRequests::kUnlock.data(), qsizetype(LinkRequests::kUnlock.size())))) {
        const qsizetype second = buffer.indexOf('\n', first + 1);
        if (second < 0) {
            if (buffer.size() > qsizetype(LinkRequests::kLineLimit))
                client->abort();
            return;
        }
        password = buffer.mid(first + 1, second - first - 1);
    }
    client->setProperty("answered", true);
    client->readAll();
    answer(client, request, password);
}

void ConnectionManager::answer(QLocalSocket *client, const QByteArray &line, const QByteArray &password) {
    const LinkRequests::Request request = LinkRequests::readRequest(line.toStdString());
    if (request.verb == LinkRequests::kList)
        return answerList(client);
    PhoneSession *session = knownAt(QString::fromStdString(request.argument));
    const bool forPhone = request.verb == LinkRequests::kConnect || request.verb == LinkRequests::kUnlock;
    if (!session || !forPhone) {
        const std::string why = forPhone ? "that phone is not connected" : "not a request: " + request.verb;
        client->write(replyLine(LinkRequests::errorLine(why)));
        return client->disconnectFromServer();
    }
    if (request.verb == LinkRequests::kConnect)
        return answerConnect(client, session);
    answerUnlock(client, session, QString::fromUtf8(password));
}

void ConnectionManager::answerList(QLocalSocket *client) {
    QByteArray reply;
    for (const PhoneSession *session : m_sessions) {
        if (session->isKnown())
            reply += replyLine(LinkRequests::phoneLine(session->description()));
    }
    client->write(reply + replyLine(LinkRequests::kEnd));
    client->disconnectFromServer();
}

void ConnectionManager::answerConnect(QLocalSocket *client, PhoneSession *session) {
    if (session->needsPassword()) {
        client->write(replyLine(LinkRequests::errorLine("the phone is locked")));
        return client->disconnectFromServer();
    }
    new RapiHandover(client, QHostAddress(session->address()), m_options.rapiPort, session->rapiPreamble(),
                     this);
}

void ConnectionManager::answerUnlock(QLocalSocket *client, PhoneSession *session, const QString &password) {
    const QPointer<QLocalSocket> asker(client);
    session->unlock(password, [asker](PhoneSession::UnlockOutcome outcome) {
        if (!asker)
            return;
        asker->write(replyLine(unlockReply(outcome)));
        asker->disconnectFromServer();
    });
}

namespace {

int g_signalPipe[2] = {-1, -1}; // written by the signal handler, read in the event loop

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int RunConnectionManager(const ManagerOptions &options) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        say(errnoText());
        return 1;
    }
    ConnectionManager manager(options);
    QString problem;
    if (!manager.start(&problem)) {
        say(problem);
        return 1;
    }
    QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    say(QStringLiteral("The connection manager runs; its socket is in %1.").arg(options.runtimeFolder));
    return QCoreApplication::exec();
}
