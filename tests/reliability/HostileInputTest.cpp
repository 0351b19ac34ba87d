// Hostile input through the real programs and their procedures: backup names, GIF files, phone
// paths and hive files that are damaged, huge or not what they claim. Each gets a clear message; none
// crashes, and nothing is written anywhere but where the command writes.
#include "CaseNames.h"
#include "Fixtures.h"
#include "QuitOnShowRun.h"
#include "ScopedEnv.h"
#include "ScreensFixture.h"
#include "SmallFileSystem.h"
#include "Snapshot.h"
#include "StderrCapture.h"

#include <rapi.h>

#include <QTemporaryDir>

namespace {

// A GIF whose header and image both claim 30000 x 30000 pixels.
QByteArray hugeGif() {
    return QByteArray("GIF89a") + QByteArray::fromHex("307530750000002c00000000307530750002024401003b");
}

// ---- Backup names beyond those the backup's own tests refuse: the backup is made in the program
// folder under the name typed, or refused with what was wrong and nothing written anywhere.

struct BackupNameCase {
    const char *key;
    QString name;
    bool linkOut;        // the name is a link in the program folder to a folder outside it
    const char *refused; // the reason in the box; null when the backup is made
};
const BackupNameCase kBackupNames[] = {
    {"TooLong", QString(300, 'a'), false,
     "The name is 300 characters long; a folder name holds at most 255."},
    {"OneTooLong", QString(256, 'a'), false,
     "The name is 256 characters long; a folder name holds at most 255."},
    {"LinkOut", "Out", true, "a link of that name is in the way."},
    {"Longest", QString(255, 'b'), false, nullptr},
    {"NonLatin", QString::fromUtf8("Sicherung Größe – 日本"), false, nullptr},
    {"LeadingSpace", " lead", false, nullptr},
};

class HostileBackupNameTest : public ScreensTest, public testing::WithParamInterface<BackupNameCase> {};

TEST_P(HostileBackupNameTest, IsMadeInTheProgramFolderOrRefusedWithNothingWritten) {
    const BackupNameCase &c = GetParam();
    TestPhone::writeAll(root() + "/outside/kept.gif", "outside the program folder");
    if (c.linkOut) {
        ASSERT_TRUE(QFile::link(root() + "/outside", JoinPath(programFolder(), c.name)));
    }
    start();
    const Screens phone = screenBytes(3);
    putPhoneScreens(phone);
    const Snapshot before = Snapshot::of(root());
    MessageBoxCatcher boxes;

    backup(boxes, c.name);

    QStringList added;
    if (c.refused) {
        ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
        EXPECT_TRUE(boxes.boxes().first().text.startsWith("The backup was not made.\n\n"))
            << boxes.boxes().first();
        EXPECT_TRUE(boxes.boxes().first().text.endsWith(c.refused)) << boxes.boxes().first();
        EXPECT_EQ(m_statuses, QStringList({"Not backed up."}));
    } else {
        EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
        expectBackup(JoinPath(programFolder(), c.name), phone);
        added << "added program/" + c.name;
        for (size_t i = 0; i < kScreenSlots.size(); ++i)
            added << "added program/" + c.name + "/" + backupName(i);
        added.sort();
    }
    QStringList changes = Snapshot::of(root()).changesFrom(before).split('\n', Qt::SkipEmptyParts);
    changes.sort();
    EXPECT_EQ(changes, added);
    expectPhoneScreens(phone);
}

INSTANTIATE_TEST_SUITE_P(Names, HostileBackupNameTest, testing::ValuesIn(kBackupNames), CaseKey());

// ---- GIF files: the preview says why it cannot show one, and "Set As" and the send command refuse
// it for the same reason.

struct GifCase {
    const char *key;
    QByteArray bytes;
    const char *reason; // in the preview's message, for a file that is no picture the preview shows
    const char *said;   // otherwise what the preview and the send say; %1 the file
    const char *hint;   // what the send command adds; %1 the file
};
const GifCase kGifs[] = {
    {"Empty", QByteArray(), "the file is empty", nullptr, ""},
    {"Truncated", fixture("small.gif").left(40), "Unable to read image data", nullptr, ""},
    {"HugeHeader", hugeGif(), "the picture is too large to preview (30000 x 30000 pixels)", nullptr, ""},
    {"NotAGif", QByteArray("{ \"this\": \"is not a picture\" }"), "Unsupported image format", nullptr, ""},
    {"OnlyTheSignature", QByteArray("GIF89a"), "Unable to read image data", nullptr, ""},
    {"CutInHalf", cutOffPicture("GIF"), nullptr, "\"%1\" is damaged (cut off?).", ""},
    {"NoTrailer", fixture("small.gif").chopped(1), nullptr, "\"%1\" is damaged (cut off?).", ""},
    {"Jpeg", pictureIn("JPEG"), nullptr, "\"%1\" is a JPEG picture; the phone shows only GIF screens.",
     "\n\nMake a phone screen of it first: LumenVeil make-screen \"%1\" \"%2/bad (phone).gif\""},
    {"Png", pictureIn("PNG"), nullptr, "\"%1\" is a PNG picture; the phone shows only GIF screens.",
     "\n\nMake a phone screen of it first: LumenVeil make-screen \"%1\" \"%2/bad (phone).gif\""},
};

class HostileGifTest : public testing::TestWithParam<GifCase> {
protected:
    TestPhone m_phone;
};

TEST_P(HostileGifTest, PreviewAndSetAsSayWhyAndSendNothing) {
    const GifCase &c = GetParam();
    QTemporaryDir folder;
    TestPhone::writeAll(folder.filePath("good.gif"), fixture("small.gif"));
    const QString bad = folder.filePath("bad.gif");
    TestPhone::writeAll(bad, c.bytes);
    Form1Driver window(folder.path());
    MessageBoxCatcher boxes;
    const QImage builtIn = window.PicPreview()->grab().toImage();
    window.clickFile("good.gif");
    ASSERT_NE(window.PicPreview()->grab().toImage(), builtIn);

    window.clickFile("bad.gif");
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    const QString said = c.said ? QString(c.said).arg(bad)
                                : QString("\"%1\" cannot be shown as a picture: %2.").arg(bad, c.reason);
    EXPECT_EQ(window.statusWhole(), c.said ? said : QString("Cannot preview \"%1\": %2.").arg(bad, c.reason));
    EXPECT_EQ(window.PicPreview()->grab().toImage(), builtIn) << "the preview shows no other file";

    const Snapshot desktopBefore = Snapshot::of(folder.path());
    const Snapshot phoneBefore = Snapshot::of(m_phone.root());
    window.menuItem("SU1")->trigger();
    ASSERT_EQ(boxes.boxes().size(), 1);
    const QString refused = "The picture was not set as Startup Screen 1.\n\n" + said;
    const bool offered = QByteArrayView(c.hint).size() > 0;
    EXPECT_EQ(boxes.boxes().first().text,
              refused + (offered ? "\n\nOpen \"Make a phone screen\" with it?" : ""));
    EXPECT_EQ(boxes.boxes().first().buttons,
              offered ? QMessageBox::Yes | QMessageBox::No : QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(window.txtStatus()->text(), QString("Not sent."));

    QProcess send;
    send.start(qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil/LumenVeil",
               {"send", bad, "startup1"});
    ASSERT_TRUE(send.waitForFinished(60000));
    EXPECT_EQ(send.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(send.readAllStandardError()),
              refused + QString(c.hint).arg(bad, folder.path()) + "\n");
    EXPECT_EQ(Snapshot::of(folder.path()).changesFrom(desktopBefore), QString());
    EXPECT_EQ(Snapshot::of(m_phone.root()).changesFrom(phoneBefore), QString());
}

INSTANTIATE_TEST_SUITE_P(Gifs, HostileGifTest, testing::ValuesIn(kGifs), CaseKey());

// ---- Phone paths: a send or fetch refuses a path that is not a phone file's, and touches nothing.

struct PhonePathCase {
    const char *key;
    QString path;
    const char *reason;
};
const PhonePathCase kPhonePaths[] = {
    {"UpAndOut", "\\IPSM\\..\\..\\registry.reg", "the name is not a valid phone file name (CE error 123)"},
    {"UpFromTheRoot", "\\..\\outside.gif", "the name is not a valid phone file name (CE error 123)"},
    {"Relative", "IPSM\\Startup1.gif", "the name is not a valid phone file name (CE error 123)"},
    {"HostPath", "/etc/passwd", "the name is not a valid phone file name (CE error 123)"},
    {"ForwardSlashes", "\\IPSM/../../outside.gif", "the name is not a valid phone file name (CE error 123)"},
    {"NetworkShare", "\\\\server\\share\\a.gif", "the name is not a valid phone file name (CE error 123)"},
    {"DriveLetter", "\\C:\\a.gif", "the name is not a valid phone file name (CE error 123)"},
    {"Wildcard", "\\IPSM\\*.gif", "the name is not a valid phone file name (CE error 123)"},
    {"ControlCharacter", QString("\\IPSM\\a\x01.gif"),
     "the name is not a valid phone file name (CE error 123)"},
    {"TrailingSeparator", "\\IPSM\\Startup1.gif\\", "the name is not a valid phone file name (CE error 123)"},
    {"Empty", "", "the name is not a valid phone file name (CE error 123)"},
    {"LongName", "\\IPSM\\" + QString(300, 'a') + ".gif", "the name or path is too long (CE error 206)"},
    // MAX_PATH (260) counts the terminating zero.
    {"PathOf260Characters", "\\IPSM\\" + QString(254, 'p'), "the name or path is too long (CE error 206)"},
    {"NameOf256Characters", "\\" + QString(256, 'n'), "the name or path is too long (CE error 206)"},
    {"ThroughALinkOut", "\\IPSM\\out\\escaped.gif",
     "access is denied (it may be a folder or read-only) (CE error 5)"},
    {"MissingFolder", "\\IPSM\\Nowhere\\a.gif", "a folder on its path does not exist (CE error 3)"},
};

class HostilePhonePathTest : public testing::TestWithParam<PhonePathCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(CeRapiInit(), S_OK);
        TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "phone picture");
        TestPhone::writeAll(m_phone.root() + "/outside/escaped.gif", "outside the phone");
        ASSERT_TRUE(QFile::link(m_phone.root() + "/outside", m_phone.phoneFile("IPSM/out")));
        TestPhone::writeAll(m_phone.root() + "/desktop/picture.gif", "desktop picture");
    }
    void TearDown() override { CeRapiUninit(); }
    TestPhone m_phone;
};

