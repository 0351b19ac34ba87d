// A program run to its end, for the tests that run a shipped program or a tool that checks one:
// its exit code and what it printed.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct Outcome {
    bool finished = false; // false when it did not finish in time, and was killed
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1; // -1 when it crashed, or did not finish in time
    QString output;    // standard output
    QString errors;    // standard error, and "(did not finish)" when it did not
};

// `folder` is the one it runs in (the test's own when empty).
inline Outcome runProgram(const QString &program, const QStringList &arguments,
                          const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                          int timeoutMs = 120000, const QString &folder = QString()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    Outcome result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.status = process.exitStatus();
    if (result.finished && result.status == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    if (!result.finished)
        result.errors += QStringLiteral("(did not finish)");
    return result;
}
