#include "CaseNames.h"
#include "PhoneDevice.h"
#include "TestPhone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <string>

namespace {

struct PathCase {
    const char *key;
    // A counted string, not a pointer, so that a path can hold a zero character in its middle.
    std::u16string cePath;
    DWORD error;
    std::string hostRelative; // expected file below files/, when mapped
};

const PathCase kPathCases[] = {
    {"startup_file", u"\\IPSM\\Startup1.gif", ERROR_SUCCESS, "IPSM/Startup1.gif"},
    {"other_case_matches", u"\\ipsm\\WINDOWS\\start menu\\ACCESSORIES\\x.cab", ERROR_SUCCESS,
     "IPSM/Windows/Start Menu/Accessories/x.cab"},
    {"root", u"\\", ERROR_SUCCESS, ""},
    {"dot_dot_escape", u"\\IPSM\\..\\..\\etc\\passwd", ERROR_INVALID_NAME, ""},
    {"dot", u"\\IPSM\\.", ERROR_INVALID_NAME, ""},
    {"relative", u"IPSM\\relative", ERROR_INVALID_NAME, ""},
    {"colon", u"\\IPSM\\a:b", ERROR_INVALID_NAME, ""},
    {"empty", u"", ERROR_INVALID_NAME, ""},
    {"double_separator", u"\\IPSM\\\\a.gif", ERROR_INVALID_NAME, ""},
    {"trailing_separator", u"\\IPSM\\", ERROR_INVALID_NAME, ""},
    {"forward_slash", u"\\IPSM/../../x", ERROR_INVALID_NAME, ""},
    {"wildcard", u"\\IPSM\\*.gif", ERROR_INVALID_NAME, ""},
    {"question_mark", u"\\IPSM\\a?.gif", ERROR_INVALID_NAME, ""},
    {"quote", u"\\IPSM\\a\"b", ERROR_INVALID_NAME, ""},
    {"less_than", u"\\IPSM\\a<b", ERROR_INVALID_NAME, ""},
    {"greater_than", u"\\IPSM\\a>b", ERROR_INVALID_NAME, ""},
    {"pipe", u"\\IPSM\\a|b", ERROR_INVALID_NAME, ""},
    {"control_character", u"\\IPSM\\a\tb", ERROR_INVALID_NAME, ""},
    {"nul_in_the_middle", std::u16string(u"\\IPSM\\a\0b", 9), ERROR_INVALID_NAME, ""},
    {"name_of_300", u"\\IPSM\\" + std::u16string(300, u'n'), ERROR_FILENAME_EXCED_RANGE, ""},
    {"missing_folder_on_the_way", u"\\Nowhere\\a.gif", ERROR_PATH_NOT_FOUND, ""},
    {"file_used_as_folder", u"\\IPSM\\plain.txt\\a.gif", ERROR_PATH_NOT_FOUND, ""},
    // A name that opens with a byte order mark is a name like any other: neither swapped into
    // ".." nor cut short.
    {"swapped_byte_order_mark", u"\\IPSM\\\uFFFE\u2E00\u2E00\\\uFFFE\u2E00\u2E00\\x", ERROR_PATH_NOT_FOUND,
     ""},
    {"swapped_byte_order_mark_name", u"\\IPSM\\\uFFFE\u2E00\u2E00", ERROR_SUCCESS, "IPSM/\uFFFE\u2E00\u2E00"},
    {"byte_order_mark_name", u"\\IPSM\\\uFEFFStartup1.gif", ERROR_SUCCESS, "IPSM/\uFEFFStartup1.gif"},
    // Win32 trims the last name's trailing dots and spaces, and one trailing dot of a folder's.
    {"trailing_dot", u"\\IPSM\\x.txt.", ERROR_SUCCESS, "IPSM/x.txt"},
    {"trailing_dots_and_spaces", u"\\IPSM\\x.txt. .  ..", ERROR_SUCCESS, "IPSM/x.txt"},
    {"trailing_dot_finds_the_file", u"\\IPSM\\PLAIN.TXT.", ERROR_SUCCESS, "IPSM/plain.txt"},
    {"folder_with_a_trailing_dot", u"\\IPSM.\\plain.txt", ERROR_SUCCESS, "IPSM/plain.txt"},
    {"folder_loses_only_one_dot", u"\\IPSM..\\plain.txt", ERROR_PATH_NOT_FOUND, ""},
    {"folder_keeps_its_spaces", u"\\IPSM \\plain.txt", ERROR_PATH_NOT_FOUND, ""},
    {"leading_spaces_stay", u"\\IPSM\\ x", ERROR_SUCCESS, "IPSM/ x"},
    {"only_dots", u"\\IPSM\\...", ERROR_INVALID_NAME, ""},
    {"only_a_space", u"\\IPSM\\ ", ERROR_INVALID_NAME, ""},
    {"folder_of_three_dots", u"\\IPSM\\...\\x", ERROR_INVALID_NAME, ""},
    // CE's limits: MAX_PATH counts the terminating zero, so a path holds 259 characters; a name 255.
    {"path_of_259", u"\\IPSM\\" + std::u16string(253, u'p'), ERROR_SUCCESS, "IPSM/" + std::string(253, 'p')},
    {"path_of_260", u"\\IPSM\\" + std::u16string(254, u'p'), ERROR_FILENAME_EXCED_RANGE, ""},
    {"name_of_255", u"\\" + std::u16string(255, u'n'), ERROR_SUCCESS, std::string(255, 'n')},
    {"name_of_256", u"\\" + std::u16string(256, u'n'), ERROR_FILENAME_EXCED_RANGE, ""},
    {"name_of_255_and_a_trimmed_dot", u"\\" + std::u16string(255, u'n') + u".", ERROR_SUCCESS,
     std::string(255, 'n')},
};

// Paths as PC tools send them, read as a handset reads them: CE has no current folder, so a
// relative name is taken from "\"; separators doubled count once, "/" is one, and one after a
// folder is dropped. What is left is mapped as any other path.
struct PcPathCase {
    const char *key;
    std::u16string given;
    std::u16string read;
};

const PcPathCase kPcPaths[] = {
    {"absolute", u"\\IPSM\\a.gif", u"\\IPSM\\a.gif"},
    {"relative", u"IPSM\\a.gif", u"\\IPSM\\a.gif"},
    {"doubled_separator", u"\\IPSM\\\\sub\\*.*", u"\\IPSM\\sub\\*.*"},
    {"doubled_at_the_front", u"\\\\IPSM", u"\\IPSM"},
    {"forward_slashes", u"/IPSM/a.gif", u"\\IPSM\\a.gif"},
    {"mixed_and_doubled", u"IPSM\\/a.gif", u"\\IPSM\\a.gif"},
    {"trailing_separator", u"\\IPSM\\", u"\\IPSM"},
    {"root", u"\\", u"\\"},
    {"only_separators", u"//\\", u"\\"},
    {"dots_stay_for_the_mapping_to_refuse", u"/IPSM/../../x", u"\\IPSM\\..\\..\\x"},
    {"empty_stays_empty", u"", u""},
};

class PcToolPath : public ::testing::TestWithParam<PcPathCase> {};

TEST_P(PcToolPath, IsReadAsAHandsetReadsIt) {
    EXPECT_EQ(QString::fromStdU16String(PhoneDevice::cePath(GetParam().given)).toStdString(),
              QString::fromStdU16String(GetParam().read).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Paths, PcToolPath, ::testing::ValuesIn(kPcPaths), CaseKey());

class PhonePathMapping : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        QString error;
        // The cases expect IPSM and the folders below it to exist, so the phone has to be made
        // before any path is mapped.
        ASSERT_TRUE(PhoneDevice::ensure(&error)) << error.toStdString();
        // Needed by the cases that use a file as a folder or find an existing file by another
        // spelling.
        TestPhone::writeAll(phone.phoneFile("IPSM/plain.txt"), "x");
    }
    TestPhone phone;
};

