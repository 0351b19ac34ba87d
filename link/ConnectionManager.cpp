#include "ConnectionManager.h"

#include "LinkFolders.h"
#include "LinkRequests.h"
#include "LoopbackPeer.h"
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
// Wrong passwords in a row one user may give for a phone before the manager pauses their tries,
// and how long each pause lasts; a right password ends it.
constexpr int kWrongPasswordsLimit = 5;
constexpr std::chrono::seconds kUnlockPause(60);
// A watching client that lets this much of what it was told pile up unread is hung up on.
constexpr qint64 kWatchBacklog = 64 * 1024;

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

bool isWildcard(const QHostAddress &address) {
    return address.isEqual(QHostAddress::AnyIPv4, QHostAddress::ConvertV4MappedToIPv4) ||
           address.isEqual(QHostAddress::AnyIPv6);
}

// The user at the other end of a local socket, or -1 when the kernel does not say.
uid_t clientUser(const QLocalSocket *client) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return uid_t(-1);
    return credentials.uid;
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
    if (!checkAddresses(problem))
        return false;
    const bool listening = listenLocally(problem) &&
                           std::all_of(m_options.listen.cbegin(), m_options.listen.cend(),
                                       [&](const QString &address) { return listenOn(address, problem); });
    if (!listening)
        removeWhatWasMade();
    return listening;
}

bool ConnectionManager::checkAddresses(QString *problem) const {
    for (const QString &text : m_options.listen + m_options.peers) {
        if (QHostAddress(text).isNull()) {
            *problem = QStringLiteral("\"%1\" is not an IP address.").arg(text);
            return false;
        }
    }
    QList<QHostAddress> seen;
    for (const QString &text : m_options.listen) {
        const QHostAddress address(text);
        if (seen.contains(address)) {
            *problem =
                QStringLiteral("--listen %1 is given twice: each address is listened on once.").arg(text);
            return false;
        }
        seen.append(address);
        if (isWildcard(address) && !m_options.listenAny) {
            *problem =
                QStringLiteral("--listen %1 is every address of this PC, on every network it is on: name "
                               "the PC's address on the phone's link, or give --listen-any to mean it.")
                    .arg(text);
            return false;
        }
    }
    if (std::any_of(seen.cbegin(), seen.cend(), isWildcard))
        say(QStringLiteral(
            "Warning: listening on every address of this PC (--listen-any). A phone is taken only "
            "from this PC's own user or from an address --peer names."));
    return true;
}

bool ConnectionManager::makeFolder(QString *problem) {
    const QString folder = QDir::cleanPath(m_options.runtimeFolder);
    QStringList missing; // outermost first
    struct stat st {};
    for (QString f = folder; ::lstat(QFile::encodeName(f).constData(), &st) != 0 && errno == ENOENT;
         f = QFileInfo(f).path())
        missing.prepend(f);
    for (const QString &f : missing) {
        // The user's alone, whatever the umask; a system service's folder is systemd's to make.
        const QByteArray path = QFile::encodeName(f);
        if (::mkdir(path.constData(), 0700) != 0 || ::chmod(path.constData(), 0700) != 0) {
            *problem = QStringLiteral("The runtime folder %1 cannot be made: %2").arg(f, errnoText());
            return false;
        }
        m_madeFolders.append(f);
    }
    const std::string refused = LinkFolders::privateFolderProblem(folder.toStdString());
    if (!refused.empty())
        *problem = QString::fromStdString(refused);
    return refused.empty();
}

void ConnectionManager::removeWhatWasMade() {
    if (m_local.isListening()) {
        m_local.close();
        QFile::remove(m_socketPath);
    }
    for (auto it = m_madeFolders.crbegin(); it != m_madeFolders.crend(); ++it)
        ::rmdir(QFile::encodeName(*it).constData());
    m_madeFolders.clear();
}

bool ConnectionManager::listenLocally(QString *problem) {
    if (!makeFolder(problem))
        return false;
    const QString folder = m_options.runtimeFolder;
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
    // The user's alone, and its group's where the folder lets the group in (a system service's,
    // which the group's desktop users reach); never anyone else's, whatever the umask.
    struct stat folderStat {};
    ::stat(QFile::encodeName(folder).constData(), &folderStat);
    const mode_t mode = S_IRWXU | ((folderStat.st_mode & S_IXGRP) ? S_IRWXG : 0);
    if (::chmod(QFile::encodeName(m_socketPath).constData(), mode) != 0) {
        *problem = QStringLiteral("Cannot keep %1 to this user: %2").arg(m_socketPath, errnoText());
        return false;
    }
    return true;
}

bool ConnectionManager::listenOn(const QString &text, QString *problem) {
    const QHostAddress address(text);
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
        if (QString why; !mayBePhone(socket, &why)) {
            say(QStringLiteral("Refused a phone's connection from %1: %2.")
                    .arg(socket->peerAddress().toString(), why));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *session = new PhoneSession(socket, m_options.pingInterval, this);
        m_sessions.push_back(session);
        connect(session, &PhoneSession::known, this, [this, session] { session_Known(session); });
        connect(session, &PhoneSession::gone, this,
                [this, session](const QString &why) { session_Gone(session, why); });
        session->start();
    }
}

