// The registry calls that walk and prune the tree: RegEnumKeyExW, RegEnumValueW, RegQueryInfoKeyW
// and RegDeleteKeyW, on the phone's hive (Windows CE's rules) and on one of Windows NT's.
#include "RegistryTestSupport.h"

#include <QFile>

#include <vector>

namespace {

using namespace Qt::StringLiterals;

using RegistryTree = HiveTest;

HKEY makeKey(HKEY parent, const char16_t *path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << QString::fromUtf16(path).toStdString();
    return key;
}

void setDword(HKEY key, const char16_t *name, DWORD value) {
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4),
              ERROR_SUCCESS);
}

// Every subkey's name by RegEnumKeyExW, index after index until ERROR_NO_MORE_ITEMS.
std::vector<std::u16string> subKeysOf(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[64];
        DWORD chars = 64;
        const LSTATUS status = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return names;
        EXPECT_EQ(status, ERROR_SUCCESS) << index;
        if (status != ERROR_SUCCESS)
            return names;
        EXPECT_EQ(name[chars], u'\0') << "the length leaves out the NUL";
        names.emplace_back(name, chars);
    }
}

// The keys of a hive: the root's subkeys in the order the hive writes them (by name, without regard
// to case), a key's own subkeys only, then ERROR_NO_MORE_ITEMS.
TEST_F(RegistryTree, EnumKeyExGivesTheSubkeysInTheHivesOrder) {
    RegCloseKey(makeKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Splash Screen"));
    RegCloseKey(makeKey(HKEY_LOCAL_MACHINE, u"Software\\apps\\Deep\\Deeper"));
    RegCloseKey(makeKey(HKEY_LOCAL_MACHINE, u"Security\\AppInstall"));
    EXPECT_EQ(subKeysOf(HKEY_LOCAL_MACHINE), std::vector<std::u16string>({u"Security", u"Software"}));
    HKEY software = makeKey(HKEY_LOCAL_MACHINE, u"Software");
    EXPECT_EQ(subKeysOf(software), std::vector<std::u16string>({u"apps", u"Microsoft"}));
    HKEY splash = makeKey(software, u"Microsoft\\Splash Screen");
    EXPECT_EQ(subKeysOf(splash), std::vector<std::u16string>());
    RegCloseKey(splash);
    RegCloseKey(software);
}

// A short buffer: ERROR_MORE_DATA, and the caller's buffer and count stay as they were; a class
// and a time asked for are the empty class and 0.
TEST_F(RegistryTree, EnumKeyExSaysMoreDataAndGivesAnEmptyClassAndNoTime) {
    RegCloseKey(makeKey(HKEY_LOCAL_MACHINE, u"Software"));
    char16_t name[8];
    std::fill(std::begin(name), std::end(name), u'\xbdbd');
    DWORD chars = 8; // "Software" and its NUL take 9
    EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(chars, 8u);
    EXPECT_EQ(name[0], u'\xbdbd');

    char16_t longer[16];
    char16_t className[4] = {u'x', u'x', u'x', u'x'};
    DWORD classChars = 4;
    FILETIME time{0xdeadbeef, 0xdeadbeef};
    chars = 16;
    ASSERT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, longer, &chars, nullptr, className, &classChars, &time),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(longer, chars), u"Software");
    EXPECT_EQ(classChars, 0u);
    EXPECT_EQ(className[0], u'\0');
    EXPECT_EQ(time.dwLowDateTime, 0u);
    EXPECT_EQ(time.dwHighDateTime, 0u);
    DWORD reserved = 0;
    EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, longer, &chars, &reserved, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, longer, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
}

