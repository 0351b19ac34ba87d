// Sends at the edges: two programs sending to the same screen at once, and a send killed on the
// way. The phone always ends with one whole picture under the screen's name, each window's word is
// true, nothing a user owns beside the screen is touched, and nothing is left behind.
#include "CaseNames.h"
#include "Fixtures.h"
#include "QuitOnShowRun.h"
#include "ScreensFixture.h"

#include <rapi.h>

#include <QDirIterator>
#include <QProcess>

#include <csignal>

#include <unistd.h>

namespace {

constexpr char kSenderVariable[] = "LUMENVEIL_SENDER_PICTURE";
constexpr int kRounds = 10;
constexpr qsizetype kRacePicture = 3 << 20;
constexpr qsizetype kKilledPicture = 256 << 20;

QByteArray picture(qsizetype size, int seed) {
    const QByteArray gif = fixture("small.gif");
    return gif + TestPhone::pattern(size - gif.size(), seed);
}

// The child: a window in the picture's folder sends it as Startup Screen 1, again and again; after
// each "Done!" the screen on the phone, when it is there, is a whole picture, its own or the other
// sender's.
void sendAsAChild(const QString &path, const QStringList &wholePictures) {
    const QFileInfo chosen(path);
    Form1Driver window(chosen.absolutePath());
    MessageBoxCatcher boxes;
    window.clickFile(chosen.fileName());
    const QString screen = qEnvironmentVariable("LUMENVEIL_PHONE") + "/files/IPSM/Startup1.gif";
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (int round = 0; round < kRounds; ++round) {
        window.menuItem("SU1")->trigger();
        EXPECT_EQ(window.txtStatus()->text(),
                  QString("Done! Startup Screen 1 is on the emulated phone on this PC."))
            << boxes.texts().toStdString();
        // The other send may be between taking the old picture away and putting its own in place.
        QFile onPhone(screen);
        if (!onPhone.open(QIODevice::ReadOnly))
            continue;
        const QByteArray now = onPhone.readAll();
        bool whole = false;
        for (const QString &candidate : wholePictures)
            whole = whole || now == TestPhone::readAll(candidate);
        EXPECT_TRUE(whole) << "the screen holds " << now.size() << " bytes of no picture sent";
    }
}

QProcess *startSender(const QString &picturePath, const QStringList &wholePictures, const QString &test) {
    auto *child = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kSenderVariable, picturePath);
    env.insert("LUMENVEIL_WHOLE_PICTURES", wholePictures.join('\n'));
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + test});
    return child;
}

// Every file below the phone's IPSM folder, by its name there.
QStringList ipsmFiles(const TestPhone &phone) {
    QStringList names;
    QDirIterator it(phone.phoneFile("IPSM"), QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        names << it.fileName();
    }
    names.sort();
    return names;
}

TEST(SendRace, TwoWindowsSendingToOneScreenEachSayTrueAndLeaveOneWholePicture) {
    const QString childPicture = qEnvironmentVariable(kSenderVariable);
    if (!childPicture.isEmpty())
        return sendAsAChild(childPicture, qEnvironmentVariable("LUMENVEIL_WHOLE_PICTURES").split('\n'));
    TestPhone phone;
    QTemporaryDir desktop;
    const QStringList pictures = {desktop.filePath("a/First.gif"), desktop.filePath("b/Second.gif")};
    for (int i = 0; i < pictures.size(); ++i)
        TestPhone::writeAll(pictures[i], picture(kRacePicture, i + 1));
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif"), "the old picture");
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif.part"), "the user's own file");

    std::vector<std::unique_ptr<QProcess>> senders;
    for (const QString &path : pictures)
        senders.emplace_back(startSender(
            path, pictures, "SendRace.TwoWindowsSendingToOneScreenEachSayTrueAndLeaveOneWholePicture"));
    for (auto &sender : senders) {
        ASSERT_TRUE(sender->waitForFinished(120000)) << "a sender did not finish";
        const std::string said = sender->readAll().toStdString();
        EXPECT_EQ(sender->exitStatus(), QProcess::NormalExit) << said;
        EXPECT_EQ(sender->exitCode(), 0) << said;
        EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
    }

    const QByteArray screen = TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif"));
    EXPECT_TRUE(screen == TestPhone::readAll(pictures[0]) || screen == TestPhone::readAll(pictures[1]))
        << "the screen holds " << screen.size() << " bytes of no picture sent";
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif.part")),
              QByteArray("the user's own file"));
    EXPECT_EQ(ipsmFiles(phone), QStringList({"Startup1.gif", "Startup1.gif.part"}));
}

