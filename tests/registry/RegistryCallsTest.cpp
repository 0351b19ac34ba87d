// The registry calls' contract: keys and dispositions, path rules, handles, buffer sizes, A and W.
#include "CaseNames.h"
#include "RegistryFaults.h"
#include "RegistryTestSupport.h"

#include <QFileInfo>

#include <array>
#include <cstring>

namespace {

using namespace Qt::StringLiterals;
using namespace std::string_view_literals;

// Pins down what the registry calls return, what they put into their output arguments and which
// lines they leave in the hive file. The parameterised tests take their rows from tables, and a
// row marked NT switches from the phone's hive to the desktop's before its first call, because the
// hive in use decides the rules. Output variables are often filled with a marker such as
// 0xdeadbeef or 0xbd first, so that a call which leaves one untouched, or writes too far, is
// noticed.
const BYTE *bytesOf(const char16_t *text) {
    return reinterpret_cast<const BYTE *>(text);
}

// Registry sizes count bytes and include the closing zero: "€" is one unit, so the result is (1 +
// 1) * 2 = 4. A plain array passed here is measured up to its first zero.
DWORD bytesWithZero(std::u16string_view text) {
    return static_cast<DWORD>((text.size() + 1) * 2);
}

using RegistryCalls = HiveTest;

TEST_F(RegistryCalls, CreateKeyExReportsNewThenExistingAndWritesTheKeyThrough) {
    // Neither marker may survive the call: the handle is used and closed below, and the
    // disposition has to read as newly created.
    HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
    DWORD disposition = 0xdeadbeef;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software\\Microsoft\\Splash Screen", 0, nullptr, 0, 0,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The file is read while the key is still open, so the key must be on disk when the create
    // call returns, not merely once the handle is closed.
    EXPECT_TRUE(
        m_phone.phoneHiveLines().contains(u"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Splash Screen]"_s))
        << m_phone.phoneHiveText().toStdString();
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The access mask is ignored, as on Windows CE, and the key is found without regard to case.
    disposition = 0xdeadbeef;
    // Another spelling of the same path has to find the key just made. Were case to matter here,
    // the disposition would say created and the hive would hold two keys.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\microsoft\\splash screen", 0, nullptr, 0,
                              0x12345, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The keys above it were made too, and the A calls open them on the same hive.
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft", &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

constexpr RegistryPlatform NT = RegistryPlatform::WindowsNT;
constexpr RegistryPlatform CE = RegistryPlatform::WindowsCE;

// One path and what becomes of it. A null made goes with a refused path, and also with the lone
// backslash on CE, which is accepted but names the root and so adds no key line.
struct PathCase {
    const char *key;
    RegistryPlatform platform; // the hive's
    const char16_t *path;
    LONG expected;    // RegCreateKeyExW, then RegCreateKeyA and RegOpenKeyA alike
    const char *made; // the key's line in the hive, when it is made
};

// As deep as a key may be (512 names below the root, as in Windows), and one name deeper.
const std::u16string kDeepest = u"Software" + QString(u"\\a"_s).repeated(511).toStdU16String();
// The 513th name, one step past the limit. It differs from kDeepest in nothing else, so the
// refusal can come from the depth alone.
const std::u16string kTooDeep = kDeepest + u"\\a";
// The table below keeps c_str() pointers into these three strings. They must stay above it, since
// globals of one source file are initialised in the order of their definitions, and they must not
// change afterwards.
const std::string kDeepestLine =
    "[HKEY_LOCAL_MACHINE\\" + QString::fromStdU16String(kDeepest).toStdString() + "]";

// The hive's platform decides, whichever letter the call has.
const PathCase kPathCases[] = {
    {"NT_PlainPath", NT, u"Software\\Lumen_Veil", ERROR_SUCCESS,
     "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]"},
    {"CE_PlainPath", CE, u"Software\\Lumen_Veil", ERROR_SUCCESS,
     "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]"},
    {"NT_LeadingBackslash", NT, u"\\Software\\Lumen_Veil", ERROR_BAD_PATHNAME, nullptr},
    {"CE_LeadingBackslash", CE, u"\\Software\\Lumen_Veil", ERROR_SUCCESS,
     "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]"},
    {"NT_OnlyBackslash", NT, u"\\", ERROR_BAD_PATHNAME, nullptr},
    {"CE_OnlyBackslash", CE, u"\\", ERROR_SUCCESS, nullptr},
    {"NT_DoubleLeadingBackslash", NT, u"\\\\Software", ERROR_BAD_PATHNAME, nullptr},
    {"CE_DoubleLeadingBackslash", CE, u"\\\\Software", ERROR_BAD_PATHNAME, nullptr},
    {"NT_EmptyNameInside", NT, u"Software\\\\Lumen_Veil", ERROR_BAD_PATHNAME, nullptr},
    {"CE_EmptyNameInside", CE, u"Software\\\\Lumen_Veil", ERROR_BAD_PATHNAME, nullptr},
    {"NT_TrailingBackslash", NT, u"Software\\Lumen_Veil\\", ERROR_SUCCESS,
     "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]"},
    {"CE_TrailingBackslash", CE, u"\\Software\\Lumen_Veil\\", ERROR_SUCCESS,
     "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]"},
    {"NT_TwoTrailingBackslashes", NT, u"Software\\\\", ERROR_BAD_PATHNAME, nullptr},
    {"CE_TwoTrailingBackslashes", CE, u"Software\\\\", ERROR_BAD_PATHNAME, nullptr},
    {"NT_LineBreakInName", NT, u"Soft\nware", ERROR_INVALID_PARAMETER, nullptr},
    {"CE_LineBreakInName", CE, u"Soft\nware", ERROR_INVALID_PARAMETER, nullptr},
    {"NT_DeepestKey", NT, kDeepest.c_str(), ERROR_SUCCESS, kDeepestLine.c_str()},
    {"CE_DeepestKey", CE, kDeepest.c_str(), ERROR_SUCCESS, kDeepestLine.c_str()},
    {"NT_KeyTooDeep", NT, kTooDeep.c_str(), ERROR_INVALID_PARAMETER, nullptr},
    {"CE_KeyTooDeep", CE, kTooDeep.c_str(), ERROR_INVALID_PARAMETER, nullptr},
};

class SubkeyPaths : public HiveTest, public ::testing::WithParamInterface<PathCase> {};

// Runs one path through three calls on the same hive: the W create, the A create and the A open.
// The order matters, because the open can succeed only on a key that the creates have made.
TEST_P(SubkeyPaths, FollowTheHivesRules) {
    const PathCase &c = GetParam();
    // The desktop hive is a file of its own, so an NT row has to look there for its result. CE
    // rows stay on the hive the fixture has chosen.
    const QString file = c.platform == NT ? m_phone.desktopHive() : hive();
    if (c.platform == NT)
        RegistryUseDesktopHive();
    HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              c.expected);
    // A refused call must set the handle to null and not leave the marker in it, since a caller
    // may test the handle instead of the error.
    EXPECT_EQ(key != nullptr, c.expected == ERROR_SUCCESS);
    // For a refused path this closes a null handle, which just gives an error that is not looked
    // at here.
    RegCloseKey(key);

    // The A calls take their text as UTF-8, so the same path is converted before it is passed to
    // them.
    const QByteArray pathA = QStringView(c.path).toString().toUtf8();
    key = reinterpret_cast<HKEY>(0xdeadbeef);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, pathA.constData(), &key), c.expected);
    EXPECT_EQ(key != nullptr, c.expected == ERROR_SUCCESS);
    RegCloseKey(key);
    key = reinterpret_cast<HKEY>(0xdeadbeef);
    // A refused path must give its own error here as well. ERROR_FILE_NOT_FOUND would mean that
    // the key was looked up before the path was checked.
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, pathA.constData(), &key), c.expected);
    EXPECT_EQ(key != nullptr, c.expected == ERROR_SUCCESS);
    RegCloseKey(key);

    const QString text = QString::fromUtf8(TestPhone::readAll(file));
    if (c.made) {
        // The text is split so that the whole line has to match. A plain search would also accept
        // a deeper key whose line merely contains these characters.
        EXPECT_TRUE(text.split(u'\n').contains(QString::fromUtf8(c.made))) << text.toStdString();
    } else {
        // Catches a path that is refused halfway: with Software\\Lumen_Veil, which has an empty
        // name in the middle, the first name must not have been written before the second was
        // found bad.
        EXPECT_FALSE(text.contains(u"Software"_s)) << "a refused path wrote the hive: " << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, SubkeyPaths, ::testing::ValuesIn(kPathCases), CaseKey());

