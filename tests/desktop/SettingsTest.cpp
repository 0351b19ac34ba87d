// The desktop setting: SaveRegText and LoadRegText over the desktop's hive.
#include "CaseNames.h"
#include "Settings.h"

#include "TestPhone.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Qt::StringLiterals;

const QString kSubKey = u"Software\\Lumen_Veil"_s;

class SettingsText : public ::testing::Test {
protected:
    // Writes a value as another program might, through the A call.
    static void setA(const char *name, DWORD type, const QByteArray &data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.constData()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    TestPhone m_phone;
};

struct Text {
    const char *key;
    QString text;
    const char *line; // the value's line in the hive
};

// The count leaves the zero out; the desktop's hive follows Windows NT, which stores it when the
// caller's text goes on with one (QByteArray's does), so the mark reads "FirstRun"="no". No text
// at all stays no data.
const Text kTexts[] = {
    {"FirstRunMark", u"no"_s, R"("FirstRun"="no")"},
    {"EmptyText", u""_s, R"("FirstRun"=hex(1):)"},
    {"OnlySpaces", u"   "_s, R"("FirstRun"="   ")"},
    {"NonAscii", u"é€😀"_s, "\"FirstRun\"=\"é€😀\""},
    {"QuotesAndBackslashes", u"C:\\\"x\""_s, R"("FirstRun"="C:\\\"x\"")"},
};

class SavedText : public SettingsText, public ::testing::WithParamInterface<Text> {};

TEST_P(SavedText, IsStoredWithTheZeroNTAddsAndReadBackExactly) {
    const Text &c = GetParam();
    SaveRegText(HKEY_LOCAL_MACHINE, kSubKey, u"FirstRun"_s, c.text);
    EXPECT_TRUE(m_phone.desktopHiveLines().contains(QString::fromUtf8(c.line)))
        << "expected " << c.line << " in\n"
        << m_phone.desktopHiveText().toStdString();
    const QString read = LoadRegText(HKEY_LOCAL_MACHINE, kSubKey, u"FirstRun"_s);
    EXPECT_FALSE(read.isNull()) << "a stored text read as no text";
    EXPECT_EQ(read.toStdString(), c.text.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Module1, SavedText, ::testing::ValuesIn(kTexts), CaseKey());

TEST_F(SettingsText, WritingUnderAMissingKeyCreatesItAndOverwritingKeepsOneValue) {
    ASSERT_FALSE(QFileInfo::exists(m_phone.desktopHive()));
    SaveRegText(HKEY_LOCAL_MACHINE, u"Software\\Lumen_Veil\\Réglages"_s, u"Première"_s, u"oui"_s);
    SaveRegText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\lumen_veil\\réglages"_s, u"PREMIÈRE"_s, u"non"_s);
    const QStringList lines = m_phone.desktopHiveLines();
    EXPECT_TRUE(lines.contains(u"[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil\\Réglages]"_s))
        << m_phone.desktopHiveText().toStdString();
    EXPECT_TRUE(lines.contains(u"[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]"_s))
        << m_phone.desktopHiveText().toStdString();
    EXPECT_EQ(lines.filter(u"\"Première\"="_s).size(), 1) << m_phone.desktopHiveText().toStdString();
    EXPECT_EQ(LoadRegText(HKEY_LOCAL_MACHINE, u"Software\\Lumen_Veil\\Réglages"_s, u"première"_s), u"non"_s);
}

TEST_F(SettingsText, ReadsTextWithItsZeroWithoutIt) {
    setA("FirstRun", REG_SZ, QByteArray("no", 3));
    EXPECT_EQ(LoadRegText(HKEY_LOCAL_MACHINE, kSubKey, u"FirstRun"_s), u"no"_s);

    // As the phone writes text: UTF-16 with its zero.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Lumen_Veil", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char16_t text[] = u"\\IPSM\\Startup1.gif";
    ASSERT_EQ(RegSetValueExW(key, u"Wide", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(LoadRegText(HKEY_LOCAL_MACHINE, kSubKey, u"Wide"_s), u"\\IPSM\\Startup1.gif"_s);

    // A zero inside ends the text there.
    setA("Inside", REG_SZ, QByteArray("ab\0cd", 5));
    EXPECT_EQ(LoadRegText(HKEY_LOCAL_MACHINE, kSubKey, u"Inside"_s), u"ab"_s);
}

struct NoText {
    const char *key;
    DWORD type;
    QByteArray data;
};

const NoText kNoTexts[] = {
    {"Dword", REG_DWORD, QByteArray("\xd0\x07\0\0", 4)},
    {"Binary", REG_BINARY, QByteArray("no", 2)},
    {"ExpandText", REG_EXPAND_SZ, QByteArray("no", 3)},
};

class NotAText : public SettingsText, public ::testing::WithParamInterface<NoText> {};

TEST_P(NotAText, ReadsAsTheEmptyValue) {
    setA("FirstRun", GetParam().type, GetParam().data);
    const QString read = LoadRegText(HKEY_LOCAL_MACHINE, kSubKey, u"FirstRun"_s);
    EXPECT_TRUE(read.isNull()) << "read \"" << read.toStdString() << "\"";
    EXPECT_EQ(read, u""_s) << "the empty value equals the empty text";
}

INSTANTIATE_TEST_SUITE_P(Module1, NotAText, ::testing::ValuesIn(kNoTexts), CaseKey());

TEST_F(SettingsText, NothingToReadIsTheEmptyValueAndReadingCreatesNothing) {
    EXPECT_TRUE(LoadRegText(HKEY_LOCAL_MACHINE, kSubKey, u"FirstRun"_s).isNull());
    EXPECT_FALSE(QFileInfo::exists(m_phone.desktopHive())) << "reading wrote the hive";
    SaveRegText(HKEY_LOCAL_MACHINE, kSubKey, u"Other"_s, u"x"_s);
    EXPECT_TRUE(LoadRegText(HKEY_LOCAL_MACHINE, kSubKey, u"FirstRun"_s).isNull());
    EXPECT_TRUE(LoadRegText(HKEY_LOCAL_MACHINE, kSubKey + u"\\Missing"_s, u"Other"_s).isNull());
}

TEST_F(SettingsText, AFailedWriteChangesNothingAndAFailedReadGivesTheEmptyValue) {
    SaveRegText(HKEY_LOCAL_MACHINE, kSubKey, u"FirstRun"_s, u"no"_s);
    const QByteArray good = m_phone.desktopHiveText();
    const QByteArray damaged = good + "not a line of a hive\n";
    TestPhone::writeAll(m_phone.desktopHive(), damaged);
    testing::internal::CaptureStderr();
    SaveRegText(HKEY_LOCAL_MACHINE, kSubKey, u"FirstRun"_s, u"yes"_s);
    EXPECT_TRUE(LoadRegText(HKEY_LOCAL_MACHINE, kSubKey, u"FirstRun"_s).isNull());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_phone.desktopHiveText(), damaged);
    EXPECT_NE(said.find("damaged at line"), std::string::npos) << said;

    // Under a root the stand-in does not keep, neither call does anything.
    TestPhone::writeAll(m_phone.desktopHive(), good);
    SaveRegText(HKEY_CURRENT_USER, kSubKey, u"FirstRun"_s, u"yes"_s);
    EXPECT_TRUE(LoadRegText(HKEY_CURRENT_USER, kSubKey, u"FirstRun"_s).isNull());
    EXPECT_EQ(m_phone.desktopHiveText(), good);
}

} // namespace
