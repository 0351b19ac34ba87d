// The phone link's system files, each checked by the tool that reads it: lumenveil-phone run with
// stand-ins for pppd and the program, pppd's own option parsing on the peer file, systemd-analyze
// on the units, and udev on its rule over a made-up tty.
#include "CaseNames.h"
#include "OwnNetwork.h"
#include "ProgramRun.h"
#include "QtPrinting.h"
#include "TestPhone.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;

QString phoneFiles() {
    return qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + u"/packaging/phone"_s;
}

bool writeProgram(const QString &path, const QByteArray &text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// lumenveil-phone in a program folder of its own, beside a LumenVeil that prints how it was run,
// and a pppd that does the same first on the PATH.
class LinkScriptTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(phoneFiles() + u"/lumenveil-phone"_s, m_dir.filePath(u"lumenveil-phone"_s)));
        ASSERT_TRUE(writeProgram(m_dir.filePath(u"LumenVeil"_s), "#!/bin/sh\necho LumenVeil \"$@\"\n"));
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"bin"_s));
        ASSERT_TRUE(writeProgram(m_dir.filePath(u"bin/pppd"_s), "#!/bin/sh\necho pppd \"$@\"\n"));
    }
    Outcome start(const QStringList &arguments, const QStringList &settings) const {
        QProcessEnvironment env;
        env.insert(u"PATH"_s, m_dir.filePath(u"bin"_s) + u":/usr/bin:/bin"_s);
        for (const QString &setting : settings)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        return runProgram(m_dir.filePath(u"lumenveil-phone"_s), arguments, env);
    }
    QTemporaryDir m_dir;
};

struct LinkCase {
    const char *key;
    QStringList arguments;
    QStringList settings; // the service's environment
    int exitCode;
    QString output; // what pppd or LumenVeil was run with
    QString errors;
};

const LinkCase kLinks[] = {
    {"FirstUsbTty",
     {u"pppd"_s, u"ttyUSB0"_s},
     {},
     0,
     u"pppd /dev/ttyUSB0 call lumenveil up_sdnotify 192.168.131.1:192.168.131.129 ms-dns 192.168.131.1\n"_s,
     {}},
    {"FourthUsbTtyOnItsOwnNetwork",
     {u"pppd"_s, u"ttyUSB3"_s},
     {u"LUMENVEIL_NETWORK=10.0.7"_s},
     0,
     u"pppd /dev/ttyUSB3 call lumenveil up_sdnotify 10.0.7.4:10.0.7.132 ms-dns 10.0.7.4\n"_s,
     {}},
    {"LastTtyWithAnAddress",
     {u"pppd"_s, u"ttyS125"_s},
     {},
     0,
     u"pppd /dev/ttyS125 call lumenveil up_sdnotify 192.168.131.126:192.168.131.254 ms-dns 192.168.131.126\n"_s,
     {}},
    {"ManagerOnThePcsEnd",
     {u"manager"_s, u"ttyUSB1"_s},
     {u"RUNTIME_DIRECTORY=/run/lumenveil/ttyUSB1"_s},
     0,
     u"LumenVeil link --listen 192.168.131.2 --peer 192.168.131.130 --runtime-dir /run/lumenveil/ttyUSB1\n"_s,
     {}},
    {"TtyPastTheAddresses",
     {u"pppd"_s, u"ttyUSB126"_s},
     {},
     2,
     {},
     u"lumenveil-phone: ttyUSB126 is numbered past 125, which leaves the phone no address in 192.168.131\n"_s},
    {"TtyWithoutNumber",
     {u"pppd"_s, u"ttyUSB"_s},
     {},
     2,
     {},
     u"lumenveil-phone: \"ttyUSB\" is no tty name with a number, such as ttyUSB0\n"_s},
    {"TtyNumberWithLeadingZero",
     {u"pppd"_s, u"ttyUSB01"_s},
     {},
     2,
     {},
     u"lumenveil-phone: \"ttyUSB01\" is no tty name with a number, such as ttyUSB0\n"_s},
    {"ConsoleNotSerial",
     {u"pppd"_s, u"tty1"_s},
     {},
     2,
     {},
     u"lumenveil-phone: \"tty1\" is no tty name with a number, such as ttyUSB0\n"_s},
    {"PathNotTty",
     {u"pppd"_s, u"ttyUSB0/../sda"_s},
     {},
     2,
     {},
     u"lumenveil-phone: \"ttyUSB0/../sda\" is no tty name with a number, such as ttyUSB0\n"_s},
    {"NetworkOfTwoNumbers",
     {u"pppd"_s, u"ttyUSB0"_s},
     {u"LUMENVEIL_NETWORK=10.0"_s},
     2,
     {},
     u"lumenveil-phone: LUMENVEIL_NETWORK \"10.0\" is not three numbers such as 192.168.131\n"_s},
    {"NetworkPast255",
     {u"pppd"_s, u"ttyUSB0"_s},
     {u"LUMENVEIL_NETWORK=10.0.256"_s},
     2,
     {},
     u"lumenveil-phone: LUMENVEIL_NETWORK \"10.0.256\" is not three numbers such as 192.168.131\n"_s},
    {"NetworkInOctal",
     {u"pppd"_s, u"ttyUSB0"_s},
     {u"LUMENVEIL_NETWORK=10.010.1"_s},
     2,
     {},
     u"lumenveil-phone: LUMENVEIL_NETWORK \"10.010.1\" is not three numbers such as 192.168.131\n"_s},
    {"ManagerOutsideItsService",
     {u"manager"_s, u"ttyUSB0"_s},
     {},
     2,
     {},
     u"lumenveil-phone: no RUNTIME_DIRECTORY: the manager runs from lumenveil-link@ttyUSB0.service\n"_s},
    {"UnknownRole",
     {u"chat"_s, u"ttyUSB0"_s},
     {},
     2,
     {},
     u"lumenveil-phone: usage: lumenveil-phone pppd|manager|guard|unguard TTY\n"_s},
};

