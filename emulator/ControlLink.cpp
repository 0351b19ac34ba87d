#include "ControlLink.h"

#include "ControlCodec.h"
#include "PhoneCalls.h"

#include <algorithm>
#include <utility>
#include <cstdio>

namespace {

// The longest a phone waits between tries to reach its PC.
constexpr std::chrono::milliseconds kLongestRetry(30000);

// What the phone says of itself: a Smartphone 2002, Windows CE 3.0 on its processor.
ControlCodec::PhoneInfo phoneInfo(const QString &name, const PhoneProcessor &processor) {
    ControlCodec::PhoneInfo info;
    const PhoneVersion version; // as CeGetVersionEx says it
    info.osMajor = uint8_t(version.major);
    info.osMinor = uint8_t(version.minor);
    info.osBuild = uint16_t(version.build);
    info.processorType = uint16_t(processor.type);
    info.name = name.toStdU16String();
    info.platform = u"Smartphone";
    info.model = u"Emulated SPV";
    return info;
}

} // namespace

ControlLink::ControlLink(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ControlLink::connectNow);
    connect(&m_socket, &QTcpSocket::connected, this, &ControlLink::socket_Connected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &ControlLink::socket_ReadyRead);
    connect(&m_socket, &QTcpSocket::disconnected, this, &ControlLink::socket_Gone);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            socket_Gone();
    });
}

void ControlLink::start() {
    connectNow();
}

void ControlLink::connectNow() {
    m_socket.abort();
    m_buffer.clear();
    m_holding = false;
    m_held.clear();
    ++m_connection;
    // The control connection goes out from the phone's own address, where it serves RAPI.
    m_socket.bind(m_options.own);
    m_socket.connectToHost(m_options.pc, m_options.pcPort);
}

void ControlLink::socket_Connected() {
    if (!m_everConnected)
        std::printf("Connected to the PC at %s.\n", qPrintable(m_options.pc.toString()));
    std::fflush(stdout);
    m_everConnected = true;
    uint32_t challenge = 0;
    // What the challenge word's upper bits mean is not known: the lowest challenge with the key.
    if (m_options.pin)
        challenge = ControlCodec::kChallengeFloor | m_options.key;
    say(ControlCodec::writeHello(phoneInfo(m_options.name, m_options.processor), challenge));
}

void ControlLink::socket_ReadyRead() {
    m_buffer += m_socket.readAll();
    for (;;) {
        const std::string_view bytes(m_buffer.constData(), size_t(m_buffer.size()));
        const ControlCodec::PcMessage message = ControlCodec::readPcMessage(bytes, m_options.key);
        switch (message.kind) {
        case ControlCodec::PcMessage::Kind::Incomplete:
            return;
        case ControlCodec::PcMessage::Kind::Broken:
            std::fprintf(stderr, "The PC broke the control protocol: %s\n", message.problem.c_str());
            m_socket.abort();
            return socket_Gone();
        case ControlCodec::PcMessage::Kind::Ping:
            m_nextRetry = kFirstRetry; // the PC has taken the phone
            say(ControlCodec::pingBytes());
            break;
        case ControlCodec::PcMessage::Kind::Password: // a blob that holds none is a wrong try
            sayVerdict(m_options.pin ? m_options.pin->judge(message.password) : PinGuard::Verdict());
            break;
        }
        m_buffer.remove(0, qsizetype(message.used));
    }
}

void ControlLink::say(const ControlCodec::Bytes &bytes) {
    const QByteArray data(bytes.data(), qsizetype(bytes.size()));
    if (m_holding)
        m_held += data;
    else
        m_socket.write(data);
}

void ControlLink::sayVerdict(const PinGuard::Verdict &verdict) {
    const ControlCodec::Bytes bytes = ControlCodec::writeControlVerdict(verdict.right);
    if (verdict.wait.count() == 0 || m_holding)
        return say(bytes);
    m_holding = true;
    QTimer::singleShot(verdict.wait, this, [this, bytes, connection = m_connection] {
        if (connection != m_connection)
            return;
        m_holding = false;
        say(bytes);
        m_socket.write(std::exchange(m_held, QByteArray()));
    });
}

void ControlLink::socket_Gone() {
    if (m_retry.isActive())
        return;
    m_retry.start(m_nextRetry);
    m_nextRetry = std::min(m_nextRetry * 2, kLongestRetry);
}
