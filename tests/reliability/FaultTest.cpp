// Faults in the middle of the work, through the real windows: the link breaking in a send or a
// restore, a full disk under a backup, the program killed while a backup is under way. After
// each, every file that was good before is as it was, and what the window said matches what
// happened. (A hive writer killed in the middle of its write is in
// tests/registry/HiveSafetyTest.cpp.)
#include "CaseNames.h"
#include "Fixtures.h"
#include "ScopedEnv.h"
#include "ScreensFixture.h"
#include "SmallFileSystem.h"
#include "Snapshot.h"

#include <rapi.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <random>

#include <unistd.h>

namespace {

// The four screens' phone files, each holding a good picture of its own before the fault.
const char *const kScreenFiles[] = {"IPSM/Startup1.gif", "IPSM/Startup2.gif", "IPSM/ShutDown1.gif",
                                    "IPSM/ShutDown2.gif"};

// A picture that previews, followed by bytes enough to need several remote writes.
constexpr int kPictureSize = 600000;
QByteArray largePicture() {
    const QByteArray gif = fixture("large.gif");
    return gif + TestPhone::pattern(kPictureSize - gif.size(), 99);
}

class FaultTest : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < int(std::size(kScreenFiles)); ++i)
            TestPhone::writeAll(m_phone.phoneFile(kScreenFiles[i]), TestPhone::pattern(20000 + i, i));
    }
    void TearDown() override { qunsetenv("LUMENVEIL_RAPI_FAULT"); }

    QString desktopFile(const QString &name) const { return m_desktop.filePath(name); }

    TestPhone m_phone;
    QTemporaryDir m_desktop;
};

struct SendFaultCase {
    const char *key;
    const char *item;      // the "Set As" leaf
    const char *phoneFile; // the screen it sends to
    int faultAt;           // bytes on the phone when the link breaks
};
const SendFaultCase kSendFaults[] = {
    {"AtTheFirstByte", "SU1", "IPSM/Startup1.gif", 0},
    {"InTheFirstChunk", "SU2", "IPSM/Startup2.gif", 1000},
    {"BetweenChunks", "SD1", "IPSM/ShutDown1.gif", 256 * 1024},
    {"AtTheLastByte", "SD2", "IPSM/ShutDown2.gif", kPictureSize - 1},
};

class SendFaultTest : public FaultTest, public testing::WithParamInterface<SendFaultCase> {};

// The window says the picture was not set, how far the send got and that the phone file is as it
// was; it is, and so is every other file on both sides. Once the link is good again, the same
// send goes through.
TEST_P(SendFaultTest, LeavesEveryFileAndSaysHowFarItGot) {
    const SendFaultCase &c = GetParam();
    TestPhone::writeAll(desktopFile("Chosen.gif"), largePicture());
    const Snapshot phoneBefore = Snapshot::of(m_phone.phoneFiles());
    const Snapshot desktopBefore = Snapshot::of(m_desktop.path());
    Form1Driver window(m_desktop.path());
    MessageBoxCatcher boxes;
    window.clickFile("Chosen.gif");
    QStringList statuses;
    QObject::connect(window.txtStatus(), &QLineEdit::textChanged,
                     [&](const QString &text) { statuses.append(text); });

    qputenv("LUMENVEIL_RAPI_FAULT", QByteArray("write:") + QByteArray::number(c.faultAt));
    window.menuItem(c.item)->trigger();

    EXPECT_EQ(statuses, QStringList({"Please Wait...", "Not sent."}));
    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const QString said = boxes.boxes().first().text;
    EXPECT_TRUE(said.contains(QString("%1 of %2 bytes were written").arg(c.faultAt).arg(kPictureSize)))
        << said.toStdString();
    EXPECT_TRUE(said.contains("the phone could not write")) << said.toStdString();
    EXPECT_TRUE(said.endsWith("The phone file is as it was.")) << said.toStdString();
    EXPECT_EQ(Snapshot::of(m_phone.phoneFiles()).changesFrom(phoneBefore), QString());
    EXPECT_EQ(Snapshot::of(m_desktop.path()).changesFrom(desktopBefore), QString());

    qunsetenv("LUMENVEIL_RAPI_FAULT");
    window.menuItem(c.item)->trigger();
    EXPECT_TRUE(window.txtStatus()->text().startsWith("Done! ") &&
                window.txtStatus()->text().endsWith(" is on the emulated phone on this PC."))
        << window.txtStatus()->text().toStdString() << boxes.texts().toStdString();
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile(c.phoneFile)), largePicture());
}

INSTANTIATE_TEST_SUITE_P(Faults, SendFaultTest, testing::ValuesIn(kSendFaults), CaseKey());