TEST_P(HostilePhonePathTest, SendAndFetchRefuseItAndTouchNothing) {
    const PhonePathCase &c = GetParam();
    const Snapshot before = Snapshot::of(m_phone.root());
    QString error;
    EXPECT_FALSE(SendFileToPhone(m_phone.root() + "/desktop/picture.gif", c.path, &error));
    EXPECT_EQ(error, QString("Cannot open for writing the phone file \"%1\": %2.").arg(c.path, c.reason));
    EXPECT_FALSE(FetchFileFromPhone(c.path, m_phone.root() + "/desktop/fetched.gif", &error));
    EXPECT_EQ(error, QString("Cannot open for reading the phone file \"%1\": %2.").arg(c.path, c.reason));
    EXPECT_EQ(Snapshot::of(m_phone.root()).changesFrom(before), QString());
}

INSTANTIATE_TEST_SUITE_P(PhonePaths, HostilePhonePathTest, testing::ValuesIn(kPhonePaths), CaseKey());

// Just within the limits: a phone path of 259 characters and a name of 255 are sent and fetched
// whole, and the send leaves nothing else beside them.
TEST(PhonePathLimits, APathOf259AndANameOf255AreSentAndFetchedWhole) {
    TestPhone phone;
    ASSERT_EQ(CeRapiInit(), S_OK);
    const QString picture = phone.root() + "/desktop/picture.gif";
    TestPhone::writeAll(picture, TestPhone::pattern(70000));
    const struct {
        QString path;
        QString folder; // on the host, below the phone's files
    } limits[] = {{"\\IPSM\\" + QString(253, 'p'), "IPSM"}, {"\\" + QString(255, 'n'), ""}};
    for (const auto &limit : limits) {
        SCOPED_TRACE(limit.path.size());
        QStringList expected = QDir(phone.phoneFile(limit.folder)).entryList(QDir::Files | QDir::Hidden);
        expected << limit.path.mid(limit.path.lastIndexOf('\\') + 1);
        expected.sort();
        QString error;
        EXPECT_TRUE(SendFileToPhone(picture, limit.path, &error)) << error.toStdString();
        const QString fetched = phone.root() + "/desktop/fetched.gif";
        EXPECT_TRUE(FetchFileFromPhone(limit.path, fetched, &error)) << error.toStdString();
        EXPECT_TRUE(TestPhone::readAll(fetched) == TestPhone::readAll(picture));
        QStringList now = QDir(phone.phoneFile(limit.folder)).entryList(QDir::Files | QDir::Hidden);
        now.sort();
        EXPECT_EQ(now, expected);
    }
    CeRapiUninit();
}