TEST_F(RegistryCalls, OpenKeyFailsOnAMissingKeyAndGivesBackTheRootForAnEmptyPath) {
    HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // Nothing has been written in this test so far, so the file can exist only if the failed open
    // made it.
    EXPECT_FALSE(QFileInfo::exists(hive())) << "opening wrote the hive";

    for (const char *empty : {static_cast<const char *>(nullptr), ""}) {
        key = nullptr;
        EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, empty, &key), ERROR_SUCCESS);
        // Opening with no path returns the root handle itself. RegCreateKeyA differs: it gives a
        // new handle, as CreateKeyOfNoSubKey checks.
        EXPECT_EQ(key, HKEY_LOCAL_MACHINE);
    }
    // Closing the predefined root counts as a success, so callers may close whatever handle an
    // open gave them without a special case.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryCalls, OpenKeyExWTakesTheCeRootPathAndNeverMakesTheKey) {
    HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
    // The leading backslash is allowed on the phone's hive, so the error must be about the missing
    // key and not about the path.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\Software\\Microsoft\\Splash Screen", 0, 0, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(QFileInfo::exists(hive())) << "opening wrote the hive";

    HKEY made = nullptr;
    // Made without the leading backslash and opened below with it and in another case; both
    // spellings have to lead to one key. The disposition is optional and left out here.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Splash Screen", 0, nullptr, 0, 0,
                              nullptr, &made, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(made, u"MSBitmap", 0, REG_SZ, bytesOf(u"\\IPSM\\a.gif"),
                             bytesWithZero(u"\\IPSM\\a.gif")),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\software\\MICROSOFT\\splash screen", 0, 0, &key),
              ERROR_SUCCESS);
    DWORD size = 0;
    // A stored value read through the new handle shows that it names the key made above and not an
    // empty one of the same name.
    EXPECT_EQ(RegQueryValueExW(key, u"MSBitmap", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, bytesWithZero(u"\\IPSM\\a.gif"));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // At this point key still holds the handle closed just above. The failed call has to clear it,
    // or a caller could go on with a stale handle.
    EXPECT_EQ(RegOpenKeyExW(nullptr, u"Software", 0, 0, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key, nullptr);
    // Software exists by now, so the refusal can only be due to the missing place for the handle.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, 0, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(made);
}

struct EmptySubKeyCase {
    const char *key;
    bool fromRoot;      // the parent is HKEY_LOCAL_MACHINE, else an opened key
    bool wide;          // RegCreateKeyExW, else RegCreateKeyA
    const char *subKey; // NULL or ""
};

const EmptySubKeyCase kEmptySubKeys[] = {
    {"RootNull", true, false, nullptr}, {"RootEmpty", true, false, ""},
    {"KeyNull", false, false, nullptr}, {"KeyEmpty", false, false, ""},
    {"RootNullW", true, true, nullptr}, {"RootEmptyW", true, true, ""},
    {"KeyNullW", false, true, nullptr}, {"KeyEmptyW", false, true, ""},
};

// The call of the case; the W call's disposition must say the key was there (winreg.h says why
// it keeps this where Wine says otherwise).
LONG createAgain(const EmptySubKeyCase &c, HKEY parent, HKEY *again) {
    if (!c.wide)
        return RegCreateKeyA(parent, c.subKey, again);
    static const WCHAR empty[] = u"";
    DWORD disposition = 0xdeadbeef;
    const LONG result =
        RegCreateKeyExW(parent, c.subKey ? empty : nullptr, 0, nullptr, 0, 0, nullptr, again, &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    return result;
}

class CreateKeyOfNoSubKey : public HiveTest, public ::testing::WithParamInterface<EmptySubKeyCase> {};

// As on Windows: a new handle to the same key, so that closing it leaves the parent open.
TEST_P(CreateKeyOfNoSubKey, GivesANewHandleToTheSameKey) {
    const EmptySubKeyCase &c = GetParam();
    HKEY parent = c.fromRoot ? HKEY_LOCAL_MACHINE : TEST_KEY();
    HKEY again = reinterpret_cast<HKEY>(0xdeadbeef);
    ASSERT_EQ(createAgain(c, parent, &again), ERROR_SUCCESS);
    EXPECT_NE(again, parent);
    EXPECT_NE(again, nullptr);
    const BYTE mark = 7;
    ASSERT_EQ(RegSetValueExA(again, "Mark", 0, REG_BINARY, &mark, 1), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);

    BYTE read = 0xbd;
    DWORD size = 1;
    EXPECT_EQ(RegQueryValueExA(parent, "Mark", nullptr, nullptr, &read, &size), ERROR_SUCCESS)
        << "the parent is still open and names the same key";
    EXPECT_EQ(read, mark);
    EXPECT_EQ(RegCloseKey(again), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Registry, CreateKeyOfNoSubKey, ::testing::ValuesIn(kEmptySubKeys), CaseKey());

// One way of storing a text whose count may leave out the closing zero. The memory reaches beyond
// the count, because the bytes that follow decide whether NT adds a zero.
struct CountCase {
    const char *key;
    RegistryPlatform platform;
    bool wide; // RegSetValueExW, else RegSetValueExA
    DWORD type;
    QByteArray memory; // the caller's bytes, the counted ones and what follows them
    // Counted in bytes for both calls: "no" is 2 for the A call and 4 for the W call.
    DWORD count;
    // The quoted form stands for text that ends in its zero. Text without one is written as hex(1)
    // with its UTF-16 bytes, low byte first, so "no" becomes 6e,00,6f,00.
    const char *line; // the value's line in the hive
};

// Windows NT stores the zero that a text's count left out when one follows in the caller's memory;
// Windows CE keeps the data as given.
const CountCase kCounts[] = {
    {"NT_AnsiWithoutZero", NT, false, REG_SZ, QByteArray("no\0", 3), 2, R"("V"="no")"},
    {"CE_AnsiWithoutZero", CE, false, REG_SZ, QByteArray("no\0", 3), 2, R"("V"=hex(1):6e,00,6f,00)"},
    {"NT_WideWithoutZero", NT, true, REG_SZ, utf16(u"no\0"sv), 4, R"("V"="no")"},
    {"CE_WideWithoutZero", CE, true, REG_SZ, utf16(u"no\0"sv), 4, R"("V"=hex(1):6e,00,6f,00)"},
    {"NT_AnsiWithItsZero", NT, false, REG_SZ, QByteArray("no\0\0", 4), 3, R"("V"="no")"},
    {"NT_AnsiWithNoZeroAfter", NT, false, REG_SZ, QByteArray("no!\0", 4), 2, R"("V"=hex(1):6e,00,6f,00)"},
    {"NT_WideWithHalfAZeroAfter", NT, true, REG_SZ, QByteArray("n\0o\0\0!", 6), 4,
     R"("V"=hex(1):6e,00,6f,00)"},
    {"NT_ExpandText", NT, true, REG_EXPAND_SZ, utf16(u"%x%\0"sv), 6, R"("V"=hex(2):25,00,78,00,25,00,00,00)"},
    {"NT_MultiText", NT, false, REG_MULTI_SZ, QByteArray("a\0b\0", 4), 3,
     R"("V"=hex(7):61,00,00,00,62,00,00,00)"},
    {"NT_BinaryIsNoText", NT, false, REG_BINARY, QByteArray("no\0", 3), 2, R"("V"=hex:6e,6f)"},
    {"NT_NoDataAtAll", NT, false, REG_SZ, QByteArray("\0", 1), 0, R"("V"=hex(1):)"},
};

class TextCounts : public HiveTest, public ::testing::WithParamInterface<CountCase> {};

// With "no", a zero and a count of 2, NT finds the zero right after the count and stores it,
// giving the quoted line. With "no!" the next byte is no zero, so the data stays as counted. The W
// call needs a whole zero unit: a zero byte followed by "!" is not enough. A count of 0 stays
// empty even when a zero follows.
TEST_P(TextCounts, AreStoredByTheHivesRules) {
    const CountCase &c = GetParam();
    const QString file = c.platform == NT ? m_phone.desktopHive() : hive();
    if (c.platform == NT)
        RegistryUseDesktopHive();
    // This path has no leading backslash, so it is valid under the rules of both platforms.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &key), ERROR_SUCCESS);
    const BYTE *data = reinterpret_cast<const BYTE *>(c.memory.constData());
    ASSERT_EQ(c.wide ? RegSetValueExW(key, u"V", 0, c.type, data, c.count)
                     : RegSetValueExA(key, "V", 0, c.type, data, c.count),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const QString text = QString::fromUtf8(TestPhone::readAll(file));
    // The whole line is compared, so data with extra or missing bytes at its end does not pass.
    EXPECT_TRUE(text.split(u'\n').contains(QString::fromUtf8(c.line)))
        << "expected the line " << c.line << " in\n"
        << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Registry, TextCounts, ::testing::ValuesIn(kCounts), CaseKey());

// The mask asked for when the key is opened, and the results that later calls on that handle must
// give. The open itself is expected to succeed in every row.
struct AccessCase {
    const char *key;
    RegistryPlatform platform;
    REGSAM access;
    LONG set;   // RegSetValueExW and RegDeleteValueW
    LONG query; // RegQueryValueExW
};

// Read and write rights are separate on NT: KEY_WRITE does not include querying, and KEY_READ does
// not include setting or deleting. The CE rows show that even a mask of 0 leaves both open.
const AccessCase kAccesses[] = {
    {"NT_None", NT, 0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {"NT_Read", NT, KEY_READ, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
    {"NT_Write", NT, KEY_WRITE, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
    {"NT_All", NT, KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS},
    {"CE_None", CE, 0, ERROR_SUCCESS, ERROR_SUCCESS},
    {"CE_Read", CE, KEY_READ, ERROR_SUCCESS, ERROR_SUCCESS},
};

class AccessMasks : public HiveTest, public ::testing::WithParamInterface<AccessCase> {};

// The phone program passes 0: Windows CE ignores it, Windows NT gives a handle that may do nothing.
TEST_P(AccessMasks, BindOnlyOnWindowsNT) {
    const AccessCase &c = GetParam();
    if (c.platform == NT)
        RegistryUseDesktopHive();
    // A second handle without the row's limits, needed to store the value that the limited one
    // then tries to read and delete.
    HKEY all = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &all), ERROR_SUCCESS);
    const BYTE stored = 1;
    ASSERT_EQ(RegSetValueExA(all, "Kept", 0, REG_BINARY, &stored, 1), ERROR_SUCCESS);
    HKEY key = nullptr;
    // The key exists already, so this gives another handle to it that carries the row's mask. A
    // missing right shows in the calls below, not here.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Lumen_Veil", 0, nullptr, 0, c.access, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    BYTE read = 0xbd;
    DWORD size = 1;
    // The query has to come before the delete further down. Where deleting is allowed, Kept is
    // gone afterwards and a query could no longer tell a refusal from a missing value.
    EXPECT_EQ(RegQueryValueExW(key, u"Kept", nullptr, nullptr, &read, &size), c.query);
    const BYTE data = 2;
    EXPECT_EQ(RegSetValueExW(key, u"New", 0, REG_BINARY, &data, 1), c.set);
    EXPECT_EQ(RegDeleteValueW(key, u"Kept"), c.set);
    RegCloseKey(key);
    RegCloseKey(all);
}

INSTANTIATE_TEST_SUITE_P(Registry, AccessMasks, ::testing::ValuesIn(kAccesses), CaseKey());

TEST_F(RegistryCalls, ValuesOnTheRootAndInTheDefaultValue) {
    const char16_t text[] = u"root text";
    // Here sizeof counts the array with its closing zero: 9 characters and the zero are 20 bytes.
    ASSERT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"Top", 0, REG_SZ, bytesOf(text), sizeof text),
              ERROR_SUCCESS);
    HKEY key = TEST_KEY();
    // A null name means the key's default value. It is read back below with an empty name, so the
    // two must be the same.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, bytesOf(text), sizeof text), ERROR_SUCCESS);

    DWORD type = 0;
    QByteArray data;
    EXPECT_EQ(readW(HKEY_LOCAL_MACHINE, u"top", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, utf16(u"root text\0"sv));
    EXPECT_EQ(readW(key, u"", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, utf16(u"root text\0"sv));
    const QStringList lines = m_phone.phoneHiveLines();
    // Values on the root need a section of their own, whose header is the bare root name. The
    // default value is written with @ in place of a quoted name.
    EXPECT_TRUE(lines.contains(u"[HKEY_LOCAL_MACHINE]"_s)) << m_phone.phoneHiveText().toStdString();
    EXPECT_TRUE(lines.contains(u"@=\"root text\""_s)) << m_phone.phoneHiveText().toStdString();
    RegCloseKey(key);
}

TEST_F(RegistryCalls, NamesMatchWithoutRegardToCaseAndKeepTheirCase) {
    HKEY key = TEST_KEY();
    const char16_t first[] = u"first";
    const char16_t second[] = u"second";
    ASSERT_EQ(RegSetValueExW(key, u"ÉlanBitmap", 0, REG_SZ, bytesOf(first), sizeof first), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"élanbitmap", 0, REG_SZ, bytesOf(second), sizeof second), ERROR_SUCCESS);

    HKEY other = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\LUMEN_VEIL", &other), ERROR_SUCCESS);
    DWORD type = 0;
    QByteArray data;
    EXPECT_EQ(readW(other, u"ÉLANBITMAP", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, utf16(u"second\0"sv));
    const QString text = QString::fromUtf8(m_phone.phoneHiveText());
    EXPECT_EQ(text.count(u"lanBitmap\"", Qt::CaseInsensitive), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\"ÉlanBitmap\"=\"second\""_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]"_s)) << text.toStdString();

    // A new key below them, named in other case, takes theirs.
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\LUMEN_VEIL\\New", &child), ERROR_SUCCESS);
    RegCloseKey(child);
    EXPECT_TRUE(m_phone.phoneHiveLines().contains(u"[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil\\New]"_s))
        << m_phone.phoneHiveText().toStdString();

    EXPECT_EQ(RegDeleteValueW(other, u"ÉLANbitmap"), ERROR_SUCCESS);
    EXPECT_EQ(readW(key, u"ÉlanBitmap", &type, &data), ERROR_FILE_NOT_FOUND);
    RegCloseKey(other);
    RegCloseKey(key);
}

TEST_F(RegistryCalls, QueriesGiveSizeTypeAndMoreDataAsWindowsDoes) {
    HKEY key = TEST_KEY();
    const QByteArray stored = TestPhone::pattern(10);
    ASSERT_EQ(
        RegSetValueExW(key, u"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE *>(stored.constData()), 10),
        ERROR_SUCCESS);

    // Size-only, with and without the type asked for; and with neither size nor data.
    DWORD type = 0xdeadbeef;
    DWORD size = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(size, 10u);
    size = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    struct Room {
        DWORD size;
        LONG expected;
    };
    for (const Room room : {Room{0, ERROR_MORE_DATA}, Room{9, ERROR_MORE_DATA}, Room{10, ERROR_SUCCESS},
                            Room{16, ERROR_SUCCESS}}) {
        SCOPED_TRACE(room.size);
        std::array<BYTE, 16> buffer;
        buffer.fill(0xbd);
        type = 0xdeadbeef;
        size = room.size;
        EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, buffer.data(), &size), room.expected);
        EXPECT_EQ(size, 10u) << "the size needed, or the size given back";
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        if (room.expected == ERROR_SUCCESS) {
            EXPECT_EQ(std::memcmp(buffer.data(), stored.constData(), 10), 0);
        }
        for (size_t i = room.expected == ERROR_SUCCESS ? 10 : room.size; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xbd) << "written past the data or the room, at " << i;
    }

    // A missing value: a size query gives the size 0, as Wine's does; a data query leaves the
    // size, and neither gives a type.
    size = 10;
    type = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, 0u);
    size = 10;
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, 0u);
    std::array<BYTE, 4> room;
    size = static_cast<DWORD>(room.size());
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, room.data(), &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, 4u);
    size = static_cast<DWORD>(room.size());
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, room.data(), &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, 0xdeadbeefu);
    EXPECT_EQ(RegDeleteValueW(key, u"Missing"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryCalls, RefusesBadArgumentsWithoutTouchingTheHive) {
    HKEY key = TEST_KEY();
    const QByteArray before = m_phone.phoneHiveText();
    BYTE buffer[8];
    DWORD size = sizeof buffer;
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"X", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "X", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"X", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "X", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key, u"X", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, "X", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key, u"Two\nlines", 0, REG_BINARY, buffer, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, 0, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software", nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software", nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(m_phone.phoneHiveText(), before);

    // No data at all is a value with no data, not a refusal.
    key = TEST_KEY();
    EXPECT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    size = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExW(key, u"Empty", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    RegCloseKey(key);
}

TEST_F(RegistryCalls, EveryCallRefusesAHandleThatIsNotOpen) {
    HKEY closed = TEST_KEY();
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    const HKEY handles[] = {nullptr, closed, reinterpret_cast<HKEY>(0x1234), HKEY_CURRENT_USER,
                            HKEY_CLASSES_ROOT};
    for (HKEY handle : handles) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
        HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
        DWORD size = 4;
        BYTE data[4] = {1, 2, 3, 4};
        EXPECT_EQ(RegCreateKeyA(handle, "Sub", &key), ERROR_INVALID_HANDLE);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(RegCreateKeyA(handle, "", &key), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyA(handle, "Sub", &key), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKeyExW(handle, u"Sub", 0, nullptr, 0, 0, nullptr, &key, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExA(handle, "V", 0, REG_BINARY, data, 4), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExW(handle, u"V", 0, REG_BINARY, data, 4), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(handle, "V", nullptr, nullptr, data, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExW(handle, u"V", nullptr, nullptr, data, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValueW(handle, u"V"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyW(handle, u"Sub"), ERROR_INVALID_HANDLE);
        char16_t name[8];
        DWORD chars = 8;
        EXPECT_EQ(RegEnumKeyExW(handle, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValueW(handle, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
    }
    EXPECT_FALSE(m_phone.phoneHiveLines().contains(u"[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil\\Sub]"_s));
}

TEST_F(RegistryCalls, AnsiAndWideCallsSeeTheSameValues) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &key), ERROR_SUCCESS);
    // "no" without its zero, as the desktop writes it, and a non-ASCII text with its zero.
    ASSERT_EQ(RegSetValueExA(key, "FirstRun", 0, REG_SZ, reinterpret_cast<const BYTE *>("no"), 2),
              ERROR_SUCCESS);
    // The count is in UTF-8 bytes: é takes 2, € takes 3 and the zero 1, which makes 6. The W call
    // sees three units, also 6 bytes.
    ASSERT_EQ(RegSetValueExA(key, "Größe", 0, REG_SZ, reinterpret_cast<const BYTE *>("é€"), 6),
              ERROR_SUCCESS);
    const DWORD number = 2000;
    // Numbers pass between the A and W calls unchanged. 2000 is 0x7d0, stored low byte first as d0
    // 07 00 00.
    ASSERT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), 4),
              ERROR_SUCCESS);

    DWORD type = 0;
    QByteArray data;
    EXPECT_EQ(readW(key, u"FirstRun", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The phone's hive keeps the count as given, so the W call gets 4 bytes with no zero at the
    // end. A reader must not rely on finding one.
    EXPECT_EQ(data, utf16(u"no"));
    EXPECT_EQ(readW(key, u"größe", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, utf16(u"é€\0"sv));
    EXPECT_EQ(readW(key, u"Number", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(data, QByteArray("\xd0\x07\0\0", 4));
    // A name and a text that open with a byte order mark keep it.
    const char marked[] = "\xEF\xBB\xBFx";
    // The count of 4 covers the three bytes of the mark and the x. A conversion that drops a
    // leading mark would change both the name and the data.
    ASSERT_EQ(RegSetValueExA(key, "\xEF\xBB\xBFMarked", 0, REG_SZ, reinterpret_cast<const BYTE *>(marked), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(readW(key, u"\uFEFFMarked", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, utf16(u"\uFEFFx"));

    // And back: the A query gives the text in UTF-8, its size counted in those bytes.
    const char16_t path[] = u"\\IPSM\\Startup1.gif";
    ASSERT_EQ(RegSetValueExW(key, u"MSBitmap", 0, REG_SZ, bytesOf(path), bytesWithZero(path)), ERROR_SUCCESS);
    const char16_t euro[] = u"€";
    // Stored as 4 bytes of UTF-16 and read below as 3 bytes of UTF-8 and a zero, also 4. The path
    // above tells the two counts apart: 38 bytes wide, 19 through the A call.
    ASSERT_EQ(RegSetValueExW(key, u"Euro", 0, REG_SZ, bytesOf(euro), bytesWithZero(euro)), ERROR_SUCCESS);
    struct Expected {
        const char *name;
        QByteArray data;
    };
    // FirstRun is expected as 2 bytes, because the A query does not add the zero that was never
    // stored.
    for (const Expected &e : {Expected{"MSBitmap", QByteArray("\\IPSM\\Startup1.gif", 19)},
                              Expected{"Euro", QByteArray("\xe2\x82\xac", 4)}, Expected{"FirstRun", "no"},
                              Expected{"Number", QByteArray("\xd0\x07\0\0", 4)}}) {
        SCOPED_TRACE(e.name);
        DWORD size = 0xdeadbeef;
        ASSERT_EQ(RegQueryValueExA(key, e.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, static_cast<DWORD>(e.data.size()));
        // Four spare bytes behind the data keep their marker unless a call writes too far.
        QByteArray buffer(e.data.size() + 4, '\xbd');
        // One byte too few must give ERROR_MORE_DATA and put the full size back into small, so
        // that a caller can enlarge its buffer and ask again.
        DWORD small = size - 1;
        EXPECT_EQ(
            RegQueryValueExA(key, e.name, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &small),
            ERROR_MORE_DATA);
        EXPECT_EQ(small, size);
        ASSERT_EQ(
            RegQueryValueExA(key, e.name, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &size),
            ERROR_SUCCESS);
        EXPECT_EQ(buffer.first(size), e.data);
        EXPECT_EQ(buffer.sliced(size), QByteArray(4, '\xbd'));
    }
    RegCloseKey(key);
}

// The tests' own fault (RegistryFaults.h), which the phone program's tests lean on.
TEST_F(RegistryCalls, TheFailReadFaultFailsOnlyDataReadsOfTheNamedValue) {
    HKEY key = TEST_KEY();
    const char16_t text[] = u"\\IPSM\\Startup2.gif";
    ASSERT_EQ(RegSetValueExW(key, u"CarrierBitmap", 0, REG_SZ, bytesOf(text), sizeof text), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"MSBitmap", 0, REG_SZ, bytesOf(text), sizeof text), ERROR_SUCCESS);
    // Two values with the same data are stored before the fault is switched on, so the named value
    // can be compared with one that must still work.
    ScopedEnv failing(kRegistryFailReadVariable, "CarrierBitmap");

    DWORD size = 0;
    // The size query still has to succeed. A program that asks for the size first then meets the
    // error at its second step, when it reads the data.
    ASSERT_EQ(RegQueryValueExW(key, u"CarrierBitmap", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    QByteArray buffer(static_cast<qsizetype>(size), '\xbd');
    // The name given to the fault is matched without regard to case, like the value names
    // themselves.
    EXPECT_EQ(RegQueryValueExW(key, u"carrierbitmap", nullptr, nullptr,
                               reinterpret_cast<BYTE *>(buffer.data()), &size),
              ERROR_CANTREAD);
    EXPECT_EQ(RegQueryValueExA(key, "CarrierBitmap", nullptr, nullptr,
                               reinterpret_cast<BYTE *>(buffer.data()), &size),
              ERROR_CANTREAD);
    DWORD type = 0;
    QByteArray data;
    EXPECT_EQ(readW(key, u"MSBitmap", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, utf16(u"\\IPSM\\Startup2.gif\0"sv));
    RegCloseKey(key);
}

TEST_F(RegistryCalls, TheHiveIsChosenByTheSettingAndKeysKeepTheirsAndItsRules) {
    // The desktop's default: $XDG_CONFIG_HOME/lumenveil/registry.reg, with Windows NT's rules.
    {
        // Choosing the desktop hive does not fix its path for good: the environment set on the
        // next lines still decides where the key goes.
        RegistryUseDesktopHive();
        ScopedEnv noHive("LUMENVEIL_REGISTRY", QByteArray());
        ScopedEnv config("XDG_CONFIG_HOME", (m_phone.root() + "/config").toUtf8());
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &key), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_TRUE(QFileInfo::exists(m_phone.root() + "/config/lumenveil/registry.reg"));
    }
    // Shows that the key went to the configuration folder alone and not to the desktop hive used
    // by the other tests.
    EXPECT_FALSE(QFileInfo::exists(m_phone.desktopHive()));

    // A key opened on the phone's hive stays on it, with its rules, once the desktop's is chosen.
    RegistryUseHive(hive(), CE);
    // Opened while the phone's hive is chosen, and used again after the switch on the next line.
    HKEY phoneKey = TEST_KEY();
    RegistryUseDesktopHive();
    HKEY desktopKey = nullptr;
    HKEY refused = nullptr;
    // The root handle has no hive of its own and follows the current choice, so the leading
    // backslash is now refused by NT's rules.
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "\\Software\\Lumen_Veil", &refused), ERROR_BAD_PATHNAME);
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &desktopKey), ERROR_SUCCESS);
    // The same call with the same two bytes goes to both handles. The zero that ends the literal
    // follows in memory, so the desktop stores "no" with its zero while the phone keeps the bare 4
    // bytes.
    for (HKEY key : {phoneKey, desktopKey})
        ASSERT_EQ(RegSetValueExA(key, "FirstRun", 0, REG_SZ, reinterpret_cast<const BYTE *>("no"), 2),
                  ERROR_SUCCESS);
    const QStringList phoneLines = m_phone.phoneHiveLines();
    const QString desktopText = QString::fromUtf8(TestPhone::readAll(m_phone.desktopHive()));
    EXPECT_TRUE(phoneLines.contains(u"\"FirstRun\"=hex(1):6e,00,6f,00"_s))
        << m_phone.phoneHiveText().toStdString();
    EXPECT_TRUE(desktopText.split(u'\n').contains(u"\"FirstRun\"=\"no\""_s)) << desktopText.toStdString();

    RegistryUseHive(hive(), CE);
    HKEY key = nullptr;
    // After switching back, the path that was refused above is accepted again, and it finds the
    // key made through phoneKey.
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "\\Software\\Lumen_Veil", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(phoneKey);
    RegCloseKey(desktopKey);
}

} // namespace
