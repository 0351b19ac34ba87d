// The PC's connection manager (`LumenVeil link`): it listens for phones on the control port, holds
// each phone's control connection and password, and answers LumenVeil and the command line on its
// local socket in the runtime folder: the phones it holds, a password to check, a RAPI connection
// to open and pass over. Event-driven: between pings it sleeps.
#pragma once

#include "ControlCodec.h"

#include <QHostAddress>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

class PhoneSession;
class QLocalSocket;
class QTcpServer;

struct ManagerOptions {
    QStringList listen = {QStringLiteral("127.0.0.1")};
    quint16 port = ControlCodec::kControlPort;
    quint16 rapiPort = 990;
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
    bool listenOn(const QString &address, QString *problem);
    bool listenLocally(QString *problem);
    void server_NewConnection(QTcpServer *server);
    void session_Known(PhoneSession *session);
    void session_Gone(PhoneSession *session, const QString &why);
    void local_NewConnection();
    void client_ReadyRead(QLocalSocket *client);
    void answer(QLocalSocket *client, const QByteArray &request, const QByteArray &password);
    void answerList(QLocalSocket *client);
    void answerConnect(QLocalSocket *client, PhoneSession *session);
    void answerUnlock(QLocalSocket *client, PhoneSession *session, const QString &password);
    PhoneSession *knownAt(const QString &address) const;

    ManagerOptions m_options;
    QLocalServer m_local;
    QString m_socketPath;
    std::vector<PhoneSession *> m_sessions;
};

// Runs a manager in the foreground until SIGTERM or SIGINT; what the `link` command does.
int RunConnectionManager(const ManagerOptions &options);
