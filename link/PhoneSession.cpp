#include "PhoneSession.h"

#include <QRandomGenerator>
#include <QTcpSocket>

namespace {

using ControlCodec::PcExpects;
using Kind = ControlCodec::PhoneMessage::Kind;

// A phone that has missed this many pings in a row is gone.
constexpr int kMissedPingsLimit = 3;
// How long the phone has to give its verdict on a password, and its info packet after connecting.
constexpr std::chrono::seconds kVerdictTimeout(10);
constexpr std::chrono::seconds kHelloTimeout(10);

QString text(const std::u16string &s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

// 128 random bits in hex: a name no other connection has had, nor can guess.
std::string newSessionName() {
    quint64 bits[2];
    QRandomGenerator::system()->fillRange(bits);
    return QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex().toStdString();
}

} // namespace

PhoneSession::PhoneSession(QTcpSocket *socket, std::chrono::milliseconds pingInterval, QObject *parent)
    : QObject(parent), m_socket(socket), m_address(socket->peerAddress().toString()),
      m_session(newSessionName()) {
    m_socket->setParent(this);
    m_pingTimer.setInterval(pingInterval);
    m_unlockTimer.setSingleShot(true);
    m_unlockTimer.setInterval(kVerdictTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &PhoneSession::socket_ReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this,
            [this] { end(QStringLiteral("it closed the connection")); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        end(error == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("it closed the connection")
                                                            : m_socket->errorString());
    });
    connect(&m_pingTimer, &QTimer::timeout, this, &PhoneSession::pingTimer_Timeout);
    connect(&m_unlockTimer, &QTimer::timeout, this, &PhoneSession::unlockTimer_Timeout);
}

void PhoneSession::start() {
    // A peer that connects and never says who it is holds nothing for long.
    QTimer::singleShot(kHelloTimeout, this, [this] {
        if (!m_known)
            end(QStringLiteral("it sent no info packet"));
    });
    socket_ReadyRead();
}

LinkedPhone PhoneSession::description() const {
    LinkedPhone phone;
    phone.session = m_session;
    phone.address = address().toStdString();
    phone.locked = needsPassword();
    phone.name = text(m_info.name).toStdString();
    phone.platform = text(m_info.platform).toStdString();
    phone.model = text(m_info.model).toStdString();
    phone.osVersion = QStringLiteral("%1.%2 (build %3)")
                          .arg(m_info.osMajor)
                          .arg(m_info.osMinor)
                          .arg(m_info.osBuild)
                          .toStdString();
    return phone;
}

QString PhoneSession::address() const {
    return m_address;
}

std::optional<ControlCodec::Bytes> PhoneSession::rapiPreamble() const {
    if (!m_locked || !m_password)
        return std::nullopt;
    // The blob goes with the key of the phone's challenge, as on the control channel.
    return ControlCodec::writePasswordBlob(m_password->toStdU16String(), m_key);
}

void PhoneSession::unlock(const QString &password, std::function<void(UnlockOutcome)> done) {
    if (!needsPassword())
        return done(UnlockOutcome::Accepted);
    if (m_unlockDone)
        return done(UnlockOutcome::Busy);
    // Sent when the user gives it, after the info packet; a phone that waits for it at once after
    // its challenge is not known.
    m_candidate = password;
    m_unlockDone = std::move(done);
    m_expects = PcExpects::Verdict;
    m_unlockTimer.start();
    send(ControlCodec::writePasswordBlob(password.toStdU16String(), m_key));
}

void PhoneSession::end(const QString &why) {
    if (m_ended)
        return;
    m_ended = true;
    m_pingTimer.stop();
    finishUnlock(UnlockOutcome::NoAnswer);
    m_socket->disconnect(this);
    m_socket->abort();
    Q_EMIT gone(why);
    deleteLater();
}

void PhoneSession::socket_ReadyRead() {
    m_buffer += m_socket->readAll();
    while (!m_ended) {
        const std::string_view bytes(m_buffer.constData(), size_t(m_buffer.size()));
        const ControlCodec::PhoneMessage message = ControlCodec::readPhoneMessage(bytes, m_expects);
        if (message.kind == Kind::Incomplete)
            return;
        if (message.kind == Kind::Broken)
            return end(
                QStringLiteral("it broke the protocol: %1").arg(QString::fromStdString(message.problem)));
        m_buffer.remove(0, qsizetype(message.used));
        if (m_expects == PcExpects::VerdictTail)
            m_expects = PcExpects::Message;
        handle(message);
    }
}

void PhoneSession::handle(const ControlCodec::PhoneMessage &message) {
    switch (message.kind) {
    case Kind::Pong:
        m_awaitingEcho = false;
        m_missed = 0;
        break;
    case Kind::Challenge:
        m_locked = true;
        m_key = message.key;
        break;
    case Kind::Info:
        takeInfo(message.info);
        break;
    case Kind::Verdict:
        takeVerdict(message.accepted);
        break;
    case Kind::Empty:
    case Kind::Incomplete:
    case Kind::Broken:
        break;
    }
}

void PhoneSession::takeInfo(const ControlCodec::PhoneInfo &info) {
    m_info = info;
    if (m_known)
        return;
    m_known = true;
    acknowledge();
    m_pingTimer.start();
    Q_EMIT known();
}

void PhoneSession::takeVerdict(bool accepted) {
    m_expects = PcExpects::VerdictTail;
    if (!m_unlockDone)
        return;
    if (accepted) {
        m_password = m_candidate;
        acknowledge();
    }
    m_candidate.clear();
    finishUnlock(accepted ? UnlockOutcome::Accepted : UnlockOutcome::Refused);
}

void PhoneSession::finishUnlock(UnlockOutcome outcome) {
    m_unlockTimer.stop();
    if (std::function<void(UnlockOutcome)> done = std::exchange(m_unlockDone, nullptr))
        done(outcome);
}

void PhoneSession::unlockTimer_Timeout() {
    m_candidate.clear();
    if (m_expects == PcExpects::Verdict)
        m_expects = PcExpects::Message;
    finishUnlock(UnlockOutcome::NoAnswer);
}

void PhoneSession::pingTimer_Timeout() {
    if (m_awaitingEcho && ++m_missed >= kMissedPingsLimit)
        return end(QStringLiteral("it answered none of %1 pings").arg(kMissedPingsLimit));
    m_awaitingEcho = true;
    send(ControlCodec::pingBytes());
}

// One ping at once, as the acknowledgement the older PCs sent after a good info packet or verdict:
// a phone that waits for it before it serves RAPI then does not wait 5 s.
void PhoneSession::acknowledge() {
    if (m_awaitingEcho)
        return;
    m_awaitingEcho = true;
    send(ControlCodec::pingBytes());
}

void PhoneSession::send(const ControlCodec::Bytes &bytes) {
    m_socket->write(bytes.data(), qint64(bytes.size()));
}