class LinkScriptCaseTest : public LinkScriptTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkScriptCaseTest, RunsItsEndOfTheLinkOnTheTtysAddresses) {
    const LinkCase &link = GetParam();
    const Outcome done = start(link.arguments, link.settings);
    EXPECT_EQ(done.exitCode, link.exitCode) << done.errors.toStdString();
    EXPECT_EQ(done.output, link.output);
    EXPECT_EQ(done.errors, link.errors);
}

INSTANTIATE_TEST_SUITE_P(Ttys, LinkScriptCaseTest, testing::ValuesIn(kLinks), CaseKey());

// The guard of the phone's RAPI port, as the phone's unit adds it and takes it away (guard and
// unguard), for real in a network namespace of the test's own: the phone's port 990 on its address
// of the link (NETWORK 127.0.0 puts it on this loopback), the manager's user one made up for the
// test, and another user beside it.
class PhoneGuardTest : public testing::Test {
protected:
    static constexpr uid_t kManagerUid = kStrangerUid + 1;

    void SetUp() override {
        if (!isMachineRoot())
            GTEST_SKIP()
                << "the rule tells users apart only as root, in a network namespace of the test's own";
        ASSERT_TRUE(enterOwnNetwork()) << std::strerror(errno);
        m_port = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in phone = phoneAddress();
        ASSERT_EQ(::bind(m_port, reinterpret_cast<const sockaddr *>(&phone), sizeof phone), 0);
        ASSERT_EQ(::listen(m_port, 16), 0);
    }
    void TearDown() override {
        if (m_port >= 0)
            ::close(m_port);
    }
    static sockaddr_in phoneAddress() {
        sockaddr_in phone{};
        phone.sin_family = AF_INET;
        phone.sin_port = htons(990);
        phone.sin_addr.s_addr = htonl(0x7f000081); // 127.0.0.129, the phone's of ttyUSB0
        return phone;
    }
    static Outcome link(const QString &role) {
        QProcessEnvironment env;
        env.insert(u"PATH"_s, u"/usr/sbin:/usr/bin:/sbin:/bin"_s);
        env.insert(u"LUMENVEIL_NETWORK"_s, u"127.0.0"_s);
        env.insert(u"LUMENVEIL_LINK_USER"_s, QString::number(kManagerUid));
        return runProgram(u"/bin/sh"_s, {phoneFiles() + u"/lumenveil-phone"_s, role, u"ttyUSB0"_s}, env);
    }
    // Whether `uid` can open a connection to the phone's port 990.
    static bool reaches(uid_t uid) {
        return exitStatus(startAs(uid, [] {
                   const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                   const sockaddr_in phone = phoneAddress();
                   return ::connect(fd, reinterpret_cast<const sockaddr *>(&phone), sizeof phone) == 0 ? 0
                                                                                                       : 1;
               })) == 0;
    }
    int m_port = -1;
};

