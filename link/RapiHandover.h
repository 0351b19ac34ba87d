// One RAPI connection opened for a client: the manager connects to the phone's RAPI port, sends
// the password first when the phone is locked, and passes the connected socket to the client over
// its local socket (SCM_RIGHTS), or tells it why not. Deletes itself when done.
#pragma once

#include "ControlCodec.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QLocalSocket>
#include <QTimer>

#include <optional>

class RapiHandover : public QObject {
    Q_OBJECT
public:
    // `client` is the local connection that asked; the handover answers it and closes it.
    RapiHandover(QLocalSocket *client, const QHostAddress &phone, quint16 port,
                 std::optional<ControlCodec::Bytes> preamble, QObject *parent);

private:
    void phone_Connected();
    void phone_ReadyRead();
    void takeVerdictTail();
    void handOver();
    void refuse(const QString &why);
    void finish(const QByteArray &line, int fd);

    QPointer<QLocalSocket> m_client; // gone when the client hangs up first
    QTcpSocket m_phone;
    quint16 m_port;
    std::optional<ControlCodec::Bytes> m_preamble;
    QTimer m_timeout;
    QTimer m_verdictTail;
    bool m_verdictRead = false;
    bool m_done = false;
};
