// The PC's connection manager (`LumenVeil link`): it listens for phones on the control port, holds
// each phone's control connection and password, and answers LumenVeil and the command line on its
// local socket in the runtime folder: the phones it holds, a password to check, a RAPI connection
// to open and pass over, and the phones again as they come and go to a client that watches.
// Event-driven: between pings it sleeps.
#pragma once

#include "ControlCodec.h"
#include "PhoneSession.h"
#include "WirePorts.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <sys/types.h>

class QLocalSocket;
class QTcpServer;
class QTcpSocket;

struct ManagerOptions {
    QStringList listen = {QStringLiteral("127.0.0.1")};
    // A wildcard address in `listen` is taken only when asked for by name.
    bool listenAny = false;
    // The phone's end of a cable's link: the one address not of this PC a phone may connect from.
    QStringList peers;
    quint16 port = WirePorts::kControlPort;
    quint16 rapiPort = WirePorts::kRapiPort;
    QString runtimeFolder;
    std::chrono::milliseconds pingInterval{5000};
};

class ConnectionManager : public QObject {
    Q_OBJECT
public:
    explicit ConnectionManager(ManagerOptions options, QObject *parent = nullptr);
    ~ConnectionManager() override;

    // Makes the runtime folder and listens on it and on the control port of every address; false
    // with `problem` set when any of them cannot be had.
    bool start(QString *problem);

private:
    bool checkAddresses(QString *problem) const;
    bool listenOn(const QString &address, QString *problem);
    bool listenLocally(QString *problem);
    bool makeFolder(QString *problem);
    void removeWhatWasMade();
    void server_NewConnection(QTcpServer *server);
    bool mayBePhone(QTcpSocket *socket, QString *why) const;
    void session_Known(PhoneSession *session);
    void session_Gone(PhoneSession *session, const QString &why);
    void local_NewConnection();
    void client_ReadyRead(QLocalSocket *client);
    void answer(QLocalSocket *client, const QByteArray &request, const QByteArray &password);
    QByteArray phoneList() const;
    void answerList(QLocalSocket *client);
    void answerWatch(QLocalSocket *client);
    void tellWatchers();
    void answerConnect(QLocalSocket *client, PhoneSession *session);
    void answerUnlock(QLocalSocket *client, PhoneSession *session, const QString &password);
    PhoneSession *knownAt(const QString &address, const PhoneSession *besides = nullptr) const;
    PhoneSession *sessionNamed(const std::string &name) const;
    using UnlockKey = std::pair<uid_t, QString>; // the asking user, the phone's address
    void countTry(const UnlockKey &key, PhoneSession::UnlockOutcome outcome);

    // Wrong passwords in a row from one user of the local socket for one phone, and when that
    // user may try again once they reach the limit.
    struct UnlockTries {
        int wrong = 0;
        QDeadlineTimer pause;
    };

    ManagerOptions m_options;
    QLocalServer m_local;
    QString m_socketPath;
    QStringList m_madeFolders; // by this start, innermost last: removed again when it fails
    std::vector<PhoneSession *> m_sessions;
    std::map<UnlockKey, UnlockTries> m_unlockTries;
    // The clients that asked to be told of the phones as they come and go.
    std::vector<QPointer<QLocalSocket>> m_watchers;
};

// Runs a manager in the foreground until SIGTERM or SIGINT; what the `link` command does.
int RunConnectionManager(const ManagerOptions &options);
