// Runs a program with one folder read-only for it, as an install under /usr is for a user: a
// read-only bind mount of the folder over itself in a mount namespace of the child's own, which
// even root cannot write through. As root the child needs only a mount namespace; otherwise, or
// where that is refused, a user namespace as well.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <unistd.h>

struct ReadOnlyRun {
    bool mounted = false; // false: no way to mount was allowed, and `output` says why
    int exitCode = -1;
    QByteArray output; // standard output
    QByteArray errors; // standard error
};

inline ReadOnlyRun
runWithReadOnlyFolder(const QString &folder, const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    // 125: the mount itself failed, so the next way is tried.
    const QString mountThenRun = QStringLiteral(
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" || exit 125; exec \"$@\"");
    QList<QStringList> ways;
    if (::geteuid() == 0)
        ways << QStringList{QStringLiteral("--mount")};
    ways << QStringList{QStringLiteral("--map-root-user"), QStringLiteral("--mount")};
    ReadOnlyRun run;
    for (const QStringList &way : ways) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(
            QStandardPaths::findExecutable(QStringLiteral("unshare")),
            way + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), mountThenRun, folder, program} +
                arguments);
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
        }
        run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        run.output = child.readAllStandardOutput();
        run.errors += child.readAllStandardError();
        if (run.exitCode != 125) {
            run.mounted = true;
            return run;
        }
    }
    return run;
}
