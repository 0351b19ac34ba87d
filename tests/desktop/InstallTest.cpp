// The first run and the copies of the phone-side pieces, through Form1 offscreen: its Load, the
// "Run first-time setup" and "Copy Lumen Veil SPV edition to phone" buttons, the desktop hive and
// the emulated phone's files.
#include "Bytes.h"
#include "CaseNames.h"
#include "Form1Driver.h"
#include "MessageBoxCatcher.h"
#include "ProgressLog.h"
#include "QtPrinting.h"
#include "ScopedEnv.h"
#include "TestPhone.h"

#include <QDir>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

namespace {

using namespace Qt::StringLiterals;

const QString kFirstRunBox =
    u"This appears to be the first time you've run this app. A file named 'LumenVeil' will now be copied to "
    "your SPV under accessories in the Start Menu. You must run this before this tool will function!"_s;
const QString kSetupSuccessBox =
    u"Success! Run the cab from the accessories menu. You'll need to run this again after a hard reset or "
    "something - just select the button from the misc functions."_s;
const QString kPhoneProgramSuccessBox = u"Success! The program may now be run from the accessories menu."_s;

// Where the pieces land, below the phone's "\".
const QString kPhonePackage = u"IPSM/Windows/Start Menu/Accessories/LumenVeil.cab"_s;
const QString kPhoneProgram = u"IPSM/Windows/Start Menu/Accessories/LumenVeil.exe"_s;

// A value of the first-run mark as another program may have left it: a type and its raw bytes.
struct StoredMark {
    DWORD type;
    QByteArray data;
};

void storeMark(const StoredMark &mark) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "FirstRun", 0, mark.type,
                             reinterpret_cast<const BYTE *>(mark.data.constData()),
                             static_cast<DWORD>(mark.data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The mark as it is in the hive now; nothing when there is no such value.
std::optional<StoredMark> readMark() {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumen_Veil", &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD length = 0;
    std::optional<StoredMark> mark;
    if (RegQueryValueExA(key, "FirstRun", nullptr, &type, nullptr, &length) == ERROR_SUCCESS) {
        QByteArray data(length, '\xbd');
        if (RegQueryValueExA(key, "FirstRun", nullptr, &type, reinterpret_cast<BYTE *>(data.data()),
                             &length) == ERROR_SUCCESS)
            mark = StoredMark{type, data.first(length)};
    }
    RegCloseKey(key);
    return mark;
}

// Equal bytes, or where they first differ; whole dumps of large files would drown the report.
testing::AssertionResult sameBytes(const QByteArray &got, const QByteArray &expected) {
    if (got == expected)
        return testing::AssertionSuccess();
    qsizetype at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return testing::AssertionFailure() << "got " << got.size() << " bytes, expected " << expected.size()
                                       << "; they differ first at byte " << at;
}

// A box text that holds `part`, or both printed.
testing::AssertionResult says(const QString &text, const QString &part) {
    if (text.contains(part))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "no \"" << part.toStdString() << "\" in \"" << text.toStdString() << "\"";
}

// A program folder of the test's own, with pieces of known bytes, and a phone and hive of its own.
class InstallTest : public testing::Test {
protected:
    InstallTest() {
        // Larger than one transfer chunk and not a multiple of it, so that a cut or shifted copy shows.
        m_package = TestPhone::pattern(300 * 1024 + 17, 1);
        m_program = TestPhone::pattern(200 * 1024 + 3, 2);
        // The folder of this PC's pieces, as a build has it, though not yet the pieces.
        QDir().mkpath(programFolder() + "/" LUMENVEIL_PC_PIECES);
    }

    QString programFolder() const { return m_programFolder.path(); }
    QString packagePath() const { return programFolder() + "/" LUMENVEIL_PC_PIECES "/LumenVeil.cab"; }
    QString programPath() const {
        return programFolder() + "/" LUMENVEIL_PC_PIECES "/SPV edition/LumenVeilSPV.exe";
    }
    void shipPieces() {
        TestPhone::writeAll(packagePath(), m_package);
        TestPhone::writeAll(programPath(), m_program);
    }

    // Starts the window as the hive says, catching every box it shows; the window is shown after.
    Form1Driver &start() {
        m_driver.reset();
        m_boxes = std::make_unique<MessageBoxCatcher>();
        m_driver = std::make_unique<Form1Driver>(m_startFolder.path(), Form1Driver::FirstRun::AsTheHiveSays,
                                                 programFolder());
        EXPECT_TRUE(m_driver->form().isVisible()) << "the window did not open";
        return *m_driver;
    }
    QStringList boxTexts() const {
        QStringList texts;
        for (const CaughtBox &box : m_boxes->boxes()) {
            EXPECT_EQ(box.title, u"Lumen Veil"_s) << box;
            EXPECT_EQ(box.icon, QMessageBox::NoIcon) << box;
            EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok)) << box;
            texts.append(box.text);
        }
        return texts;
    }
    QByteArray onPhone(const QString &relative) const {
        return TestPhone::readAll(m_phone.phoneFile(relative));
    }
    bool isOnPhone(const QString &relative) const { return QFileInfo::exists(m_phone.phoneFile(relative)); }

