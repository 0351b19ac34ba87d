// Hostile paths typed into the phone program's four fields: "Update Screens" stores each exactly
// as the field holds it, the phone's hive stays whole with no key or value but the Splash Screen
// ones, nothing else on the phone changes, and the next start shows the same texts again.
#include "CaseNames.h"
#include "PhoneProgram.h"
#include "HiveText.h"
#include "Snapshot.h"

#include <QLineEdit>

#include <string>

namespace {

using namespace phone_test;

constexpr int kFieldIds[] = {1006, 1001, 1010, 1008};
const char16_t *const kFieldValues[] = {u"MSBitmap", u"CarrierBitmap", u"MSShutdownBitmap",
                                        u"CarrierShutdownBitmap"};
const QStringList kSplashKey = {"Software", "Microsoft", "Splash Screen"};

struct FieldCase {
    const char *key;
    std::u16string text; // put into each field, the field's number appended
};
const FieldCase kFieldTexts[] = {
    {"UpAndOut", u"\\IPSM\\..\\..\\..\\Windows\\evil.gif"},
    {"QuotesAndBackslashes", u"\"\\\"\\\\\"=\"x\\"},
    {"HiveLinesInside", u"a\"\r\n[HKEY_LOCAL_MACHINE\\Evil]\r\n\"Injected\"=\"yes\"\r\n"},
    {"ControlCharacters", u"\\IPSM\\\x01\x1b\x7f\t.gif"},
    {"OutsideTheBasicPlane", u"\\IPSM\\\U0001F600.gif"},
    {"LoneSurrogate", u"\\IPSM\\\xD800.gif"},
    {"Long", u"\\IPSM\\" + std::u16string(5000, u'x') + u".gif"},
    {"HexLookalike", u"hex(2):41,00,00,00"},
};

class HostilePhoneFieldTest : public ProgramTest, public testing::WithParamInterface<FieldCase> {
protected:
    // What each field holds once the text was put in, as the program reads it.
    static std::u16string fieldText(HWND dialog, int id) {
        std::u16string text(8192, u'\0');
        text.resize(GetDlgItemTextW(dialog, id, text.data(), static_cast<int>(text.size())));
        return text;
    }
};

TEST_P(HostilePhoneFieldTest, IsStoredAsTheFieldHoldsItAndTheHiveStaysWhole) {
    std::array<std::u16string, 4> held;
    const Snapshot before = Snapshot::of(phone.phoneFiles());
    driver.onDialogShown([&](HWND dialog) {
        for (size_t i = 0; i < std::size(kFieldIds); ++i) {
            const std::u16string text = GetParam().text + char16_t(u'1' + i);
            ASSERT_TRUE(SetDlgItemTextW(dialog, kFieldIds[i], text.c_str()));
            held[i] = fieldText(dialog, kFieldIds[i]);
        }
        PhoneScreenDriver::press(dialog, Qt::Key_F2);
        ASSERT_TRUE(PhoneScreenDriver::choose("Update Screens"));
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
    EXPECT_TRUE(driver.boxes().empty()) << driver.boxes().front().text;

    Registry::ParseError error;
    const std::optional<Registry::Hive> hive = Registry::parseHive(phone.phoneHiveText(), &error);
    ASSERT_TRUE(hive) << "the hive no longer parses: line " << error.line << ": "
                      << error.reason.toStdString();
    for (const Registry::Key &key : hive->keys()) {
        EXPECT_EQ(key.path(), kSplashKey.first(key.path().size()))
            << "a key of its own: " << key.path().join('\\').toStdString();
        if (key.path() != kSplashKey) {
            EXPECT_TRUE(key.values().isEmpty()) << key.path().join('\\').toStdString();
        }
    }
    Registry::Key *splash = const_cast<Registry::Hive &>(*hive).findKey(kSplashKey);
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->values().size(), 6) << "the two times and the four fields, nothing else";
    for (size_t i = 0; i < std::size(kFieldIds); ++i) {
        const Registry::Value *value = splash->findValue(QStringView(kFieldValues[i]).toString());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, DWORD(REG_SZ));
        const std::u16string stored = held[i] + u'\0';
        EXPECT_EQ(
            value->data.toHex(),
            QByteArray(reinterpret_cast<const char *>(stored.data()), qsizetype(stored.size() * 2)).toHex());
    }
    EXPECT_EQ(Snapshot::of(phone.phoneFiles()).changesFrom(before), QString()) << "no phone file is touched";

    // The next start shows what was stored.
    driver.onDialogShown([&](HWND dialog) {
        for (size_t i = 0; i < std::size(kFieldIds); ++i)
            EXPECT_TRUE(fieldText(dialog, kFieldIds[i]) == held[i]) << "field " << kFieldIds[i];
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
    });
    EXPECT_EQ(runWinMain(wince::programModule()), 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, HostilePhoneFieldTest, testing::ValuesIn(kFieldTexts), CaseKey());

} // namespace
