// The hive under stress: a folder that cannot be written, two writers at once, a writer killed.
#include "CaseNames.h"
#include "RegistryTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks that registry calls on a hive in trouble either work in full or are refused with the file
// left as it was. The permission tests pass their calls through runWithoutRoot, because file modes
// do not hold root back, and compare the hive's text with a copy taken before. The two process
// tests start the writer helper with startWriter, steer it through a pipe, learn how it ended from
// exitCode and read the values back in this process.
extern char **environ;

namespace {

using namespace Qt::StringLiterals;

// Root may write anywhere, so as root the call runs in a child process that has given that up.
LONG runWithoutRoot(const std::function<LONG()> &call) {
    if (geteuid() != 0)
        return call();
    // The child works on a copy of this process's memory, so its result has to come back through a
    // pipe.
    int result[2];
    if (pipe(result) != 0)
        return -1;
    // The copied memory includes the handles the test has open, which is why the call can go on
    // using its key in the child.
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        // The values -1, -2 and -3 tell a broken set-up (no pipe, identity not given up, no
        // answer) from a registry error.
        LONG error = -2;
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (setgid(65534) == 0 && setuid(65534) == 0)
            error = call();
        (void)!write(result[1], &error, sizeof error);
        // Ends the child here, without running the test program's exit handlers or flushing its
        // copied output buffers.
        _exit(0);
    }
    // With this end still open the read below would wait for ever if the child died without
    // writing. Closed, the read returns and error stays -3.
    close(result[1]);
    LONG error = -3;
    (void)!read(result[0], &error, sizeof error);
    close(result[0]);
    waitpid(child, nullptr, 0);
    return error;
}

