// Runs one of the two programs from the build folder as a person in a hurry would (the preloaded
// QuitOnShow answers every box and quits), on the test's own phone, and keeps what it said.
#pragma once

#include "Preload.h"
#include "ProgramRun.h"
#include "TestPhone.h"

// `program` below the build folder; `quitKey` as for QuitOnShow; `wrapper` runs it (e.g. valgrind
// and its options), or none. Its errors hold a "QuitOnShow box: " line for each message box answered.
inline Outcome runQuittingOnShow(const TestPhone &phone, const QString &program, const QString &quitKey,
                                 const QStringList &wrapper = {}, int timeoutMs = 60000) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    preloadByName(&env, QStringLiteral(LUMENVEIL_QUIT_ON_SHOW));
    env.insert("LUMENVEIL_QUIT_KEY", quitKey);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString path = qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/" + program;
    if (wrapper.isEmpty())
        return runProgram(path, {}, env, timeoutMs, phone.root());
    return runProgram(wrapper.first(), wrapper.mid(1) + QStringList{path}, env, timeoutMs, phone.root());
}
