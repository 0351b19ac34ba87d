// The hive file: what a value looks like in it, what it reads back as, and damaged hives left alone.
#include "CaseNames.h"
#include "RegistryTestSupport.h"
#include "StderrCapture.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <algorithm>

#include <sys/stat.h>

namespace {

using namespace Qt::StringLiterals;
using namespace std::string_view_literals;

// One value as a caller sets it and as the hive must show it. The data holds the raw bytes given
// to the call, so text is UTF-16 with its terminating zero only where the case puts one there.
struct RoundTrip {
    const char *key;
    std::u16string_view name;
    DWORD type;
    QByteArray data;
    const char *line; // the value's line in the hive, UTF-8
};

// GoogleTest finds this function by the type of its argument and prints it with a failing case, in
// place of a dump of the struct's bytes.
void PrintTo(const RoundTrip &c, std::ostream *os) {
    *os << c.key << " -> " << c.line;
}

// The rows together fix the rule: REG_SZ is quoted only if it ends in exactly one zero and has no
// other zero, line break, half character or odd byte. Any other text becomes hex with its type
// number, so no byte is lost. A REG_DWORD of four bytes is written highest digit first: d0 07 00
// 00 becomes dword:000007d0. Two bytes stay hex(4). Quotes and backslashes are escaped in names
// and texts alike.
const RoundTrip kRoundTrips[] = {
    {"TextWithZero", u"MSBitmap", REG_SZ, utf16(u"\\IPSM\\Startup1.gif\0"sv),
     R"("MSBitmap"="\\IPSM\\Startup1.gif")"},
    {"TextWithoutZero", u"FirstRun", REG_SZ, utf16(u"no"), R"("FirstRun"=hex(1):6e,00,6f,00)"},
    {"EmptyTextWithZero", u"Empty", REG_SZ, utf16(u"\0"sv), R"("Empty"="")"},
    {"TextWithNoDataAtAll", u"Nothing", REG_SZ, QByteArray(), R"("Nothing"=hex(1):)"},
    {"TextWithTwoZeros", u"Two", REG_SZ, utf16(u"ab\0\0"sv), R"("Two"=hex(1):61,00,62,00,00,00,00,00)"},
    {"TextWithZeroInside", u"Inside", REG_SZ, utf16(u"a\0b\0"sv),
     R"("Inside"=hex(1):61,00,00,00,62,00,00,00)"},
    {"TextWithLineBreak", u"Lines", REG_SZ, utf16(u"a\nb\0"sv), R"("Lines"=hex(1):61,00,0a,00,62,00,00,00)"},
    {"TextOfOddLength", u"Odd", REG_SZ, QByteArray("a\0b", 3), R"("Odd"=hex(1):61,00,62)"},
    {"TextWithLoneSurrogate", u"Lone", REG_SZ, utf16(u"\xd800\0"sv), R"("Lone"=hex(1):00,d8,00,00)"},
    {"TextWithQuotesAndBackslashes", u"Quoted", REG_SZ, utf16(u"C:\\\"x\"\\\0"sv),
     R"("Quoted"="C:\\\"x\"\\")"},
    {"TextNonAscii", u"Größe", REG_SZ, utf16(u"é€😀\0"sv), "\"Größe\"=\"é€😀\""},
    {"ExpandText", u"Expand", REG_EXPAND_SZ, utf16(u"%x%\0"sv), R"("Expand"=hex(2):25,00,78,00,25,00,00,00)"},
    {"Dword", u"CarrierShutdownTimeout", REG_DWORD, QByteArray("\xd0\x07\0\0", 4),
     R"("CarrierShutdownTimeout"=dword:000007d0)"},
    {"DwordHigh", u"High", REG_DWORD, QByteArray("\x98\x3a\0\xff", 4), R"("High"=dword:ff003a98)"},
    {"DwordOfTwoBytes", u"Short", REG_DWORD, QByteArray("\xd0\x07", 2), R"("Short"=hex(4):d0,07)"},
    {"Binary", u"Blob", REG_BINARY, QByteArray("\0\xff\x10", 3), R"("Blob"=hex:00,ff,10)"},
    {"EmptyBinary", u"NoBlob", REG_BINARY, QByteArray(), R"("NoBlob"=hex:)"},
    {"None", u"None", REG_NONE, QByteArray("\x01", 1), R"("None"=hex(0):01)"},
    {"LargeType", u"Odd type", 0x12345678, QByteArray("\x01", 1), R"("Odd type"=hex(12345678):01)"},
    {"DefaultValue", u"", REG_SZ, utf16(u"default\0"sv), R"(@="default")"},
    {"NameAt", u"@", REG_SZ, utf16(u"at\0"sv), R"("@"="at")"},
    {"NameWithQuotes", u"say \"hi\"", REG_BINARY, QByteArray("\x01", 1), R"("say \"hi\""=hex:01)"},
    {"NameWithBackslashes", u"\\a\\b\\", REG_BINARY, QByteArray("\x02", 1), R"("\\a\\b\\"=hex:02)"},
    // Quotes and backslashes in each of the four places the name is scanned in at a time.
    {"NameWithEscapesInEveryPlace", u"\"\\x\"yz\\\"w\\\\", REG_BINARY, QByteArray("\x08", 1),
     R"("\"\\x\"yz\\\"w\\\\"=hex:08)"},
    // And at the places the line is scanned eight bytes at a time.
    {"NameWithEscapesAtEightByteSteps", u"abcdefg\"ijklmno\\q", REG_BINARY, QByteArray("\x09", 1),
     R"("abcdefg\"ijklmno\\q"=hex:09)"},
    // A byte order mark in a name or a text is a character of it, not a mark to skip.
    {"NameStartingWithAByteOrderMark", u"\xfeffName", REG_BINARY, QByteArray("\x0a", 1),
     "\"\xef\xbb\xbfName\"=hex:0a"},
    {"TextStartingWithAByteOrderMark", u"Marked", REG_SZ, utf16(u"\xfeffx\0"sv),
     "\"Marked\"=\"\xef\xbb\xbfx\""},
    {"NameWithEquals", u"a=b", REG_BINARY, QByteArray("\x03", 1), R"("a=b"=hex:03)"},
    {"NameWithBrackets", u"[x]]", REG_BINARY, QByteArray("\x04", 1), R"("[x]]"=hex:04)"},
    {"NameLikeAComment", u";x", REG_BINARY, QByteArray("\x05", 1), R"(";x"=hex:05)"},
    {"NameNonAscii", u"Ünïcødé 名前", REG_BINARY, QByteArray("\x06", 1), "\"Ünïcødé 名前\"=hex:06"},
    {"NameWithCarriageReturn", u"a\rb", REG_BINARY, QByteArray("\x07", 1), "\"a\rb\"=hex:07"},
};