// A send killed with its picture part-way on the phone: the user's file beside the screen is as
// it was, and the next send leaves nothing of the killed one.
TEST(SendRace, ASendKilledOnTheWayLeavesNothingThatTheNextTripsOver) {
    const QString childPicture = qEnvironmentVariable(kSenderVariable);
    if (!childPicture.isEmpty())
        return sendAsAChild(childPicture, {childPicture});
    TestPhone phone;
    QTemporaryDir desktop;
    const QString large = desktop.filePath("Large.gif");
    TestPhone::writeAll(large, picture(kKilledPicture, 3));
    const QString small = desktop.filePath("Small.gif");
    TestPhone::writeAll(small, fixture("small.gif"));
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif"), "the old picture");
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif.part"), "the user's own file");
    const QStringList before = ipsmFiles(phone);

    std::unique_ptr<QProcess> sender(
        startSender(large, {large}, "SendRace.ASendKilledOnTheWayLeavesNothingThatTheNextTripsOver"));
    // Killed once more of its picture is on the phone than any other file there holds.
    bool underWay = false;
    for (int wait = 0; wait < 6000 && !underWay; ++wait) {
        QDirIterator it(phone.phoneFile("IPSM"), QDir::Files);
        while (it.hasNext()) {
            if (QFileInfo(it.next()).size() > (1 << 20))
                underWay = true;
        }
        if (!underWay)
            QTest::qSleep(10);
    }
    ASSERT_TRUE(underWay) << "the send did not get going: " << sender->readAll().toStdString();
    ::kill(static_cast<pid_t>(sender->processId()), SIGKILL);
    ASSERT_TRUE(sender->waitForFinished(60000));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif")), QByteArray("the old picture"));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif.part")),
              QByteArray("the user's own file"));

    ASSERT_EQ(CeRapiInit(), S_OK);
    QString error;
    EXPECT_TRUE(SendFileToPhone(small, "\\IPSM\\Startup1.gif", &error)) << error.toStdString();
    CeRapiUninit();

    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif")), fixture("small.gif"));
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Startup1.gif.part")),
              QByteArray("the user's own file"));
    EXPECT_EQ(ipsmFiles(phone), before) << "something of the killed send is left";
}

// ---- A command line send killed at each of its steps on the phone (the fault library preloaded
// kills it before the call), then the next start of a program or the next send: the screen is the
// old picture or the new one, whole, and nothing of the killed send is left.

enum class Screen { Old, New, None };

// What runs after the kill: a command, the window, another send, or a command on another phone
// (the emulated phone in another folder) and only then one on this phone.
enum class Next { CommandLine, Window, SendToAnotherScreen, AnotherPhoneFirst };

struct KilledStepCase {
    const char *key;
    const char *fault; // LUMENVEIL_RAPI_FAULT for the killed send
    Screen whenKilled; // the screen right after the kill, before anything finishes the send
    Screen afterwards; // once the next program or send has run
    Next next;
};