TEST_P(PhonePathMapping, MapsOrRefuses) {
    const PathCase &c = GetParam();
    PhoneDevice::MappedPath mapped;
    const DWORD error = PhoneDevice::mapPath(c.cePath, &mapped);
    EXPECT_EQ(error, c.error);
    if (c.error == ERROR_SUCCESS) {
        // For the root case hostRelative is empty, which leaves a slash at the end. cleanPath
        // drops it, so both sides compare equal.
        const QString expected =
            QDir::cleanPath(phone.phoneFiles() + "/" + QString::fromStdString(c.hostRelative));
        EXPECT_EQ(QDir::cleanPath(mapped.hostPath).toStdString(), expected.toStdString());
    } else {
        // A refused path must give no host path at all, so a caller that overlooks the error has
        // no file to open.
        EXPECT_TRUE(mapped.hostPath.isEmpty()) << mapped.hostPath.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PhonePathMapping, ::testing::ValuesIn(kPathCases), CaseKey());

// Every control character is refused in a name, wherever it stands, as CE refuses them.
class ControlCharacter : public ::testing::TestWithParam<int> {
protected:
    TestPhone phone;
};

TEST_P(ControlCharacter, IsRefusedInAName) {
    const char16_t c = static_cast<char16_t>(GetParam());
    // Tries the character alone, in the middle and at the end: for a tab, "\t", "a\tb" and "ab\t".
    // The strings are built by count because the first character tested is zero, which would end a
    // plain literal.
    for (const std::u16string &name :
         {std::u16string(1, c), u"a" + std::u16string(1, c) + u"b", u"ab" + std::u16string(1, c)}) {
        PhoneDevice::MappedPath mapped;
        EXPECT_EQ(PhoneDevice::mapPath(u"\\IPSM\\" + name, &mapped), DWORD(ERROR_INVALID_NAME));
        EXPECT_TRUE(mapped.hostPath.isEmpty());
    }
}

// Range leaves out its end, so this covers 0 to 31 and not the space, which is allowed inside a
// name. The test names are decimal, U0 to U31.
INSTANTIATE_TEST_SUITE_P(Characters, ControlCharacter, ::testing::Range(0, 0x20),
                         [](const auto &p) { return std::string("U") + std::to_string(p.param); });

// The environment is read again on each call, not remembered from the first: the same process gets
// another folder as soon as the variables change.
TEST(PhoneDevice, FolderComesFromTheSettingOrTheDataHome) {
    TestPhone phone;
    EXPECT_EQ(PhoneDevice::folder(), phone.phoneFolder());
    EXPECT_EQ(PhoneDevice::filesRoot(), phone.phoneFolder() + "/files");
    EXPECT_EQ(PhoneDevice::registryPath(), phone.phoneFolder() + "/registry.reg");

    qunsetenv("LUMENVEIL_PHONE");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", phone.root().toUtf8());
    EXPECT_EQ(PhoneDevice::folder(), phone.root() + "/lumenveil/phone");
    qputenv("XDG_DATA_HOME", oldData);
}

TEST(PhoneDevice, NewPhoneHasTheSmartphoneFoldersAndAnOldOneIsLeftAlone) {
    TestPhone phone;
    QString error;
    ASSERT_TRUE(PhoneDevice::ensure(&error));
    for (const char *folder : {"IPSM", "IPSM/Windows/Start Menu/Accessories", "Windows"})
        EXPECT_TRUE(QFileInfo(phone.phoneFile(folder)).isDir()) << folder;

    // Removing one of the standard folders tells the two outcomes apart: were the phone made anew,
    // Windows would be back after the second call, which succeeds either way.
    ASSERT_TRUE(QDir(phone.phoneFile("Windows")).removeRecursively());
    ASSERT_TRUE(PhoneDevice::ensure(&error));
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("Windows"))) << "an existing phone is not remade";
}