class ValueRoundTrip : public HiveTest, public ::testing::WithParamInterface<RoundTrip> {};

// Sets the value through the call, looks for its line in the file, then reads it from a second
// hive made of that text. The second hive is what proves that the file alone carries the value, as
// nothing set in the first can answer for it.
TEST_P(ValueRoundTrip, IsWrittenReadablyAndReadBackToTheByte) {
    const RoundTrip &c = GetParam();
    HKEY key = TEST_KEY();
    // The call wants a name that ends in a zero, which a string view does not promise, so the name
    // is copied into a string.
    const std::u16string name(c.name);
    // The size is in bytes and counts the terminating zero if the case has one. An empty
    // QByteArray still gives a pointer that is not null, so only the size says that there is no
    // data.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, c.type, reinterpret_cast<const BYTE *>(c.data.constData()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const QStringList lines = m_phone.phoneHiveLines();
    EXPECT_TRUE(lines.contains(QString::fromUtf8(c.line))) << "expected the line " << c.line << " in\n"
                                                           << m_phone.phoneHiveText().toStdString();

    // Read back from a copy of the file alone, in a fresh hive.
    const QString copy = m_phone.root() + "/copy.reg";
    TestPhone::writeAll(copy, m_phone.phoneHiveText());
    RegistryUseHive(copy, RegistryPlatform::WindowsCE);
    key = TEST_KEY();
    // No row uses this type, so a read that succeeds without filling in the type fails the
    // comparison below.
    DWORD type = 0xdeadbeef;
    QByteArray data;
    ASSERT_EQ(readW(key, c.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    // Compared as hex so that a failure shows the bytes, zeros included, rather than broken text.
    EXPECT_EQ(data.toHex(' '), c.data.toHex(' '));
    RegCloseKey(key);
}

// The last argument names the cases. GoogleTest takes only letters, digits and underscores in such
// names and wants each to be unique, which the keys of a table must therefore keep to.
INSTANTIATE_TEST_SUITE_P(Registry, ValueRoundTrip, ::testing::ValuesIn(kRoundTrips), CaseKey());

using HiveFile = HiveTest;

// Key names stand in their line without escapes, unlike value names, so a quote or a bracket in
// one must not end it early. In the line for [x]] the key ends at the last bracket, not at the
// first.
TEST_F(HiveFile, AwkwardKeyNamesRoundTrip) {
    const std::u16string names[] = {u"say \"hi\"", u"a=b", u"[x]]", u"Ünïcødé 名前", u"@", u";x"};
    for (const std::u16string &name : names) {
        // The awkward name is put between two plain ones, so it has to survive as a parent as well
        // as in the line of the key below it.
        const std::u16string path = u"\\Software\\" + name + u"\\Inner";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The length of the name marks its key: 8, 3, 4, 10, 1 and 2 for the six names. They all
        // differ, so a value that ended up under another name is noticed.
        const BYTE mark = static_cast<BYTE>(name.size());
        ASSERT_EQ(RegSetValueExW(key, u"Mark", 0, REG_BINARY, &mark, 1), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    const QString copy = m_phone.root() + "/copy.reg";
    TestPhone::writeAll(copy, m_phone.phoneHiveText());
    RegistryUseHive(copy, RegistryPlatform::WindowsCE);
    for (const std::u16string &name : names) {
        SCOPED_TRACE(QStringView(name).toString().toStdString());
        EXPECT_TRUE(m_phone.phoneHiveLines().contains(u"[HKEY_LOCAL_MACHINE\\Software\\"_s +
                                                      QStringView(name).toString() + u"\\Inner]"_s));
        HKEY key = nullptr;
        // The A call is given the path as UTF-8, and the last name in capitals, so this also
        // checks that the narrow calls reach the same key without regard to case.
        const QByteArray path = ("Software\\" + QStringView(name).toString() + "\\INNER").toUtf8();
        ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, path.constData(), &key), ERROR_SUCCESS);
        // None of the marks has this value, so a buffer left unfilled cannot pass for a right
        // answer.
        BYTE mark = 0xbd;
        DWORD size = 1;
        EXPECT_EQ(RegQueryValueExA(key, "Mark", nullptr, nullptr, &mark, &size), ERROR_SUCCESS);
        EXPECT_EQ(mark, static_cast<BYTE>(name.size()));
        RegCloseKey(key);
    }
}

TEST_F(HiveFile, LongDataIsWrappedWithinEightyColumnsAndReadBack) {
    HKEY key = TEST_KEY();
    const QByteArray blob = TestPhone::pattern(1000);
    ASSERT_EQ(
        RegSetValueExW(key, u"Long", 0, REG_BINARY, reinterpret_cast<const BYTE *>(blob.constData()), 1000),
        ERROR_SUCCESS);
    const QStringList lines = m_phone.phoneHiveLines();
    // At three characters a byte, less the last comma, the data takes 2999 characters, which is at
    // least 38 lines of 80. The header, the blank line and the key lines bring the hive past 40.
    EXPECT_GT(lines.size(), 40);
    for (const QString &line : lines)
        EXPECT_LE(line.size(), 80) << line.toStdString();
    DWORD type = 0;
    QByteArray data;
    ASSERT_EQ(readW(key, u"Long", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, blob);
    RegCloseKey(key);
}

TEST_F(HiveFile, ReadsAHiveAsRegeditWritesItAndKeepsAllOfItOnWriting) {
    // CRLF line ends, a byte-order mark, comments, blank lines, wrapped and upper-case hex, a key
    // named twice, keys whose parents are not listed.
    writeHive("\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; made by hand\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen]\r\n"
              "\"MSBitmap\"=\"\\\\IPSM\\\\Startup1.gif\"\r\n"
              "\"MSShutdownTimeout\"=DWORD:00003A98\r\n"
              "   \r\n"
              "\xe3\x80\x80\xc2\xa0\r\n" // white space outside ASCII
              "[hkey_local_machine\\software\\microsoft\\splash screen]\r\n"
              "\"Wrapped\"=hex(3):01,02,\\\r\n"
              "  03,0A,\\\r\n"
              "  FF\r\n"
              "\"Empty\"=hex:\r\n");
    HKEY key = nullptr;
    // This key has no line of its own. It exists because it stands above Splash Screen, and must
    // open like any other.
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software\\Microsoft\\Splash Screen", 0, nullptr, 0, 0,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // Opened, not created: the hive's key was found, and the two key lines that differ only in
    // case are the one key whose values are all read below.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    // Takes the line of its caller, since a failure in here would otherwise show the same place
    // for both calls.
    const auto expectAll = [&](int line) {
        DWORD type = 0;
        QByteArray data;
        EXPECT_EQ(readW(key, u"MSBitmap", &type, &data), ERROR_SUCCESS) << "from line " << line;
        // The quoted text in the file has no terminating zero; reading puts it back.
        EXPECT_EQ(data, utf16(u"\\IPSM\\Startup1.gif\0"sv)) << "from line " << line;
        EXPECT_EQ(readW(key, u"MSShutdownTimeout", &type, &data), ERROR_SUCCESS) << "from line " << line;
        // The digits 00003A98 are one number, highest digit first, and come back as the four bytes
        // 98 3a 00 00, lowest first.
        EXPECT_EQ(data, QByteArray("\x98\x3a\0\0", 4)) << "from line " << line;
        EXPECT_EQ(readW(key, u"Wrapped", &type, &data), ERROR_SUCCESS) << "from line " << line;
        EXPECT_EQ(data, QByteArray("\x01\x02\x03\x0a\xff", 5)) << "from line " << line;
        EXPECT_EQ(readW(key, u"Empty", &type, &data), ERROR_SUCCESS) << "from line " << line;
        EXPECT_EQ(data, QByteArray()) << "from line " << line;
    };
    expectAll(__LINE__);
    // Setting one value makes the hive be written anew. The second round of reads then shows that
    // values which came from the file, and which no call has set, are still there.
    const BYTE one = 1;
    ASSERT_EQ(RegSetValueExW(key, u"New", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    expectAll(__LINE__);
    // The byte-order mark and the CRLF line ends of the file read are not kept: what is written
    // starts with the header itself and ends its lines with LF.
    EXPECT_TRUE(m_phone.phoneHiveText().startsWith("Windows Registry Editor Version 5.00\n\n"))
        << m_phone.phoneHiveText().toStdString();
    RegCloseKey(key);
}

// Names outside ASCII match without regard to case too, in the file as in the calls.
TEST_F(HiveFile, KeysAndValuesNamedTwiceOutsideAsciiAreOne) {
    writeHive("Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ünïcødé]\n\"Äpfel\"=dword:00000001\n\n"
              "[hkey_local_machine\\SOFTWARE\\ÜNÏCØDÉ]\n\"ÄPFEL\"=dword:00000002\n\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\ünïcødé", 0, 0, &key), ERROR_SUCCESS);
    DWORD type = 0;
    QByteArray data;
    EXPECT_EQ(readW(key, u"äpfel", &type, &data), ERROR_SUCCESS);
    // The second line for the value is the later one, so its 2 replaces the 1.
    EXPECT_EQ(data, QByteArray("\x02\0\0\0", 4));
    const BYTE one = 1;
    ASSERT_EQ(RegSetValueExW(key, u"New", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    RegCloseKey(key);
    // The count regards case, so this is the spelling met first. It must be there once, for the
    // value and for the key, though the later lines spelled both in capitals.
    EXPECT_EQ(m_phone.phoneHiveText().count("Äpfel"), 1) << m_phone.phoneHiveText().toStdString();
    EXPECT_EQ(m_phone.phoneHiveText().count("[HKEY_LOCAL_MACHINE\\Software\\Ünïcødé]"), 1)
        << m_phone.phoneHiveText().toStdString();
}

// A key is built from its line only when a call asks for it, and then takes the case the hive has
// for the keys above it, whether their lines come before or after its own, or there are none.
TEST_F(HiveFile, AKeyAskedForBeforeTheKeysAboveItKeepsTheirCase) {
    writeHive("Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VENDOR\\Child]\n\"A\"=dword:00000001\n\n"
              "[HKEY_LOCAL_MACHINE\\Made\\Up\\Deep]\n\"B\"=dword:00000002\n\n"
              "[HKEY_LOCAL_MACHINE\\MADE\\UP]\n\"C\"=dword:00000003\n\n"
              "[HKEY_LOCAL_MACHINE\\made\\up\\deep\\Deeper]\n\"D\"=dword:00000004\n\n");
    // The first path needs three keys above it that no call has asked for yet, one of which has
    // its own line further down the file. Opening a parent first would hide what is tested here.
    const char *const deepestFirst[] = {"made\\up\\deep\\deeper", "software\\vendor\\child", "MADE\\UP"};
    for (const char *path : deepestFirst) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS) << path;
        RegCloseKey(key);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Vendor", &key), ERROR_SUCCESS);
    // Any change writes the whole hive, so a value set in one key is enough to see how all the
    // others are spelled.
    const BYTE one = 1;
    ASSERT_EQ(RegSetValueExW(key, u"New", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    RegCloseKey(key);
    // Each name keeps the case in which the file has it first: Made, Up and Deep come from the
    // line of Deep, though MADE\UP has a line later and the line of Deeper spells all three small.
    // Made and Software, which had no lines, get them.
    EXPECT_EQ(m_phone.phoneHiveLines().filter(u"["_s).join(u'\n').toStdString(),
              "[HKEY_LOCAL_MACHINE\\Made]\n"
              "[HKEY_LOCAL_MACHINE\\Made\\Up]\n"
              "[HKEY_LOCAL_MACHINE\\Made\\Up\\Deep]\n"
              "[HKEY_LOCAL_MACHINE\\Made\\Up\\Deep\\Deeper]\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Child]");
    // A value that was lost, or written twice because its key was built twice, would make a count
    // other than 1.
    for (const char *value : {"\"A\"=dword:00000001", "\"B\"=dword:00000002", "\"C\"=dword:00000003",
                              "\"D\"=dword:00000004", "\"New\"=hex:01"})
        EXPECT_EQ(m_phone.phoneHiveText().count(value), 1) << value;
}

// A key of many values finds each by its name in any case, also once one before it is deleted and
// the others have moved up; a name met twice is one value, the later data under the first name.
TEST_F(HiveFile, AKeyOfManyValuesFindsEachByNameInAnyCase) {
    QByteArray text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Many]\n";
    // The data of each value is its own number, so a lookup that lands on a neighbour gives a
    // wrong number. Value99 is written as dword:00000063.
    for (int i = 0; i < 100; ++i)
        text += "\"Value" + QByteArray::number(i) +
                "\"=dword:" + QByteArray::number(i, 16).rightJustified(8, '0') + "\n";
    text += "\n[HKEY_LOCAL_MACHINE\\software\\many]\n\"VALUE5\"=dword:00000fff\n\"Later\"=dword:00000001\n";
    writeHive(text);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Many", 0, 0, &key), ERROR_SUCCESS);
    // Gives -1 for a name that is not found, which none of the values here holds.
    const auto number = [&](const char16_t *name) {
        DWORD type = 0;
        QByteArray data;
        return readW(key, name, &type, &data) == ERROR_SUCCESS ? qFromLittleEndian<qint32>(data.constData())
                                                               : -1;
    };
    EXPECT_EQ(number(u"value5"), 0xfff);
    EXPECT_EQ(number(u"VALUE99"), 99);
    EXPECT_EQ(number(u"later"), 1);
    ASSERT_EQ(RegDeleteValueW(key, u"value7"), ERROR_SUCCESS);
    EXPECT_EQ(number(u"Value7"), -1);
    // Value8 has moved from the ninth place to the eighth. An index from names to places that was
    // not brought up to date would find Value9 here, or nothing.
    EXPECT_EQ(number(u"Value8"), 8) << "a value after the deleted one";
    EXPECT_EQ(number(u"Value99"), 99);
    RegCloseKey(key);
    const QByteArray written = m_phone.phoneHiveText();
    // The 100 values and Later make 101, and the deleted Value7 takes one away. VALUE5 adds none,
    // as it is Value5 again.
    EXPECT_EQ(written.count("=dword:"), 100) << written.toStdString();
    EXPECT_TRUE(written.contains("\"Value5\"=dword:00000fff\n")) << written.toStdString();
}

// Outside the basic plane too: a name in a pair of surrogates folds as one character, and keys
// are written in the order of their folded UTF-16, where such a pair comes before U+E000.
TEST_F(HiveFile, KeysNamedOutsideTheBasicPlaneMatchInAnyCaseAndKeepTheirOrder) {
    // The three names are U+E000, U+10400 and U+10428, the last two being the capital and the
    // small form of one letter. The values B and C therefore belong to one key.
    writeHive("Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\\xee\x80\x80]\n\"A\"=dword:00000001\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\\xf0\x90\x90\x80]\n\"B\"=dword:00000002\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\\xf0\x90\x90\xa8]\n\"C\"=dword:00000003\n\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\\U00010428", 0, 0, &key), ERROR_SUCCESS);
    DWORD type = 0;
    QByteArray data;
    EXPECT_EQ(readW(key, u"B", &type, &data), ERROR_SUCCESS) << "the small letter's key is the capital's";
    EXPECT_EQ(readW(key, u"C", &type, &data), ERROR_SUCCESS);
    const BYTE one = 1;
    ASSERT_EQ(RegSetValueExW(key, u"New", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    RegCloseKey(key);
    const QByteArray text = m_phone.phoneHiveText();
    // These three bytes begin both forms of the letter, so a count of 1 means that the key was
    // written once and in one form only.
    EXPECT_EQ(text.count("\xf0\x90\x90"), 1) << text.toStdString();
    // In UTF-16 the pair starts with D801, which is below E000. In UTF-8 the order is the other
    // way round, f0 after ee, so sorting by the bytes of the file would fail here.
    EXPECT_LT(text.indexOf("\\\xf0\x90\x90\x80]"), text.indexOf("\\\xee\x80\x80]")) << text.toStdString();
}

// One damaged hive. Lines are counted from 1 as they stand in the file, so the continuation of a
// wrapped value counts as a line of its own.
struct Damage {
    const char *key;
    QByteArray text;
    int line; // where the message says the damage is
};

const QByteArray kGood = "Windows Registry Editor Version 5.00\n"
                         "\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]\n"
                         "\"FirstRun\"=hex(1):6e,00,6f,00\n"
                         "\"Path\"=\"\\\\IPSM\\\\Startup1.gif\"\n"
                         "\"Wrapped\"=hex:01,02,\\\n"
                         "  03\n";

QByteArray withLine(const char *line) {
    return kGood + line + "\n";
}

const Damage kDamages[] = {
    {"Garbage",
     QByteArray("\x7f"
                "ELF\x02\x01\x01\0\0\0\n\xff\xfe\n",
                13),
     2},
    {"Empty", "", 1},
    {"WrongHeader", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n", 1},
    {"HeaderCutOff", "Windows Registry Edit", 1},
    {"CutOffInAText", kGood.first(kGood.indexOf("Startup1")), 5},
    {"CutOffInAName", kGood.first(kGood.indexOf("First")), 4},
    {"CutOffInAKey", kGood.first(kGood.indexOf("Lumen")), 3},
    {"CutOffAfterAComma", kGood.first(kGood.indexOf("6f,") + 3), 4},
    {"CutOffInWrappedHex", kGood.first(kGood.indexOf("\\\n  03") + 2), 7},
    {"InvalidHexDigit", withLine("\"B\"=hex:0g,00"), 8},
    {"HexOfOneDigit", withLine("\"B\"=hex:0,00"), 8},
    {"HexEndingInAComma", withLine("\"B\"=hex:01,"), 8},
    {"HexWithSpaces", withLine("\"B\"=hex:01, 02"), 8},
    {"HexTypeNotHex", withLine("\"B\"=hex(zz):01"), 8},
    {"ShortDword", withLine("\"N\"=dword:7d0"), 8},
    {"DwordNotHex", withLine("\"N\"=dword:0000x7d0"), 8},
    {"ValueOutsideAnyKey", "Windows Registry Editor Version 5.00\n\n\"A\"=\"b\"\n", 3},
    {"KeyWithoutClosingBracket", withLine("[HKEY_LOCAL_MACHINE\\Software"), 8},
    {"KeyOutsideTheRoot", withLine("[HKEY_CURRENT_USER\\Software]"), 8},
    {"KeyDeletion", withLine("[-HKEY_LOCAL_MACHINE\\Software]"), 8},
    {"KeyWithEmptyName", withLine("[HKEY_LOCAL_MACHINE\\Software\\\\X]"), 8},
    {"KeyEndingInABackslash", withLine("[HKEY_LOCAL_MACHINE\\Software\\]"), 8},
    {"KeyUnderALongerRootName", withLine("[HKEY_LOCAL_MACHINEX\\Software]"), 8},
    // A hive of a few hundred kilobytes whose one key line is 100,000 names deep took every key
    // above it: its stack and memory.
    {"KeyMoreThan512NamesDeep",
     withLine(("[HKEY_LOCAL_MACHINE" + QByteArray("\\a").repeated(513) + "]").constData()), 8},
    {"UnknownEscape", withLine("\"A\"=\"C:\\path\""), 8},
    {"TextWithoutClosingQuote", withLine("\"A\"=\"text"), 8},
    {"SomethingAfterTheText", withLine("\"A\"=\"text\" x"), 8},
    {"NoEqualsSign", withLine("\"A\" \"text\""), 8},
    {"UnknownData", withLine("\"A\"=qword:01"), 8},
    {"ValueDeletion", withLine("\"A\"=-"), 8},
    {"StrayLine", withLine("FirstRun=no"), 8},
    {"NotUtf8", withLine("\"A\"=\"\xc3\x28\""), 8},
    {"CharacterCutOffAtTheEnd", kGood + "\xc3", 8},
};

class DamagedHive : public HiveTest, public ::testing::WithParamInterface<Damage> {};

// Runs nine calls of every kind used in these tests against one damaged hive. Each must fail with
// the same error, while the message comes once and the file stays as it was.
TEST_P(DamagedHive, FailsEveryCallSaysWhereOnceAndIsLeftByteForByte) {
    const Damage &c = GetParam();
    writeHive(c.text);
    // Capturing must start before the first call, as that is the one that may report the damage.
    // GetCapturedStderr below ends it; GoogleTest allows only one such capture at a time.
    testing::internal::CaptureStderr();

    // Not null to begin with, so that the null found below is the doing of the failed call.
    HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
    DWORD size = 0;
    const BYTE data[2] = {1, 2};
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &key), ERROR_BADDB);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &key), ERROR_BADDB);
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software\\New", 0, nullptr, 0, 0, nullptr, &key, nullptr),
        ERROR_BADDB);
    // An empty path names the root itself, where there is nothing to create, and still fails: the
    // hive has to be readable even for that.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"", 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_BADDB);
    // The values are tried on the root, since no key below it can be opened in a damaged hive.
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "V", 0, REG_BINARY, data, 2), ERROR_BADDB);
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"V", 0, REG_BINARY, data, 2), ERROR_BADDB);
    EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "V", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
    EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"V", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
    EXPECT_EQ(RegDeleteValueW(HKEY_LOCAL_MACHINE, u"V"), ERROR_BADDB);

    const QString said = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(TestPhone::readAll(hive()), c.text) << "the damaged hive was changed";
    EXPECT_EQ(said.count(u"damaged"_s), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(hive())) << said.toStdString();
    EXPECT_TRUE(said.contains(u"damaged at line %1:"_s.arg(c.line))) << said.toStdString();
    // Hidden files are listed too, so a temporary file or a copy left beside the hive would be
    // found.
    const QStringList others = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(others, QStringList{u"registry.reg"_s}) << others.join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Registry, DamagedHive, ::testing::ValuesIn(kDamages), CaseKey());