// Values in the order they were set, each with its name, type and data; a short data buffer says
// ERROR_MORE_DATA with the size it needs.
TEST_F(RegistryTree, EnumValueGivesEachValueInTheOrderItWasSet) {
    HKEY key = makeKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Splash Screen");
    const char16_t path[] = u"\\IPSM\\Startup1.gif";
    ASSERT_EQ(RegSetValueExW(key, u"MSBitmap", 0, REG_SZ, reinterpret_cast<const BYTE *>(path), sizeof path),
              ERROR_SUCCESS);
    setDword(key, u"MSShutdownTimeout", 15000);

    char16_t name[32];
    DWORD chars = 32, type = 0xdeadbeef;
    BYTE data[64];
    DWORD size = sizeof data;
    ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, chars), u"MSBitmap");
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, DWORD(sizeof path));
    EXPECT_EQ(std::memcmp(data, path, sizeof path), 0);

    chars = 32;
    size = 2;
    EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u) << "the size the data needs";
    chars = 32;
    size = 4;
    DWORD value = 0;
    ASSERT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, chars), u"MSShutdownTimeout");
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(value, 15000u);

    chars = 4;
    EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(chars, 4u);
    chars = 32;
    EXPECT_EQ(RegEnumValueW(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryTree, QueryInfoKeyCountsWhatTheKeyHolds) {
    HKEY key = makeKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft");
    RegCloseKey(makeKey(key, u"Splash Screen"));
    RegCloseKey(makeKey(key, u"Shell\\Below"));
    setDword(key, u"A", 1);
    const char16_t text[] = u"sixteen bytes..";
    ASSERT_EQ(RegSetValueExW(key, u"Longest name", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), 32),
              ERROR_SUCCESS);
    DWORD counts[8];
    std::fill(std::begin(counts), std::end(counts), 0xdeadbeef);
    FILETIME time{0xdeadbeef, 0xdeadbeef};
    char16_t className[2] = {u'x', u'x'};
    counts[0] = 2;
    ASSERT_EQ(RegQueryInfoKeyW(key, className, &counts[0], nullptr, &counts[1], &counts[2], &counts[3],
                               &counts[4], &counts[5], &counts[6], &counts[7], &time),
              ERROR_SUCCESS);
    const DWORD expected[8] = {0, 2, 13, 0, 2, 12, 32, 0}; // "Splash Screen", "Longest name"
    EXPECT_EQ(std::vector<DWORD>(std::begin(counts), std::end(counts)),
              std::vector<DWORD>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(className[0], u'\0');
    EXPECT_EQ(time.dwLowDateTime | time.dwHighDateTime, 0u);

    DWORD subKeys = 0xdeadbeef, values = 0xdeadbeef;
    ASSERT_EQ(RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(values, 0u);
    RegCloseKey(key);
}

// Windows CE deletes a key with the keys below it; the rest of the hive stays, on disk too.
TEST_F(RegistryTree, DeleteKeyOnTheCeHiveTakesTheKeysBelowWithIt) {
    HKEY apps = makeKey(HKEY_LOCAL_MACHINE, u"Security\\AppInstall");
    HKEY program = makeKey(apps, u"Lumen Veil\\Files");
    setDword(program, u"Count", 2);
    HKEY other = makeKey(apps, u"Other");
    setDword(other, u"Kept", 1);
    ASSERT_EQ(RegDeleteKeyW(apps, u"LUMEN VEIL"), ERROR_SUCCESS) << "names match without regard to case";
    EXPECT_EQ(subKeysOf(apps), std::vector<std::u16string>({u"Other"}));
    const QString lines = m_phone.phoneHiveLines().join(u'\n');
    EXPECT_FALSE(lines.contains(u"Lumen Veil"_s)) << lines.toStdString();
    EXPECT_TRUE(lines.contains(u"[HKEY_LOCAL_MACHINE\\Security\\AppInstall\\Other]"_s))
        << lines.toStdString();
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(other, u"Kept", nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(RegEnumKeyExW(program, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    char16_t name[8];
    DWORD chars = 8;
    EXPECT_EQ(RegEnumKeyExW(program, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE)
        << "a key deleted while open";

    EXPECT_EQ(RegDeleteKeyW(apps, u"Lumen Veil"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(apps, u""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyW(apps, nullptr), ERROR_INVALID_PARAMETER);
    for (HKEY key : {program, other, apps})
        RegCloseKey(key);
}

// Windows NT deletes a key only once it has no subkeys.
TEST_F(RegistryTree, DeleteKeyOnTheNtHiveRefusesAKeyWithSubkeys) {
    const QString path = folder() + "/nt.reg";
    HKEY root = RegistryOpenHive(path, RegistryPlatform::WindowsNT);
    RegCloseKey(makeKey(root, u"Software\\Lumen_Veil\\Below"));
    EXPECT_EQ(RegDeleteKeyW(root, u"Software\\Lumen_Veil"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(subKeysOf(root), std::vector<std::u16string>({u"Software"}));
    EXPECT_EQ(RegDeleteKeyW(root, u"Software\\Lumen_Veil\\Below"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(root, u"Software\\Lumen_Veil"), ERROR_SUCCESS);
    HKEY software = makeKey(root, u"Software");
    EXPECT_EQ(subKeysOf(software), std::vector<std::u16string>());
    RegCloseKey(software);
    RegCloseKey(root);
}

} // namespace
