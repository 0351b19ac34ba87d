// Things in a picture folder, a backup or the program folder that are not ordinary files: a FIFO,
// a socket, a link to a FIFO or to /dev/zero, there when the list was read or put in a listed
// file's place since. The preview, "Set As", the restore and the companion install refuse each
// with "is not an ordinary file" (the preview in the status box, the others in a box), at once,
// and the phone is as it was. A listed file deleted since says that it no longer exists. Each case runs in a
// child with a time and memory limit, so that an open that blocks or a read without end fails the case
// instead of the whole run.
#include "CaseNames.h"
#include "Fixtures.h"
#include "ScreensFixture.h"
#include "Snapshot.h"

#include <QDir>
#include <QLocalServer>
#include <QProcess>

#include <memory>

#include <sys/stat.h>

namespace {

constexpr char kChildVariable[] = "LUMENVEIL_NOT_A_FILE_CHILD";
constexpr int kChildSeconds = 60;

enum class Thing { Fifo, Socket, LinkToFifo, LinkToZero, Nothing };
enum class When { BeforeTheList, AfterTheList };
enum class Action { Preview, SetAs, Restore, Install };

struct NotAFileCase {
    const char *key;
    Thing thing;
    When when;
    Action action;
};
const NotAFileCase kCases[] = {
    {"PreviewOfAFifo", Thing::Fifo, When::AfterTheList, Action::Preview},
    {"PreviewOfASocket", Thing::Socket, When::AfterTheList, Action::Preview},
    {"PreviewOfAListedLinkToAFifo", Thing::LinkToFifo, When::BeforeTheList, Action::Preview},
    {"PreviewOfALinkToAFifoPutThereSince", Thing::LinkToFifo, When::AfterTheList, Action::Preview},
    {"PreviewOfAListedLinkToDevZero", Thing::LinkToZero, When::BeforeTheList, Action::Preview},
    {"SetAsOfAListedLinkToDevZero", Thing::LinkToZero, When::BeforeTheList, Action::SetAs},
    {"SetAsOfAFifoPutThereSince", Thing::Fifo, When::AfterTheList, Action::SetAs},
    {"RestoreOfALinkToAFifo", Thing::LinkToFifo, When::BeforeTheList, Action::Restore},
    {"RestoreOfALinkToDevZero", Thing::LinkToZero, When::BeforeTheList, Action::Restore},
    {"InstallOfALinkToDevZero", Thing::LinkToZero, When::BeforeTheList, Action::Install},
    {"InstallOfAFifo", Thing::Fifo, When::BeforeTheList, Action::Install},
    {"PreviewOfAFileDeletedSince", Thing::Nothing, When::AfterTheList, Action::Preview},
    {"SetAsOfAFileDeletedSince", Thing::Nothing, When::AfterTheList, Action::SetAs},
};

// Why the window refuses the thing.
QString reasonFor(Thing thing) {
    return thing == Thing::Nothing
               ? QStringLiteral("it no longer exists (it was moved or deleted after the list was read)")
               : QStringLiteral("it is not an ordinary file");
}

class NotAFileTest : public ScreensTest, public testing::WithParamInterface<NotAFileCase> {
protected:
    // Puts the thing at `path`, in place of any file there (Nothing: only removes the file).
    void put(const QString &path) {
        QFile::remove(path);
        const QByteArray native = QFile::encodeName(path);
        switch (GetParam().thing) {
        case Thing::Fifo:
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
            break;
        case Thing::Socket:
            m_server = std::make_unique<QLocalServer>();
            m_server->setSocketOptions(QLocalServer::WorldAccessOption);
            ASSERT_TRUE(m_server->listen(path)) << m_server->errorString().toStdString();
            break;
        case Thing::LinkToFifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(m_root.filePath("a-fifo")).constData(), 0600), 0);
            ASSERT_TRUE(QFile::link(m_root.filePath("a-fifo"), path));
            break;
        case Thing::LinkToZero:
            ASSERT_TRUE(QFile::link("/dev/zero", path));
            break;
        case Thing::Nothing:
            break;
        }
    }

    // The window's one box says that `path` is not an ordinary file.
    void expectRefused(const MessageBoxCatcher &boxes, const QString &path) {
        ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
        const QString said = boxes.boxes().first().text;
        EXPECT_TRUE(said.contains(QString("\"%1\": it is not an ordinary file.").arg(path)))
            << said.toStdString();
    }

    void previewOrSetAs();
    void restore();
    void install();

    std::unique_ptr<QLocalServer> m_server;
};