// A key line as deep as a key may be, 512 names below the root, is read from the file as the
// calls make it: only one deeper is damage.
TEST_F(HiveFile, AKeyLineAsDeepAsAKeyMayBeIsRead) {
    const QByteArray path = QByteArray("a\\").repeated(511) + "a";
    writeHive("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + path + "]\n\"V\"=hex:07\n");
    HKEY key = nullptr;
    StderrCapture said;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, path.constData(), &key), ERROR_SUCCESS) << said.finish();
    BYTE byte = 0;
    DWORD size = 1;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, &byte, &size), ERROR_SUCCESS);
    EXPECT_EQ(byte, 0x07);
    RegCloseKey(key);
}

} // namespace

namespace {

using namespace Qt::StringLiterals;

// The hive's text with one REG_BINARY value "V" of one byte under Software\Lumen_Veil.
QByteArray hiveWithByte(char byte) {
    // A byte always gives two hex digits, so hives made for different bytes have the same size.
    // The test that puts one file in the place of another depends on it.
    return "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]\n\"V\"=hex:" +
           QByteArray(1, byte).toHex() + "\n\n";
}

// The tests store 1, 2 or 3, so the first content of the buffer shows up if the call does not fill
// it. The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
BYTE readByte(HKEY key) {
    BYTE byte = 0xbd;
    DWORD size = 1;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, &byte, &size), ERROR_SUCCESS);
    return byte;
}

