#include "LinkWatch.h"

#include "LinkFolders.h"

#include <QLocalSocket>

#include <chrono>

namespace {

// How often the folders where no manager answers are looked in again: a manager that starts is
// then watched within a second, and its phones are in the window soon after.
constexpr std::chrono::seconds kLookInterval(1);

} // namespace

LinkWatch::LinkWatch(QObject *parent) : QObject(parent) {
    m_lookTimer.setInterval(kLookInterval);
    connect(&m_lookTimer, &QTimer::timeout, this, &LinkWatch::lookTimer_Timeout);
}

void LinkWatch::start() {
    lookTimer_Timeout();
    m_lookTimer.start();
}

std::vector<LinkedPhone> LinkWatch::phones() const {
    std::vector<LinkedPhone> all;
    for (const std::string &folder : LinkFolders::searchList()) {
        const auto watched = m_watched.find(folder);
        if (watched != m_watched.end())
            all.insert(all.end(), watched->second.phones.begin(), watched->second.phones.end());
    }
    return all;
}

void LinkWatch::lookTimer_Timeout() {
    for (const std::string &folder : LinkFolders::searchList()) {
        if (m_watched.count(folder))
            continue;
        auto *socket = new QLocalSocket(this);
        m_watched[folder].socket = socket;
        connect(socket, &QLocalSocket::connected, socket, [socket] {
            socket->write(QByteArray(LinkRequests::kWatch.data(), qsizetype(LinkRequests::kWatch.size())) +
                          '\n');
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, folder] { socket_ReadyRead(folder); });
        connect(socket, &QLocalSocket::disconnected, this, [this, folder] { socket_Gone(folder); });
        connect(socket, &QLocalSocket::errorOccurred, this, [this, folder] { socket_Gone(folder); });
        socket->connectToServer(QString::fromStdString(folder + "/" + LinkFolders::kSocketName));
    }
}

// The manager tells its whole list each time, ending it with END.
void LinkWatch::socket_ReadyRead(const std::string &folder) {
    Watched &watched = m_watched[folder];
    watched.buffer += watched.socket->readAll();
    bool ended = false;
    for (qsizetype end = watched.buffer.indexOf('\n'); end >= 0; end = watched.buffer.indexOf('\n')) {
        const std::string line = watched.buffer.left(end).toStdString();
        watched.buffer.remove(0, end + 1);
        if (line == LinkRequests::kEnd) {
            watched.phones = std::move(watched.told);
            watched.told.clear();
            ended = true;
        } else if (std::optional<LinkedPhone> phone = LinkRequests::readPhoneLine(line)) {
            phone->folder = folder;
            watched.told.push_back(std::move(*phone));
        }
    }
    if (watched.buffer.size() > qsizetype(LinkRequests::kLineLimit))
        return watched.socket->abort(); // a broken manager: looked for again
    if (ended)
        Q_EMIT changed();
}

// Looked for again at the next look; its phones are gone with it.
void LinkWatch::socket_Gone(const std::string &folder) {
    const auto watched = m_watched.find(folder);
    if (watched == m_watched.end())
        return;
    const bool hadPhones = !watched->second.phones.empty();
    watched->second.socket->disconnect(this);
    watched->second.socket->deleteLater();
    m_watched.erase(watched);
    if (hadPhones)
        Q_EMIT changed();
}