    TestPhone m_phone;
    QTemporaryDir m_programFolder;
    QTemporaryDir m_startFolder;
    QByteArray m_package;
    QByteArray m_program;
    std::unique_ptr<MessageBoxCatcher> m_boxes;
    std::unique_ptr<Form1Driver> m_driver;
};

// ---- The first-run check at start-up

struct MarkCase {
    const char *key;
    std::optional<StoredMark> before; // nothing: no value at all
    bool firstRun;
};
const MarkCase kMarks[] = {
    {"NoValue", std::nullopt, true},
    {"EmptyText", StoredMark{REG_SZ, ""}, true},
    {"EmptyTextWithItsZero", StoredMark{REG_SZ, QByteArray(1, '\0')}, true},
    {"No", StoredMark{REG_SZ, "no"}, false},
    {"NoWithItsZero", StoredMark{REG_SZ, QByteArray("no", 3)}, false},
    {"Yes", StoredMark{REG_SZ, "yes"}, false},
    {"OneSpace", StoredMark{REG_SZ, " "}, false},
    {"Zero", StoredMark{REG_SZ, "0"}, false},
    {"DwordZero", StoredMark{REG_DWORD, dword(0)}, true},
    {"DwordOne", StoredMark{REG_DWORD, dword(1)}, true},
    {"ExpandableTextNo", StoredMark{REG_EXPAND_SZ, QByteArray("no", 3)}, true},
};

class FirstRunMark : public InstallTest, public testing::WithParamInterface<MarkCase> {};

// The mark as the desktop's hive keeps it: Windows NT adds the zero that a text's count left out
// when one follows in the caller's memory (a QByteArray's text always goes on with one).
QByteArray storedAsNT(const StoredMark &mark) {
    const bool text = mark.type == REG_SZ || mark.type == REG_EXPAND_SZ;
    return text && !mark.data.isEmpty() && !mark.data.endsWith('\0') ? mark.data + '\0' : mark.data;
}

TEST_P(FirstRunMark, DecidesWhetherStartUpCopiesThePackage) {
    const MarkCase &c = GetParam();
    if (c.before)
        storeMark(*c.before);
    shipPieces();
    start();

    if (c.firstRun) {
        EXPECT_EQ(boxTexts(), QStringList({kFirstRunBox, kSetupSuccessBox}));
        EXPECT_TRUE(sameBytes(onPhone(kPhonePackage), m_package));
        const std::optional<StoredMark> mark = readMark();
        ASSERT_TRUE(mark.has_value());
        EXPECT_EQ(mark->type, DWORD(REG_SZ));
        EXPECT_EQ(mark->data, QByteArray("no", 3));
    } else {
        EXPECT_EQ(boxTexts(), QStringList());
        EXPECT_FALSE(isOnPhone(kPhonePackage));
        const std::optional<StoredMark> mark = readMark();
        ASSERT_TRUE(mark.has_value());
        EXPECT_EQ(mark->type, c.before->type);
        EXPECT_EQ(mark->data, storedAsNT(*c.before));
    }
    EXPECT_FALSE(isOnPhone(kPhoneProgram)) << "the phone program goes only on demand";
    EXPECT_EQ(m_driver->txtStatus()->text(), u"Ready"_s);
}

INSTANTIATE_TEST_SUITE_P(Install, FirstRunMark, testing::ValuesIn(kMarks), CaseKey());

TEST_F(InstallTest, AfterTheFirstRunTheNextStartShowsNothingAndCopiesNothing) {
    shipPieces();
    start();
    ASSERT_EQ(boxTexts(), QStringList({kFirstRunBox, kSetupSuccessBox}));
    ASSERT_TRUE(QFile::remove(m_phone.phoneFile(kPhonePackage)));

    start();
    EXPECT_EQ(boxTexts(), QStringList());
    EXPECT_FALSE(isOnPhone(kPhonePackage));
}

// The package is written over whatever the phone held there, and keeps nothing of a longer file.
TEST_F(InstallTest, TheFirstRunReplacesAnOlderPackageOnThePhone) {
    shipPieces();
    TestPhone::writeAll(m_phone.phoneFile(kPhonePackage), TestPhone::pattern(m_package.size() * 2, 9));
    start();
    EXPECT_EQ(boxTexts(), QStringList({kFirstRunBox, kSetupSuccessBox}));
    EXPECT_TRUE(sameBytes(onPhone(kPhonePackage), m_package));
}

// A hive whose folder is a file cannot be written: the mark never sticks, so every start is a
// first run, whose closing box says the run could not be noted. A hive that does not parse is said
// at each start in one box naming the file and the damage, and is no first run: nothing is copied
// and the hive is left as it was.
struct UnwritableCase {
    const char *key;
    QByteArray hiveFolderFile; // the hive's folder is a plain file holding this
    QByteArray damagedHive;    // or the hive holds this, which does not parse
};
const UnwritableCase kUnwritable[] = {
    {"HiveFolderIsAFile", "not a folder", {}},
    {"HiveDoesNotParse",
     {},
     "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\r\n\"x\"=\r\n"},
};

class UnwritableHive : public InstallTest, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableHive, IsSaidAtEachStartWithoutHarm) {
    const UnwritableCase &c = GetParam();
    QString hive = m_phone.desktopHive();
    if (!c.hiveFolderFile.isEmpty()) {
        const QString file = m_phone.root() + "/plain-file";
        TestPhone::writeAll(file, c.hiveFolderFile);
        hive = file + "/registry.reg";
        qputenv("LUMENVEIL_REGISTRY", hive.toUtf8());
    } else {
        TestPhone::writeAll(hive, c.damagedHive);
    }
    shipPieces();

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        start();
        const QStringList texts = boxTexts();
        if (c.damagedHive.isEmpty()) {
            ASSERT_EQ(texts.size(), 2) << texts.join('\n').toStdString();
            EXPECT_EQ(texts[0], kFirstRunBox);
            EXPECT_TRUE(texts[1].startsWith(kSetupSuccessBox +
                                            "\n\nThis first run could not be noted, so it will "
                                            "come again at the next start."))
                << texts[1].toStdString();
            EXPECT_TRUE(
                texts[1].contains("Cannot write the setting \"FirstRun\" of \"Software\\Lumen_Veil\": "
                                  "access to the registry is denied (error 5)."))
                << texts[1].toStdString();
            EXPECT_TRUE(sameBytes(onPhone(kPhonePackage), m_package));
            ASSERT_TRUE(QFile::remove(m_phone.phoneFile(kPhonePackage)));
        } else {
            ASSERT_EQ(texts.size(), 1) << texts.join('\n').toStdString();
            EXPECT_TRUE(
                texts[0].startsWith("Lumen Veil cannot read its settings, so it cannot tell whether this is "
                                    "its first run. Nothing was copied to the phone and nothing was "
                                    "written over the settings."))
                << texts[0].toStdString();
            EXPECT_TRUE(
                texts[0].contains(QString("the registry is damaged (error 1009); \"%1\" is damaged at "
                                          "line 3: ")
                                      .arg(hive)))
                << texts[0].toStdString();
            EXPECT_FALSE(isOnPhone(kPhonePackage));
            EXPECT_TRUE(sameBytes(TestPhone::readAll(hive), c.damagedHive)) << "the hive was changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Install, UnwritableHive, testing::ValuesIn(kUnwritable), CaseKey());

// A first-run copy that fails says what failed and why; the window opens all the same, and the
// first run is not marked, so the next start tries again: it is marked only once the package is on
// the phone.
struct FailedCopyCase {
    const char *key;
    bool shipPackage;
    bool phoneHasAccessories;
    QStringList saying; // the failure box holds each of these
};
const FailedCopyCase kFailedCopies[] = {
    {"NoPackageBesideTheProgram", false, true, {u"LumenVeil.cab"_s, u"there is no such file"_s}},
    // A missing folder is made; a file where the phone's Windows folder goes stops it.
    {"AFileWhereTheStartMenuFolderGoes",
     true,
     false,
     {u"\\IPSM\\Windows\\Start Menu"_s, u"a folder on its path does not exist"_s}},
};

class FailedFirstRunCopy : public InstallTest, public testing::WithParamInterface<FailedCopyCase> {};

TEST_P(FailedFirstRunCopy, SaysWhyAndTheWindowStillOpens) {
    const FailedCopyCase &c = GetParam();
    if (c.shipPackage)
        shipPieces();
    if (!c.phoneHasAccessories) {
        TestPhone::writeAll(m_phone.phoneFile(u"IPSM/Windows"_s), "a file, not a folder");
    }
    start();

    const QStringList texts = boxTexts();
    ASSERT_EQ(texts.size(), 2) << texts.join(" | ").toStdString();
    EXPECT_EQ(texts[0], kFirstRunBox);
    EXPECT_TRUE(texts[1].startsWith(u"The setup package was not copied to the phone."_s))
        << texts[1].toStdString();
    EXPECT_TRUE(says(texts[1], u"\"Run first-time setup\""_s));
    for (const QString &part : c.saying) {
        EXPECT_TRUE(says(texts[1], part));
    }
    EXPECT_FALSE(isOnPhone(kPhonePackage));
    EXPECT_EQ(m_driver->txtStatus()->text(), u"Ready"_s);
    EXPECT_FALSE(readMark().has_value()) << "a first run that put nothing on the phone was marked";

    start();
    ASSERT_EQ(boxTexts().size(), 2) << "the first run comes again at the next start";
    EXPECT_EQ(boxTexts()[0], kFirstRunBox);
    shipPieces();
    if (!c.phoneHasAccessories) {
        ASSERT_TRUE(QFile::remove(m_phone.phoneFile(u"IPSM/Windows"_s)));
    }
    start();
    EXPECT_EQ(boxTexts(), QStringList({kFirstRunBox, kSetupSuccessBox}));
    EXPECT_TRUE(sameBytes(onPhone(kPhonePackage), m_package));
    start();
    EXPECT_EQ(boxTexts(), QStringList()) << "the first run whose package reached the phone is marked";
}

INSTANTIATE_TEST_SUITE_P(Install, FailedFirstRunCopy, testing::ValuesIn(kFailedCopies), CaseKey());

// A program folder without the pieces of the phone's processor copies nothing, at the first run
// and from either button, and leaves the first run to do.
TEST_F(InstallTest, NoPiecesForThePhonesProcessorCopyNothingAndLeaveTheFirstRunToDo) {
    QDir(programFolder() + "/" LUMENVEIL_PC_PIECES).removeRecursively();
    // "an x86-64 phone" on this PC, whose pieces these are.
    const QRegularExpression refusal(
        u"This LumenVeil has no phone program for an? \\S+ phone: it was built without "
        "the pieces for that processor, so nothing was copied to the phone\\."_s);
    start();
    ASSERT_EQ(boxTexts().size(), 2) << boxTexts().join(" | ").toStdString();
    EXPECT_EQ(boxTexts()[0], kFirstRunBox);
    EXPECT_TRUE(boxTexts()[1].startsWith(u"The setup package was not copied to the phone."_s))
        << boxTexts()[1].toStdString();
    EXPECT_TRUE(refusal.match(boxTexts()[1]).hasMatch()) << boxTexts()[1].toStdString();
    EXPECT_FALSE(readMark().has_value()) << "the first run is still to do";

    for (const char *button : {"cmdSetup", "cmdMakeCab"}) {
        m_boxes = std::make_unique<MessageBoxCatcher>();
        QTest::mouseClick(m_driver->control<QPushButton>(button), Qt::LeftButton);
        ASSERT_EQ(boxTexts().size(), 1) << button;
        EXPECT_TRUE(refusal.match(boxTexts()[0]).hasMatch()) << button << ": " << boxTexts()[0].toStdString();
    }
    EXPECT_FALSE(readMark().has_value()) << "the first run is still to do";
    EXPECT_FALSE(isOnPhone(kPhonePackage));
    EXPECT_FALSE(isOnPhone(kPhoneProgram));
}

// ---- The two buttons

struct ButtonCase {
    const char *key;
    const char *button;
    QString phoneFile;   // where the piece goes
    QString otherFile;   // where the other piece would go, which this button leaves alone
    QString success;     // the box after a copy that succeeded
    QString failure;     // how the box after a failed copy begins
    const char *shipped; // the piece below the program folder's pieces for this PC
    bool package;        // the piece is the package (else the phone program)
    bool (*copy)(const QString &, QString *, const TransferProgress &); // what the button runs
    const char *progressText;                                           // what its progress box says
    QString done; // the status after a copy that succeeded
};
const ButtonCase kButtons[] = {
    {"RunFirstTimeSetup", "cmdSetup", kPhonePackage, kPhoneProgram, kSetupSuccessBox,
     u"The setup package was not copied to the phone."_s, "LumenVeil.cab", true, RunFirstTimeSetup,
     "Copying the setup package to the phone", u"Done! LumenVeil.cab is on the emulated phone on this PC."_s},
    {"CopyLumenVeilSpvEdition", "cmdMakeCab", kPhoneProgram, kPhonePackage, kPhoneProgramSuccessBox,
     u"Lumen Veil SPV edition was not copied to the phone."_s, "SPV edition/LumenVeilSPV.exe", false,
     CopyPhoneProgram, "Copying Lumen Veil SPV edition to the phone",
     u"Done! LumenVeil.exe is on the emulated phone on this PC."_s},
};

QStringList accessoriesOf(const TestPhone &phone) {
    return QDir(phone.phoneFile(u"IPSM/Windows/Start Menu/Accessories"_s))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QProgressDialog *shownProgressBox() {
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QProgressDialog *>(top); box && box->isVisible())
            return box;
    }
    return nullptr;
}

class InstallButton : public InstallTest, public testing::WithParamInterface<ButtonCase> {
protected:
    const QByteArray &piece() const { return GetParam().package ? m_package : m_program; }
    // Starts after the first run, the mark holding `mark`.
    void startWithMark(const QByteArray &mark = "no") {
        storeMark({REG_SZ, mark});
        start();
        ASSERT_EQ(boxTexts(), QStringList());
    }
    // Clicks the button; what the status box says on the way, each with the number of boxes
    // shown by then ("Done! ...@1": "Done! ..." after one box).
    QStringList clickButton() {
        QStringList statuses;
        const QMetaObject::Connection watch =
            QObject::connect(m_driver->txtStatus(), &QLineEdit::textChanged, [&](const QString &text) {
                statuses.append(u"%1@%2"_s.arg(text).arg(m_boxes->boxes().size()));
            });
        QTest::mouseClick(m_driver->control<QPushButton>(GetParam().button), Qt::LeftButton);
        QObject::disconnect(watch);
        return statuses;
    }
    // The failure box, which must be the only box; empty when there is none.
    QString onlyFailureBox() {
        const QStringList texts = boxTexts();
        EXPECT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
        const QString text = texts.value(0);
        EXPECT_TRUE(text.startsWith(GetParam().failure)) << text.toStdString();
        return text;
    }
};

TEST_P(InstallButton, PutsItsPieceOnThePhoneByteForByte) {
    const ButtonCase &c = GetParam();
    shipPieces();
    // An older, longer file there keeps nothing of itself.
    TestPhone::writeAll(m_phone.phoneFile(c.phoneFile), TestPhone::pattern(piece().size() + 5000, 9));
    startWithMark("done");
    const QStringList statuses = clickButton();

    EXPECT_EQ(boxTexts(), QStringList({c.success}));
    EXPECT_TRUE(sameBytes(onPhone(c.phoneFile), piece()));
    EXPECT_FALSE(isOnPhone(c.otherFile));
    EXPECT_EQ(statuses, QStringList({u"Please Wait...@0"_s, c.done + u"@1"_s}));
    // Only "Run first-time setup" writes the mark.
    const std::optional<StoredMark> mark = readMark();
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->data, QByteArray(c.package ? "no" : "done") + '\0') << "with the zero NT adds";
}