// The old screen is there and the picture is one write: opens are the old screen's check and the
// send's own file, closes the same; the unlink is the old screen's.
const KilledStepCase kKilledSteps[] = {
    {"BeforeItsOwnFile", "kill:open:2", Screen::Old, Screen::Old, Next::CommandLine},
    {"WritingItsOwnFile", "kill:write:1", Screen::Old, Screen::Old, Next::CommandLine},
    {"ClosingItsOwnFile", "kill:close:2", Screen::Old, Screen::Old, Next::CommandLine},
    {"BeforeTheDelete", "kill:unlink:1", Screen::Old, Screen::New, Next::CommandLine},
    {"BeforeTheMove", "kill:rename:1", Screen::None, Screen::New, Next::CommandLine},
    {"BeforeTheMoveThenTheWindow", "kill:rename:1", Screen::None, Screen::New, Next::Window},
    {"BeforeTheMoveThenAnotherSend", "kill:rename:1", Screen::None, Screen::New, Next::SendToAnotherScreen},
    {"BeforeTheMoveThenAnotherPhone", "kill:rename:1", Screen::None, Screen::New, Next::AnotherPhoneFirst},
};

// The records of sends on this PC, of this version and of the one before.
QStringList sendRecords() {
    return QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/lumenveil/sends").entryList({"*.send", "*.path"});
}

// A program killed on the way, the command line run after it, and what is on the phone then.
class KilledProgram : public ::testing::Test {
protected:
    // The command line's run of `arguments`, with `fault` (may be empty) for the fault library, on
    // the emulated phone in `phone` (the test's when empty).
    QProcess::ExitStatus runCommand(const QStringList &arguments, const QByteArray &fault = {},
                                    const QString &phone = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!phone.isEmpty())
            env.insert("LUMENVEIL_PHONE", phone);
        if (!fault.isEmpty()) {
            preloadByName(&env, QStringLiteral(LUMENVEIL_RAPI_FAULT_LIBRARY));
            env.insert("LUMENVEIL_RAPI_FAULT", fault);
        }
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil/LumenVeil", arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        m_said += process.readAllStandardError();
        return process.exitStatus();
    }

    static std::string named(Screen screen) {
        return screen == Screen::Old ? "the old picture" : screen == Screen::New ? "the new picture" : "none";
    }
    // What the phone file at `path` holds, as named().
    std::string whatIsAt(const QString &path) const {
        if (!QFile::exists(path))
            return named(Screen::None);
        const QByteArray bytes = TestPhone::readAll(path);
        if (bytes == m_old || bytes == m_new)
            return named(bytes == m_old ? Screen::Old : Screen::New);
        return std::to_string(bytes.size()) + " bytes of neither";
    }
    // What the next command said, since the last time this was asked.
    QString saidSince() {
        const QString said = QString::fromUtf8(m_said.mid(m_told));
        m_told = m_said.size();
        return said;
    }

    TestPhone m_phone;
    QTemporaryDir m_desktop;
    const QByteArray m_old = fixture("small.gif") + "the old one";
    const QByteArray m_new = fixture("small.gif") + "the new one";
    QByteArray m_said;
    qsizetype m_told = 0;
};

class KilledSend : public KilledProgram, public ::testing::WithParamInterface<KilledStepCase> {};