// ---- Hive files: a damaged hive is named and left as it is, by the registry procedures and by
// both programs' start and quit.

struct HiveCase {
    const char *key;
    QByteArray bytes;
};
const QByteArray kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
const HiveCase kHives[] = {
    {"Binary", TestPhone::pattern(4096)},
    {"NoHeader", "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]\r\n\"FirstRun\"=\"no\"\r\n"},
    {"Utf16",
     QByteArray("\xff\xfe", 2) + QByteArray(reinterpret_cast<const char *>(u"Windows Registry Editor"), 46)},
    {"CutInAValue", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]\r\n\"FirstRun\"=\"n"},
    {"CutInAKey", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Lum"},
    {"BadHex", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]\r\n\"FirstRun\"=hex(1):6e,zz\r\n"},
    {"NulInText", kHeader + QByteArray("[HKEY_LOCAL_MACHINE\\Soft\0ware]\r\n", 33)},
    {"HugeLine",
     kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Lumen_Veil]\r\n\"FirstRun\"=\"" + QByteArray(4 << 20, 'x')},
    {"ValueBeforeAnyKey", kHeader + "\"FirstRun\"=\"no\"\r\n"},
    // 200 KB: each of the 100,000 keys above it would be made, one inside the other.
    {"KeyDeeperThanAnyTree", kHeader + "[HKEY_LOCAL_MACHINE" + QByteArray("\\a").repeated(100000) + "]\r\n"},
};