TEST(PhoneDevice, PhoneThatCannotBeMadeSaysWhy) {
    TestPhone phone;
    // A plain file stands where a folder is needed, which fails for every user. Taking away
    // permissions would not stop root.
    TestPhone::writeAll(phone.root() + "/blocker", "not a folder");
    qputenv("LUMENVEIL_PHONE", (phone.root() + "/blocker/phone").toUtf8());
    QString error;
    EXPECT_FALSE(PhoneDevice::ensure(&error));
    EXPECT_TRUE(error.contains("blocker/phone")) << error.toStdString();
}

// Three ways out: through a linked folder to an existing file, through the same link in other
// letters to a file that does not exist yet, and by a link that is itself the last name. The
// second shows that neither the spelling nor a missing file hides the link. All are refused with
// access denied, not reported as missing.
TEST(PhoneDevice, SymbolicLinkOutOfTheFilesIsRefused) {
    TestPhone phone;
    QString error;
    ASSERT_TRUE(PhoneDevice::ensure(&error));
    const QString outside = phone.root() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    TestPhone::writeAll(outside + "/secret", "s");
    ASSERT_TRUE(QFile::link(outside, phone.phoneFile("IPSM/escape")));
    ASSERT_TRUE(QFile::link(outside + "/secret", phone.phoneFile("IPSM/secret.gif")));

    PhoneDevice::MappedPath mapped;
    EXPECT_EQ(PhoneDevice::mapPath(u"\\IPSM\\escape\\secret", &mapped), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(PhoneDevice::mapPath(u"\\IPSM\\ESCAPE\\new.gif", &mapped), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(PhoneDevice::mapPath(u"\\IPSM\\secret.gif", &mapped), DWORD(ERROR_ACCESS_DENIED));
}

// A name that matches an existing entry takes the host's spelling, and one that matches nothing
// keeps the caller's: "\ipsm\NewFile.GIF" becomes IPSM/NewFile.GIF. Without this, one CE name
// could end up as two files on a host that tells letter case apart.
TEST(PhoneDevice, NewComponentKeepsItsCaseAndExistingOnesAreFound) {
    TestPhone phone;
    QString error;
    ASSERT_TRUE(PhoneDevice::ensure(&error));
    PhoneDevice::MappedPath mapped;
    ASSERT_EQ(PhoneDevice::mapPath(u"\\ipsm\\NewFile.GIF", &mapped), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(mapped.hostPath.toStdString(), phone.phoneFile("IPSM/NewFile.GIF").toStdString());
    EXPECT_FALSE(mapped.exists);

    TestPhone::writeAll(phone.phoneFile("IPSM/Startup1.gif"), "gif");
    ASSERT_EQ(PhoneDevice::mapPath(u"\\IPSM\\STARTUP1.GIF", &mapped), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(mapped.hostPath.toStdString(), phone.phoneFile("IPSM/Startup1.gif").toStdString());
    // The same MappedPath held false after the first call, so mapPath has to set this field anew
    // each time.
    EXPECT_TRUE(mapped.exists);
}

// The folders read for a case-insensitive lookup are kept, and follow every change made behind the
// lookups' back: a new variant, a rename, a removal, one of two variants gone, the folder replaced.
TEST(PhoneDevice, ACaseVariantIsFoundHoweverTheFolderChanges) {
    TestPhone phone;
    QString error;
    ASSERT_TRUE(PhoneDevice::ensure(&error));
    const auto at = [&](const char *name) { return phone.phoneFile(QStringLiteral("IPSM/") + name); };
    struct Step {
        const char *what;
        std::function<void()> change;
        const char *found; // the name \IPSM\photo.gif maps to
        bool exists;
    };
    const Step steps[] = {
        {"nothing yet", [] {}, "photo.gif", false},
        {"made in capitals", [&] { TestPhone::writeAll(at("PHOTO.GIF"), "gif"); }, "PHOTO.GIF", true},
        {"renamed", [&] { ASSERT_TRUE(QFile::rename(at("PHOTO.GIF"), at("Photo.Gif"))); }, "Photo.Gif", true},
        {"a second variant, the first gone",
         [&] {
             TestPhone::writeAll(at("pHoTo.gif"), "gif");
             ASSERT_TRUE(QFile::remove(at("Photo.Gif")));
         },
         "pHoTo.gif", true},
        {"removed", [&] { ASSERT_TRUE(QFile::remove(at("pHoTo.gif"))); }, "photo.gif", false},
        {"the folder replaced",
         [&] {
             ASSERT_TRUE(QDir(phone.phoneFile("IPSM")).removeRecursively());
             ASSERT_TRUE(QDir().mkpath(phone.phoneFile("IPSM")));
             TestPhone::writeAll(at("PhOtO.gIf"), "gif");
         },
         "PhOtO.gIf", true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        PhoneDevice::MappedPath mapped;
        ASSERT_EQ(PhoneDevice::mapPath(u"\\IPSM\\photo.gif", &mapped), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(mapped.hostPath.toStdString(), at(step.found).toStdString());
        EXPECT_EQ(mapped.exists, step.exists);
    }
}

} // namespace
