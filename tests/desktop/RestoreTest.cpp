// The restore window offscreen: its make-up, its shown, hidden and unloaded states, the four checks
// with their messages, and the four pictures back on the phone byte for byte, or none of them.
#include "CaseNames.h"
#include "Fixtures.h"
#include "ProgressLog.h"
#include "ScreensFixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QScreen>

#include <sys/stat.h>

namespace {

// In slot order, the order of kScreenSlots: index 0 is Startup1, 1 Startup2, 2 ShutDown1 and 3
// ShutDown2. The tests index it by slot and compare the text to the letter.
const QStringList kMissingTexts = {
    "This directory appears not to have the 1st startup screen. Please select a good backup.",
    "This directory appears not to have the 2nd startup screen. Please select a good backup.",
    "This directory appears not to have the 1st shut down screen. Please select a good backup.",
    "This directory appears not to have the 2nd shut down screen. Please select a good backup.",
};

// Sets up a phone and a backup whose screens differ, so that a test can tell from the phone's
// bytes whether a restore took place. startWithBackup, or the test itself, has to set m_backup
// before openBackupFolder is called, which double-clicks that folder.
class RestoreTest : public ScreensTest {
protected:
    // A window on a phone with the `old` screens, and a backup of `saved` ones in the program folder.
    void startWithBackup(const Screens &old, const Screens &saved, const QString &name = "Saved") {
        start();
        putPhoneScreens(old);
        m_backup = JoinPath(programFolder(), name);
        putBackup(m_backup, saved);
    }
    // Opens the restore window in the program folder and the backup folder in it.
    Form2 *openBackupFolder() {
        Form2 *form = nullptr;
        {
            // The window's list starts in the process's current folder, so that folder is set just
            // around the opening; the click below then finds the backup folder as a child of the
            // one listed.
            CurrentFolder current(programFolder());
            form = openRestore();
        }
        // A window that did not open is handed back as null for the caller to assert on. The last
        // argument makes it a double click, since a single one would highlight the folder without
        // entering it.
        if (form)
            Form1Driver::clickFolderIn(Dir1(form), m_backup, true);
        return form;
    }

    QString m_backup;
};

// ---- The window's make-up

struct Form2ControlCase {
    const char *name;
    const char *kind;
    QRect geometry; // twips / 15
    // Null for the folder list; the test compares captions for labels and buttons alone.
    const char *caption;
};
const Form2ControlCase kForm2Controls[] = {
    {"Label1",
     "QLabel",
     {16, 8, 281, 25},
     "Select the backup directory of your choice. Be sure to double click, otherwise the stupid thing wont "
     "work."},
    {"Dir1", "FolderList", {8, 40, 297, 171}, nullptr},
    {"Command1", "QPushButton", {8, 216, 145, 33}, "OK"},
    {"Command2", "QPushButton", {160, 216, 145, 33}, "Cancel"},
};

class Form2ControlTest : public RestoreTest, public testing::WithParamInterface<Form2ControlCase> {};

TEST_P(Form2ControlTest, HasItsKindGeometryAndCaption) {
    const Form2ControlCase &c = GetParam();
    start();
    Form2 *form = openRestore();
    ASSERT_NE(form, nullptr);
    QWidget *widget = control(form, c.name);
    ASSERT_NE(widget, nullptr);
    // Asks for the class or one derived from it, by its meta-object name, so a subclass of QLabel
    // or QPushButton passes too.
    EXPECT_TRUE(widget->inherits(c.kind)) << widget->metaObject()->className();
    EXPECT_EQ(widget->parentWidget(), form);
    EXPECT_EQ(widget->geometry(), c.geometry);
    EXPECT_TRUE(widget->isVisible());
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        EXPECT_EQ(label->text(), QString(c.caption));
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_TRUE(label->wordWrap());
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
        // Lays the caption out with word wrap in the label's own width. The rectangle that comes
        // back may be taller than the one given, and a height above the label's 25 pixels means
        // that lines are cut off. A different font can therefore fail this without any change to
        // the geometry.
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(QPoint(0, 0), label->size()), Qt::TextWordWrap | int(label->alignment()), label->text());
        EXPECT_LE(needed.height(), label->height()) << "the caption is cut off";
    }
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        EXPECT_EQ(button->text(), QString(c.caption));
        EXPECT_FALSE(button->isDefault());
        // Qt turns autoDefault on by itself for a push button inside a QDialog, and Enter could
        // then press it, so this flag is checked as well as the default one.
        EXPECT_FALSE(button->autoDefault());
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, Form2ControlTest, testing::ValuesIn(kForm2Controls), CaseKey());

