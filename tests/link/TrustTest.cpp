// Who the connection manager takes for a phone and for its user: a phone only from the link it
// serves, never a second one at an address in use, names that cannot forge its log, a pause after
// wrong passwords, addresses it listens on only as meant, and a runtime folder of the user's alone.
// Each test enters a network namespace of its own (OwnNetwork.h): as root, one where another user
// can pose as a phone.
#include "FakePhone.h"
#include "LinkGround.h"
#include "LinkFolders.h"
#include "OwnNetwork.h"
#include "ScopedEnv.h"

#include "CaseNames.h"

#include <gmock/gmock.h>

#include <QFileInfo>

#include <sys/stat.h>

namespace {

using testing::HasSubstr;
using testing::Not;

class Trust : public LinkGround {
protected:
    // Everything the manager has said so far, waiting up to 10 s for `text` to be among it.
    bool managerSays(QProcess *manager, const QByteArray &text) {
        return waitUntil([&] {
            manager->waitForReadyRead(20);
            m_said += manager->readAllStandardError();
            return m_said.contains(text);
        });
    }
    // `LumenVeil link` with `arguments` run to its end, when it fails to start.
    std::pair<int, std::string> failedStart(const QStringList &arguments) {
        QProcess *manager = start(program("LumenVeil/LumenVeil"), QStringList{"link"} + arguments, {});
        if (!manager->waitForFinished(10000))
            return {-1, "still running"};
        return {manager->exitCode(), manager->readAllStandardError().toStdString()};
    }
    QByteArray m_said;
};

struct LyingPhone {
    const char *key;
    bool anotherUser; // the fake phone is a process of a user not the manager's
    const char *address;
    std::u16string name;
    size_t listed; // phones listed afterwards, the real one at 127.0.0.2 first
    std::string logged;
    std::string neverLogged;
};

const LyingPhone kLyingPhones[] = {
    {"ImpostorOfAnotherUser", true, "127.0.0.3", u"SPV", 1,
     "Refused a phone's connection from 127.0.0.3: it is another user's (uid 4242).",
     "Phone connected: SPV (Test"},
    {"SecondHelloFromTheAddressInUse", false, "127.0.0.2", u"SPV", 1,
     "Refused a second phone at 127.0.0.2 (SPV): SPV is connected from there.", "Phone gone"},
    {"NameForgingALogLine", false, "127.0.0.4", u"Evil\nPhone connected: Forged", 2,
     "Phone connected: Evil\ufffdPhone connected: Forged (Smartphone", "\nPhone connected: Forged"},
    {"TerminalEscapes", false, "127.0.0.4", u"\x1b]0;owned\x07\x1b[2JTitle", 2,
     "Phone connected: \ufffd]0;owned\ufffd\ufffd[2JTitle (Smartphone", "\x1b"},
    {"BidirectionalOverride", false, "127.0.0.4", u"\u202eVPS", 2, "Phone connected: \ufffdVPS (Smartphone",
     "\u202e"},
    {"TwoHundredCharacters", false, "127.0.0.4", std::u16string(200, u'x'), 2,
     "Phone connected: " + std::string(39, 'x') + "\u2026 (Smartphone", std::string(40, 'x')},
    {"EmptyName", false, "127.0.0.4", u"", 2, "Phone connected: (no name) (Smartphone",
     "Phone connected:  ("},
};

class LyingPhoneTest : public Trust, public testing::WithParamInterface<LyingPhone> {};

// The real phone, SPV at 127.0.0.2, stays listed and connected whatever the liar says.
TEST_P(LyingPhoneTest, NeitherTakesThePhonesPlaceNorForgesTheLog) {
    const LyingPhone &liar = GetParam();
    if (liar.anotherUser && !isMachineRoot())
        GTEST_SKIP() << "another user's fake phone is made only as root";
    QProcess *manager = startManager();
    startPhone("SPV", "127.0.0.2");
    ASSERT_TRUE(waitUntil([] { return listed({"SPV"}); }));
    const ControlCodec::Bytes hello = ControlCodec::writeHello(infoNamed(liar.name.c_str()));
    ASSERT_FALSE(hello.empty());

    std::unique_ptr<FakePhone> ours;
    pid_t theirs = -1;
    if (liar.anotherUser)
        theirs = startAs(kStrangerUid, [&] {
            const int fd = connectFrom(liar.address);
            const timeval wait{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            sendBytes(fd, hello);
            char byte;
            const ssize_t got = ::recv(fd, &byte, 1, 0);
            return got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 1; // 0: the manager hung up on it
        });
    else
        ours = std::make_unique<FakePhone>(liar.address, hello, true);

    EXPECT_TRUE(managerSays(manager, QByteArray::fromStdString(liar.logged))) << m_said.toStdString();
    EXPECT_THAT(m_said.toStdString(), Not(HasSubstr(liar.neverLogged)));
    EXPECT_TRUE(waitUntil([&] { return LinkClient::listPhones().size() == liar.listed; }));
    const std::vector<LinkedPhone> phones = LinkClient::listPhones();
    ASSERT_FALSE(phones.empty());
    EXPECT_EQ(phones[0].name, "SPV");
    EXPECT_EQ(phones[0].address, "127.0.0.2");
    if (liar.anotherUser) {
        EXPECT_EQ(exitStatus(theirs), 0) << "the manager hung up on the impostor";
    }
}

INSTANTIATE_TEST_SUITE_P(Liars, LyingPhoneTest, testing::ValuesIn(kLyingPhones), CaseKey());

// Five wrong passwords in a row, then the manager takes none for a while, the right one neither:
// the phone hears no more guesses.
TEST_F(Trust, WrongPasswordsInARowPauseTheUsersTries) {
    startManager();
    const FakePhone locked("127.0.0.4", ControlCodec::writeHello(infoNamed(u"Locked"), 0x25a), true, u"1234",
                           0x5a);
    ASSERT_TRUE(waitUntil([] { return listed({"Locked"}); }));
    const LinkedPhone phone = LinkClient::listPhones().at(0);
    std::string problem;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(LinkClient::unlock(phone, std::to_string(1000 + i), &problem),
                  LinkClient::UnlockResult::Refused)
            << i << " " << problem;
    for (const char *guess : {"1005", "1234"}) {
        EXPECT_EQ(LinkClient::unlock(phone, guess, &problem), LinkClient::UnlockResult::Failed);
        EXPECT_THAT(problem, testing::MatchesRegex(
                                 "5 wrong passwords in a row: the manager takes the next in (60|59) s"));
    }
    EXPECT_TRUE(LinkClient::listPhones().at(0).locked);
}

struct Refusal {
    const char *key;
    QStringList arguments;
    const char *said;
};

const Refusal kRefusals[] = {
    {"EveryIpv4Address", {"--listen", "0.0.0.0"}, "--listen 0.0.0.0 is every address of this PC"},
    {"EveryIpv6Address", {"--listen", "::"}, "--listen :: is every address of this PC"},
    {"SameAddressTwice",
     {"--listen", "127.0.0.1", "--listen", "127.0.0.1"},
     "--listen 127.0.0.1 is given twice: each address is listened on once."},
    {"PeerThatIsNoAddress", {"--peer", "phone"}, "\"phone\" is not an IP address."},
};

class ListenRefusalTest : public Trust, public testing::WithParamInterface<Refusal> {};

// Refused before anything is made: the runtime folder is not there afterwards.
TEST_P(ListenRefusalTest, IsSaidAndLeavesNothing) {
    const QString folder = m_folder + "/new";
    const auto [code, said] = failedStart(QStringList{"--runtime-dir", folder} + GetParam().arguments);
    EXPECT_EQ(code, 1);
    EXPECT_THAT(said, HasSubstr(GetParam().said));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

INSTANTIATE_TEST_SUITE_P(Addresses, ListenRefusalTest, testing::ValuesIn(kRefusals), CaseKey());

TEST_F(Trust, EveryAddressWhenAskedForByNameWithAWarning) {
    QProcess *manager = startManager(5000, {"--listen", "0.0.0.0", "--listen-any"});
    EXPECT_TRUE(managerSays(manager, "Warning: listening on every address of this PC (--listen-any)."));
    startPhone("Anywhere", "127.0.0.5");
    EXPECT_TRUE(waitUntil([] { return listed({"Anywhere"}); }));
}

// A start that fails once the folder is made (the control port is another manager's) takes the
// folders it made away again, and leaves the other manager's as it was.
TEST_F(Trust, FailedStartRemovesWhatItMade) {
    startManager();
    const QString folder = m_phone.root() + "/made/by/this/start";
    const auto [code, said] = failedStart({"--runtime-dir", folder});
    EXPECT_EQ(code, 1);
    EXPECT_THAT(said, HasSubstr("Cannot listen on 127.0.0.1 port 5679"));
    EXPECT_FALSE(QFileInfo::exists(m_phone.root() + "/made"));
    EXPECT_TRUE(QFileInfo::exists(m_folder + "/link.sock"));
}

// Under umask 000 the folder and socket are the user's alone all the same.
TEST_F(Trust, RuntimeFolderIsTheUsersAloneWhateverTheUmask) {
    const QString folder = m_phone.root() + "/open";
    start("/bin/sh",
          {"-c", "umask 000; exec \"$0\" link --runtime-dir \"$1\"", program("LumenVeil/LumenVeil"), folder},
          {});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(folder + "/link.sock"); }));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/link.sock").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

struct ForeignFolder {
    enum class Kind { Folder, LinkToOwnFolder, Fifo };
    const char *key;
    Kind kind;
    mode_t mode;
    bool anotherUsers;
    const char *said;
};

using Kind = ForeignFolder::Kind;

const ForeignFolder kForeignFolders[] = {
    {"OpenToEveryone", Kind::Folder, 0777, false, "is open to others"},
    {"OpenToTheGroup", Kind::Folder, 0770, false, "is open to others"},
    {"AnotherUsersEvenClosed", Kind::Folder, 0700, true, "belongs to another user (uid 4242)"},
    {"AnotherUsersOpen", Kind::Folder, 0777, true, "belongs to another user (uid 4242)"},
    // A link can be turned to another folder at any time, even one to the user's own.
    {"LinkToAFolderOfTheUsers", Kind::LinkToOwnFolder, 0700, false, "is not a folder"},
    {"Fifo", Kind::Fifo, 0600, false, "is not a folder"},
};

// What a case finds at `path` before the manager starts.
bool makeBeforehand(const ForeignFolder &c, const QByteArray &path) {
    switch (c.kind) {
    case Kind::Folder:
        return ::mkdir(path.constData(), 0700) == 0 && ::chmod(path.constData(), c.mode) == 0 &&
               (!c.anotherUsers || ::chown(path.constData(), kStrangerUid, kStrangerUid) == 0);
    case Kind::LinkToOwnFolder:
        return ::mkdir((path + "-target").constData(), c.mode) == 0 &&
               ::symlink((path + "-target").constData(), path.constData()) == 0;
    case Kind::Fifo:
        return ::mkfifo(path.constData(), c.mode) == 0;
    }
    return false;
}

class ForeignFolderTest : public Trust, public testing::WithParamInterface<ForeignFolder> {};

// A runtime folder made beforehand that someone else could put a socket in is refused with the
// reason, and nothing is made in it.
TEST_P(ForeignFolderTest, IsRefusedWithTheReason) {
    const ForeignFolder &c = GetParam();
    if (c.anotherUsers && !isMachineRoot())
        GTEST_SKIP() << "another user's folder is made only as root";
    const QString folder = m_phone.root() + "/lumenveil-made-before";
    const QByteArray path = QFile::encodeName(folder);
    ASSERT_TRUE(makeBeforehand(c, path)) << std::strerror(errno);
    const auto [code, said] = failedStart({"--runtime-dir", folder});
    EXPECT_EQ(code, 1);
    EXPECT_THAT(said, HasSubstr(c.said));
    EXPECT_FALSE(QFileInfo::exists(folder + "/link.sock"));
    EXPECT_THAT(LinkFolders::privateFolderProblem(path.toStdString()), HasSubstr(c.said));
}

INSTANTIATE_TEST_SUITE_P(Folders, ForeignFolderTest, testing::ValuesIn(kForeignFolders), CaseKey());

// With no XDG_RUNTIME_DIR, the manager and the commands meet in one folder of the user's own.
TEST_F(Trust, WithoutARuntimeDirTheManagerAndTheCommandsAgree) {
    const QString temporary = m_phone.root() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(temporary));
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", QByteArray());
    const ScopedEnv noList("LUMENVEIL_LINK_DIRS", QByteArray());
    const ScopedEnv tmp("TMPDIR", temporary.toUtf8());
    QProcess *manager = start(program("LumenVeil/LumenVeil"), {"link"}, {});
    const QString folder = temporary + "/lumenveil-" + QString::number(::geteuid());
    ASSERT_TRUE(managerSays(manager, "its socket is in " + QFile::encodeName(folder)))
        << m_said.toStdString();
    EXPECT_EQ(QFileInfo(folder).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    startPhone("Found", "127.0.0.6");
    EXPECT_TRUE(waitUntil([] { return listed({"Found"}); }));
}

// A manager's folder that others may write in is one whose socket could be theirs: the user's
// commands do not look there, even for a manager that was there first.
TEST_F(Trust, CommandsDoNotAskAManagerInAFolderOthersMayWriteIn) {
    const ScopedEnv noList("LUMENVEIL_LINK_DIRS", QByteArray());
    startManager(); // in the user's folder, $XDG_RUNTIME_DIR/lumenveil
    startPhone("Mine", "127.0.0.7");
    ASSERT_TRUE(waitUntil([] { return listed({"Mine"}); }));
    ASSERT_TRUE(QFile::setPermissions(m_folder, QFile::permissions(m_folder) | QFile::WriteOther |
                                                    QFile::ExeOther | QFile::ReadOther));
    EXPECT_TRUE(listed({}));
    ASSERT_TRUE(QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_TRUE(listed({"Mine"}));
}

} // namespace
