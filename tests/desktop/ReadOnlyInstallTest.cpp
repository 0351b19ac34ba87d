// A program folder that cannot be written, as an install under /usr is for a user: the backup goes
// into the user's data folder, the box and the status box say where, and the restore window starts
// there. The folder is made read-only by a bind mount in a mount namespace of a child's own, which
// runs this test again.
#include "ReadOnlyFolder.h"
#include "ScreensFixture.h"

namespace {

using namespace Qt::StringLiterals;

// In the child: the read-only program folder.
constexpr char kReadOnlyProgram[] = "LUMENVEIL_READ_ONLY_PROGRAM";

class ReadOnlyInstallTest : public ScreensTest {
protected:
    // Runs this test again in a child that sees programFolder() read-only and finds it named by
    // kReadOnlyProgram.
    void runWithReadOnlyProgramFolder() {
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kReadOnlyProgram), programFolder());
        const ReadOnlyRun child = runWithReadOnlyFolder(
            programFolder(), QCoreApplication::applicationFilePath(),
            {QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())}, env);
        ASSERT_TRUE(child.mounted) << "cannot mount the program folder read-only:\n"
                                   << child.errors.toStdString();
        EXPECT_EQ(child.exitCode, 0) << child.output.toStdString() << child.errors.toStdString();
        EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.toStdString();
    }
};

TEST_F(ReadOnlyInstallTest, BacksUpIntoTheDataFolderSaysWhereAndRestoresFromThere) {
    const QString program = qEnvironmentVariable(kReadOnlyProgram);
    if (program.isEmpty())
        return runWithReadOnlyProgramFolder();
    start(program);
    const Screens phone = screenBytes(4);
    putPhoneScreens(phone);
    MessageBoxCatcher boxes;

    backup(boxes, u"Evening"_s);

    const QString place = root() + "/data/lumenveil/backups"; // the fixture's $XDG_DATA_HOME is root()/data
    const QString done = QString("Backup complete. The program's folder cannot be written, so the backup is "
                                 "in \"%1/Evening\". The "
                                 "screens came from the emulated phone on this PC.")
                             .arg(place);
    EXPECT_EQ(m_statuses,
              QStringList({"Please Wait...", "Backup complete: \"Evening\", in your data folder."}));
    EXPECT_EQ(window().statusWhole(), done);
    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    EXPECT_EQ(boxes.boxes().first().text, done);
    expectBackup(place + "/Evening", phone);
    EXPECT_EQ(entries(program), QStringList()) << "nothing was written into the program folder";

    Form2 *form = openRestore();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Dir1(form)->path(), place) << "the restore window starts where the backups are";
    putPhoneScreens(screenBytes(5));
    Form1Driver::clickFolderIn(Dir1(form), place + "/Evening", true);
    click(form, "Command1");
    EXPECT_EQ(m_statuses.last(), QString("Backup restored! It is on the emulated phone on this PC."));
    expectPhoneScreens(phone);
}

} // namespace