TEST_F(RestoreTest, WindowIsModelessFixedCentredWithCaptionIconAndNoMaximiseBox) {
    start();
    Form2 *form = openRestore();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isWindow());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QString("Restore Backup"));
    EXPECT_EQ(form->size(), QSize(312, 256));
    // Equal smallest and largest sizes are what keeps the user from resizing the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
    ASSERT_FALSE(form->windowIcon().isNull());
    // QIcon has no comparison of its own, so both icons are drawn at the same size and their
    // pixels compared.
    EXPECT_EQ(form->windowIcon().pixmap(32).toImage(), window().form().windowIcon().pixmap(32).toImage())
        << "the program icon";
    const QPoint offset = form->geometry().center() - form->screen()->availableGeometry().center();
    // Centres are whole pixels, so halving an odd remainder may put the window one off. The length
    // adds both axes: an offset of (1, 0) passes, (1, 1) gives 2 and fails.
    EXPECT_LE(offset.manhattanLength(), 1) << offset.x() << "," << offset.y();
    EXPECT_EQ(form->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window().form().isEnabled()) << "the main window stays usable";
    EXPECT_EQ(form->findChild<QGroupBox *>(), nullptr) << "no drive list or frame";
    EXPECT_EQ(form->findChild<DriveList *>(), nullptr);
}

TEST_F(RestoreTest, TabOrderRunsFromTheFolderListWhichHoldsTheFocus) {
    start();
    Form2 *form = openRestore();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->focusWidget(), Dir1(form));
    const QStringList expected = {"Dir1", "Label1", "Command1", "Command2"};
    QStringList order;
    QWidget *w = Dir1(form);
    // The focus chain is a ring that also runs through the window itself and the inner parts of
    // its widgets. The walk keeps the four expected names, each at its first sight, and stops when
    // it is back at the list. Label1 belongs to the order although its NoFocus policy makes Tab
    // pass over it.
    do {
        if (expected.contains(w->objectName()) && !order.contains(w->objectName()))
            order.append(w->objectName());
        w = w->nextInFocusChain();
    } while (w != Dir1(form));
    EXPECT_EQ(order, expected);
}

// ---- Shown, hidden and unloaded

TEST_F(RestoreTest, CancelAndTheCloseBoxUnloadAndTheNextShowIsFresh) {
    start();
    ASSERT_TRUE(QDir(root()).mkdir("inner"));
    CurrentFolder current(root());
    for (const char *how : {"Command2", "close box"}) {
        SCOPED_TRACE(how);
        // A QPointer turns null when its object is deleted, which is how the end of the loop tells
        // an unloaded window from a hidden one.
        QPointer<Form2> form = openRestore();
        ASSERT_TRUE(form);
        EXPECT_EQ(Dir1(form)->path(), root()) << "starts at the process's current folder";
        Form1Driver::clickFolderIn(Dir1(form), root() + "/inner", false);
        EXPECT_EQ(Dir1(form)->path(), root()) << "a single click only highlights";
        // Leaves the window on a folder other than its first, so that the next opening, in the
        // loop or after it, would show any state carried over.
        Form1Driver::clickFolderIn(Dir1(form), root() + "/inner", true);
        EXPECT_EQ(Dir1(form)->path(), root() + "/inner");

        if (QString(how) == "Command2")
            click(form, "Command2");
        else
            form->close();

        EXPECT_EQ(loadedForm2(), nullptr) << "unloaded";
        EXPECT_FALSE(form) << "its state is gone";
    }
    EXPECT_EQ(m_statuses, QStringList()) << "neither says anything";
    Form2 *fresh = openRestore();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Dir1(fresh)->path(), root());
}