// Starts the writer helper with the given arguments; its input and output as given (-1: inherited).
pid_t startWriter(const std::vector<std::string> &args, int input, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptor made by dup2 has no close-on-exec flag, so the writer keeps it while the
    // O_CLOEXEC pipe ends close.
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    std::vector<std::string> all{REGISTRY_HIVE_WRITER};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, which must therefore be complete by now and
    // outlive the spawn.
    std::vector<char *> argv;
    for (std::string &arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << "cannot start " << REGISTRY_HIVE_WRITER;
    return error == 0 ? pid : -1;
}

// A death by signal is reported as a shell does it, 128 plus the signal's number: SIGKILL (9)
// gives 137.
int exitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Permissions {
    const char *key;
    QFile::Permissions folder;
    QFile::Permissions file;
};

// The execute bits let a folder be entered, so the hive inside a read-only folder can still be
// reached.
constexpr QFile::Permissions kReadOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther |
                                         QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
constexpr QFile::Permissions kAll = kReadOnly | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;

// One row blocks the folder and leaves the file writable, the other does the reverse, so either
// alone must be enough for a refusal.
const Permissions kUnwritable[] = {
    {"ReadOnlyFolder", kReadOnly, kAll},
    {"ReadOnlyHive", kAll, kReadOnly},
};

class UnwritableHive : public HiveTest, public ::testing::WithParamInterface<Permissions> {};

TEST_P(UnwritableHive, RefusesChangesWithAccessDeniedAndChangesNothing) {
    HKEY key = TEST_KEY();
    const BYTE data[2] = {1, 2};
    ASSERT_EQ(RegSetValueExW(key, u"Kept", 0, REG_BINARY, data, 2), ERROR_SUCCESS);
    const QByteArray before = m_phone.phoneHiveText();
    // Hidden entries are listed too, so a temporary or lock file left behind by a refused call
    // would show.
    const QStringList filesBefore =
        QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_TRUE(QFile::setPermissions(m_phone.root(), kReadOnly | QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(hive(), GetParam().file));
    ASSERT_TRUE(QFile::setPermissions(folder(), GetParam().folder));

    const BYTE other[1] = {9};
    EXPECT_EQ(runWithoutRoot([&] { return RegSetValueExW(key, u"New", 0, REG_BINARY, other, 1); }),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(runWithoutRoot([&] { return RegSetValueExA(key, "Kept", 0, REG_BINARY, other, 1); }),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(runWithoutRoot([&] { return RegDeleteValueW(key, u"Kept"); }), ERROR_ACCESS_DENIED);
    EXPECT_EQ(runWithoutRoot([&] {
                  HKEY created = nullptr;
                  return RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, 0, nullptr, &created, nullptr);
              }),
              ERROR_ACCESS_DENIED);
    // Reading needs no writing.
    EXPECT_EQ(runWithoutRoot([&] {
                  BYTE read[2] = {0, 0};
                  DWORD size = 2;
                  const LONG error = RegQueryValueExW(key, u"Kept", nullptr, nullptr, read, &size);
                  return error == ERROR_SUCCESS && read[1] == 2 ? ERROR_SUCCESS : ERROR_INVALID_FUNCTION;
              }),
              ERROR_SUCCESS);

    EXPECT_EQ(m_phone.phoneHiveText(), before);
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), filesBefore);
    QFile::setPermissions(folder(), kAll);
    RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Registry, UnwritableHive, ::testing::ValuesIn(kUnwritable), CaseKey());

using HiveSafety = HiveTest;

TEST_F(HiveSafety, AHiveThatCannotBeReadIsRefusedWithAccessDenied) {
    HKEY key = TEST_KEY();
    const BYTE data[2] = {1, 2};
    ASSERT_EQ(RegSetValueExW(key, u"Kept", 0, REG_BINARY, data, 2), ERROR_SUCCESS);
    const QByteArray before = m_phone.phoneHiveText();
    ASSERT_TRUE(QFile::setPermissions(m_phone.root(), kReadOnly | QFile::WriteOwner));
    // The folder would allow a new file, so an unreadable hive must not be taken for an empty one
    // and replaced.
    ASSERT_TRUE(QFile::setPermissions(folder(), kAll));
    ASSERT_TRUE(QFile::setPermissions(hive(), QFile::Permissions()));

    EXPECT_EQ(runWithoutRoot([&] {
                  DWORD size = 0;
                  return RegQueryValueExW(key, u"Kept", nullptr, nullptr, nullptr, &size);
              }),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(runWithoutRoot([&] { return RegSetValueExW(key, u"New", 0, REG_BINARY, data, 1); }),
              ERROR_ACCESS_DENIED);
    ASSERT_TRUE(QFile::setPermissions(hive(), kAll));
    EXPECT_EQ(m_phone.phoneHiveText(), before);
    RegCloseKey(key);
}

TEST_F(HiveSafety, TwoProcessesWritingAtOnceLoseNothing) {
    // Makes the key beforehand, so that the writers compete over values and not over its creation.
    RegCloseKey(TEST_KEY());
    int go[2];
    // O_CLOEXEC keeps the writers from inheriting go[1]. A writer that held it would never see the
    // end of its input.
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const std::string path = hive().toStdString();
    const pid_t first = startWriter({path, "write", "A", "200"}, go[0], -1);
    const pid_t second = startWriter({path, "write", "B", "200"}, go[0], -1);
    close(go[0]);
    close(go[1]); // both start now
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(exitCode(first), 0);
    EXPECT_EQ(exitCode(second), 0);

    HKEY key = TEST_KEY();
    int present = 0;
    for (const char *prefix : {"A", "B"}) {
        for (int i = 0; i < 200; ++i) {
            const QString name = QString::fromLatin1(prefix) + QString::number(i);
            DWORD type = 0;
            QByteArray data;
            const LONG error = readW(key, wide(name), &type, &data);
            EXPECT_EQ(error, ERROR_SUCCESS) << name.toStdString() << " is missing";
            // The writer counts the closing zero: "A0 data" has 7 characters and is stored as 16
            // bytes.
            EXPECT_EQ(data, utf16(wide(name + " data")) + QByteArray(2, '\0')) << name.toStdString();
            present += error == ERROR_SUCCESS;
        }
    }
    EXPECT_EQ(present, 400);
    RegCloseKey(key);
}

TEST_F(HiveSafety, AWriterKilledMidWriteLeavesEachValueOldOrNew) {
    constexpr int kValues = 4;
    constexpr int kRounds = 50;
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> pause(0, 15000);
    const QRegularExpression pattern(u"^V([0-9]+) gen ([0-9]+)$"_s);
    // The writers inherit the redirected stderr, so a message from them or from this process fails
    // the check after the last round.
    testing::internal::CaptureStderr();
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        // Round 3 starts at 3000000, so a value left over from an earlier round cannot pass for a
        // new one.
        const long firstGeneration = round * 1000000L;
        int output[2];
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        const pid_t child = startWriter(
            {hive().toStdString(), "loop", std::to_string(kValues), std::to_string(firstGeneration)}, -1,
            output[1]);
        close(output[1]);
        char ready[6] = {};
        // Blocks until the writer has finished its first round, after which all four values carry
        // this round's generations.
        const ssize_t got = read(output[0], ready, sizeof ready);
        close(output[0]);
        ASSERT_EQ(std::string(ready, got > 0 ? got : 0), "ready\n") << "the writer did not get going";
        usleep(static_cast<useconds_t>(pause(random)));
        kill(child, SIGKILL);
        EXPECT_EQ(exitCode(child), 128 + SIGKILL);

        // Each value is the writer's latest or the one before; they were written in order.
        HKEY key = TEST_KEY();
        std::vector<long> generations;
        for (int i = 0; i < kValues; ++i) {
            DWORD type = 0;
            QByteArray data;
            ASSERT_EQ(readW(key, wide(u"V"_s + QString::number(i)), &type, &data), ERROR_SUCCESS) << "V" << i;
            const auto *units = reinterpret_cast<const char16_t *>(data.constData());
            // The last unit is the closing zero: "V0 gen 1000000" is 30 bytes, and 30 / 2 - 1
            // gives its 14 characters.
            const QString text = QStringView(units, data.size() / 2 - 1).toString();
            const QRegularExpressionMatch match = pattern.match(text);
            ASSERT_TRUE(match.hasMatch()) << text.toStdString();
            EXPECT_EQ(match.captured(1).toInt(), i) << text.toStdString();
            generations.push_back(match.captured(2).toLong());
        }
        RegCloseKey(key);
        EXPECT_GE(generations.back(), firstGeneration) << "the first round did not stay";
        // Read backwards the generations may not fall. A kill after V1 of generation 1000005
        // leaves 1000005, 1000005, 1000004, 1000004.
        EXPECT_TRUE(std::is_sorted(generations.rbegin(), generations.rend()))
            << testing::PrintToString(generations);
        EXPECT_LE(generations.front() - generations.back(), 1) << testing::PrintToString(generations);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The lock the last writer held when it was killed is taken over.
    HKEY key = TEST_KEY();
    const BYTE after = 1;
    EXPECT_EQ(RegSetValueExW(key, u"After", 0, REG_BINARY, &after, 1), ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace
