// The backup of the phone's four screens through the main window offscreen: the name prompt, the
// folder in the program folder, the four files byte for byte, and the names and failures that
// write nothing or leave an earlier backup file as it was.
#include "CaseNames.h"
#include "ProgressLog.h"
#include "ScreensFixture.h"

namespace {

const QString kComplete = QStringLiteral(
    "Backup complete. You'll now have a new dir in the path of this app. The screens came from "
    "the emulated phone on this PC.");

using BackupTest = ScreensTest;

// Larger than the old transfer buffer, which cut a screen off at 96,384 bytes.
const std::array<qsizetype, 4> kLargeSizes = {96384, 96385, 96386, 300000};

TEST_F(BackupTest, APlainNameHoldsExactlyTheFourScreensWithThePhonesBytes) {
    start();
    const Screens phone = screenBytes(1, kLargeSizes);
    putPhoneScreens(phone);
    MessageBoxCatcher boxes;

    backup(boxes, QStringLiteral("Saturday"));

    ASSERT_EQ(boxes.inputBoxes().size(), 1);
    const CaughtInputBox &prompt = boxes.inputBoxes().first();
    EXPECT_EQ(prompt.title, QString("Lumen Veil"));
    EXPECT_EQ(prompt.prompt, QString("Please type a name for the backup."));
    EXPECT_EQ(prompt.startText, QString()) << "no default text";
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    EXPECT_EQ(m_statuses,
              QStringList({"Please Wait...", "Backup complete: \"Saturday\", beside the program."}));
    EXPECT_EQ(m_driver->statusWhole(), kComplete) << "the whole text is in the tooltip";
    EXPECT_EQ(entries(programFolder()), QStringList({"Saturday"}));
    const QString folder = programFolder() + "/Saturday";
    EXPECT_EQ(entries(folder),
              QStringList({"ShutDown1.gif", "ShutDown2.gif", "Startup1.gif", "Startup2.gif"}));
    expectBackup(folder, phone);
    expectPhoneScreens(phone);
}

// A second backup under one name asks first, No the default: No keeps the first backup, Yes
// replaces its four files and says so.
TEST_F(BackupTest, BackingUpTwiceUnderOneNameAsksAndKeepsOnlyTheNewBytes) {
    start();
    const Screens first = screenBytes(1, {5000, 6000, 7000, 8000});
    putPhoneScreens(first);
    MessageBoxCatcher boxes;
    backup(boxes, QStringLiteral("Same"));
    const Screens second = screenBytes(2, {10, 20, 30, 40});
    putPhoneScreens(second);
    const QString folder = programFolder() + "/Same";

    backup(boxes, QStringLiteral("Same"), QMessageBox::No);
    EXPECT_EQ(m_statuses.last(), QString("Backup cancelled."));
    expectBackup(folder, first);

    backup(boxes, QStringLiteral("Same"), QMessageBox::Yes);
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    ASSERT_EQ(boxes.questions().size(), 2);
    for (const CaughtBox &question : boxes.questions()) {
        EXPECT_EQ(question.text, QString("There is a backup in \"%1\" already. Replace it?").arg(folder));
        EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(question.defaultButton, QMessageBox::No);
    }
    EXPECT_EQ(m_statuses.last(), QString("Backup complete: \"Same\" replaced."));
    EXPECT_EQ(
        m_driver->statusWhole(),
        QString(
            "Backup complete. The backup in \"%1\" now holds the phone's four screens. The screens came from "
            "the emulated phone on this PC.")
            .arg(folder));
    EXPECT_EQ(entries(programFolder()), QStringList({"Same"}));
    EXPECT_EQ(entries(folder).size(), 4);
    expectBackup(folder, second);
}

// The progress counts the four screens' bytes together, as they are not known beforehand; a cancel
// at any screen leaves every backup file as it was and nothing beside them.
TEST_F(BackupTest, ACancelAtAnyScreenLeavesTheBackupFilesAsTheyWere) {
    start(); // the window opens the link
    const Screens phone = screenBytes(1, {kTransferChunk, 10, 20, 30});
    putPhoneScreens(phone);
    const QString folder = programFolder() + "/Earlier";
    const Screens earlier = screenBytes(2);
    putBackup(folder, earlier);
    ProgressLog whole;
    QStringList failures;
    QStringList skipped;
    ASSERT_TRUE(BackupScreens(folder, &failures, &skipped, whole.progress()))
        << failures.join('\n').toStdString();
    EXPECT_EQ(skipped, QStringList());
    const qint64 first = kTransferChunk;
    const QList<std::pair<qint64, qint64>> expected = {
        {first, -1}, {first + 10, -1}, {first + 30, -1}, {first + 60, -1}};
    EXPECT_EQ(whole.told, expected);
    expectBackup(folder, phone);
    for (int stopAt = 1; stopAt <= int(expected.size()); ++stopAt) {
        SCOPED_TRACE(stopAt);
        putBackup(folder, earlier);
        ProgressLog log(stopAt);
        failures.clear();
        EXPECT_FALSE(BackupScreens(folder, &failures, &skipped, log.progress()));
        EXPECT_EQ(failures, QStringList({"It was cancelled."}));
        expectBackup(folder, earlier);
        EXPECT_EQ(entries(folder).size(), 4) << entries(folder).join(' ').toStdString();
    }
}

// ---- Names that give no backup

struct NoNameCase {
    const char *key;
    // No value stands for a dismissed prompt, an empty text for one accepted with nothing typed.
    std::optional<QString> answer;
};
const NoNameCase kNoNames[] = {
    {"Cancelled", std::nullopt},
    {"EmptyName", QString()},
};

// ScreensTest brings the fixture and WithParamInterface brings GetParam(). A class of its own is
// needed because the cases of BackupTest have no parameter.
class BackupNoNameTest : public ScreensTest, public testing::WithParamInterface<NoNameCase> {};

TEST_P(BackupNoNameTest, CancelsAndWritesNothing) {
    start();
    putPhoneScreens(screenBytes(1));
    MessageBoxCatcher boxes;

    backup(boxes, GetParam().answer);

    EXPECT_EQ(boxes.inputBoxes().size(), 1);
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    // "Please Wait..." is missing from the list, so the backup ended before any copying began.
    EXPECT_EQ(m_statuses, QStringList({"Backup cancelled."}));
    EXPECT_EQ(entries(programFolder()), QStringList());
    EXPECT_EQ(entries(root()), QStringList({"program"}));
}

// The last argument gives each case its name. GoogleTest wants those names unique and made of
// letters, digits and underscores, so a new row's key has to keep to that.
INSTANTIATE_TEST_SUITE_P(Names, BackupNoNameTest, testing::ValuesIn(kNoNames), CaseKey());

struct RefusedNameCase {
    const char *key;
    const char *name;
    const char *reason; // a part of the message that says what is wrong
};
// Some names break two rules, and the expected reason settles which one must be told: "C:\Backups"
// has a backslash too, yet the colon is named, and "../escaped" is refused for its slash, not for
// its dots. "con" and "LPT1.gif" show that neither small letters nor an extension hide a device
// name.
const RefusedNameCase kRefusedNames[] = {
    {"Dot", ".", "stands for a folder that is already there"},
    {"DotDot", "..", "stands for a folder that is already there"},
    {"Slash", "two/levels", "cannot hold \\ or /"},
    {"Backslash", "two\\levels", "cannot hold \\ or /"},
    {"UpAndOut", "../escaped", "cannot hold \\ or /"},
    {"UpAndOutWindowsStyle", "..\\escaped", "cannot hold \\ or /"},
    {"SlashAtTheEnd", "name/", "cannot hold \\ or /"},
    {"DrivePath", "C:\\Backups", "holds \":\""},
    {"Colon", "C:name", "holds \":\""},
    {"Star", "name*", "holds \"*\""},
    {"QuestionMark", "what?", "holds \"?\""},
    {"Quote", "say \"cheese\"", "holds \"\"\""},
    {"Less", "a<b", "holds \"<\""},
    {"Greater", "a>b", "holds \">\""},
    {"Bar", "a|b", "holds \"|\""},
    {"Tab", "tab\there", "control character (code 9)"},
    {"Escape", "esc\x1b", "control character (code 27)"},
    {"Delete", "del\x7f", "control character (code 127)"},
    {"TrailingDot", "name.", "ends in a dot or a space"},
    {"TrailingSpace", "name ", "ends in a dot or a space"},
    {"SpacesOnly", "   ", "ends in a dot or a space"},
    {"DeviceName", "con", "device name of Windows"},
    {"DeviceNameWithExtension", "LPT1.gif", "device name of Windows"},
};

class BackupRefusedNameTest : public ScreensTest, public testing::WithParamInterface<RefusedNameCase> {};

TEST_P(BackupRefusedNameTest, IsRefusedWithAClearMessageAndNothingIsWritten) {
    start();
    putPhoneScreens(screenBytes(1));
    MessageBoxCatcher boxes;

    backup(boxes, QString::fromUtf8(GetParam().name));

    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const CaughtBox &box = boxes.boxes().first();
    EXPECT_EQ(box.title, QString("Lumen Veil"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(box.text.startsWith("The backup was not made.")) << box;
    EXPECT_TRUE(box.text.contains(QString::fromUtf8(GetParam().reason))) << box;
    EXPECT_EQ(m_statuses, QStringList({"Not backed up."}));
    EXPECT_EQ(entries(programFolder()), QStringList());
    EXPECT_EQ(entries(root()), QStringList({"program"}));
    // Taken as a path from the program folder, "../escaped" would land here, one level up. The
    // backslash form is an ordinary file name on Linux and would show up in the program folder's
    // listing instead.
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath("escaped")));
}

INSTANTIATE_TEST_SUITE_P(Names, BackupRefusedNameTest, testing::ValuesIn(kRefusedNames), CaseKey());

// A name that Windows takes as it is, spaces and dots inside included, is the folder's name.
TEST_F(BackupTest, ANameIsTakenAsTyped) {
    start();
    putPhoneScreens(screenBytes(1));
    MessageBoxCatcher boxes;
    // The leading space, the inner dot and the inner space must all survive: trimming the name, or
    // cutting it at the dot, would give another folder.
    backup(boxes, QStringLiteral(" before.the trip"));
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    EXPECT_EQ(entries(programFolder()), QStringList({" before.the trip"}));
    expectBackup(programFolder() + "/ before.the trip", screenBytes(1));
}

// What is put in the folder's way before the window starts. With None the ground is left alone and
// the name itself is the cause.
enum class Obstacle { AFileOfThatName, NoProgramFolder, None };

struct UnmadeFolderCase {
    const char *key;
    Obstacle obstacle;
    QString name;
    const char *reason;
};
// The last name is 200 characters of U+00E9, each two bytes in UTF-8. That makes 400 bytes, where
// the usual Linux file systems stop at 255.
const UnmadeFolderCase kUnmadeFolders[] = {
    {"AFileInTheWay", Obstacle::AFileOfThatName, "notes", "a file of that name is in the way"},
    {"NoProgramFolder", Obstacle::NoProgramFolder, "Saturday", "the program folder is not there"},
    // Within the 255 characters Windows takes, but more bytes than the file system takes in a name.
    {"NameTooLongForTheFileSystem", Obstacle::None, QString(200, QChar(0xe9)), "the file system refused it"},
};

class BackupUnmadeFolderTest : public ScreensTest, public testing::WithParamInterface<UnmadeFolderCase> {};

// A folder that cannot be made is said with the reason; what was in its place stays.
TEST_P(BackupUnmadeFolderTest, IsSaidAndNothingIsWritten) {
    const UnmadeFolderCase &c = GetParam();
    if (c.obstacle == Obstacle::AFileOfThatName)
        TestPhone::writeAll(programFolder() + "/notes", "my notes");
    if (c.obstacle == Obstacle::NoProgramFolder) {
        ASSERT_TRUE(QDir(programFolder()).removeRecursively());
    }
    // Read after the obstacle is in place, so that the comparison at the end expects the test's
    // own file to be there still.
    const QStringList before = entries(programFolder());
    start();
    putPhoneScreens(screenBytes(1));
    MessageBoxCatcher boxes;

    backup(boxes, c.name);

    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    // arg() with several texts fills in all the places at once, so a percent sign in a path is not
    // mistaken for another place.
    EXPECT_TRUE(boxes.boxes().first().text.contains(
        QString("Cannot make the folder \"%1/%2\": %3.").arg(programFolder(), c.name, c.reason)))
        << boxes.boxes().first();
    EXPECT_EQ(m_statuses, QStringList({"Not backed up."}));
    EXPECT_EQ(entries(programFolder()), before);
    if (c.obstacle == Obstacle::AFileOfThatName) {
        EXPECT_EQ(TestPhone::readAll(programFolder() + "/notes"), QByteArray("my notes"));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, BackupUnmadeFolderTest, testing::ValuesIn(kUnmadeFolders), CaseKey());

// ---- A screen that cannot be saved

// SavedFileAltered: the disk changes the saved file after it is put in place (the test-side
// fault, tests/support/SaveFaults.cpp).
enum class Fault { PhoneReadFails, BackupFileBlocked, SavedFileAltered };

struct SlotFailureCase {
    const char *key;
    // Index into kScreenSlots: 0 and 1 are the startup screens, 2 and 3 the shutdown screens.
    size_t slot;
    Fault fault;
    const char *reason;
};
const SlotFailureCase kSlotFailures[] = {
    {"Startup2ReadFails", 1, Fault::PhoneReadFails,
     "Cannot read the phone file \"\\IPSM\\Startup2.gif\": the phone could not read (CE error 30)."},
    {"ShutDown2BackupFileBlocked", 3, Fault::BackupFileBlocked, "Cannot write \""},
    {"ShutDown1AlteredOnTheDisk", 2, Fault::SavedFileAltered,
     "does not hold the phone's bytes after saving."},
};

class BackupSlotFailureTest : public ScreensTest, public testing::WithParamInterface<SlotFailureCase> {};

// The other three are saved, the failed one is named with its reason, and its file in the backup
// stays as an earlier backup left it.
TEST_P(BackupSlotFailureTest, IsReportedAndTheOtherThreeAreSaved) {
    const SlotFailureCase &c = GetParam();
    const QString folder = programFolder() + "/Monday";
    const Screens earlier = screenBytes(1);
    putBackup(folder, earlier);
    const QString blocked = JoinPath(folder, backupName(c.slot));
    if (c.fault == Fault::BackupFileBlocked) {
        ASSERT_TRUE(QFile::remove(blocked));
        ASSERT_TRUE(QDir().mkdir(blocked));
    }
    start();
    Screens phone = screenBytes(2);
    // Under the fault only the failing screen is long enough to reach it.
    if (c.fault == Fault::PhoneReadFails)
        phone[c.slot] = TestPhone::pattern(9000, 99);
    putPhoneScreens(phone);
    ScopedEnv fault("LUMENVEIL_RAPI_FAULT", c.fault == Fault::PhoneReadFails ? "read:8000" : "");
    ScopedEnv altered("LUMENVEIL_SAVE_FAULT",
                      c.fault == Fault::SavedFileAltered ? ("alter:" + backupName(c.slot)).toUtf8() : "");
    MessageBoxCatcher boxes;

    backup(boxes, QStringLiteral("Monday"), QMessageBox::Yes);

    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const QString text = boxes.boxes().first().text;
    EXPECT_TRUE(text.startsWith(QString("The backup in \"%1\" is not complete.").arg(folder)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(backupName(c.slot) + ": ")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << text.toStdString();
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        if (i != c.slot) {
            EXPECT_FALSE(text.contains(backupName(i)))
                << "only the failed screen is named: " << text.toStdString();
        }
    }
    EXPECT_EQ(m_statuses, QStringList({"Please Wait...", "Backup incomplete."}));
    EXPECT_FALSE(m_statuses.contains(kComplete));
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        const QString file = JoinPath(folder, backupName(i));
        if (i != c.slot) {
            EXPECT_TRUE(TestPhone::readAll(file) == phone[i]) << backupName(i).toStdString() << " not saved";
        } else if (c.fault == Fault::BackupFileBlocked) {
            EXPECT_TRUE(QFileInfo(file).isDir()) << "the folder in the way is left";
        } else if (c.fault == Fault::SavedFileAltered) {
            EXPECT_FALSE(TestPhone::readAll(file) == phone[i]) << "the disk did not change it";
        } else {
            EXPECT_TRUE(TestPhone::readAll(file) == earlier[i]) << "the earlier good file was damaged";
        }
    }
    EXPECT_EQ(entries(folder).size(), 4) << entries(folder).join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Slots, BackupSlotFailureTest, testing::ValuesIn(kSlotFailures), CaseKey());

// ---- Screens that are not on the phone

struct SkipCase {
    const char *key;
    std::vector<size_t> missing; // the slots the phone lacks
    bool earlier;                // a backup of the name is there and is replaced
    const char *said;            // the box's text before the backup's closing text
};
const SkipCase kSkips[] = {
    {"Startup1", {0}, false, "Startup Screen 1 is not on the phone: skipped\n\n"},
    {"BothShutDownScreens",
     {2, 3},
     false,
     "Shut Down Screen 1 is not on the phone: skipped\nShut Down Screen 2 is not on the phone: skipped\n\n"},
    {"ShutDown2OverAnEarlierBackup", {3}, true, "Shut Down Screen 2 is not on the phone: skipped\n\n"},
};

class BackupSkipTest : public ScreensTest, public testing::WithParamInterface<SkipCase> {};

// Each missing screen is one line, the others are saved and the backup is complete; an earlier
// backup's file of a skipped screen stays as it was.
TEST_P(BackupSkipTest, SaysEachMissingScreenInOneLineAndSavesTheOthers) {
    const SkipCase &c = GetParam();
    const QString folder = programFolder() + "/Tuesday";
    const Screens earlier = screenBytes(1);
    if (c.earlier)
        putBackup(folder, earlier);
    start();
    const Screens phone = screenBytes(2);
    putPhoneScreens(phone);
    for (size_t slot : c.missing)
        ASSERT_TRUE(QFile::remove(phoneScreen(slot)));
    MessageBoxCatcher boxes;

    backup(boxes, QStringLiteral("Tuesday"), QMessageBox::Yes);

    const QString done =
        c.earlier ? QString("Backup complete. The backup in \"%1\" now holds the phone's three screens. The "
                            "screens came from the emulated phone on this PC.")
                        .arg(folder)
                  : kComplete;
    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    EXPECT_EQ(boxes.boxes().first().text, QString::fromUtf8(c.said) + done);
    EXPECT_EQ(m_statuses,
              QStringList({"Please Wait...",
                           c.earlier ? QString("Backup complete: \"Tuesday\" replaced.")
                                     : QString("Backup complete: \"Tuesday\", beside the program.")}));
    EXPECT_EQ(m_driver->statusWhole(), done);
    QStringList files;
    for (size_t i = 0; i < kScreenSlots.size(); ++i) {
        const QString file = JoinPath(folder, backupName(i));
        const bool missing = std::find(c.missing.begin(), c.missing.end(), i) != c.missing.end();
        if (!missing) {
            EXPECT_TRUE(TestPhone::readAll(file) == phone[i]) << backupName(i).toStdString() << " not saved";
            files.append(backupName(i));
        } else if (c.earlier) {
            EXPECT_TRUE(TestPhone::readAll(file) == earlier[i]) << "the earlier file was damaged";
            files.append(backupName(i));
        }
    }
    files.sort();
    EXPECT_EQ(entries(folder), files);
}

INSTANTIATE_TEST_SUITE_P(Slots, BackupSkipTest, testing::ValuesIn(kSkips), CaseKey());

// A phone without any of the four screens gives no backup: it is refused, no folder is left, and an
// earlier backup of the name stays whole.
TEST_F(BackupTest, APhoneWithoutScreensIsRefusedAndLeavesNoFolder) {
    const QString earlierFolder = programFolder() + "/Earlier";
    const Screens earlier = screenBytes(1);
    putBackup(earlierFolder, earlier);
    start();
    for (const QString &name : {QStringLiteral("Empty"), QStringLiteral("Earlier")}) {
        SCOPED_TRACE(name.toStdString());
        MessageBoxCatcher boxes;

        backup(boxes, name, QMessageBox::Yes);

        ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
        EXPECT_EQ(boxes.boxes().first().text,
                  QString("The backup was not made: none of the four screens is on the phone, so there is "
                          "nothing to back up."));
        EXPECT_EQ(m_statuses.last(), QString("Not backed up."));
    }
    EXPECT_EQ(entries(programFolder()), QStringList({"Earlier"})) << "a folder was left";
    expectBackup(earlierFolder, earlier);
}

} // namespace