TEST_F(RestoreTest, AfterAFailedCheckTheSameWindowComesBackOnItsFolder) {
    startWithBackup(screenBytes(1), screenBytes(2));
    ASSERT_TRUE(QFile::remove(JoinPath(m_backup, "Startup2.gif")));
    QPointer<Form2> form = openBackupFolder();
    ASSERT_TRUE(form);
    MessageBoxCatcher boxes;

    click(form, "Command1");

    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(loadedForm2(), form.data()) << "still loaded";
    EXPECT_FALSE(form->isVisible()) << "hidden";
    Form2 *again = openRestore();
    EXPECT_EQ(again, form.data()) << "the same window";
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Dir1(form)->path(), m_backup) << "on the same folder";

    TestPhone::writeAll(JoinPath(m_backup, "Startup2.gif"), screenBytes(2)[1]);
    click(form, "Command1");
    EXPECT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    EXPECT_EQ(m_statuses.last(), QString("Backup restored! It is on the emulated phone on this PC."));
    expectPhoneScreens(screenBytes(2));
    EXPECT_EQ(loadedForm2(), nullptr) << "a restore unloads the window";
    EXPECT_FALSE(form);
    CurrentFolder current(root());
    Form2 *fresh = openRestore();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Dir1(fresh)->path(), root()) << "built afresh";
}

struct MainCloseCase {
    const char *key;
    bool hidden; // the restore window after a failed check, rather than shown
};
const MainCloseCase kMainCloses[] = {{"RestoreWindowShown", false}, {"RestoreWindowHidden", true}};

class RestoreMainCloseTest : public RestoreTest, public testing::WithParamInterface<MainCloseCase> {};

// The program's own loop ends when the main window closes, and the restore window goes with it.
TEST_P(RestoreMainCloseTest, ClosingTheMainWindowClosesTheRestoreWindowAndTheProgramEnds) {
    start();
    QPointer<Form2> form;
    {
        // root() holds no backup files, so in the hidden case pressing OK fails its check and
        // leaves the window hidden but loaded.
        CurrentFolder current(root());
        form = openRestore();
    }
    ASSERT_TRUE(form);
    if (GetParam().hidden) {
        // The catcher lives for this one click; its timer is gone before the program's own loop
        // runs.
        MessageBoxCatcher boxes;
        click(form, "Command1");
        ASSERT_EQ(boxes.boxes().size(), 1);
        ASSERT_TRUE(form && !form->isVisible());
    }
    // Closing has to happen inside exec(): the quit that follows the last window's closing acts on
    // a running loop, and before exec() it would be lost.
    QTimer::singleShot(0, &window().form(), [this] { window().form().close(); });
    // A way out: if the restore window kept the program alive, the loop would end after ten
    // seconds with 99 and the test would fail instead of hanging.
    QTimer::singleShot(10000, [] { QApplication::exit(99); });

    EXPECT_EQ(QApplication::exec(), 0) << "the program did not end";

    // A deletion put off with deleteLater waits for an event loop, and that has ended, so it is
    // carried out here before the pointer is looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form) << "the restore window is still loaded";
    // A hidden top-level widget may well outlive the loop; the test asks just that none is still
    // shown.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(top->isVisible()) << top->metaObject()->className() << " still shown";
    }
}

INSTANTIATE_TEST_SUITE_P(States, RestoreMainCloseTest, testing::ValuesIn(kMainCloses), CaseKey());

// ---- The restore

