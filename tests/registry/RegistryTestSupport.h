// What the registry tests share: a fixture with its own hives, and helpers that report the caller's line.
#pragma once

#include <windows.h>

#include "RegistryHive.h"
#include "Bytes.h"
#include "ScopedEnv.h"
#include "TestPhone.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

inline std::u16string wide(const QString &text) {
    return text.toStdU16String();
}

// A hive of its own, the phone's, with Windows CE's rules (data kept to the byte as given); the
// desktop's hive with Windows NT's rules is the one a process starts with.
class HiveTest : public ::testing::Test {
protected:
    HiveTest() { RegistryUseHive(hive(), RegistryPlatform::WindowsCE); }
    ~HiveTest() override { RegistryUseDesktopHive(); }

    QString hive() const { return m_phone.phoneHive(); }
    QString folder() const { return m_phone.phoneFolder(); }
    void writeHive(const QByteArray &text) { TestPhone::writeAll(hive(), text); }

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
