// One phone's control connection, as the connection manager holds it: its hello and info packet,
// the pings that tell whether it is still there, and its password when it is locked.
#pragma once

#include "ControlCodec.h"
#include "LinkRequests.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;

class PhoneSession : public QObject {
    Q_OBJECT
public:
    enum class UnlockOutcome { Accepted, Refused, NoAnswer, Busy };

    // Takes `socket`, a phone that has just connected.
    PhoneSession(QTcpSocket *socket, std::chrono::milliseconds pingInterval, QObject *parent);
    // Reads what the phone has sent already, and from then on what comes.
    void start();

    // Whether its info packet has come: only then is it a phone to offer.
    bool isKnown() const { return m_known; }
    LinkedPhone description() const;
    QString address() const;
    // The name by which clients ask for this connection of the phone (LinkRequests).
    const std::string &session() const { return m_session; }
    bool needsPassword() const { return m_locked && !m_password; }
    // What a RAPI connection to the phone begins with: the password blob of a locked phone, or
    // nothing.
    std::optional<ControlCodec::Bytes> rapiPreamble() const;

    // Checks `password` with the phone; `done` is called once with the phone's answer.
    void unlock(const QString &password, std::function<void(UnlockOutcome)> done);
    // Closes the connection; `gone` follows.
    void end(const QString &why);

Q_SIGNALS:
    void known();
    // The phone has left (or broke the protocol, or stopped answering); the session deletes itself.
    void gone(const QString &why);

private:
    void socket_ReadyRead();
    void pingTimer_Timeout();
    void unlockTimer_Timeout();
    void handle(const ControlCodec::PhoneMessage &message);
    void takeInfo(const ControlCodec::PhoneInfo &info);
    void takeVerdict(bool accepted);
    void finishUnlock(UnlockOutcome outcome);
    void acknowledge();
    void send(const ControlCodec::Bytes &bytes);

    QTcpSocket *m_socket;
    QString m_address; // kept: the socket forgets it once closed
    const std::string m_session;
    QByteArray m_buffer;
    ControlCodec::PcExpects m_expects = ControlCodec::PcExpects::Message;
    bool m_known = false;
    ControlCodec::PhoneInfo m_info;
    bool m_locked = false;
    uint8_t m_key = 0;
    std::optional<QString> m_password; // the phone's, once it has accepted it: in memory only
    QString m_candidate;               // the one sent, until the phone's verdict
    std::function<void(UnlockOutcome)> m_unlockDone;
    QTimer m_pingTimer;
    QTimer m_unlockTimer;
    bool m_awaitingEcho = false;
    int m_missed = 0;
    bool m_ended = false;
};