struct GoodBackupCase {
    // The file names vary in letter case while their order stays that of the slots, so names[i]
    // must end up as the phone's screen i whatever its spelling.
    const char *key;
    std::array<const char *, 4> names; // the backup files' names in table order
    bool openedByDoubleClick;          // else OK tests the folder the list started in
};
const GoodBackupCase kGoodBackups[] = {
    {"AsBackedUp", {"Startup1.gif", "Startup2.gif", "ShutDown1.gif", "ShutDown2.gif"}, true},
    {"InCapitals", {"STARTUP1.GIF", "STARTUP2.GIF", "SHUTDOWN1.GIF", "SHUTDOWN2.GIF"}, true},
    {"InSmallLetters", {"startup1.gif", "startup2.gif", "shutdown1.gif", "shutdown2.gif"}, true},
    {"InTheFolderTheListStartedIn",
     {"Startup1.gif", "Startup2.gif", "ShutDown1.gif", "ShutDown2.gif"},
     false},
};

class RestoreGoodBackupTest : public RestoreTest, public testing::WithParamInterface<GoodBackupCase> {};

// Larger than the old transfer buffer, which could not send them.
TEST_P(RestoreGoodBackupTest, PutsTheFourFilesOnThePhoneByteForByte) {
    const GoodBackupCase &c = GetParam();
    start();
    putPhoneScreens(screenBytes(1));
    m_backup = JoinPath(programFolder(), "Saved");
    const Screens saved = screenBytes(2, {96385, 96386, 250000, 17});
    for (size_t i = 0; i < saved.size(); ++i)
        TestPhone::writeAll(JoinPath(m_backup, c.names[i]), saved[i]);
    Form2 *form = nullptr;
    if (c.openedByDoubleClick) {
        form = openBackupFolder();
    } else {
        CurrentFolder current(m_backup);
        form = openRestore();
    }
    ASSERT_NE(form, nullptr);
    MessageBoxCatcher boxes;

    click(form, "Command1");

    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    EXPECT_EQ(m_statuses,
              QStringList({"Please Wait...", "Backup restored! It is on the emulated phone on this PC."}));
    expectPhoneScreens(saved);
    EXPECT_EQ(loadedForm2(), nullptr) << "unloaded";
}

INSTANTIATE_TEST_SUITE_P(Backups, RestoreGoodBackupTest, testing::ValuesIn(kGoodBackups), CaseKey());

// With two files of one name in different cases, the exact name is taken.
TEST_F(RestoreTest, TheExactNameComesFirst) {
    startWithBackup(screenBytes(1), screenBytes(2));
    // The two decoys lie on both sides of the exact name in byte order: STARTUP1.GIF,
    // Startup1.gif, startup1.gif. Taking the first or the last match that ignores case would send
    // the wrong bytes. This needs a file system that keeps such names apart.
    TestPhone::writeAll(JoinPath(m_backup, "STARTUP1.GIF"), "not this one");
    TestPhone::writeAll(JoinPath(m_backup, "startup1.gif"), "nor this one");
    Form2 *form = openBackupFolder();
    ASSERT_NE(form, nullptr);
    MessageBoxCatcher boxes;
    click(form, "Command1");
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    expectPhoneScreens(screenBytes(2));
}

enum class Missing { Absent, AFolder, ABrokenLink, AFifo };

// The slot is the first bad file and so picks the expected message. With laterPresent false the
// files after it are gone too, which shows that the checks run in slot order and stop at the first
// failure with a single box.
struct MissingCase {
    const char *key;
    size_t slot;
    Missing how;
    bool laterPresent; // the files after it are there
};
const MissingCase kMissing[] = {
    {"NoStartup1", 0, Missing::Absent, true},
    {"NoStartup2", 1, Missing::Absent, true},
    {"OnlyTheStartupScreens", 2, Missing::Absent, false},
    {"NoShutDown2", 3, Missing::Absent, false},
    {"Startup1IsAFolder", 0, Missing::AFolder, true},
    {"ShutDown1IsABrokenLink", 2, Missing::ABrokenLink, true},
    {"ShutDown2IsAFifo", 3, Missing::AFifo, true},
};

class RestoreMissingTest : public RestoreTest, public testing::WithParamInterface<MissingCase> {};

