// Faults in the middle of the work, through the real window: the link breaking in a send, a full
// disk under a fetch. After each, every file that was good before is as it was, and what the
// window said matches what happened. (A hive writer killed in the middle of its write is in
// tests/registry/HiveSafetyTest.cpp.)
#include "Form1Driver.h"
#include "MessageBoxCatcher.h"
#include "QtPrinting.h"
#include "Snapshot.h"
#include "TestPhone.h"

#include <rapi.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// The four screens' phone files, each holding a good picture of its own before the fault.
constexpr int kPictureSize = 600000;
const char *const kScreenFiles[] = {"IPSM/Startup1.gif", "IPSM/Startup2.gif", "IPSM/ShutDown1.gif",
                                    "IPSM/ShutDown2.gif"};

// A picture that previews, followed by bytes enough to need several remote writes.
QByteArray largePicture() {
    const QByteArray gif = TestPhone::readAll(QStringLiteral(LUMENVEIL_DESKTOP_FIXTURES "/large.gif"));
    return gif + TestPhone::pattern(kPictureSize - gif.size(), 99);
}

class FaultTest : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 4; ++i)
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
std::ostream &operator<<(std::ostream &out, const SendFaultCase &c) {
    return out << c.key;
}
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
    QStringList statuses;
    QObject::connect(window.txtStatus(), &QLineEdit::textChanged,
                     [&](const QString &text) { statuses.append(text); });
    window.clickFile("Chosen.gif");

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
    EXPECT_EQ(window.txtStatus()->text(), QString("Done!")) << boxes.texts().toStdString();
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile(c.phoneFile)), largePicture());
}

INSTANTIATE_TEST_SUITE_P(Faults, SendFaultTest, testing::ValuesIn(kSendFaults),
                         [](const auto &tested) { return std::string(tested.param.key); });

// ---- A full disk: a small file system of its own, mounted in a mount namespace of the test's own.

constexpr char kFullDiskVariable[] = "LUMENVEIL_FULL_DISK";

// Runs this one test again in a child with a 256 KiB tmpfs at a fresh folder, named by
// LUMENVEIL_FULL_DISK. As root the child only needs a mount namespace; otherwise, or where that is
// refused, a user namespace as well. A machine that allows neither fails the test, saying why.
void runInSmallFileSystem() {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString("%1.%2").arg(test->test_suite_name(), test->name());
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    const QString unshare = QStandardPaths::findExecutable("unshare");
    ASSERT_FALSE(unshare.isEmpty()) << "unshare (util-linux) is needed to mount a small file system";
    QStringList attempts;
    QList<QStringList> ways;
    if (::geteuid() == 0)
        ways << QStringList{"--mount"};
    ways << QStringList{"--map-root-user", "--mount"};
    for (const QStringList &way : ways) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kFullDiskVariable, mountPoint.path());
        child.setProcessEnvironment(env);
        child.start(unshare,
                    way + QStringList{"sh", "-c",
                                      "mount -t tmpfs -o size=256k tmpfs \"$0\" || exit 125; exec \"$@\"",
                                      mountPoint.path(), QCoreApplication::applicationFilePath(),
                                      "--gtest_filter=" + filter});
        ASSERT_TRUE(child.waitForFinished(120000)) << "the child did not finish";
        const QString output =
            QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) {
            EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
            return;
        }
        if (!output.contains("[ RUN      ]")) { // the file system could not be made this way
            attempts << "unshare " + way.join(' ') + ": " + output.trimmed();
            continue;
        }
        ADD_FAILURE() << "in the small file system:\n" << output.toStdString();
        return;
    }
    FAIL() << "cannot mount a small file system for the full-disk test:\n"
           << attempts.join('\n').toStdString();
}

// Writes into `folder` until its file system has no room left.
void fill(const QString &folder) {
    QFile filler(folder + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

// A fetch onto a full disk says so, names the file, and leaves the older copy there as it was.
TEST_F(FaultTest, AFetchOntoAFullDiskSaysSoAndKeepsTheOlderCopy) {
    const QString disk = qEnvironmentVariable(kFullDiskVariable);
    if (disk.isEmpty())
        return runInSmallFileSystem();
    ASSERT_EQ(CeRapiInit(), S_OK);
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), TestPhone::pattern(200000, 5));
    ASSERT_TRUE(QDir(disk).mkdir("Backup"));
    TestPhone::writeAll(disk + "/Backup/Startup1.gif", "older backup");
    fill(disk);
    const Snapshot before = Snapshot::of(disk);

    QString error;
    EXPECT_FALSE(FetchFileFromPhone("\\IPSM\\Startup1.gif", disk + "/Backup/Startup1.gif", &error));
    EXPECT_TRUE(error.startsWith(QString("Cannot write \"%1/Backup/Startup1.gif\": ").arg(disk)))
        << error.toStdString();
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    EXPECT_EQ(Snapshot::of(disk).changesFrom(before), QString());
    CeRapiUninit();
}

} // namespace
