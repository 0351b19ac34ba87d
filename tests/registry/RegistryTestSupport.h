// What the registry tests share: a fixture with its own hives, and helpers that report the caller's line.
#pragma once

#include <windows.h>

#include "RegistryHive.h"
#include "TestPhone.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// UTF-16 data as a REG_SZ holds it; the string's own terminating zero is not counted.
inline QByteArray utf16Data(std::u16string_view text) {
    return QByteArray(reinterpret_cast<const char *>(text.data()), static_cast<qsizetype>(text.size() * 2));
}

inline std::u16string wide(const QString &text) {
    return text.toStdU16String();
}

// Names each case of a table by its `key`.
struct CaseKey {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case> &c) const {
        return c.param.key;
    }
};

// Sets an environment variable for one test and puts it back after.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_old.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_old);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    QByteArray m_old;
};

class HiveTest : public ::testing::Test {
protected:
    void TearDown() override { RegistryUseHive(QString()); }

    QString hive() const { return m_phone.desktopHive(); }
    QString folder() const { return m_phone.root() + "/desktop"; }
    QByteArray hiveText() const { return TestPhone::readAll(hive()); }
    void writeHive(const QByteArray &text) { TestPhone::writeAll(hive(), text); }
    // The hive's lines, without their line ends.
    QStringList hiveLines() const { return QString::fromUtf8(hiveText()).split(u'\n'); }

    // \Software\Lumen_Veil, created or opened through the W call; fails the test when it cannot be.
    HKEY testKey(int line) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        const LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software\\Lumen_Veil", 0, nullptr, 0, 0,
                                           nullptr, &key, &disposition);
        EXPECT_EQ(error, ERROR_SUCCESS) << "from line " << line;
        return key;
    }

    // Reads a value whole through the W call.
    static LONG readW(HKEY key, std::u16string_view name, DWORD *type, QByteArray *data) {
        DWORD size = 0;
        const std::u16string n(name);
        if (LONG error = RegQueryValueExW(key, n.c_str(), nullptr, type, nullptr, &size))
            return error;
        data->fill('\xbd', size);
        return RegQueryValueExW(key, n.c_str(), nullptr, type, reinterpret_cast<BYTE *>(data->data()), &size);
    }

    TestPhone m_phone;
};

#define TEST_KEY() testKey(__LINE__)
