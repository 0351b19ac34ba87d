// The phone link as a user's machine runs it, in two virtual machines joined by a serial line: the
// phone's, which says CLIENT and runs PPP and the emulated phone on its end, and the PC's, with the
// Debian package installed and systemd starting its units.
#include "Machines.h"
#include "ProgramRun.h"
#include "QtPrinting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <QThread>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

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

constexpr auto kNetwork = "192.0.2";
// 115200 baud, a handset's serial line: 8 bits and a start and a stop bit a byte.
constexpr long kLineRate = 11520;

// The two machines and the line between them: the PC's with the package installed and systemd, the
// phone's with its folder in the test's scratch folder, where it outlives the machine.
class Cable : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_scratch.isValid());
        // The phone's own storage: a disk of its machine's, read here once the machine is gone.
        ASSERT_EQ(runProgram(u"mkfs.ext4"_s, {u"-q"_s, u"-F"_s, phoneDisk(), u"64M"_s}).exitCode, 0);
        const QString deb = u"" LUMENVEIL_CABLE_IMAGES "/lumenveil.deb"_s;
        m_line = std::make_unique<Line>(m_scratch.path(), kLineRate);

        MachineSettings pc;
        pc.name = u"pc"_s;
        pc.script = script(u"pc-machine"_s);
        pc.words = {u"cable.deb="_s + deb, u"cable.network="_s + QLatin1StringView(kNetwork)};
        pc.line = m_line->pcEnd();
        pc.usb = m_usb;
        if (m_usb)
            pc.words << u"module_blacklist=ftdi_sio"_s;
        pc.systemd = true;
        pc.commands = true;
        m_pc = std::make_unique<Machine>(m_scratch.path(), pc);
        ASSERT_TRUE(m_pc->start());
        // A machine emulated instruction by instruction on a busy machine may take minutes.
        ASSERT_TRUE(m_pc->waitFor(u"cable: commands heard"_s, 300s)) << qPrintable(m_pc->console());
    }

    bool startPhone(const QString &manner = QString()) {
        MachineSettings phone;
        phone.name = u"phone"_s;
        phone.script = script(u"phone-machine"_s);
        phone.words = {u"cable.emulator=" LUMENVEIL_EMULATOR ""_s,
                       u"cable.network="_s + QLatin1StringView(kNetwork)};
        if (!manner.isEmpty())
            phone.words << u"cable.phone="_s + manner;
        phone.line = m_line->phoneEnd();
        phone.disk = phoneDisk();
        m_phone = std::make_unique<Machine>(m_scratch.path(), phone);
        return m_phone->start();
    }

    QString phoneDisk() const { return m_scratch.filePath(u"phone.img"_s); }

    // A file of the phone's folder, as its disk holds it once its machine is gone and the disk's
    // journal is played, as the phone's next start plays it.
    QByteArray phoneFile(const QString &path) const {
        runProgram(u"e2fsck"_s, {u"-fy"_s, phoneDisk()});
        QProcess debugfs;
        debugfs.start(u"debugfs"_s, {u"-R"_s, u"cat \"/files/"_s + path + u"\""_s, phoneDisk()});
        debugfs.waitForFinished();
        return debugfs.readAllStandardOutput();
    }

    // A command as the desktop user runs it in a terminal of the PC.
    MachineRun asDesk(const QString &command, std::chrono::seconds limit = 60s) {
        return m_pc->run(u"runuser -l desk -c '"_s + command + u"'"_s, limit);
    }

    // Waits until the desktop user's "lumenveil phones" lists the phone.
    bool phoneListed(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (asDesk(u"lumenveil phones 2>&1"_s).output.startsWith(u"SPV\t"_s))
                return true;
            QThread::msleep(500);
        }
        return false;
    }

    QString linkJournal() {
        return m_pc->run(u"journalctl -b --no-pager -u lumenveil-phone@ttyS1 -u lumenveil-link@ttyS1"_s)
            .output;
    }

    std::string machines() const {
        return (u"== PC\n"_s + m_pc->console() + u"\n== phone\n"_s +
                (m_phone ? m_phone->console() : QString()))
            .toStdString();
    }

    bool m_usb = false;
    QTemporaryDir m_scratch;
    std::unique_ptr<Line> m_line;
    std::unique_ptr<Machine> m_pc;
    std::unique_ptr<Machine> m_phone;
};

