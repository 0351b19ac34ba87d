// Start-up of the phone program through its own WinMain: the dialog it shows, the box for a
// dialog that fails, one copy at a time, the emulated phone's shell that starts it, and the debug check.
#include "CaseNames.h"
#include "PhoneProgram.h"
#include "PhoneShell.h"
#include "SmallFileSystem.h"
#include "StderrCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>

#include <fstream>

#include <gtest/gtest.h>

namespace {

using namespace phone_test;

// Adds nothing to ProgramTest. It gives these tests their suite name and is the base of ExitCode
// below; the driver and phone they use are inherited.
class Startup : public ProgramTest {};

TEST_F(Startup, ShowsTheDialogFullScreenUnderItsTitleWithQuitAndOptions) {
    // The checks have to run inside this callback: runWinMain comes back only once the dialog has
    // ended, which the F1 at the end of the callback brings about.
    driver.onDialogShown([](HWND dialog) {
        QWidget *screen = PhoneScreenDriver::screen(dialog);
        EXPECT_TRUE(screen->isVisible());
        EXPECT_EQ(screen->windowTitle().toStdString(), "Lumen Veil");
        EXPECT_EQ(screen->size(), QSize(176, 220));
        // The dialog is reached as the parent of one of its controls. It and the soft key bar
        // share the screen without a gap or overlap: 196 + 24 = 220, the full height.
        EXPECT_EQ(control(dialog, 1006)->parentWidget()->geometry(), QRect(0, 0, 176, 196))
            << "the full-screen dialog";
        EXPECT_EQ(screen->findChild<QWidget *>("softKeyBar")->geometry(), QRect(0, 196, 176, 24));
        EXPECT_EQ(screen->findChild<QLabel *>("leftSoftKey")->text().toStdString(), "Quit");
        EXPECT_EQ(screen->findChild<QLabel *>("rightSoftKey")->text().toStdString(), "Options");

        // Top to bottom: each label over its field.
        const int order[] = {1000, 1006, 1005, 1001, 1007, 1010, 1009, 1008};
        for (size_t i = 1; i < std::size(order); ++i)
            EXPECT_LT(control(dialog, order[i - 1])->y(), control(dialog, order[i])->y()) << order[i];
        EXPECT_EQ(control(dialog, 1000)->property("text").toString().toStdString(), "Boot Screen 1");

        // The focus starts on the first field and moves through the four fields only.
        std::vector<std::string> focus;
        // The focus is noted before each press, so five rounds are needed for four fields: the
        // fifth note shows where the fourth Down led, back to 1006. "none" stands in when nothing
        // has the focus, so that no null widget is read.
        for (int i = 0; i < 5; ++i) {
            focus.push_back(screen->focusWidget() ? screen->focusWidget()->objectName().toStdString()
                                                  : "none");
            PhoneScreenDriver::press(dialog, Qt::Key_Down);
        }
        EXPECT_EQ(focus, (std::vector<std::string>{"1006", "1001", "1010", "1008", "1006"}));

        PhoneScreenDriver::press(dialog, Qt::Key_F2);
        QMenu *menu = PhoneScreenDriver::openMenu();
        ASSERT_NE(menu, nullptr) << "Options opens its menu";
        EXPECT_EQ(PhoneScreenDriver::menuItems(menu),
                  (std::vector<std::string>{"Update Screens", "Remove Screens"}));
        QTest::keyClick(menu, Qt::Key_Escape);
        EXPECT_EQ(PhoneScreenDriver::openMenu(), nullptr);

        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    // WinMain gives 1 after an ordinary Quit too, so the result alone does not tell success from
    // failure. The count of dialogs and the list of boxes do.
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_EQ(driver.dialogsShown(), 1);
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes().front().text;
}

enum class Path { Quit, NoSoftKeyBar, TemplateCutOff, NoTemplate, NoMutex };

// One start of the program: `path` selects what the test prepares, and the two flags are the
// outcome expected. They are never both true, and both are false when the mutex fails, because the
// program then ends without a word.
struct PathCase {
    const char *name;
    Path path;
    bool dialogShows;
    bool errorBox;
};

const PathCase kPaths[] = {
    {"Quit", Path::Quit, true, false},
    {"SoftKeyBarCannotBeMade", Path::NoSoftKeyBar, false, true},
    {"TemplateCutOff", Path::TemplateCutOff, false, true},
    {"TemplateMissing", Path::NoTemplate, false, true},
    {"MutexCannotBeMade", Path::NoMutex, false, false},
};

// WithParamInterface is used instead of TestWithParam because Startup already has a gtest Test as
// its base, and a second one would clash.
class ExitCode : public Startup, public testing::WithParamInterface<PathCase> {};

TEST_P(ExitCode, IsOneOnEveryPathWithTheErrorBoxOnlyForAFailedDialog) {
    // The program's own module is the default. The three resource cases replace it with a changed
    // one, while Quit and NoMutex keep it and alter only the driver or the environment.
    HINSTANCE instance = wince::programModule();
    switch (GetParam().path) {
    case Path::Quit:
        driver.onDialogShown([](HWND dialog) { PhoneScreenDriver::press(dialog, Qt::Key_F1); });
        break;
    case Path::NoSoftKeyBar:
        instance = changedModule([](std::vector<res::Entry> &e) { removeResource(e, kRcData, 102); });
        break;
    case Path::TemplateCutOff:
        // The dialog entries stay in the module with half their bytes, so this case differs from
        // NoTemplate, where the entry itself is gone.
        instance = changedModule([](std::vector<res::Entry> &entries) {
            for (res::Entry &e : entries) {
                if (e.type.number == kDialog)
                    e.data.resize(e.data.size() / 2);
            }
        });
        break;
    case Path::NoTemplate:
        instance = changedModule([](std::vector<res::Entry> &e) { removeResource(e, kDialog, 101); });
        break;
    case Path::NoMutex: // its lock file's folder cannot be made
        // A plain file takes the place of the runtime folder, so nothing can be created below it.
        TestPhone::writeAll(phone.root() + "/plain-file", "not a folder");
        qputenv("XDG_RUNTIME_DIR", (phone.root() + "/plain-file").toUtf8());
        break;
    }
    ASSERT_NE(instance, nullptr);
    StderrCapture quiet; // the stand-in says why a template or a mutex is refused
    EXPECT_EQ(runWinMain(instance), 1);
    EXPECT_EQ(driver.dialogsShown(), GetParam().dialogShows ? 1 : 0);
    // This has to be an ASSERT, because boxes()[0] is read below and must exist.
    ASSERT_EQ(driver.boxes().size(), GetParam().errorBox ? 1u : 0u);
    if (GetParam().errorBox) {
        EXPECT_EQ(driver.boxes()[0].caption, "Error");
        EXPECT_EQ(driver.boxes()[0].text, "An error occurred while initializing the dialog.");
        EXPECT_EQ(driver.boxes()[0].icon, QMessageBox::Critical);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ExitCode, testing::ValuesIn(kPaths), CaseKey());

TEST_F(Startup, SecondProcessBringsTheRunningDialogForwardAndEndsAtOnce) {
    QWidget other;
    driver.onDialogShown([&other](HWND dialog) {
        QWidget *screen = PhoneScreenDriver::screen(dialog);
        other.show();
        other.activateWindow();
        // The dialog must first lose its place in front. Otherwise the later wait for it to become
        // active would succeed without the second process having done anything.
        ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 5000))
            << "another window in front";
        ASSERT_FALSE(screen->isActiveWindow());

        QProcess second;
        second.start(programPath(), QStringList());
        QElapsedTimer clock;
        clock.start();
        // Waiting up to 10 seconds but passing only below 5 lets a slow end be reported as such,
        // with the remaining checks still run. This wait does not run the event loop, so the
        // second process has to end without an answer from this one.
        ASSERT_TRUE(second.waitForFinished(10000)) << second.errorString().toStdString();
        EXPECT_LT(clock.elapsed(), 5000) << "the second start ends at once";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_EQ(second.readAllStandardOutput().toStdString(), "");

        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->isActiveWindow(); }, 5000))
            << "the running dialog comes forward";
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_EQ(driver.dialogsShown(), 1);
}

TEST_F(Startup, StartWhileAnotherProcessRunsShowsNothingAndAKilledCopyStopsNoOne) {
    QProcess first;
    first.start(programPath(), QStringList());
    ASSERT_TRUE(first.waitForStarted()) << first.errorString().toStdString();
    // waitForStarted only tells that the process exists. Waiting for its window makes sure that it
    // got there first; otherwise the WinMain below could be the one to show the dialog.
    ASSERT_TRUE(QTest::qWaitFor([] { return FindWindowW(u"Dialog", u"Lumen Veil") != nullptr; }, 10000))
        << "the first copy's dialog is up";

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(driver.dialogsShown(), 0);
    EXPECT_TRUE(driver.boxes().empty());
    for (QWidget *window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();

    first.kill();
    // The next start must not overlap with the dying copy, so its end is awaited first.
    ASSERT_TRUE(first.waitForFinished());
    // The killed copy's lock file stays behind; the next start runs all the same.
    driver.onDialogShown([](HWND dialog) { PhoneScreenDriver::press(dialog, Qt::Key_F1); });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_EQ(driver.dialogsShown(), 1);
}

// A phone whose storage is read-only still starts the program and shows its dialog: its one-copy
// mutex is no file in the phone's storage.
TEST_F(Startup, ShowsTheDialogOnAPhoneWhoseStorageIsReadOnly) {
    const QString disk = SmallFileSystem::folder();
    if (disk.isEmpty())
        return SmallFileSystem::runThisTestInOne();
    // The folders must be made before the disk turns read-only, as they could not be made
    // afterwards.
    ASSERT_TRUE(QDir().mkpath(disk + "/phone/files/IPSM"));
    SmallFileSystem::makeReadOnly(disk);
    qputenv("LUMENVEIL_PHONE", (disk + "/phone").toUtf8());
    driver.onDialogShown([](HWND dialog) { PhoneScreenDriver::press(dialog, Qt::Key_F1); });
    StderrCapture quiet; // the phone's hive cannot be made there, and the program says so
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_EQ(driver.dialogsShown(), 1);
}

// Uses the same obstacle as the NoMutex case, but in a process of its own, so that the real exit
// status is seen. The variable is changed only in the child's environment.
TEST_F(Startup, ProcessExitsWithOneWhenItsMutexCannotBeMade) {
    TestPhone::writeAll(phone.root() + "/plain-file", "not a folder");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", phone.root() + "/plain-file");
    program.setProcessEnvironment(environment);
    program.start(programPath(), QStringList());
    ASSERT_TRUE(program.waitForFinished(10000))
        << program.errorString().toStdString() << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
}

// The program started as the emulated phone's shell starts it, told of the shell's socket, which
// stands in for the shell here.
class StartedByTheShell : public ProgramTest {
protected:
    StartedByTheShell() {
        m_server.listen(phone.root() + "/shell");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(PhoneShell::kSocketVariable, m_server.fullServerName());
        program.setProcessEnvironment(environment);
        program.start(programPath(), QStringList());
    }
    ~StartedByTheShell() override {
        program.kill();
        program.waitForFinished();
    }
    // The program's connection, once its dialog has said that it shows.
    QLocalSocket *shownProgram() {
        if (!m_server.waitForNewConnection(10000))
            return nullptr;
        QLocalSocket *socket = m_server.nextPendingConnection();
        while (!socket->canReadLine() && socket->waitForReadyRead(10000)) {
        }
        return socket->readLine() == PhoneShell::kFront ? socket : nullptr;
    }
    static QByteArray press(Qt::Key key) {
        PhoneShell::KeyStroke stroke;
        stroke.key = key;
        QByteArray lines = PhoneShell::keyLine(stroke);
        stroke.down = false;
        return lines + PhoneShell::keyLine(stroke);
    }

    QProcess program;

private:
    QLocalServer m_server;
};

TEST_F(StartedByTheShell, ItsDialogSaysItShowsPassesOverLinesThatAreNoKeysAndTakesTheShellsKeys) {
    QLocalSocket *shell = shownProgram();
    ASSERT_NE(shell, nullptr) << program.readAllStandardError().toStdString();
    // Lines that are no keys, then Soft 1, Quit.
    shell->write("sideways\nkey down F1 0 0 \nkey down 16777264 0 0 !!\n" + press(Qt::Key_F1));
    ASSERT_TRUE(shell->waitForBytesWritten(10000));
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    // The dialog gone, the program has no window showing.
    shell->waitForReadyRead(1000);
    EXPECT_EQ(shell->readAll(), PhoneShell::kHidden);
}

struct ShellGoneCase {
    const char *key;
    void (*go)(QLocalSocket *shell);
};

class ShellGoes : public StartedByTheShell, public testing::WithParamInterface<ShellGoneCase> {};

TEST_P(ShellGoes, AndTheProgramGoesWithItSayingSo) {
    QLocalSocket *shell = shownProgram();
    ASSERT_NE(shell, nullptr) << program.readAllStandardError().toStdString();
    GetParam().go(shell);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(
        program.readAllStandardError().contains("the phone's shell has gone, and the program with it."));
}

const ShellGoneCase kShellsGone[] = {
    {"Closed", [](QLocalSocket *shell) { shell->abort(); }},
    {"SendingALineWithoutEnd",
     [](QLocalSocket *shell) {
         shell->write(QByteArray(100000, 'k'));
         shell->waitForBytesWritten(10000);
     }},
};
INSTANTIATE_TEST_SUITE_P(Shell, ShellGoes, testing::ValuesIn(kShellsGone), CaseKey());

// Gives the process id of an attached debugger, or 0 when there is none or the status cannot be
// read. The name takes 10 characters, so "TracerPid:\t1234" leaves "\t1234", and stol skips the
// tab and returns 1234.
long tracerPid() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0)
            return std::stol(line.substr(10));
    }
    return 0;
}

TEST(DebugCheck, FailingCheckWritesItsLineAndCarriesOnWithoutADebugger) {
    if (tracerPid() != 0)
        GTEST_SKIP() << "a debugger is attached: the check would stop in it";
    volatile bool holds = false;
    StderrCapture capture;
    // Each line number is taken from the line next to its check, so nothing may be inserted
    // between the two: `first` is the line below this one, `second` the line above its own
    // constant's check once 1 is added.
    const int first = __LINE__ + 1;
    DebugCheck(holds);
    DebugCheck(!holds); // a check that holds writes nothing
    const int second = __LINE__ + 1;
    DebugCheck(holds); // written only when the program went on past the first
    const std::string written = capture.finish();
    const auto failed = [](int line) {
        return "Unknown: DEBUGCHK failed in file " __FILE__ " at line " + std::to_string(line) + " \r\n";
    };
    EXPECT_EQ(written, failed(first) + failed(second));
}

} // namespace
