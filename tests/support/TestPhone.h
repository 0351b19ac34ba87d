// Each test gets its own emulated phone, desktop hive, desktop data folder and runtime folder
// (where the phone's named mutexes live, and the connection manager's socket of the test's own
// when it runs one), removed when the test ends.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ScopedEnv.h"

class TestPhone {
public:
    TestPhone()
        : m_phoneVariable("LUMENVEIL_PHONE", phoneFolder().toUtf8()),
          m_registryVariable("LUMENVEIL_REGISTRY", desktopHive().toUtf8()),
          m_dataVariable("XDG_DATA_HOME", m_data.path().toUtf8()),
          m_runtimeVariable("XDG_RUNTIME_DIR", runtimeFolder().toUtf8()),
          m_linkVariable("LUMENVEIL_LINK_DIRS", (runtimeFolder() + "/lumenveil").toUtf8()) {
        EXPECT_TRUE(m_dir.isValid());
        EXPECT_TRUE(m_data.isValid());
        EXPECT_TRUE(QDir().mkpath(runtimeFolder()));
        QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    TestPhone(const TestPhone &) = delete;
    TestPhone &operator=(const TestPhone &) = delete;

    QString root() const { return m_dir.path(); }
    QString phoneFolder() const { return m_dir.filePath("phone"); }
    QString phoneFiles() const { return m_dir.filePath("phone/files"); }
    QString phoneHive() const { return m_dir.filePath("phone/registry.reg"); }
    QString desktopHive() const { return m_dir.filePath("desktop/registry.reg"); }
    QString runtimeFolder() const { return m_dir.filePath("runtime"); }

    // A file below the phone's "\" by its host-relative path, e.g. "IPSM/Startup1.gif".
    QString phoneFile(const QString &relative) const { return phoneFiles() + "/" + relative; }

    // A hive as its file holds it, and its lines without their line ends.
    QByteArray desktopHiveText() const { return readAll(desktopHive()); }
    QStringList desktopHiveLines() const { return QString::fromUtf8(desktopHiveText()).split(u'\n'); }
    QByteArray phoneHiveText() const { return readAll(phoneHive()); }
    QStringList phoneHiveLines() const { return QString::fromUtf8(phoneHiveText()).split(u'\n'); }

    static QByteArray readAll(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeAll(const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // Bytes that differ from position to position, so that a shifted or cut copy shows.
    static QByteArray pattern(qsizetype size, int seed = 7) {
        QByteArray bytes(size, Qt::Uninitialized);
        uint32_t x = 2463534242u ^ static_cast<uint32_t>(seed);
        for (qsizetype i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] = static_cast<char>(x);
        }
        return bytes;
    }

private:
    QTemporaryDir m_dir;
    // The desktop's own data (the records of sends under way), apart from the phone and the hive.
    QTemporaryDir m_data;
    ScopedEnv m_phoneVariable;
    ScopedEnv m_registryVariable;
    ScopedEnv m_dataVariable;
    ScopedEnv m_runtimeVariable;
    // Only a connection manager of the test's own is seen, never a system service's phone.
    ScopedEnv m_linkVariable;
};
