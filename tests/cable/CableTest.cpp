// The phone link as a user's machine runs it, in two virtual machines joined by a serial line: the
// phone's, which says CLIENT and runs PPP and the emulated phone on its end, and the PC's, with the
// Debian package installed and systemd starting its units.
#include "Machines.h"
#include "QtPrinting.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <QThread>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString script(const QString &name) {
    return QStringLiteral(LUMENVEIL_CABLE_SCRIPTS) + u'/' + name;
}

// A machine of the cable, its own root shared read-only: what it sees of this machine and of a
// network.
TEST(CableMachine, SharesThisRootReadOnlyWithNoNetworkDevice) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    MachineSettings settings;
    settings.name = u"bare"_s;
    settings.script = script(u"cable-agent"_s);
    settings.commands = true;
    Machine machine(scratch.path(), settings);
    ASSERT_TRUE(machine.start());
    ASSERT_TRUE(machine.waitFor(u"cable: commands heard"_s, 60s)) << qPrintable(machine.console());

    const QString release = QFileInfo(MachineImages::prepared().kernel).fileName().mid(8);
    EXPECT_EQ(machine.run(u"uname -r"_s).output.trimmed(), release);
    EXPECT_EQ(machine.run(u"ls /sys/class/net"_s).output.trimmed(), u"lo"_s);
    EXPECT_NE(machine.run(u"touch /etc/cable-probe"_s).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(u"/etc/cable-probe"_s));
    EXPECT_EQ(machine.run(u"touch /run/probe && test -x " LUMENVEIL_PROGRAMS "/LumenVeil"_s).exitCode, 0);
}

// The relay's two ends as a test holds them: a connection to each of its sockets.
class RelayEnds {
public:
    explicit RelayEnds(const Line &line)
        : m_pc(connectEnd(line.pcEnd())), m_phone(connectEnd(line.phoneEnd())) {}
    ~RelayEnds() {
        close(m_pc);
        close(m_phone);
    }
    int pc() const { return m_pc; }
    int phone() const { return m_phone; }
    bool connected() const { return m_pc >= 0 && m_phone >= 0; }

    static int connectEnd(const QString &path) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof(address.sun_path) - 1);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
                return fd;
            close(fd);
            if (std::chrono::steady_clock::now() > until)
                return -1;
            QThread::msleep(20);
        }
    }

private:
    int m_pc;
    int m_phone;
};

// What reaches fd within the time: at most want bytes.
QByteArray receive(int fd, qsizetype want, std::chrono::milliseconds limit) {
    QByteArray got;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (got.size() < want) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t n =
            read(fd, buffer, static_cast<std::size_t>(std::min<qsizetype>(sizeof buffer, want - got.size())));
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

bool sendAll(int fd, const QByteArray &bytes) {
    return write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
}

// The line's rate holds: its bytes take at least the time the rate gives them, each way, and come
// whole and in order.
TEST(LineRelay, PassesEachWayWholeAtItsRate) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    Line line(scratch.path(), 20000);
    RelayEnds ends(line);
    ASSERT_TRUE(ends.connected());
    QByteArray bytes(10000, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    for (const auto &[from, to] : {std::pair{ends.pc(), ends.phone()}, std::pair{ends.phone(), ends.pc()}}) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(sendAll(from, bytes));
        EXPECT_EQ(receive(to, bytes.size(), 10s), bytes);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
    }
}

// A cut loses what is said while it lasts; a join passes bytes again; an end that hangs up is
// waited for again, as a cable plugged back in.
TEST(LineRelay, CutLosesBytesUntilJoinedAndAnEndComesBack) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    Line line(scratch.path(), 0);
    RelayEnds ends(line);
    ASSERT_TRUE(ends.connected());
    ASSERT_TRUE(sendAll(ends.pc(), "before"));
    EXPECT_EQ(receive(ends.phone(), 6, 5s), "before");

    line.cut();
    QThread::msleep(200);
    ASSERT_TRUE(sendAll(ends.pc(), "lost"));
    EXPECT_EQ(receive(ends.phone(), 4, 500ms), QByteArray());
    line.join();
    QThread::msleep(200);
    ASSERT_TRUE(sendAll(ends.pc(), "after"));
    EXPECT_EQ(receive(ends.phone(), 5, 5s), "after");

    const int again = RelayEnds::connectEnd(line.phoneEnd());
    ASSERT_GE(again, 0);
    shutdown(ends.phone(), SHUT_RDWR);
    QThread::msleep(200);
    ASSERT_TRUE(sendAll(ends.pc(), "plugged"));
    EXPECT_EQ(receive(again, 7, 5s), "plugged");
    close(again);
}

} // namespace
