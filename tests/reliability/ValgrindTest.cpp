// The two programs start and quit under valgrind with no leak of their own and no memory error.
#include "TestPhone.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

struct ProgramRun {
    const char *key;
    const char *program; // below the build folder
    const char *quitKey;
    int exitCode;
};

void PrintTo(const ProgramRun &r, std::ostream *os) { *os << r.key; }

const ProgramRun kRuns[] = {
    {"LumenVeil", "LumenVeil/LumenVeil", "", 0},
    {"LumenVeilSPV", "LumenVeil/SPV edition/LumenVeilSPV.exe", "F1", 1},
};

class StartAndQuit : public ::testing::TestWithParam<ProgramRun> {};

TEST_P(StartAndQuit, LeavesNoLeakUnderValgrind) {
    const ProgramRun &run = GetParam();
    const QString valgrind = QStandardPaths::findExecutable("valgrind");
    ASSERT_FALSE(valgrind.isEmpty()) << "valgrind is not installed (scripts/setup installs it)";
    TestPhone phone;
    const QString build = qEnvironmentVariable("LUMENVEIL_BUILD_DIR");

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", QStringLiteral(LUMENVEIL_QUIT_ON_SHOW));
    env.insert("LUMENVEIL_QUIT_KEY", run.quitKey);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(phone.root());
    process.start(valgrind, {"--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                             "--error-exitcode=99", "--suppressions=" + QStringLiteral(LUMENVEIL_VALGRIND_SUPP),
                             build + "/" + run.program});
    ASSERT_TRUE(process.waitForFinished(240000)) << "the program did not quit";
    const QString said = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), run.exitCode) << said.toStdString();
    EXPECT_TRUE(said.contains("ERROR SUMMARY: 0 errors")) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Programs, StartAndQuit, ::testing::ValuesIn(kRuns),
                         [](const auto &p) { return std::string(p.param.key); });

} // namespace