TEST_P(InstallButton, AMissingPieceSaysWhichAndWhyAndLeavesThePhoneFileAsItWas) {
    const ButtonCase &c = GetParam();
    shipPieces();
    const QString missing = programFolder() + "/" LUMENVEIL_PC_PIECES "/" + QLatin1String(c.shipped);
    ASSERT_TRUE(QFile::remove(missing));
    const QByteArray before = TestPhone::pattern(1234, 5);
    TestPhone::writeAll(m_phone.phoneFile(c.phoneFile), before);
    startWithMark();
    const QStringList statuses = clickButton();

    const QString text = onlyFailureBox();
    EXPECT_TRUE(says(text, QDir::toNativeSeparators(missing)));
    EXPECT_TRUE(says(text, u"there is no such file"_s));
    EXPECT_TRUE(sameBytes(onPhone(c.phoneFile), before));
    EXPECT_EQ(statuses, QStringList({u"Please Wait...@0"_s, u"Not copied.@0"_s}));
    EXPECT_TRUE(m_driver->form().isVisible());
}

// A phone whose Start Menu folder is gone (a hard reset) gets it back, and the piece in it.
TEST_P(InstallButton, APhoneWithoutItsStartMenuFolderGetsItBack) {
    const ButtonCase &c = GetParam();
    shipPieces();
    startWithMark();
    ASSERT_TRUE(QDir(m_phone.phoneFile(u"IPSM/Windows/Start Menu"_s)).removeRecursively());
    const QStringList statuses = clickButton();

    EXPECT_EQ(boxTexts(), QStringList({c.success}));
    EXPECT_TRUE(sameBytes(onPhone(c.phoneFile), piece()));
    EXPECT_EQ(statuses, QStringList({u"Please Wait...@0"_s, c.done + u"@1"_s}));
}

