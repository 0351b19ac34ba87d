// Runs one of the two programs from the build folder as a person in a hurry would (the preloaded
// QuitOnShow answers every box and quits), on the test's own phone, and keeps what it said.
#pragma once

#include "Preload.h"
#include "TestPhone.h"

#include <QFileInfo>
#include <QProcess>

struct ProgramOutcome {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString said; // standard error, with a "QuitOnShow box: " line for each message box answered
};

// `program` below the build folder; `quitKey` as for QuitOnShow; `wrapper` runs it (e.g. valgrind
// and its options), or none.
inline ProgramOutcome runProgram(const TestPhone &phone, const QString &program, const QString &quitKey,
                                 const QStringList &wrapper = {}, int timeoutMs = 60000) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    preloadByName(&env, QStringLiteral(LUMENVEIL_QUIT_ON_SHOW));
    env.insert("LUMENVEIL_QUIT_KEY", quitKey);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(phone.root());
    const QString path = qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/" + program;
    if (wrapper.isEmpty())
        process.start(path, {});
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{path});
    ProgramOutcome outcome;
    outcome.finished = process.waitForFinished(timeoutMs);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    outcome.status = process.exitStatus();
    outcome.exitCode = process.exitCode();
    outcome.said = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}