// Only the link this manager serves brings a phone: the phone's end of the cable's link, which no
// socket of this PC can take, or a socket of this PC whose user is the manager's (the emulated
// phone, a phone the user runs), as the kernel tells.
bool ConnectionManager::mayBePhone(QTcpSocket *socket, QString *why) const {
    const QHostAddress peer = socket->peerAddress();
    if (std::any_of(m_options.peers.cbegin(), m_options.peers.cend(), [&](const QString &address) {
            return QHostAddress(address).isEqual(peer, QHostAddress::ConvertV4MappedToIPv4);
        }))
        return true;
    std::string notLocal;
    if (const std::optional<uid_t> owner =
            LoopbackPeer::peerUser(int(socket->socketDescriptor()), &notLocal)) {
        if (*owner == ::geteuid())
            return true;
        *why = QStringLiteral("it is another user's (uid %1)").arg(*owner);
        return false;
    }
    *why = QStringLiteral("%1, and it is not the phone's end of a link (--peer)")
               .arg(QString::fromStdString(notLocal));
    return false;
}

void ConnectionManager::session_Known(PhoneSession *session) {
    const LinkedPhone phone = session->description();
    // A hello from an address in use is not the phone there, which stays; a phone that has really
    // gone is gone after its missed pings, and its next hello is taken.
    if (const PhoneSession *live = knownAt(session->address(), session)) {
        say(QStringLiteral("Refused a second phone at %1 (%2): %3 is connected from there.")
                .arg(session->address(), shownName(phone), shownName(live->description())));
        m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
        session->disconnect(this);
        return session->end(QStringLiteral("another phone is connected from its address"));
    }
    tellWatchers();
    say(QStringLiteral("Phone connected: %1 (%2, %3, Windows CE %4) at %5%6")
            .arg(shownName(phone), QString::fromStdString(PhoneNames::shownText(phone.platform)),
                 QString::fromStdString(PhoneNames::shownText(phone.model)),
                 QString::fromStdString(phone.osVersion), QString::fromStdString(phone.address),
                 phone.locked ? QStringLiteral(", locked") : QString()));
}

void ConnectionManager::session_Gone(PhoneSession *session, const QString &why) {
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
    if (!session->isKnown())
        return;
    tellWatchers();
    say(QStringLiteral("Phone gone: %1 at %2: %3.")
            .arg(shownName(session->description()), session->address(), why));
}

PhoneSession *ConnectionManager::knownAt(const QString &address, const PhoneSession *besides) const {
    for (PhoneSession *session : m_sessions) {
        if (session != besides && session->isKnown() && session->address() == address)
            return session;
    }
    return nullptr;
}

PhoneSession *ConnectionManager::sessionNamed(const std::string &name) const {
    for (PhoneSession *session : m_sessions) {
        if (session->isKnown() && session->session() == name)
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
    if (client->property("answered").toBool()) {
        client->readAll(); // a watcher has nothing more to say
        return;
    }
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
    if (request.verb == LinkRequests::kWatch)
        return answerWatch(client);
    PhoneSession *session = sessionNamed(request.argument);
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

QByteArray ConnectionManager::phoneList() const {
    QByteArray list;
    for (const PhoneSession *session : m_sessions) {
        if (session->isKnown())
            list += replyLine(LinkRequests::phoneLine(session->description()));
    }
    return list + replyLine(LinkRequests::kEnd);
}

void ConnectionManager::answerList(QLocalSocket *client) {
    client->write(phoneList());
    client->disconnectFromServer();
}

void ConnectionManager::answerWatch(QLocalSocket *client) {
    client->write(phoneList());
    m_watchers.emplace_back(client);
}

// Each watcher is told the phones again: the list is short, and the client then has no changes
// to apply, only the list to take.
void ConnectionManager::tellWatchers() {
    m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), nullptr), m_watchers.end());
    const QByteArray list = phoneList();
    for (const QPointer<QLocalSocket> &watcher : m_watchers) {
        if (watcher->bytesToWrite() > kWatchBacklog)
            watcher->abort();
        else
            watcher->write(list);
    }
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
    const UnlockKey key{clientUser(client), session->address()};
    if (const UnlockTries &tries = m_unlockTries[key];
        tries.wrong >= kWrongPasswordsLimit && !tries.pause.hasExpired()) {
        client->write(replyLine(LinkRequests::errorLine(
            QStringLiteral("%1 wrong passwords in a row: the manager takes the next in %2 s")
                .arg(tries.wrong)
                .arg((tries.pause.remainingTime() + 999) / 1000)
                .toStdString())));
        return client->disconnectFromServer();
    }
    const QPointer<QLocalSocket> asker(client);
    session->unlock(password, [this, asker, key](PhoneSession::UnlockOutcome outcome) {
        countTry(key, outcome);
        if (outcome == PhoneSession::UnlockOutcome::Accepted)
            tellWatchers();
        if (!asker)
            return;
        asker->write(replyLine(unlockReply(outcome)));
        asker->disconnectFromServer();
    });
}

// A wrong password counts against the user who gave it, for that phone; a right one clears the count.
void ConnectionManager::countTry(const UnlockKey &key, PhoneSession::UnlockOutcome outcome) {
    if (outcome == PhoneSession::UnlockOutcome::Accepted)
        m_unlockTries.erase(key);
    if (outcome != PhoneSession::UnlockOutcome::Refused)
        return;
    UnlockTries &tries = m_unlockTries[key];
    if (++tries.wrong >= kWrongPasswordsLimit)
        tries.pause.setRemainingTime(kUnlockPause);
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
