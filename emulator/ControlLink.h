// The emulated phone's side of the control channel: it connects to the PC's control port from its
// own address, says hello (a challenge when it is locked), sends its info packet, echoes the PC's
// pings and gives its verdict on the password. When the connection goes, it connects again, as a
// phone does whose cable is plugged in again, waiting longer each time (1 s, doubling to 30 s)
// until a PC takes it.
#pragma once

#include "ControlCodec.h"
#include "PinGuard.h"
#include "PhoneProcessor.h"
#include "WirePorts.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>

class ControlLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        QHostAddress pc;
        quint16 pcPort = WirePorts::kControlPort;
        QHostAddress own = QHostAddress::LocalHost;
        QString name = QStringLiteral("SPV");
        std::shared_ptr<PinGuard> pin; // null: not locked
        uint8_t key = 0x5a;            // a locked phone's password key, the same on its RAPI port
        PhoneProcessor processor = PhoneProcessor::thisPc();
    };

    explicit ControlLink(Options options, QObject *parent = nullptr);
    void start();

private:
    void connectNow();
    void socket_Connected();
    void socket_ReadyRead();
    void socket_Gone();
    void say(const ControlCodec::Bytes &bytes);
    void sayVerdict(const PinGuard::Verdict &verdict);

    Options m_options;
    QTcpSocket m_socket;
    // A phone whose PC is not there tries again after a second, then half as often each time.
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    QTimer m_retry;
    std::chrono::milliseconds m_nextRetry = kFirstRetry;
    QByteArray m_buffer;
    bool m_everConnected = false;
    // While a verdict is held back, what the phone says after it (its pings' echoes) waits too.
    bool m_holding = false;
    QByteArray m_held;
    int m_connection = 0; // which connection a held verdict belongs to
};
