#include "CaseNames.h"
#include "PhoneDevice.h"
#include "TestPhone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>

namespace {

struct PathCase {
    const char *key;
    std::u16string cePath;
    DWORD error;
    const char *hostRelative; // expected file below files/, when mapped
};

const PathCase kPathCases[] = {
    {"startup_file", u"\\IPSM\\Startup1.gif", ERROR_SUCCESS, "IPSM/Startup1.gif"},
    {"other_case_matches", u"\\ipsm\\WINDOWS\\start menu\\ACCESSORIES\\x.cab", ERROR_SUCCESS,
     "IPSM/Windows/Start Menu/Accessories/x.cab"},
    {"root", u"\\", ERROR_SUCCESS, ""},
    {"dot_dot_escape", u"\\IPSM\\..\\..\\etc\\passwd", ERROR_INVALID_NAME, nullptr},
    {"dot", u"\\IPSM\\.", ERROR_INVALID_NAME, nullptr},
    {"relative", u"IPSM\\relative", ERROR_INVALID_NAME, nullptr},
    {"colon", u"\\IPSM\\a:b", ERROR_INVALID_NAME, nullptr},
    {"empty", u"", ERROR_INVALID_NAME, nullptr},
    {"double_separator", u"\\IPSM\\\\a.gif", ERROR_INVALID_NAME, nullptr},
    {"trailing_separator", u"\\IPSM\\", ERROR_INVALID_NAME, nullptr},
    {"forward_slash", u"\\IPSM/../../x", ERROR_INVALID_NAME, nullptr},
    {"wildcard", u"\\IPSM\\*.gif", ERROR_INVALID_NAME, nullptr},
    {"control_character", u"\\IPSM\\a\tb", ERROR_INVALID_NAME, nullptr},
    {"nul_in_the_middle", std::u16string(u"\\IPSM\\a\0b", 9), ERROR_INVALID_NAME, nullptr},
    {"name_of_300", u"\\IPSM\\" + std::u16string(300, u'n'), ERROR_FILENAME_EXCED_RANGE, nullptr},
    {"missing_folder_on_the_way", u"\\Nowhere\\a.gif", ERROR_PATH_NOT_FOUND, nullptr},
    {"file_used_as_folder", u"\\IPSM\\plain.txt\\a.gif", ERROR_PATH_NOT_FOUND, nullptr},
    // A name that opens with a byte order mark is a name like any other: neither swapped into
    // ".." nor cut short.
    {"swapped_byte_order_mark", u"\\IPSM\\\uFFFE\u2E00\u2E00\\\uFFFE\u2E00\u2E00\\x", ERROR_PATH_NOT_FOUND,
     nullptr},
    {"swapped_byte_order_mark_name", u"\\IPSM\\\uFFFE\u2E00\u2E00", ERROR_SUCCESS, "IPSM/\uFFFE\u2E00\u2E00"},
    {"byte_order_mark_name", u"\\IPSM\\\uFEFFStartup1.gif", ERROR_SUCCESS, "IPSM/\uFEFFStartup1.gif"},
};

class PhonePathMapping : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(PhoneDevice::ensure(&error)) << error.toStdString();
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
        const QString expected = QDir::cleanPath(phone.phoneFiles() + "/" + c.hostRelative);
        EXPECT_EQ(QDir::cleanPath(mapped.hostPath).toStdString(), expected.toStdString());
    } else {
        EXPECT_TRUE(mapped.hostPath.isEmpty()) << mapped.hostPath.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PhonePathMapping, ::testing::ValuesIn(kPathCases), CaseKey());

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

    ASSERT_TRUE(QDir(phone.phoneFile("Windows")).removeRecursively());
    ASSERT_TRUE(PhoneDevice::ensure(&error));
    EXPECT_FALSE(QFileInfo::exists(phone.phoneFile("Windows"))) << "an existing phone is not remade";
}

TEST(PhoneDevice, PhoneThatCannotBeMadeSaysWhy) {
    TestPhone phone;
    TestPhone::writeAll(phone.root() + "/blocker", "not a folder");
    qputenv("LUMENVEIL_PHONE", (phone.root() + "/blocker/phone").toUtf8());
    QString error;
    EXPECT_FALSE(PhoneDevice::ensure(&error));
    EXPECT_TRUE(error.contains("blocker/phone")) << error.toStdString();
}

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
    EXPECT_TRUE(mapped.exists);
}

} // namespace