// ---- The link breaking in a restore: the screens before the failed one are restored, the failed
// one and those after it are as they were, and so is the backup.

struct RestoreFaultCase {
    const char *key;
    size_t failing; // the screen whose send breaks: the only one long enough to reach the fault
};
const RestoreFaultCase kRestoreFaults[] = {
    {"Startup1", 0}, {"Startup2", 1}, {"ShutDown1", 2}, {"ShutDown2", 3}};

class RestoreFaultTest : public ScreensTest, public testing::WithParamInterface<RestoreFaultCase> {};

TEST_P(RestoreFaultTest, RestoresTheScreensBeforeItAndLeavesTheRest) {
    const size_t failing = GetParam().failing;
    start();
    const Screens old = screenBytes(1);
    putPhoneScreens(old);
    Screens saved = screenBytes(2);
    saved[failing] = TestPhone::pattern(9000, 5);
    const QString folder = programFolder() + "/Saved";
    putBackup(folder, saved);
    const Snapshot backupBefore = Snapshot::of(programFolder());
    Form2 *form = nullptr;
    {
        CurrentFolder current(programFolder());
        form = openRestore();
    }
    ASSERT_NE(form, nullptr);
    Form1Driver::clickFolderIn(Dir1(form), folder, true);
    ScopedEnv fault("LUMENVEIL_RAPI_FAULT", "write:8000");
    MessageBoxCatcher boxes;

    click(form, "Command1");

    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const QString text = boxes.boxes().first().text;
    const QString phonePath = QStringView(kScreenSlots[failing].phonePath).toString();
    EXPECT_TRUE(text.contains(QString("Cannot write the phone file \"%1\"").arg(phonePath)))
        << text.toStdString();
    EXPECT_TRUE(text.contains("8000 of 9000 bytes were written. The phone file is as it was."))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString("%1 of the 4 screens were restored before it.").arg(failing)))
        << text.toStdString();
    EXPECT_EQ(m_statuses, QStringList({"Please Wait...", "Not restored."}));
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        EXPECT_TRUE(TestPhone::readAll(phoneScreen(i)) == (i < failing ? saved[i] : old[i]))
            << backupName(i).toStdString() << (i < failing ? " was not restored" : " was changed");
    }
    EXPECT_EQ(entries(m_phone.phoneFile("IPSM")).filter(".part"), QStringList())
        << "nothing left on the phone";
    EXPECT_EQ(Snapshot::of(programFolder()).changesFrom(backupBefore), QString());
}

INSTANTIATE_TEST_SUITE_P(Screens, RestoreFaultTest, testing::ValuesIn(kRestoreFaults), CaseKey());

// ---- A full disk: a small file system of its own, mounted in a mount namespace of the test's own.

struct FullDiskCase {
    const char *key;
    bool earlier;   // an earlier backup under the same name is there
    int screenSize; // bytes of each phone screen: a small one fits in the save's buffer
};
const FullDiskCase kFullDisks[] = {{"OverAnEarlierBackup", true, 100000},
                                   {"UnderANewName", false, 100000},
                                   {"SmallScreensOverAnEarlierBackup", true, 6000},
                                   {"SmallScreensUnderANewName", false, 6000}};

class FullDiskTest : public testing::TestWithParam<FullDiskCase> {};

// A backup onto a full disk names each screen that was not saved and why; an earlier backup under
// the same name is left as it was, and nothing but the backup's folder is added.
TEST_P(FullDiskTest, ABackupSaysWhatWasNotSavedAndKeepsTheEarlierOne) {
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    TestPhone phone;
    const QString program = disk + "/program";
    ASSERT_TRUE(QDir().mkpath(program));
    if (GetParam().earlier) {
        for (size_t i = 0; i < kScreenSlots.size(); ++i)
            TestPhone::writeAll(JoinPath(program + "/Nightly", backupName(i)), "earlier backup");
    }
    SmallFileSystem::fill(disk);
    SmallFileSystem::leaveFree(disk, 4096);
    const Snapshot before = Snapshot::of(disk);
    Form1Driver window(disk, Form1Driver::FirstRun::AlreadyDone, program);
    for (size_t i = 0; i < kScreenSlots.size(); ++i)
        TestPhone::writeAll(phone.phoneFile(QString("IPSM/") + backupName(i)),
                            TestPhone::pattern(GetParam().screenSize, int(i)));
    MessageBoxCatcher boxes;

    boxes.answerInputBox(QStringLiteral("Nightly"));
    boxes.answerQuestion(QMessageBox::Yes); // the earlier backup, when there is one, is replaced
    QTest::mouseClick(window.control("cmdBackup"), Qt::LeftButton);

    EXPECT_EQ(window.txtStatus()->text(), QString("Backup incomplete."));
    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const QString text = boxes.boxes().first().text;
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        EXPECT_TRUE(
            text.contains(QString("%1: Cannot write \"%2/Nightly/%1\": ").arg(backupName(i), program)))
            << text.toStdString();
    }
    EXPECT_EQ(text.count("No space left on device"), 4) << text.toStdString();
    const QString changes = Snapshot::of(disk).changesFrom(before);
    EXPECT_EQ(changes, QString()) << "a folder the backup made and left empty goes";
}

