// A move on the phone is on its disk when the call returns: strace watches a program that makes one
// CeMoveFile and nothing else, and the folders it changed are synced after the rename.
#include "TestPhone.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The lines of `log` that match `pattern`, by their place in it.
std::vector<qsizetype> linesMatching(const QStringList &log, const QString &pattern) {
    const QRegularExpression expression(pattern);
    std::vector<qsizetype> found;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (expression.match(log[i]).hasMatch())
            found.push_back(i);
    }
    return found;
}

TEST(DurableMove, BothFoldersAreSyncedAfterTheRename) {
    TestPhone phone;
    TestPhone::writeAll(phone.phoneFile("IPSM/a.gif"), "a");
    QDir().mkpath(phone.phoneFile("IPSM/Sub"));
    const QString log = phone.root() + "/strace.log";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LeakSanitizer cannot run under ptrace.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process.setProcessEnvironment(env);
    process.start("strace", {"-f", "-y", "-qq", "-o", log, "-e", "trace=fsync,rename,renameat,renameat2",
                             LUMENVEIL_MOVE_ONCE, "\\IPSM\\a.gif", "\\IPSM\\Sub\\b.gif"});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(TestPhone::readAll(phone.phoneFile("IPSM/Sub/b.gif")), QByteArray("a"));

    const QStringList lines = QString::fromLocal8Bit(TestPhone::readAll(log)).split('\n');
    const QString folder = QRegularExpression::escape(QFileInfo(phone.phoneFile("IPSM")).canonicalFilePath());
    const QString done = R"(\) += 0$)";
    const auto moved =
        linesMatching(lines, "rename.*\"" + folder + "/a.gif\", .*\"" + folder + "/Sub/b.gif\".*" + done);
    ASSERT_EQ(moved.size(), 1u) << lines.join('\n').toStdString();
    for (const QString &synced : {folder + "/Sub", folder}) {
        const auto syncs = linesMatching(lines, R"(fsync\(\d+<)" + synced + ">" + done);
        EXPECT_TRUE(std::any_of(syncs.begin(), syncs.end(), [&](qsizetype line) { return line > moved[0]; }))
            << synced.toStdString() << " was not synced after the move:\n"
            << lines.join('\n').toStdString();
    }
}

} // namespace