// Reads come from the parsed hive only while the file is the same: a file put in its place (same
// size), one changed where it is, and one made unreadable are each seen at the next call.
TEST_F(HiveFile, AChangeByAnotherWriterIsSeenAtTheNextCall) {
    writeHive(hiveWithByte('\x01'));
    HKEY key = TEST_KEY();
    EXPECT_EQ(readByte(key), 0x01);
    // The file has not changed between these two reads, so this one may be answered from the
    // parsed hive and must give the same.
    EXPECT_EQ(readByte(key), 0x01);

    const QString other = hive() + ".other";
    // Written under another name and then moved, so that the hive becomes a different file of
    // equal size. The key stays open meanwhile and must read from the new one.
    TestPhone::writeAll(other, hiveWithByte('\x02'));
    // QFile::rename does not replace a file that exists, so the old hive has to go first.
    ASSERT_TRUE(QFile::remove(hive()));
    ASSERT_TRUE(QFile::rename(other, hive()));
    EXPECT_EQ(readByte(key), 0x02) << "a file of the same size put in its place";

    // The extra line end changes the size as well, so noticing this change does not hang on how
    // finely the file system keeps time.
    writeHive(hiveWithByte('\x03') + "\n");
    EXPECT_EQ(readByte(key), 0x03) << "the file written where it is";
    RegCloseKey(key);
}