// The copy is told its bytes chunk by chunk up to the piece's size; a cancel midway leaves the
// phone file as it was and nothing beside it.
TEST_P(InstallButton, TellsItsBytesUpToThePiecesSizeAndACancelMidwayLeavesThePhoneAsItWas) {
    const ButtonCase &c = GetParam();
    shipPieces();
    startWithMark(); // the window opens the link
    const qint64 size = piece().size();
    ProgressLog whole;
    QString message;
    ASSERT_TRUE(c.copy(programFolder(), &message, whole.progress())) << message.toStdString();
    EXPECT_LT(whole.told.size(), (size + kTransferChunk - 1) / kTransferChunk)
        << "on a fast link the calls grow past the first";
    EXPECT_EQ(whole.told.value(0), std::make_pair(kTransferChunk, size));
    EXPECT_EQ(whole.told.value(whole.told.size() - 1), std::make_pair(size, size));

    const QByteArray before = TestPhone::pattern(1234, 5);
    TestPhone::writeAll(m_phone.phoneFile(c.phoneFile), before);
    const QStringList accessories = accessoriesOf(m_phone);
    ProgressLog cancelling(2);
    EXPECT_FALSE(c.copy(programFolder(), &message, cancelling.progress()));
    EXPECT_TRUE(message.startsWith(c.failure)) << message.toStdString();
    EXPECT_TRUE(message.endsWith("It was cancelled. The phone file is as it was.")) << message.toStdString();
    EXPECT_EQ(cancelling.told.size(), 2) << "nothing more is sent once it is cancelled";
    EXPECT_TRUE(sameBytes(onPhone(c.phoneFile), before));
    EXPECT_EQ(accessoriesOf(m_phone), accessories);
}

