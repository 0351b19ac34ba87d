// The emulated phone's command: --power-cycle with --grab runs the whole cycle without a hand on
// the keyboard and leaves the five screens; a bad --screen-seconds is refused.
#include "EmulatorFixture.h"

#include <QLockFile>
#include <QProcess>

namespace {

using CommandLineTest = EmulatorTest;

// Blocks until the program has ended, for at most 30 seconds. A program that can't start or hangs
// fails the expectation but doesn't stop the test. It inherits this process's environment, so it
// uses the runtime folder the fixture set. The process stays the caller's.
QProcess *runPhone(QProcess *process, const QStringList &arguments) {
    process->setProgram(QStringLiteral(EMULATOR_PROGRAM));
    process->setArguments(arguments);
    process->start();
    EXPECT_TRUE(process->waitForFinished(30000));
    return process;
}

TEST_F(CommandLineTest, PowerCycleWithGrabLeavesTheFiveScreensAndEnds) {
    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif"), sourceFile("samples/Bars.gif"));
    setText(u"MSBitmap", QStringLiteral("\\IPSM\\Startup1.gif"));
    // A missing shut-down time counts as three seconds, so both are set to zero to keep the cycle
    // short.
    setDword(u"MSShutdownTimeout", 0);
    setDword(u"CarrierShutdownTimeout", 0);
    const QString grabs = phone.root() + "/grabs";
    QProcess process;
    runPhone(&process, {"--power-cycle", "--screen-seconds", "0", "--grab", grabs});
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // entryList sorts by name, so the expected list is alphabetical; an extra or missing file
    // fails as well.
    EXPECT_EQ(QDir(grabs).entryList(QDir::Files),
              (QStringList{"boot1.png", "boot2.png", "home.png", "shutdown1.png", "shutdown2.png"}));
    const QImage sent = QImage::fromData(sourceFile("samples/Bars.gif"), "GIF");
    EXPECT_EQ(differences(QImage(grabs + "/boot1.png"), drawnAtTopLeft(sent)), "");
}

TEST_F(CommandLineTest, AScreenTimeThatIsNoWholeNumberIsRefused) {
    // A negative number, a word and a fraction.
    for (const char *bad : {"-1", "three", "2.5"}) {
        QProcess process;
        runPhone(&process, {"--power-cycle", "--screen-seconds", bad});
        EXPECT_EQ(process.exitCode(), 2) << bad;
        EXPECT_TRUE(process.readAllStandardError().contains("--screen-seconds takes a whole number")) << bad;
    }
}

// While one emulator runs the phone, a second one on the same phone says which and does not start.
TEST_F(CommandLineTest, ASecondEmulatorOnTheSamePhoneRefusesAndSaysWhichRuns) {
    QLockFile running(PhoneDevice::folder() + "/emulator.lock");
    ASSERT_TRUE(running.tryLock(0));
    QProcess process;
    runPhone(&process, {"--power-cycle", "--screen-seconds", "0"});
    EXPECT_EQ(process.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(
        said.contains(QString("another emulated phone (process %1) runs this phone, %2. Close it first.")
                          .arg(QCoreApplication::applicationPid())
                          .arg(PhoneDevice::folder())))
        << said.toStdString();
    running.unlock();
    QProcess alone;
    runPhone(&alone, {"--power-cycle", "--screen-seconds", "0"});
    EXPECT_EQ(alone.exitCode(), 0) << alone.readAllStandardError().toStdString();
}

// Its help needs no display: it is said on standard output with every option.
TEST_F(CommandLineTest, HelpIsSaidWithoutADisplay) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    runPhone(&process, {"--help"});
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QByteArray help = process.readAllStandardOutput();
    for (const char *option : {"--grab", "--power-cycle", "--screen-seconds", "--pc", "--headless"})
        EXPECT_TRUE(help.contains(option)) << option << " not in\n" << help.toStdString();
}

} // namespace