class HostileHiveTest : public testing::TestWithParam<HiveCase> {
protected:
    TestPhone m_phone;
};

TEST_P(HostileHiveTest, RegistryProceduresNameItAndLeaveIt) {
    TestPhone::writeAll(m_phone.desktopHive(), GetParam().bytes);
    StderrCapture said;
    EXPECT_TRUE(LoadRegText(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", "FirstRun").isNull());
    SaveRegText(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", "FirstRun", "no");
    const std::string message = said.finish();
    EXPECT_NE(
        message.find(QString("the hive \"%1\" is damaged at line ").arg(m_phone.desktopHive()).toStdString()),
        std::string::npos)
        << message;
    EXPECT_TRUE(m_phone.desktopHiveText() == GetParam().bytes) << "the hive was changed";
}

struct ProgramCase {
    const char *key;
    const char *program; // below the build folder
    const char *quitKey;
    int exitCode;
    bool desktopHive; // which hive the program reads: the desktop's or the phone's
    const char *box;  // the first box it shows
};
// The desktop program says in one box that it cannot read its settings, and takes it for no first
// run; the phone program cannot open its key and says so.
const ProgramCase kPrograms[] = {
    {"LumenVeil", "LumenVeil/LumenVeil", "", 0, true,
     "QuitOnShow box: [Lumen Veil] Lumen Veil cannot read its settings, so it cannot tell whether this is "
     "its "
     "first run."},
    {"LumenVeilSPV", "LumenVeil/" LUMENVEIL_PC_PIECES "/SPV edition/LumenVeilSPV.exe", "F1", 1, false,
     "QuitOnShow box: [Error] RegCreateKeyEx failed."},
};

TEST_P(HostileHiveTest, BothProgramsNameItStartAndQuitAndLeaveIt) {
    for (const ProgramCase &run : kPrograms) {
        SCOPED_TRACE(run.key);
        TestPhone phone;
        const QString hive = run.desktopHive ? phone.desktopHive() : phone.phoneHive();
        TestPhone::writeAll(hive, GetParam().bytes);
        const Outcome outcome = runQuittingOnShow(phone, run.program, run.quitKey);
        ASSERT_TRUE(outcome.finished) << "the program did not quit: " << outcome.errors.toStdString();
        EXPECT_EQ(outcome.status, QProcess::NormalExit) << outcome.errors.toStdString();
        EXPECT_EQ(outcome.exitCode, run.exitCode) << outcome.errors.toStdString();
        EXPECT_TRUE(outcome.errors.contains(QString("the hive \"%1\" is damaged at line ").arg(hive)))
            << outcome.errors.toStdString();
        EXPECT_TRUE(outcome.errors.contains(run.box)) << outcome.errors.toStdString();
        EXPECT_FALSE(outcome.errors.contains("was not created in the main() thread"))
            << "a thread used Qt before the application was made: " << outcome.errors.toStdString();
        EXPECT_TRUE(TestPhone::readAll(hive) == GetParam().bytes) << "the hive was changed";
        if (run.desktopHive) {
            EXPECT_EQ(outcome.errors.count("QuitOnShow box:"), 1) << outcome.errors.toStdString();
            EXPECT_TRUE(
                outcome.errors.contains(QString("(error 1009); \"%1\" is damaged at line ").arg(hive)))
                << outcome.errors.toStdString();
            EXPECT_FALSE(
                QFileInfo::exists(phone.phoneFile("IPSM/Windows/Start Menu/Accessories/LumenVeil.cab")))
                << "a damaged hive is no first run";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hives, HostileHiveTest, testing::ValuesIn(kHives), CaseKey());

// ---- A phone that cannot be opened: the window's box says why, with the folder's trouble in words.

enum class Unopenable { FolderIsAFile, ReadOnlyDisk, NoRoom };

struct UnopenablePhoneCase {
    const char *key;
    Unopenable how;
    const char *reason; // in the box
};
const UnopenablePhoneCase kUnopenablePhones[] = {
    {"FolderIsAFile", Unopenable::FolderIsAFile,
     "a file stands where the phone's folder, or one inside it, should be"},
    {"OnAReadOnlyFileSystem", Unopenable::ReadOnlyDisk, "the phone's folder cannot be made or written"},
    // A tmpfs folder takes no room but an inode: three are one folder short of a phone.
    {"WithoutRoomForItsFolders", Unopenable::NoRoom, "there is no room to make the phone's folder"},
};

class UnopenablePhoneTest : public testing::TestWithParam<UnopenablePhoneCase> {};

TEST_P(UnopenablePhoneTest, TheWindowSaysWhyInItsBox) {
    const UnopenablePhoneCase &c = GetParam();
    const QString disk = SmallFileSystem::folder();
    if (c.how != Unopenable::FolderIsAFile && disk.isEmpty())
        return SmallFileSystem::runThisTestInOne(c.how == Unopenable::NoRoom
                                                     ? QStringLiteral("size=256k,nr_inodes=3")
                                                     : QStringLiteral("size=256k"));
    TestPhone phone;
    QString folder = phone.phoneFolder();
    if (c.how == Unopenable::FolderIsAFile)
        TestPhone::writeAll(folder, "a file where the phone's folder goes");
    else
        folder = disk + "/phone";
    if (c.how == Unopenable::ReadOnlyDisk)
        SmallFileSystem::makeReadOnly(disk);
    ScopedEnv usePhone("LUMENVEIL_PHONE", folder.toUtf8());

    const Outcome outcome = runQuittingOnShow(phone, "LumenVeil/LumenVeil", "");

    ASSERT_TRUE(outcome.finished) << outcome.errors.toStdString();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors.toStdString();
    EXPECT_TRUE(
        outcome.errors.contains(QString("QuitOnShow box: [Lumen Veil] Cannot connect to the phone: %1 "
                                        "(CeRapiInit gave 0x8007")
                                    .arg(c.reason)))
        << outcome.errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Phones, UnopenablePhoneTest, testing::ValuesIn(kUnopenablePhones), CaseKey());

} // namespace
