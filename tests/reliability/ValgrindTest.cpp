// The two programs start and quit under valgrind with no leak of their own and no memory error.
#include "CaseNames.h"
#include "QuitOnShowRun.h"

#include <QStandardPaths>

namespace {

// Turns each row of kRuns into a test case that runs the program through runProgram, with valgrind
// as the wrapper and a TestPhone of its own. The outcome is then judged by how the process ended,
// its exit code and the summary valgrind writes to standard error.
struct ProgramRun {
    const char *key;
    const char *program; // below the build folder
    const char *quitKey;
    int exitCode;
};

const ProgramRun kRuns[] = {
    {"LumenVeil", "LumenVeil/LumenVeil", "", 0},
    {"LumenVeilSPV", "LumenVeil/" LUMENVEIL_PC_PIECES "/SPV edition/LumenVeilSPV.exe", "F1", 1},
};

class StartAndQuit : public ::testing::TestWithParam<ProgramRun> {};

TEST_P(StartAndQuit, LeavesNoLeakUnderValgrind) {
    const ProgramRun &run = GetParam();
    const QString valgrind = QStandardPaths::findExecutable("valgrind");
    ASSERT_FALSE(valgrind.isEmpty()) << "valgrind is not installed (scripts/setup installs it)";
    TestPhone phone;
    const Outcome outcome = runQuittingOnShow(phone, run.program, run.quitKey,
                                              {valgrind, "--leak-check=full", "--show-leak-kinds=definite",
                                               "--errors-for-leak-kinds=definite", "--error-exitcode=99",
                                               "--suppressions=" + QStringLiteral(LUMENVEIL_VALGRIND_SUPP)},
                                              240000);
    ASSERT_TRUE(outcome.finished) << "the program did not quit";
    EXPECT_EQ(outcome.status, QProcess::NormalExit);
    EXPECT_EQ(outcome.exitCode, run.exitCode) << outcome.errors.toStdString();
    EXPECT_TRUE(outcome.errors.contains("ERROR SUMMARY: 0 errors")) << outcome.errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Programs, StartAndQuit, ::testing::ValuesIn(kRuns), CaseKey());

} // namespace
