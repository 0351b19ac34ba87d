#include "RapiHandover.h"

#include "LinkRequests.h"

#include <QLocalSocket>

#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long the phone has to accept the connection and give its verdict.
constexpr std::chrono::seconds kPhoneTimeout(10);
// A RAPI connection's verdict is one byte as far as is known; a phone that sends a u16 (as on the
// control channel) sends its zero high half at once. That byte is waited for this long and taken,
// so that it does not come before the first reply.
constexpr std::chrono::milliseconds kVerdictTailWait(100);

} // namespace

RapiHandover::RapiHandover(QLocalSocket *client, const QHostAddress &phone, quint16 port,
                           std::optional<ControlCodec::Bytes> preamble, QObject *parent)
    : QObject(parent), m_client(client), m_port(port), m_preamble(std::move(preamble)) {
    m_timeout.setSingleShot(true);
    m_verdictTail.setSingleShot(true);
    connect(&m_phone, &QTcpSocket::connected, this, &RapiHandover::phone_Connected);
    connect(&m_phone, &QTcpSocket::readyRead, this, &RapiHandover::phone_ReadyRead);
    connect(&m_phone, &QTcpSocket::errorOccurred, this, [this] {
        refuse(QStringLiteral("the phone did not take a connection on its port %1 (%2)")
                   .arg(m_port)
                   .arg(m_phone.errorString()));
    });
    connect(&m_timeout, &QTimer::timeout, this,
            [this] { refuse(QStringLiteral("the phone did not answer")); });
    connect(&m_verdictTail, &QTimer::timeout, this, &RapiHandover::handOver);
    m_timeout.start(kPhoneTimeout);
    m_phone.connectToHost(phone, port);
}

void RapiHandover::phone_Connected() {
    if (!m_preamble)
        return handOver();
    m_phone.write(m_preamble->data(), qint64(m_preamble->size()));
}

void RapiHandover::phone_ReadyRead() {
    if (!m_preamble || m_done)
        return;
    if (m_verdictRead)
        return takeVerdictTail();
    char verdict = 0;
    if (m_phone.read(&verdict, 1) != 1)
        return;
    m_verdictRead = true;
    if (verdict == 0)
        return refuse(QStringLiteral("the phone refused its password"));
    if (m_phone.bytesAvailable() > 0)
        return takeVerdictTail();
    m_verdictTail.start(kVerdictTailWait);
}

void RapiHandover::takeVerdictTail() {
    char tail = 1;
    if (m_phone.peek(&tail, 1) == 1 && tail == 0)
        m_phone.read(&tail, 1);
    handOver();
}

void RapiHandover::handOver() {
    if (m_done)
        return;
    if (m_phone.bytesAvailable() > 0)
        return refuse(QStringLiteral("the phone sent bytes nobody asked for"));
    const int fd = ::dup(int(m_phone.socketDescriptor()));
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    finish(QByteArray(LinkRequests::kOk.data(), qsizetype(LinkRequests::kOk.size())) + '\n', fd);
    ::close(fd);
}

void RapiHandover::refuse(const QString &why) {
    finish(QByteArray::fromStdString(LinkRequests::errorLine(why.toStdString())) + '\n', -1);
}

// The answer goes straight onto the client's socket, with the descriptor in the same message.
void RapiHandover::finish(const QByteArray &line, int fd) {
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    m_verdictTail.stop();
    iovec io{const_cast<char *>(line.constData()), size_t(line.size())};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    if (m_client) {
        ::sendmsg(int(m_client->socketDescriptor()), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        m_client->abort();
    }
    m_phone.disconnect(this);
    m_phone.abort();
    deleteLater();
}