TEST_P(RestoreMissingTest, GivesItsOwnMessageAndSendsNothing) {
    const MissingCase &c = GetParam();
    const Screens old = screenBytes(1);
    startWithBackup(old, screenBytes(2));
    for (size_t i = c.slot; i < kScreenSlots.size(); ++i) {
        // For OnlyTheStartupScreens, slot 2 with laterPresent false, this removes files 2 and 3.
        // For NoStartup1, slot 0 with laterPresent true, it removes file 0 and keeps the other
        // three.
        if (i == c.slot || !c.laterPresent) {
            ASSERT_TRUE(QFile::remove(JoinPath(m_backup, backupName(i))));
        }
    }
    // The loop above has freed this name, as it must: making a folder, a link or a fifo fails
    // where a file already stands.
    const QString missing = JoinPath(m_backup, backupName(c.slot));
    switch (c.how) {
    case Missing::Absent:
        break;
    case Missing::AFolder:
        ASSERT_TRUE(QDir().mkdir(missing));
        break;
    case Missing::ABrokenLink:
        // The target does not exist, so the name is in the folder but leads to no file.
        ASSERT_TRUE(QFile::link(m_backup + "/nowhere.gif", missing));
        break;
    case Missing::AFifo:
        // Opening a fifo to read waits until someone opens it to write, and nobody does here. The
        // check has to turn it down by its kind; a plain open would hang the test.
        ASSERT_EQ(mkfifo(QFile::encodeName(missing).constData(), 0600), 0);
        break;
    }
    // The fifo alone adds a second paragraph with the reason; a folder and a broken link give the
    // same bare message as an absent file.
    const QString said =
        c.how == Missing::AFifo
            ? QString("\n\n\"%1\" is not an ordinary file.").arg(QDir::toNativeSeparators(missing))
            : QString();
    Form2 *form = openBackupFolder();
    ASSERT_NE(form, nullptr);
    MessageBoxCatcher boxes;

    click(form, "Command1");

    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const CaughtBox &box = boxes.boxes().first();
    EXPECT_EQ(box.text, kMissingTexts[int(c.slot)] + said);
    EXPECT_EQ(box.title, QString("Lumen Veil"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(m_statuses, QStringList({"Please Wait...", "Not restored."}));
    expectPhoneScreens(old);
    // The window remains loaded so that the next opening can bring it back on the same folder.
    EXPECT_EQ(loadedForm2(), form) << "stays loaded";
    EXPECT_FALSE(form->isVisible()) << "stays hidden";
}

INSTANTIATE_TEST_SUITE_P(Backups, RestoreMissingTest, testing::ValuesIn(kMissing), CaseKey());

// All four are read before the first send: one that cannot be read leaves the phone as it was.
TEST_F(RestoreTest, AnUnreadableFileStopsTheRestoreBeforeThePhoneChanges) {
    const Screens old = screenBytes(1);
    startWithBackup(old, screenBytes(2));
    // The last slot, so the three good files before it come first. Had a send begun before the
    // reading was done, the phone would hold some of the new screens and the comparison with the
    // old ones would fail.
    const QString unreadable = JoinPath(m_backup, "ShutDown2.gif");
    ASSERT_TRUE(QFile::remove(unreadable));
    // An ordinary file that gives an input/output error from its first byte, even to root.
    ASSERT_TRUE(QFile::link("/proc/self/mem", unreadable));
    Form2 *form = openBackupFolder();
    ASSERT_NE(form, nullptr);
    MessageBoxCatcher boxes;

    click(form, "Command1");

    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const QString text = boxes.boxes().first().text;
    EXPECT_TRUE(text.startsWith("The backup was not restored.")) << text.toStdString();
    // Checked in pieces, because the system's own error text follows the colon and its wording is
    // not fixed.
    EXPECT_TRUE(text.contains(QString("Cannot read \"%1\": ").arg(unreadable))) << text.toStdString();
    EXPECT_TRUE(text.contains("Nothing was sent: the phone is as it was.")) << text.toStdString();
    EXPECT_EQ(m_statuses, QStringList({"Please Wait...", "Not restored."}));
    expectPhoneScreens(old);
    EXPECT_EQ(loadedForm2(), form) << "stays loaded";
}

// An empty backup file is taken as missing: its screen's message names it, and nothing is sent.
TEST_F(RestoreTest, AnEmptyFileIsMissingAndNothingIsSent) {
    const Screens old = screenBytes(1);
    startWithBackup(old, screenBytes(2));
    const QString empty = JoinPath(m_backup, "ShutDown1.gif");
    TestPhone::writeAll(empty, QByteArray());
    Form2 *form = openBackupFolder();
    ASSERT_NE(form, nullptr);
    MessageBoxCatcher boxes;

    click(form, "Command1");

    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    // Both places are filled by one arg() call, so a percent sign in the folder's path is not
    // taken for a place to fill. Unlike the bare message for an absent file, this one wraps the
    // screen's text between what failed and the state of the phone.
    EXPECT_EQ(boxes.boxes().first().text,
              QString("The backup was not restored.\n\n%1\n\n\"%2\" is empty.\n\nNothing was sent: the phone "
                      "is as it was.")
                  .arg(kMissingTexts[2], empty));
    EXPECT_EQ(m_statuses, QStringList({"Please Wait...", "Not restored."}));
    expectPhoneScreens(old);
    EXPECT_EQ(loadedForm2(), form) << "stays loaded";
}

// A send that fails ends the restore there; the screens before it stay restored.
TEST_F(RestoreTest, AFailedSendIsSaidWithTheScreensRestoredBeforeIt) {
    const Screens old = screenBytes(1);
    Screens saved = screenBytes(2);
    // At 9000 bytes this screen goes past the 8000 named in the fault below, so the third send is
    // the one that breaks, after two have gone through.
    saved[2] = TestPhone::pattern(9000, 5);
    startWithBackup(old, saved);
    Form2 *form = openBackupFolder();
    ASSERT_NE(form, nullptr);
    // Set after the phone and the backup have been laid out and the window opened, so that just
    // the restore meets the fault.
    ScopedEnv fault("LUMENVEIL_RAPI_FAULT", "write:8000");
    MessageBoxCatcher boxes;

    click(form, "Command1");

    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const QString text = boxes.boxes().first().text;
    EXPECT_TRUE(text.contains("Cannot write the phone file \"\\IPSM\\ShutDown1.gif\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("2 of the 4 screens were restored before it.")) << text.toStdString();
    EXPECT_EQ(m_statuses, QStringList({"Please Wait...", "Not restored."}));
    EXPECT_TRUE(TestPhone::readAll(phoneScreen(0)) == saved[0]);
    EXPECT_TRUE(TestPhone::readAll(phoneScreen(1)) == saved[1]);
    // Slot 3 still holds its old bytes, so the restore ended at the failure and did not go on to
    // the next file. Slot 2 itself is not compared: the test promises nothing about what a write
    // that broke off leaves behind.
    EXPECT_TRUE(TestPhone::readAll(phoneScreen(3)) == old[3]) << "nothing is sent after the failed one";
}

// All four sent, the third cannot take its screen's place: the two before it are restored, and
// the message counts those two, not the one that failed.
TEST_F(RestoreTest, AScreenThatCannotBePutInPlaceIsSaidWithTheScreensPlacedBeforeIt) {
    const Screens old = screenBytes(1);
    const Screens saved = screenBytes(2);
    startWithBackup(old, saved);
    Form2 *form = openBackupFolder();
    ASSERT_NE(form, nullptr);
    ScopedEnv fault("LUMENVEIL_RAPI_FAULT", "move:2");
    MessageBoxCatcher boxes;

    click(form, "Command1");

    ASSERT_EQ(boxes.boxes().size(), 1) << boxes.texts().toStdString();
    const QString text = boxes.boxes().first().text;
    EXPECT_TRUE(text.contains("Cannot replace the phone file \"\\IPSM\\ShutDown1.gif\""))
        << text.toStdString();
    EXPECT_TRUE(text.contains("2 of the 4 screens were restored before it.")) << text.toStdString();
    EXPECT_EQ(m_statuses, QStringList({"Please Wait...", "Not restored."}));
    EXPECT_TRUE(TestPhone::readAll(phoneScreen(0)) == saved[0]);
    EXPECT_TRUE(TestPhone::readAll(phoneScreen(1)) == saved[1]);
    EXPECT_TRUE(TestPhone::readAll(phoneScreen(3)) == old[3]);
    // The one that failed is as it was, or gone with the message saying so: then its new file waits on
    // the phone, and the next command there puts it in place.
    const bool removed = !QFile::exists(phoneScreen(2));
    EXPECT_EQ(
        text.contains("The old file was removed first; the new one waits beside it for the next command on "
                      "this phone to put it in place."),
        removed);
    if (!removed) {
        EXPECT_TRUE(TestPhone::readAll(phoneScreen(2)) == old[2]);
        return;
    }
    qunsetenv("LUMENVEIL_RAPI_FAULT");
    EXPECT_FALSE(FinishKilledSends().isEmpty());
    EXPECT_TRUE(TestPhone::readAll(phoneScreen(2)) == saved[2]);
}

// The progress runs over the four files' bytes together; a cancel at any screen, even the last,
// leaves the phone as it was and nothing beside its screens.
TEST_F(RestoreTest, ACancelAtAnyScreenLeavesThePhoneAsItWas) {
    start(); // the window opens the link
    const Screens old = screenBytes(1);
    constexpr qint64 kChunk = kTransferChunk;
    const Screens saved = screenBytes(2, {kChunk, kChunk, kChunk, kChunk + 10});
    putPhoneScreens(old);
    const QString folder = programFolder() + "/Saved";
    putBackup(folder, saved);
    std::array<QString, kScreenSlots.size()> files;
    ASSERT_EQ(FindBackupFiles(folder, &files), QString());
    ProgressLog whole;
    QString error;
    ASSERT_TRUE(RestoreScreens(files, &error, whole.progress())) << error.toStdString();
    const qint64 total = 4 * kChunk + 10;
    const QList<std::pair<qint64, qint64>> expected = {
        {kChunk, total}, {2 * kChunk, total}, {3 * kChunk, total}, {4 * kChunk, total}, {total, total}};
    EXPECT_EQ(whole.told, expected);
    for (int stopAt = 1; stopAt <= int(expected.size()); ++stopAt) {
        SCOPED_TRACE(stopAt);
        putPhoneScreens(old);
        ProgressLog log(stopAt);
        EXPECT_FALSE(RestoreScreens(files, &error, log.progress()));
        EXPECT_EQ(error, "It was cancelled. Nothing was restored: the phone is as it was.");
        expectPhoneScreens(old);
        EXPECT_EQ(entries(m_phone.phoneFile("IPSM")),
                  QStringList({"ShutDown1.gif", "ShutDown2.gif", "Startup1.gif", "Startup2.gif", "Windows"}));
    }
}

// ---- Back and forth

// A newcomer's road: back up, change a screen, restore, and the phone holds the old four again.
TEST_F(RestoreTest, ABackupRestoredUndoesAChangedScreen) {
    const Screens before = screenBytes(1, {4000, 150000, 300, 96386});
    const QByteArray picture = fixture("small.gif");
    ASSERT_FALSE(picture.isEmpty());
    TestPhone::writeAll(root() + "/New.gif", picture);
    start();
    putPhoneScreens(before);
    MessageBoxCatcher boxes;
    backup(boxes, QStringLiteral("Before"));
    ASSERT_EQ(m_statuses.last(), QString("Backup complete: \"Before\", beside the program."));

    window().clickFile("New.gif");
    window().menuItem("SU2")->trigger();
    ASSERT_TRUE(TestPhone::readAll(phoneScreen(1)) == picture) << "the screen was not changed";

    m_backup = programFolder() + "/Before";
    Form2 *form = openBackupFolder();
    ASSERT_NE(form, nullptr);
    click(form, "Command1");

    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    EXPECT_EQ(m_statuses.last(), QString("Backup restored! It is on the emulated phone on this PC."));
    expectPhoneScreens(before);
}

} // namespace
