// Preloading a test library into a program the test starts.
#pragma once

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>

// LD_PRELOAD splits at spaces, so a checkout path with one would lose the library: it is preloaded
// by name, and the loader finds it on the library path. In the sanitizer build the preloaded
// library comes before the sanitizer's runtime, which would otherwise refuse to start.
inline void preloadByName(QProcessEnvironment *env, const QString &library) {
    const QFileInfo file(library);
    env->insert(QStringLiteral("LD_PRELOAD"), file.fileName());
    env->insert(QStringLiteral("ASAN_OPTIONS"),
                env->value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    const QStringList libraryPath =
        env->value(QStringLiteral("LD_LIBRARY_PATH")).split(':', Qt::SkipEmptyParts);
    env->insert(QStringLiteral("LD_LIBRARY_PATH"),
                (QStringList{file.absolutePath()} + libraryPath).join(':'));
}