QByteArray sample(const QString &name) {
    QFile file(QStringLiteral(LUMENVEIL_SOURCE_SAMPLES) + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The chain as a user's machine runs it: systemd starts pppd with the package's peer file on the
// phone's tty, pppd's notice starts the connection manager as its system user, and the desktop
// user in plugdev lists the phone, sends, fetches, backs up and restores, byte for byte.
TEST_F(Cable, RunsTheCommandsOverPppAsAUsersMachineDoes) {
    ASSERT_TRUE(startPhone());
    EXPECT_EQ(m_pc->run(u"systemctl start lumenveil-phone@ttyS1"_s).exitCode, 0) << qPrintable(linkJournal());
    ASSERT_TRUE(phoneListed(240s)) << machines() << qPrintable(linkJournal());
    EXPECT_TRUE(asDesk(u"lumenveil phones"_s)
                    .output.startsWith(u"SPV\t"_s + QLatin1StringView(kNetwork) + u".130\t"_s));
    EXPECT_EQ(m_pc->run(u"ps -o user= -C LumenVeil"_s).output.trimmed(), u"lumenveil"_s);
    // Only the manager's user opens connections to the phone's RAPI port; the desktop user's own
    // is refused before it leaves the PC (the commands' go through the manager).
    const QString rapiPort = u"bash -c \"exec 3<>/dev/tcp/"_s + QLatin1StringView(kNetwork) + u".130/990\""_s;
    EXPECT_NE(asDesk(rapiPort).exitCode, 0);
    EXPECT_EQ(m_pc->run(u"setpriv --reuid=lumenveil --regid=nogroup --clear-groups "_s + rapiPort).exitCode,
              0);

    const QString samples = u"/usr/share/lumenveil/samples/"_s;
    const auto same = [this](const QString &a, const QString &b) {
        return m_pc->run(u"cmp "_s + a + u' ' + b).exitCode == 0;
    };
    // A backup holds all four screens.
    for (const QString &send :
         {u"Bars.gif startup1"_s, u"Dusk.gif startup2"_s, u"Night.gif shutdown1"_s, u"Dawn.gif shutdown2"_s})
        EXPECT_EQ(asDesk(u"lumenveil send "_s + samples + send).exitCode, 0) << qPrintable(send);
    EXPECT_EQ(asDesk(u"lumenveil backup Before"_s).exitCode, 0);
    EXPECT_EQ(asDesk(u"lumenveil send "_s + samples + u"Dawn.gif startup1"_s).exitCode, 0);
    EXPECT_EQ(asDesk(u"lumenveil fetch startup1 dawn.gif"_s).exitCode, 0);
    EXPECT_TRUE(same(samples + u"Dawn.gif"_s, u"/home/desk/dawn.gif"_s));
    const MachineRun restore = asDesk(u"lumenveil restore .local/share/lumenveil/backups/Before"_s);
    EXPECT_EQ(restore.exitCode, 0) << qPrintable(restore.output);
    EXPECT_EQ(asDesk(u"lumenveil fetch startup1 bars.gif"_s).exitCode, 0);
    EXPECT_TRUE(same(samples + u"Bars.gif"_s, u"/home/desk/bars.gif"_s));

    m_phone->end();
    EXPECT_EQ(phoneFile(u"IPSM/Startup1.gif"_s), sample(u"Bars.gif"_s));
}

// What the phone's screen was before a cut, and what was on its way: the phone keeps one of them,
// whole.
struct CutSend {
    QByteArray before;
    QByteArray sent;
};

// A 176 x 220 screen of noise, which GIF cannot shrink: some 35 KB, three seconds on the line.
constexpr auto kNoiseScreen = "convert -size 176x220 xc: +noise Random /tmp/noise.png && "
                              "lumenveil make-screen /tmp/noise.png /tmp/noise.gif --no-dither";

// The line cut mid-send, then the phone's machine gone: the send says it failed within 10 s, and the
// phone's folder holds the old screen or the new one, whole.
TEST_F(Cable, ALineCutMidSendFailsSoonAndLeavesAWholeScreen) {
    ASSERT_TRUE(startPhone());
    EXPECT_EQ(m_pc->run(u"systemctl start lumenveil-phone@ttyS1"_s).exitCode, 0);
    ASSERT_TRUE(phoneListed(240s)) << machines() << qPrintable(linkJournal());
    ASSERT_EQ(asDesk(u"lumenveil send /usr/share/lumenveil/samples/Bars.gif startup1"_s).exitCode, 0);
    ASSERT_EQ(m_pc->run(QString::fromLatin1(kNoiseScreen) + u" && cp /tmp/noise.gif /tmp/noise.png /run/"_s)
                  .exitCode,
              0);

    // The send in the background, its exit status and the machine's clock at its end in a file.
    const QString sentBytes = u"cat /sys/class/net/ppp0/statistics/tx_bytes"_s;
    const qint64 idle = m_pc->run(sentBytes).output.trimmed().toLongLong();
    m_pc->run(u"(runuser -l desk -c \"lumenveil send /run/noise.gif startup1\" >/run/send.log 2>&1; "
              "echo $? $(cut -d\" \" -f1 /proc/uptime) >/run/send.end) >/dev/null 2>&1 &"_s);
    // Cut once a third of it is on the line.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (m_pc->run(sentBytes).output.trimmed().toLongLong() < idle + 12000 &&
           std::chrono::steady_clock::now() < until)
        QThread::msleep(200);
    const double cutAt = m_pc->run(u"cut -d\" \" -f1 /proc/uptime"_s).output.trimmed().toDouble();
    m_line->cut();
    m_phone->end();

    MachineRun end;
    while ((end = m_pc->run(u"cat /run/send.end"_s)).exitCode != 0 &&
           std::chrono::steady_clock::now() < until + 60s)
        QThread::msleep(500);
    const QStringList status = end.output.split(u' ');
    ASSERT_EQ(status.size(), 2) << qPrintable(end.output);
    EXPECT_EQ(status[0], u"1"_s);
    // The wire's own bound on a reply is 10 s; the command's exit comes after it.
    EXPECT_LE(status[1].toDouble() - cutAt, 12.0);
    const QString said = m_pc->run(u"cat /run/send.log"_s).output;
    EXPECT_TRUE(said.contains(u"not set"_s)) << qPrintable(said);

    const QByteArray onPhone = phoneFile(u"IPSM/Startup1.gif"_s);
    const QByteArray noise =
        QByteArray::fromBase64(m_pc->run(u"base64 -w0 /run/noise.gif"_s).output.trimmed().toLatin1());
    ASSERT_GT(noise.size(), 20000);
    EXPECT_TRUE(onPhone == sample(u"Bars.gif"_s) || onPhone == noise) << onPhone.size() << " bytes";
}

// The phone gone from the line and back, as a cable pulled and plugged in again: pppd hears the
// link is dead, the service starts it again, and the phone is listed with no command typed.
TEST_F(Cable, ThePhoneBackOnTheLineIsListedAgainWithNoCommandTyped) {
    ASSERT_TRUE(startPhone());
    EXPECT_EQ(m_pc->run(u"systemctl start lumenveil-phone@ttyS1"_s).exitCode, 0);
    ASSERT_TRUE(phoneListed(240s)) << machines() << qPrintable(linkJournal());
    m_line->cut();
    m_phone->end();
    m_line->join();
    // The old link is hung up: the phone is not listed while it is away.
    const auto gone = std::chrono::steady_clock::now() + 90s;
    while (asDesk(u"lumenveil phones 2>&1"_s).output.startsWith(u"SPV\t"_s) &&
           std::chrono::steady_clock::now() < gone)
        QThread::msleep(1000);
    EXPECT_FALSE(asDesk(u"lumenveil phones 2>&1"_s).output.startsWith(u"SPV\t"_s))
        << qPrintable(linkJournal());

    ASSERT_TRUE(startPhone());
    ASSERT_TRUE(phoneListed(240s)) << machines() << qPrintable(linkJournal());
    EXPECT_EQ(asDesk(u"lumenveil send /usr/share/lumenveil/samples/Dusk.gif startup2"_s).exitCode, 0);
}

// Noise on the line before CLIENT is skipped: the phone is listed.
TEST_F(Cable, NoiseBeforeClientIsSkipped) {
    ASSERT_TRUE(startPhone(u"noisy"_s));
    EXPECT_EQ(m_pc->run(u"systemctl start lumenveil-phone@ttyS1"_s).exitCode, 0);
    ASSERT_TRUE(phoneListed(240s)) << machines() << qPrintable(linkJournal());
}

// A phone that never says CLIENT: the serial step says so, the service tries again, and the
// commands find no phone.
TEST_F(Cable, APhoneThatNeverSaysClientIsSaidAndTriedAgain) {
    ASSERT_TRUE(startPhone(u"quiet"_s));
    m_pc->run(u"systemctl start --no-block lumenveil-phone@ttyS1"_s);
    const auto until = std::chrono::steady_clock::now() + 120s;
    QString journal;
    while (!(journal = linkJournal()).contains(u"Scheduled restart job"_s) &&
           std::chrono::steady_clock::now() < until)
        QThread::msleep(2000);
    EXPECT_TRUE(journal.contains(u"no CLIENT from the phone in 30 s; the line said nothing"_s))
        << qPrintable(journal);
    EXPECT_TRUE(journal.contains(u"Scheduled restart job"_s)) << qPrintable(journal);
    EXPECT_TRUE(asDesk(u"lumenveil phones 2>&1"_s).output.startsWith(u"No phone is connected"_s));
}

// The PC's end of the line on QEMU's USB serial port, which is no phone's: the kernel's ipaq driver
// takes it once told its ids (new_id), as for a phone whose ids it does not know, and udev and the
// package's rule start the link by themselves. (QEMU's port refuses the ipaq driver's request to
// set the line's state, so that the tty never opens: the line itself runs on ttyS1.) ftdi_sio,
// the port's own driver, is kept out.
class CableOnUsb : public Cable {
protected:
    CableOnUsb() { m_usb = true; }
};

TEST_F(CableOnUsb, TheIpaqDriverTakesThePortAndUdevStartsTheLink) {
    const MachineRun bound =
        m_pc->run(u"modprobe ipaq && echo 0403 6001 >/sys/bus/usb-serial/drivers/ipaq/new_id && "
                  "udevadm settle && test -c /dev/ttyUSB0"_s);
    ASSERT_EQ(bound.exitCode, 0) << qPrintable(bound.output) << machines();
    EXPECT_TRUE(
        m_pc->run(u"udevadm info --attribute-walk /dev/ttyUSB0"_s).output.contains(u"DRIVERS==\"ipaq\""_s));
    const QString tested = m_pc->run(u"udevadm test /sys/class/tty/ttyUSB0 2>/dev/null"_s).output;
    EXPECT_TRUE(tested.contains(u"\nID_MM_DEVICE_IGNORE=1\n"_s)) << qPrintable(tested);
    EXPECT_TRUE(tested.contains(u"\nSYSTEMD_WANTS=lumenveil-phone@ttyUSB0.service\n"_s))
        << qPrintable(tested);
    const auto until = std::chrono::steady_clock::now() + 60s;
    QString journal;
    while (!(journal = m_pc->run(u"journalctl -b --no-pager -u lumenveil-phone@ttyUSB0"_s).output)
                .contains(u"Starting lumenveil-phone@ttyUSB0.service"_s) &&
           std::chrono::steady_clock::now() < until)
        QThread::msleep(1000);
    EXPECT_TRUE(journal.contains(u"Starting lumenveil-phone@ttyUSB0.service"_s)) << qPrintable(journal);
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

// The relay takes its two ends some time after they connect, and loses what one end says while the
// other is not yet taken, as a line with nobody on it: the ends are ready once a byte passes, and
// the bytes sent to find that out are read off.
bool ready(const RelayEnds &ends) {
    if (!ends.connected())
        return false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (!sendAll(ends.pc(), "."))
            return false;
        if (!receive(ends.phone(), 1, 100ms).isEmpty()) {
            while (!receive(ends.phone(), 64, 300ms).isEmpty()) {
            }
            return true;
        }
    }
    return false;
}

// The line's rate holds: its bytes take at least the time the rate gives them, each way, and come
// whole and in order.
TEST(LineRelay, PassesEachWayWholeAtItsRate) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    Line line(scratch.path(), 20000);
    RelayEnds ends(line);
    ASSERT_TRUE(ready(ends));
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
    ASSERT_TRUE(ready(ends));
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
