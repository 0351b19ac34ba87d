// Sets an environment variable (a null value unsets it) while it lives, and puts it back after.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name), m_before(qgetenv(name)) {
        set(name, value);
    }
    ~ScopedEnv() { set(m_name, m_before); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    static void set(const char *name, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    const char *m_name;
    QByteArray m_before;
};