INSTANTIATE_TEST_SUITE_P(Backups, FullDiskTest, testing::ValuesIn(kFullDisks), CaseKey());

// The first-run mark on a disk with one page left under a desktop hive that needs more: the hive
// is left byte for byte, and the first box says that the run could not be noted, and why.
TEST(FullDiskHive, TheFirstRunMarkLeavesTheHiveAsItWasAndSaysSo) {
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    TestPhone phone;
    const QString hive = disk + "/desktop/registry.reg";
    ScopedEnv useHive("LUMENVEIL_REGISTRY", hive.toUtf8());
    QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n";
    for (int i = 0; i < 300; ++i)
        text += "\"Value" + QByteArray::number(i) + "\"=\"kept as it was, every byte of it\"\r\n";
    TestPhone::writeAll(hive, text);
    // The setup package, which the first run copies to the phone before it marks the run.
    TestPhone::writeAll(disk + "/" LUMENVEIL_PC_PIECES "/LumenVeil.cab", TestPhone::pattern(1000, 1));
    SmallFileSystem::fill(disk);
    SmallFileSystem::leaveFree(disk, 4096);
    MessageBoxCatcher boxes;

    Form1Driver window(disk, Form1Driver::FirstRun::AsTheHiveSays, disk);

    EXPECT_TRUE(TestPhone::readAll(hive) == text)
        << "the hive holds " << TestPhone::readAll(hive).size() << " bytes, not its " << text.size();
    ASSERT_EQ(boxes.boxes().size(), 2) << boxes.texts().toStdString();
    EXPECT_TRUE(
        boxes.boxes().first().text.startsWith("This appears to be the first time you've run this app."))
        << boxes.texts().toStdString();
    const QString last = boxes.boxes().last().text;
    EXPECT_TRUE(last.startsWith("Success!")) << last.toStdString();
    EXPECT_TRUE(last.contains("This first run could not be noted, so it will come again at the next start."))
        << last.toStdString();
    EXPECT_TRUE(last.contains("Cannot write the setting \"FirstRun\" of \"Software\\Lumen_Veil\""))
        << last.toStdString();
}

// A full phone: "Set As" says that the phone's storage is full and that the screen is as it was,
// and leaves nothing of its own beside it; once there is room, the same send goes through.
TEST(FullPhone, SetAsSaysTheStorageIsFullAndLeavesTheScreen) {
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne(QStringLiteral("size=1m")); // room for the picture, later
    TestPhone phone;
    QTemporaryDir desktop;
    ScopedEnv usePhone("LUMENVEIL_PHONE", QFile::encodeName(disk + "/phone"));
    ASSERT_EQ(CeRapiInit(), S_OK); // the phone's folders, made while there is room
    CeRapiUninit();
    const QString ipsm = disk + "/phone/files/IPSM";
    TestPhone::writeAll(ipsm + "/Startup1.gif", "the old picture");
    TestPhone::writeAll(desktop.filePath("Chosen.gif"), largePicture());
    SmallFileSystem::fill(disk);
    SmallFileSystem::leaveFree(disk, 16384);
    Form1Driver window(desktop.path());
    MessageBoxCatcher boxes;
    window.clickFile("Chosen.gif");

    window.menuItem("SU1")->trigger();

    EXPECT_EQ(window.txtStatus()->text(), QString("Not sent."));
    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const QString said = boxes.boxes().first().text;
    EXPECT_TRUE(said.startsWith("The picture was not set as Startup Screen 1.\n\nCannot write the phone file "
                                "\"\\IPSM\\Startup1.gif\": the phone's storage is full (CE error 112)."))
        << said.toStdString();
    EXPECT_TRUE(
        said.endsWith(QString(" of %1 bytes were written. The phone file is as it was.").arg(kPictureSize)))
        << said.toStdString();
    EXPECT_EQ(TestPhone::readAll(ipsm + "/Startup1.gif"), QByteArray("the old picture"));
    EXPECT_EQ(QDir(ipsm).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({"Startup1.gif"}));

    ASSERT_TRUE(QFile::remove(disk + "/filler"));
    window.menuItem("SU1")->trigger();
    EXPECT_EQ(window.txtStatus()->text(),
              QString("Done! Startup Screen 1 is on the emulated phone on this PC."))
        << boxes.texts().toStdString();
    EXPECT_EQ(TestPhone::readAll(ipsm + "/Startup1.gif"), largePicture());
    EXPECT_EQ(QDir(ipsm).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList({"Startup1.gif"}));
}

