// A test that needs a small file system of its own (a full disk, a read-only one): the test runs
// itself again in a child, with a tmpfs (256 KiB unless told otherwise) mounted at a fresh folder in a mount
// namespace of the child's own, and the folder's path in LUMENVEIL_SMALL_FS. As root the child only needs a
// mount namespace; otherwise, or where that is refused, a user namespace as well. A machine that
// allows neither fails the test, saying why.
//
//     const QString disk = SmallFileSystem::folder();
//     if (disk.isEmpty())
//         return SmallFileSystem::runThisTestInOne();
//     ... the test, on `disk` ...
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/mount.h>
#include <unistd.h>

namespace SmallFileSystem {

constexpr char kVariable[] = "LUMENVEIL_SMALL_FS";

// The small file system's folder inside the child; empty in the test's first run.
inline QString folder() {
    return qEnvironmentVariable(kVariable);
}

// `options` are tmpfs's mount options.
inline void runThisTestInOne(const QString &options = QStringLiteral("size=256k")) {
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
        env.insert(kVariable, mountPoint.path());
        child.setProcessEnvironment(env);
        child.start(unshare,
                    way + QStringList{"sh", "-c",
                                      "mount -t tmpfs -o \"$0\" tmpfs \"$1\" || exit 125; shift; exec \"$@\"",
                                      options, mountPoint.path(),
                                      QFileInfo("/proc/self/exe").canonicalFilePath(),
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
    FAIL() << "cannot mount a small file system for the test:\n" << attempts.join('\n').toStdString();
}

// Writes into `folder` until its file system has no room left.
inline void fill(const QString &folder) {
    QFile filler(folder + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

// Frees the last `bytes` of what fill() wrote, so that a save that needs more fails only at its end.
inline void leaveFree(const QString &folder, qint64 bytes) {
    QFile filler(folder + "/filler");
    ASSERT_TRUE(filler.resize(std::max<qint64>(0, filler.size() - bytes)));
}

// Makes the small file system read-only from here on.
inline void makeReadOnly(const QString &folder) {
    ASSERT_EQ(
        ::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << "cannot make " << folder.toStdString() << " read-only";
}

} // namespace SmallFileSystem