// The threads of this process, from the kernel's list of them.
int threadCount() {
    // Linux has one folder here for each thread. The entries for the folder itself and its parent
    // are left out, as they would add two to the count.
    return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Until the read begun ahead has ended, so that what it read is known.
void waitForTheReadAhead(int threadsBefore) {
    // Waits for at least five seconds before giving up, and no longer than needed if the thread
    // ends sooner.
    for (int i = 0; i < 5000 && threadCount() > threadsBefore; ++i)
        QThread::msleep(1);
    // A failed ASSERT leaves only this function; the test that called it goes on.
    ASSERT_EQ(threadCount(), threadsBefore) << "the read begun ahead did not end";
}

// A read begun ahead serves the first call only while the file is still as it was read; one that
// no call takes is waited for and dropped at its end.
TEST_F(HiveFile, AReadBegunAheadIsTakenOnlyWhileTheFileIsAsItWasRead) {
    writeHive(hiveWithByte('\x01'));
    // Taken before any read is begun, as the number to which the count must return.
    const int threads = threadCount();
    { const RegistryReadingAhead untaken; }
    EXPECT_EQ(threadCount(), threads) << "the read that no call took outlived its end";
    HKEY key = nullptr;
    {
        // The object lives until the end of the block, so the calls in it come while its read can
        // still be taken.
        const RegistryReadingAhead reading;
        key = TEST_KEY();
        EXPECT_EQ(readByte(key), 0x01);
    }
    // The hive now differs from what the calls above have parsed, in size too, so that cannot
    // answer for it any more.
    writeHive(hiveWithByte('\x02') + "\n");
    {
        const RegistryReadingAhead reading;
        // The read must have ended with the old content, 2, before the file is replaced. Otherwise
        // it might read the new file, and the check for 3 would pass without testing anything.
        waitForTheReadAhead(threads);
        const QString other = hive() + ".other";
        TestPhone::writeAll(other, hiveWithByte('\x03'));
        ASSERT_TRUE(QFile::remove(hive()));
        ASSERT_TRUE(QFile::rename(other, hive()));
        EXPECT_EQ(readByte(key), 0x03) << "a file put in its place after the read ahead";
    }
    RegCloseKey(key);
}

// A FIFO or a device where the hive should be is refused at once: reading it would block or
// never end.
TEST_F(HiveFile, AHiveThatIsNotAnOrdinaryFileIsRefusedWithoutBlocking) {
    // mkfifo makes no folders, so the hive's folder must be there first.
    QDir().mkpath(folder());
    // Nothing ever opens this FIFO to write, so an ordinary open for reading would wait for ever
    // and hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(hive()).constData(), 0600), 0);
    HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
    StderrCapture said;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_CANTREAD);
    EXPECT_EQ(key, nullptr);
    // The name has to be free again for the link made next.
    ASSERT_TRUE(QFile::remove(hive()));

    // A link, so what counts is the file it leads to. This device can be opened at once but has no
    // end, which makes it the other half of the case: reading until the end would never finish.
    ASSERT_TRUE(QFile::link("/dev/zero", hive()));
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_CANTREAD);
    EXPECT_TRUE(QString::fromStdString(said.finish()).contains(u"is not an ordinary file"_s));
}

} // namespace