TEST_P(KilledSend, LeavesTheOldScreenOrTheNewOneWholeAndNothingElse) {
    const KilledStepCase &step = GetParam();
    const QString screen = m_phone.phoneFile("IPSM/Startup1.gif");
    TestPhone::writeAll(screen, m_old);
    const QString picture = m_desktop.filePath("New.gif");
    TestPhone::writeAll(picture, m_new);

    ASSERT_EQ(runCommand({"send", picture, "startup1"}, step.fault), QProcess::CrashExit)
        << "the send was not killed: " << m_said.toStdString();
    EXPECT_EQ(whatIsAt(screen), named(step.whenKilled)) << "killed at another step";
    saidSince();

    QStringList left = {"Startup1.gif"};
    switch (step.next) {
    case Next::CommandLine:
        EXPECT_EQ(runCommand({"screens"}), QProcess::NormalExit);
        EXPECT_EQ(saidSince(), step.afterwards == Screen::New
                                   ? "The cut-off send to Startup Screen 1 was finished.\n"
                                   : "The cut-off send to Startup Screen 1 was undone.\n");
        break;
    case Next::AnotherPhoneFirst: {
        const QTemporaryDir another;
        EXPECT_EQ(runCommand({"screens"}, {}, another.filePath("phone")), QProcess::NormalExit);
        EXPECT_EQ(saidSince(), "") << "nothing is done on the other phone";
        EXPECT_EQ(whatIsAt(screen), named(Screen::None)) << "the record waits for its phone";
        EXPECT_EQ(sendRecords().size(), 1);
        EXPECT_EQ(runCommand({"screens"}), QProcess::NormalExit);
        EXPECT_EQ(saidSince(), "The cut-off send to Startup Screen 1 was finished.\n");
        break;
    }
    case Next::Window: {
        const Outcome outcome = runQuittingOnShow(m_phone, "LumenVeil/LumenVeil", "");
        EXPECT_TRUE(outcome.finished && outcome.status == QProcess::NormalExit)
            << outcome.errors.toStdString();
        break;
    }
    case Next::SendToAnotherScreen:
        EXPECT_EQ(runCommand({"send", picture, "startup2"}), QProcess::NormalExit);
        EXPECT_EQ(whatIsAt(m_phone.phoneFile("IPSM/Startup2.gif")), named(Screen::New));
        left << "Startup2.gif";
        break;
    }
    EXPECT_EQ(whatIsAt(screen), named(step.afterwards)) << m_said.toStdString();
    EXPECT_EQ(ipsmFiles(m_phone), left) << "something of the killed send is left";
    EXPECT_EQ(sendRecords(), QStringList()) << "the killed send's record is left";
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledSend, ::testing::ValuesIn(kKilledSteps), CaseKey());

// ---- A restore killed on the way is one record: the next command on the phone undoes it whole
// while its screens were being staged, and finishes it whole once they were being put in place,
// and says so in one line.

struct KilledRestoreCase {
    const char *key;
    const char *fault; // opens: each screen's check and its own file; renames: each screen's move
    Screen afterwards; // all four screens, once the next command has run
    const char *said;
};

const KilledRestoreCase kKilledRestores[] = {
    {"AfterTwoOfFourStaged", "kill:open:5", Screen::Old, "The cut-off restore was undone.\n"},
    {"AfterTwoOfFourPlaced", "kill:rename:3", Screen::New, "The cut-off restore was finished.\n"},
};

class KilledRestore : public KilledProgram, public ::testing::WithParamInterface<KilledRestoreCase> {};

TEST_P(KilledRestore, IsFinishedOrUndoneWholeByTheNextCommand) {
    const KilledRestoreCase &step = GetParam();
    QStringList screens;
    for (const ScreenSlot &slot : kScreenSlots) {
        TestPhone::writeAll(m_phone.phoneFile(QString("IPSM/") + slot.backupName), m_old);
        TestPhone::writeAll(m_desktop.filePath(QString("Saved/") + slot.backupName), m_new);
        screens << slot.backupName;
    }
    screens.sort();
    ASSERT_EQ(runCommand({"restore", m_desktop.filePath("Saved")}, step.fault), QProcess::CrashExit)
        << "the restore was not killed: " << m_said.toStdString();
    saidSince();

    EXPECT_EQ(runCommand({"screens"}), QProcess::NormalExit);
    EXPECT_EQ(saidSince(), QString(step.said));
    for (const ScreenSlot &slot : kScreenSlots)
        EXPECT_EQ(whatIsAt(m_phone.phoneFile(QString("IPSM/") + slot.backupName)), named(step.afterwards))
            << slot.backupName;
    EXPECT_EQ(ipsmFiles(m_phone), screens) << "something of the killed restore is left";
    EXPECT_EQ(sendRecords(), QStringList()) << "the killed restore's record is left";
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledRestore, ::testing::ValuesIn(kKilledRestores), CaseKey());

} // namespace