// On a phone without its Start Menu folder (a hard reset), a cancel takes away the folders the copy
// made on the way too.
TEST_P(InstallButton, ACancelTakesAwayTheFoldersItMade) {
    const ButtonCase &c = GetParam();
    shipPieces();
    startWithMark();
    ASSERT_TRUE(QDir(m_phone.phoneFile(u"IPSM/Windows/Start Menu"_s)).removeRecursively());
    const auto windows = [this] {
        return QDir(m_phone.phoneFile(u"IPSM/Windows"_s))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList before = windows();
    ProgressLog cancelling(2);
    QString message;
    EXPECT_FALSE(c.copy(programFolder(), &message, cancelling.progress()));
    EXPECT_TRUE(message.endsWith("\n\nIt was cancelled.")) << message.toStdString();
    EXPECT_EQ(windows(), before);
}

// On a slow line the progress box comes up with the bytes done; Esc in it stops the copy, and the
// status box says that the phone is as it was, with no box to answer.
TEST_P(InstallButton, EscInItsProgressBoxLeavesThePhoneAsItWas) {
    const ButtonCase &c = GetParam();
    shipPieces();
    const QByteArray before = TestPhone::pattern(1234, 5);
    TestPhone::writeAll(m_phone.phoneFile(c.phoneFile), before);
    startWithMark();
    const QStringList accessories = accessoriesOf(m_phone);
    QString boxSaid;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QProgressDialog *box = shownProgressBox(); box && boxSaid.isEmpty()) {
            boxSaid = box->findChild<QLabel *>()->text();
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    watch.start(10);
    QStringList statuses;
    {
        // A first chunk takes a tenth of a second, so the box comes up well before the end.
        const ScopedEnv slowLine("LUMENVEIL_RAPI_FAULT", "rate:163840");
        statuses = clickButton();
    }
    EXPECT_TRUE(boxSaid.startsWith(QLatin1String(c.progressText) + '\n')) << boxSaid.toStdString();
    EXPECT_TRUE(boxSaid.endsWith(" of " + QLocale().formattedDataSize(piece().size())))
        << boxSaid.toStdString();
    EXPECT_EQ(statuses, QStringList({u"Please Wait...@0"_s, u"Cancelled. The phone is as it was.@0"_s}));
    EXPECT_EQ(boxTexts(), QStringList());
    EXPECT_TRUE(sameBytes(onPhone(c.phoneFile), before));
    EXPECT_EQ(accessoriesOf(m_phone), accessories);
    EXPECT_EQ(shownProgressBox(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Install, InstallButton, testing::ValuesIn(kButtons), CaseKey());

// ---- The program folder the build lays out

class BuiltProgramFolder : public InstallTest {
protected:
    static QString folder() { return qEnvironmentVariable("LUMENVEIL_BUILD_DIR") + "/LumenVeil"; }
    Form1Driver &startThere() {
        m_boxes = std::make_unique<MessageBoxCatcher>();
        m_driver = std::make_unique<Form1Driver>(m_startFolder.path(), Form1Driver::FirstRun::AsTheHiveSays,
                                                 folder());
        return *m_driver;
    }
};

TEST_F(BuiltProgramFolder, FirstRunPutsTheBuiltPackageOnThePhoneAndTheButtonThePhoneProgram) {
    const QByteArray package = TestPhone::readAll(folder() + "/" LUMENVEIL_PC_PIECES "/LumenVeil.cab");
    const QByteArray program =
        TestPhone::readAll(folder() + "/" LUMENVEIL_PC_PIECES "/SPV edition/LumenVeilSPV.exe");
    ASSERT_TRUE(package.startsWith("MSCF")) << "no cabinet at " << folder().toStdString();
    ASSERT_FALSE(program.isEmpty()) << "no phone program in " << folder().toStdString();

    startThere();
    EXPECT_EQ(boxTexts(), QStringList({kFirstRunBox, kSetupSuccessBox}));
    EXPECT_TRUE(sameBytes(onPhone(kPhonePackage), package));

    QTest::mouseClick(m_driver->control<QPushButton>("cmdMakeCab"), Qt::LeftButton);
    EXPECT_EQ(boxTexts(), QStringList({kFirstRunBox, kSetupSuccessBox, kPhoneProgramSuccessBox}));
    EXPECT_TRUE(sameBytes(onPhone(kPhoneProgram), program));
}

} // namespace