void NotAFileTest::previewOrSetAs() {
    const QString folder = m_root.filePath("pictures");
    TestPhone::writeAll(folder + "/good.gif", fixture("small.gif"));
    const QString bad = folder + "/bad.gif";
    if (GetParam().when == When::BeforeTheList)
        put(bad);
    else
        TestPhone::writeAll(bad, fixture("small.gif"));
    Form1Driver window(folder);
    if (GetParam().when == When::AfterTheList)
        put(bad);
    MessageBoxCatcher boxes;
    const Snapshot phoneBefore = Snapshot::of(m_phone.phoneFiles());

    window.clickFile("bad.gif");
    // The preview says it in the status box.
    const QString reason = reasonFor(GetParam().thing);
    EXPECT_EQ(window.statusWhole(), QString("Cannot preview \"%1\": %2.").arg(bad, reason));
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    if (GetParam().action == Action::Preview)
        return;
    window.menuItem("SU1")->trigger();
    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const QString said = boxes.boxes().last().text;
    EXPECT_TRUE(said.startsWith("The picture was not set as Startup Screen 1.")) << said.toStdString();
    EXPECT_TRUE(said.contains(QString("Cannot read \"%1\": %2.").arg(bad, reason))) << said.toStdString();
    EXPECT_EQ(window.txtStatus()->text(), QString("Not sent."));
    EXPECT_EQ(Snapshot::of(m_phone.phoneFiles()).changesFrom(phoneBefore), QString());
}

void NotAFileTest::restore() {
    start();
    const Screens old = screenBytes(1);
    putPhoneScreens(old);
    const QString backup = JoinPath(programFolder(), "Saved");
    putBackup(backup, screenBytes(2));
    const QString bad = JoinPath(backup, "Startup2.gif");
    put(bad);
    Form2 *form = nullptr;
    {
        CurrentFolder current(programFolder());
        form = openRestore();
    }
    ASSERT_NE(form, nullptr);
    Form1Driver::clickFolderIn(Dir1(form), backup, true);
    MessageBoxCatcher boxes;

    click(form, "Command1");

    expectRefused(boxes, bad);
    EXPECT_TRUE(boxes.boxes().first().text.contains("Nothing was sent: the phone is as it was."));
    expectPhoneScreens(old);
}

void NotAFileTest::install() {
    const QString package = JoinPath(programFolder(), LUMENVEIL_PC_PIECES "/LumenVeil.cab");
    QDir().mkpath(QFileInfo(package).path());
    put(package);
    start();
    MessageBoxCatcher boxes;
    const Snapshot phoneBefore = Snapshot::of(m_phone.phoneFiles());

    QTest::mouseClick(window().control("cmdSetup"), Qt::LeftButton);

    expectRefused(boxes, package);
    EXPECT_EQ(window().txtStatus()->text(), QString("Not copied."));
    EXPECT_EQ(Snapshot::of(m_phone.phoneFiles()).changesFrom(phoneBefore), QString());
}

// Runs this case again in a child with a limit on its time and, outside the sanitizer build, its
// memory.
void runGuarded() {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
#if defined(__SANITIZE_ADDRESS__)
    const QString limit = QString();
#else
    const QString limit = QStringLiteral("ulimit -v 4000000; ");
#endif
    child.start("sh", {"-c", limit + "exec \"$0\" \"$1\"", QCoreApplication::applicationFilePath(),
                       QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    const bool finished = child.waitForFinished(kChildSeconds * 1000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const std::string output = child.readAll().toStdString();
    ASSERT_TRUE(finished) << "the window did not answer within " << kChildSeconds << " s:\n" << output;
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST_P(NotAFileTest, IsRefusedAtOnceAndThePhoneIsAsItWas) {
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        return runGuarded();
    switch (GetParam().action) {
    case Action::Preview:
    case Action::SetAs:
        return previewOrSetAs();
    case Action::Restore:
        return restore();
    case Action::Install:
        return install();
    }
}

INSTANTIATE_TEST_SUITE_P(Things, NotAFileTest, testing::ValuesIn(kCases), CaseKey());

} // namespace