// ---- The program killed while a backup is under way: each backup file is the earlier one or the
// new one, whole, and the phone is as it was.

constexpr char kBackupChildVariable[] = "LUMENVEIL_BACKUP_CHILD";
constexpr int kKillRounds = 12;

// The child: the window backs the phone up as "Nightly" into the program folder it is given.
void backUpAsAChild(const QString &program) {
    Form1Driver window(program, Form1Driver::FirstRun::AlreadyDone, program);
    MessageBoxCatcher boxes;
    boxes.answerInputBox(QStringLiteral("Nightly"));
    boxes.answerQuestion(QMessageBox::Yes); // over the earlier backup
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    QTest::mouseClick(window.control("cmdBackup"), Qt::LeftButton);
    EXPECT_EQ(window.statusWhole(),
              QString("Backup complete. The backup in \"%1/Nightly\" now holds the phone's four screens. The "
                      "screens came from the emulated phone on this PC.")
                  .arg(program))
        << boxes.texts().toStdString();
}

// Reads the child's lines (the test runner's among them) up to its "ready".
bool waitForReady(QProcess &child) {
    for (;;) {
        while (child.canReadLine()) {
            if (child.readLine() == "ready\n")
                return true;
        }
        if (!child.waitForReadyRead(60000))
            return false;
    }
}

TEST(KilledBackup, LeavesEachBackupFileEarlierOrNewAndThePhoneAsItWas) {
    const QString childProgram = qEnvironmentVariable(kBackupChildVariable);
    if (!childProgram.isEmpty())
        return backUpAsAChild(childProgram);
    TestPhone phone;
    QTemporaryDir root;
    const QString program = root.filePath("program");
    const QString folder = program + "/Nightly";
    std::array<QByteArray, kScreenSlots.size()> backedUp; // what each backup file holds now
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        backedUp[i] = "earlier backup " + QByteArray::number(int(i));
        TestPhone::writeAll(JoinPath(folder, backupName(i)), backedUp[i]);
    }
    std::mt19937 random(20261222);
    qint64 fullRun = 0;
    int cutShort = 0; // killed rounds that left some backup file as it was before the round
    for (int round = 0; round <= kKillRounds; ++round) {
        SCOPED_TRACE(round);
        Screens screens = screenBytes(round + 1, {6 << 20, 5 << 20, 4 << 20, 3 << 20});
        for (size_t i = 0; i < kScreenSlots.size(); ++i)
            TestPhone::writeAll(phone.phoneFile(QString("IPSM/") + backupName(i)), screens[i]);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kBackupChildVariable, program);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=KilledBackup.LeavesEachBackupFileEarlierOrNewAndThePhoneAsItWas"});
        ASSERT_TRUE(waitForReady(child)) << "the child did not get going: " << child.readAll().toStdString();
        QElapsedTimer clock;
        clock.start();
        // Round 0 runs whole and times a backup; the others are killed at a point within that time.
        if (round > 0) {
            QTest::qSleep(int(std::uniform_int_distribution<qint64>(0, fullRun)(random)));
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        }
        ASSERT_TRUE(child.waitForFinished(120000));
        if (round == 0) {
            fullRun = clock.elapsed();
            ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
            ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        }
        bool allNew = true;
        for (size_t i = 0; i < kScreenSlots.size(); ++i) {
            const QByteArray now = TestPhone::readAll(JoinPath(folder, backupName(i)));
            allNew = allNew && now == screens[i];
            EXPECT_TRUE(now == backedUp[i] || now == screens[i])
                << backupName(i).toStdString() << " is neither the earlier backup nor the new one ("
                << now.size() << " bytes)";
            backedUp[i] = now;
            EXPECT_TRUE(TestPhone::readAll(phone.phoneFile(QString("IPSM/") + backupName(i))) == screens[i])
                << "the phone's " << backupName(i).toStdString() << " changed";
        }
        if (round == 0) {
            ASSERT_TRUE(allNew) << "the whole backup did not save all four";
        }
        cutShort += allNew ? 0 : 1;
    }
    std::printf("a whole backup took %lld ms; of %d backups killed within that time, %d were cut short\n",
                fullRun, kKillRounds, cutShort);
    EXPECT_GT(cutShort, 0) << "no kill came before the backup's end";
}

} // namespace