TEST_F(PhoneGuardTest, OnlyTheManagersUserReachesThePhonesRapiPort) {
    ASSERT_TRUE(reaches(kStrangerUid)) << "open to all before the guard";
    for (int start = 0; start < 2; ++start) { // a restarted link makes its table afresh
        const Outcome guarded = link(u"guard"_s);
        ASSERT_EQ(guarded.exitCode, 0) << guarded.errors.toStdString();
        EXPECT_TRUE(reaches(kManagerUid));
        EXPECT_FALSE(reaches(kStrangerUid));
        EXPECT_FALSE(reaches(0)) << "root is not the manager either";
    }
    const Outcome tables = runProgram(u"/usr/sbin/nft"_s, {u"list"_s, u"tables"_s});
    EXPECT_EQ(tables.output, u"table inet lumenveil_ttyUSB0\n"_s) << tables.errors.toStdString();

    const Outcome unguarded = link(u"unguard"_s);
    ASSERT_EQ(unguarded.exitCode, 0) << unguarded.errors.toStdString();
    EXPECT_TRUE(reaches(kStrangerUid));
    EXPECT_EQ(runProgram(u"/usr/sbin/nft"_s, {u"list"_s, u"tables"_s}).output, QString());
}

// The options of the peer file, read back: what pppd is told for every phone.
TEST(PeerFileTest, HoldsTheLinksOptionsAndTheSerialStep) {
    QStringList options;
    for (const QString &line :
         QString::fromUtf8(TestPhone::readAll(phoneFiles() + u"/lumenveil"_s)).split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            options << line.trimmed();
    EXPECT_EQ(options,
              QStringList({u"115200"_s, u"connect /usr/lib/lumenveil/lumenveil-serial-step"_s,
                           u"nodefaultroute"_s, u"noauth"_s, u"local"_s, u"crtscts"_s,
                           u"lcp-echo-interval 5"_s, u"lcp-echo-failure 4"_s, u"lcp-echo-adaptive"_s}));
}

// pppd parses the peer file with the options the service adds, as it would start the link: it
// gets as far as opening the PPP device, which this kernel may lack (exit 4), or with dryrun ends
// there (exit 0). A file with an option pppd does not know stops it at the parse (exit 2).
TEST(PeerFileTest, PppdParsesItWithTheServicesOptions) {
    if (geteuid() != 0)
        GTEST_SKIP() << "pppd parses privileged options (noauth, connect) only as root";
    QTemporaryDir dir;
    const QString wrong = dir.filePath(u"wrong"_s);
    TestPhone::writeAll(wrong, TestPhone::readAll(phoneFiles() + u"/lumenveil"_s) + "no-such-option\n");
    const auto parse = [](const QString &peerFile) {
        // The device must be a character device; the line itself is not opened before the PPP device.
        return runProgram(u"/usr/sbin/pppd"_s,
                          {u"file"_s, peerFile, u"/dev/null"_s, u"up_sdnotify"_s,
                           u"192.168.131.1:192.168.131.129"_s, u"ms-dns"_s, u"192.168.131.1"_s, u"dryrun"_s});
    };
    const Outcome ours = parse(phoneFiles() + u"/lumenveil"_s);
    EXPECT_TRUE(ours.exitCode == 0 || ours.exitCode == 4) << ours.exitCode << "\n"
                                                          << ours.errors.toStdString();
    EXPECT_FALSE(ours.errors.contains(u"option"_s)) << ours.errors.toStdString();
    const Outcome theirs = parse(wrong);
    EXPECT_EQ(theirs.exitCode, 2) << theirs.errors.toStdString();
    EXPECT_TRUE(theirs.errors.contains(u"unrecognized option 'no-such-option'"_s))
        << theirs.errors.toStdString();
}

// The units in a root of their own, as the package lays them out, with the machine's targets and
// slices that they are ordered against.
class UnitsTest : public testing::Test {
protected:
    void SetUp() override {
        const QString units = m_root.filePath(u"usr/lib/systemd/system"_s);
        ASSERT_TRUE(QDir().mkpath(units));
        ASSERT_TRUE(QDir().mkpath(m_root.filePath(u"usr/lib/lumenveil"_s)));
        ASSERT_TRUE(QFile::copy(phoneFiles() + u"/lumenveil-phone"_s,
                                m_root.filePath(u"usr/lib/lumenveil/lumenveil-phone"_s)));
        for (const char *unit : {"lumenveil-phone@.service", "lumenveil-link@.service"})
            ASSERT_TRUE(
                QFile::copy(phoneFiles() + '/' + QLatin1String(unit), units + '/' + QLatin1String(unit)));
        const QDir machines(u"/usr/lib/systemd/system"_s);
        for (const QString &unit : machines.entryList({u"*.target"_s, u"*.slice"_s}, QDir::Files))
            ASSERT_TRUE(QFile::copy(machines.filePath(unit), units + '/' + unit)) << unit.toStdString();
    }
    Outcome analyze(const QStringList &arguments) const {
        return runProgram(u"systemd-analyze"_s, QStringList(arguments) << u"--root"_s << m_root.path());
    }
    QTemporaryDir m_root;
};

// systemd-analyze verify says nothing of units it finds sound; it warns, and still exits 0, of a
// key it does not know, so both must hold. (The manual pages named are checked by the package's
// test, as they are not installed here.)
TEST_F(UnitsTest, VerifyFindsNothingToSay) {
    const Outcome verified = analyze({u"verify"_s, u"--man=no"_s, u"lumenveil-phone@ttyUSB0.service"_s,
                                      u"lumenveil-link@ttyUSB0.service"_s});
    EXPECT_EQ(verified.exitCode, 0) << verified.errors.toStdString();
    EXPECT_EQ(verified.output + verified.errors, QString());

    QFile unit(m_root.filePath(u"usr/lib/systemd/system/lumenveil-link@.service"_s));
    ASSERT_TRUE(unit.open(QIODevice::Append));
    unit.write("RestartSecs=5\n");
    unit.close();
    const Outcome misspelt = analyze({u"verify"_s, u"--man=no"_s, u"lumenveil-link@ttyUSB0.service"_s});
    EXPECT_TRUE(misspelt.errors.contains(u"Unknown key 'RestartSecs'"_s)) << misspelt.errors.toStdString();
}

// What the services are allowed, as systemd-analyze security weighs it (0 none to 10 all): pppd,
// root for its network interface, at most 2.2; the connection manager at most 1.5.
TEST_F(UnitsTest, EachServiceKeepsItsFewRights) {
    for (const auto &[unit, threshold] : {std::pair{"lumenveil-phone@ttyUSB0.service", "22"},
                                          std::pair{"lumenveil-link@ttyUSB0.service", "15"}}) {
        const Outcome weighed = analyze({u"security"_s, u"--offline=yes"_s, u"--threshold"_s,
                                         QLatin1String(threshold), QLatin1String(unit)});
        const QRegularExpression level(u"Overall exposure level for \\S+: (\\S+)"_s);
        EXPECT_EQ(weighed.exitCode, 0)
            << unit << " is allowed more: " << level.match(weighed.output).captured(1).toStdString()
            << weighed.errors.toStdString();
    }
}

struct TtyCase {
    const char *key;
    const char *driver; // of the USB serial port under the tty
    const char *tty;
    const char *action;
    QString wants; // what udev hands systemd to start, or nothing
};

const TtyCase kTtys[] = {
    {"PhonePlugged", "ipaq", "ttyUSB0", "add", u"lumenveil-phone@ttyUSB0.service"_s},
    {"PhoneOnTheThirdPort", "ipaq", "ttyUSB2", "add", u"lumenveil-phone@ttyUSB2.service"_s},
    {"PhoneUnplugged", "ipaq", "ttyUSB0", "remove", {}},
    {"AnotherSerialAdapter", "pl2303", "ttyUSB0", "add", {}},
};

class UdevRuleTest : public testing::TestWithParam<TtyCase> {};

// udev, its rules dir holding ours alone, on a made-up tty in a sysfs and mount namespace of the
// test's own (udev-rule-on-a-tty).
TEST_P(UdevRuleTest, StartsTheLinkForAPhonesTtyAlone) {
    const TtyCase &tty = GetParam();
    QTemporaryDir rules;
    ASSERT_TRUE(QFile::copy(phoneFiles() + u"/60-lumenveil-phone.rules"_s,
                            rules.filePath(u"60-lumenveil-phone.rules"_s)));
    const Outcome tested = runProgram(
        u"unshare"_s, {u"-rm"_s, u"sh"_s, QStringLiteral(LUMENVEIL_UDEV_ON_A_TTY), rules.path(),
                       QLatin1String(tty.driver), QLatin1String(tty.tty), QLatin1String(tty.action)});
    ASSERT_EQ(tested.exitCode, 0) << tested.errors.toStdString();
    ASSERT_TRUE(tested.output.contains(u"\nSUBSYSTEM=tty\n"_s)) << tested.output.toStdString();
    const QRegularExpression wants(u"^SYSTEMD_WANTS=(.*)$"_s, QRegularExpression::MultilineOption);
    EXPECT_EQ(wants.match(tested.output).captured(1), tty.wants) << tested.output.toStdString();
    EXPECT_EQ(tested.output.contains(u"\nTAGS=:systemd:\n"_s), !tty.wants.isEmpty())
        << tested.output.toStdString();
    // ModemManager leaves a phone's tty alone, and only a phone's.
    EXPECT_EQ(tested.output.contains(u"\nID_MM_DEVICE_IGNORE=1\n"_s), !tty.wants.isEmpty())
        << tested.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ttys, UdevRuleTest, testing::ValuesIn(kTtys), CaseKey());

// The connection manager as its unit runs it (manager-as-its-service: its addresses, and the unit's
// group, umask and runtime folder, in a namespace of the test's own), with the emulated phone
// connected from the phone's address: the manager listens on the PC's end alone, its folder and
// socket are the group plugdev's, and a desktop user in that group sees the phone where one
// outside it reaches no manager. The system user is daemon here, as the package's own is made by
// its installation.
TEST(ManagerServiceTest, ListensOnThePcsEndForTheGroupPlugdevAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the service's user and group are taken as root";
    QTemporaryDir scratch;
    QFile::setPermissions(scratch.path(), QFile::permissions(scratch.path()) | QFileDevice::ExeOther);
    const QString programs = scratch.filePath(u"programs"_s);
    ASSERT_TRUE(QDir().mkpath(programs));
    QFile::setPermissions(programs,
                          QFile::permissions(programs) | QFileDevice::ReadOther | QFileDevice::ExeOther);
    ASSERT_TRUE(QFile::copy(phoneFiles() + u"/lumenveil-phone"_s, programs + u"/lumenveil-phone"_s));
    ASSERT_TRUE(QFile::setPermissions(programs + u"/lumenveil-phone"_s,
                                      QFile::permissions(programs + u"/lumenveil-phone"_s) |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther));
    ASSERT_TRUE(QFile::link(QStringLiteral(LUMENVEIL_PROGRAM), programs + u"/LumenVeil"_s));

    const Outcome ran =
        runProgram(u"unshare"_s, {u"-nm"_s, u"sh"_s, QStringLiteral(LUMENVEIL_MANAGER_AS_SERVICE),
                                  phoneFiles() + u"/lumenveil-link@.service"_s, programs,
                                  QStringLiteral(LUMENVEIL_EMULATOR), u"daemon"_s, scratch.path()});
    ASSERT_EQ(ran.exitCode, 0) << ran.errors.toStdString();
    const QString said = ran.output;
    EXPECT_TRUE(said.contains(u"== folder\ndrwxr-x--- daemon plugdev /run/lumenveil/ttyUSB0\n"
                              "srwxrwx--- daemon plugdev /run/lumenveil/ttyUSB0/link.sock\n"_s))
        << said.toStdString();
    EXPECT_TRUE(said.contains(u"== phones --groups=plugdev\nSPV\t192.168.131.129\tSmartphone\t"_s))
        << said.toStdString();
    EXPECT_TRUE(said.contains(u"== phones --clear-groups\nNo phone is connected"_s)) << said.toStdString();
    EXPECT_TRUE(said.contains(u"== manager\nListening for phones on 192.168.131.1 port 5679.\n"_s))
        << said.toStdString();
}

} // namespace
