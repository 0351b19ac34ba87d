// Form1 offscreen, through its real controls: the window's make-up, the lists, the preview and
// the "Set As" menu sending the chosen picture to the phone.
#include "CaseNames.h"
#include "Fixtures.h"
#include "Form1Driver.h"
#include "MessageBoxCatcher.h"
#include "QtPrinting.h"
#include "TestPhone.h"

#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QScreen>
#include <QStorageInfo>

namespace {

// QImage equality also compares the pixel format, so this helper, shownPreview, builtInPicture and
// previewPicture all convert to Format_RGB32. A palette GIF and a grabbed widget could otherwise
// differ while looking the same.
QImage decoded(const QString &path) {
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// Grabs the label as it is drawn, at the label's own size, so clipping at its edges is included.
// previewPicture further down reads the pixmap the label holds instead, which may be larger than
// the label.
QImage shownPreview(QLabel *preview) {
    return preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage builtInPicture() {
    return QPixmap(":/Preview.bmp").toImage().convertToFormat(QImage::Format_RGB32);
}

class Form1Test : public MainWindowTest {
protected:
    // Returns the full path so that a test can later compare, overwrite or remove the same file.
    // The name may lead into a subfolder; the test that does so makes that folder first.
    QString put(const QString &name, const QByteArray &bytes) {
        const QString path = folder() + "/" + name;
        TestPhone::writeAll(path, bytes);
        return path;
    }
    // The name on disk is separate from the fixture's name, so the same bytes can be listed as
    // "small.gif" or "SMALL.GIF".
    QString putFixture(const QString &name, const char *fixtureName) {
        return put(name, fixture(fixtureName));
    }
};

// ---- The window's make-up

struct ControlCase {
    const char *name;
    const char *kind;
    // Object name of the direct parent. It matters for the geometry too: cmdRestore and cmdMakeCab
    // belong to Form1 although they appear inside Frame1.
    const char *container;
    // For a nested control the offsets add up: cmdBackup is at 8 + 208 + 16 = 232 from the
    // window's left edge, the same x that cmdRestore states directly.
    QRect geometry; // pixels, relative to the container
    // Null for the lists and the preview label, for which the test reads no caption and expects an
    // empty string.
    const char *caption;
};
// Twips / 15 of the window's control table.
const ControlCase kControls[] = {
    {"ImageLocations", "QGroupBox", "Form1", {8, 8, 401, 513}, "Image Locations"},
    {"Drive1", "DriveList", "ImageLocations", {16, 24, 185, 21}, nullptr},
    {"Dir1", "FolderList", "ImageLocations", {16, 48, 185, 186}, nullptr},
    {"File1", "FileList", "ImageLocations", {16, 240, 185, 214}, nullptr},
    {"PicPreview", "QLabel", "ImageLocations", {208, 24, 176, 220}, nullptr},
    {"cmdSetAs", "QPushButton", "Form1", {216, 256, 177, 25}, "Set as..."},
    {"Frame1", "QGroupBox", "ImageLocations", {208, 280, 177, 177}, "Misc Functions"},
    {"cmdBackup", "QPushButton", "Frame1", {16, 16, 145, 33}, "Backup phone's current screen set"},
    {"cmdRestore", "QPushButton", "Form1", {232, 344, 145, 33}, "Restore a backup to phone"},
    {"cmdMakeCab", "QPushButton", "Form1", {232, 384, 145, 33}, "Copy Lumen Veil SPV edition to phone"},
    {"cmdSetup", "QPushButton", "Frame1", {16, 136, 145, 33}, "Run first-time setup"},
    {"txtStatus", "QLineEdit", "ImageLocations", {16, 464, 369, 27}, "Ready"},
};

class Form1ControlTest : public Form1Test, public testing::WithParamInterface<ControlCase> {};

TEST_P(Form1ControlTest, HasItsKindContainerGeometryAndCaption) {
    const ControlCase &c = GetParam();
    Form1Driver &window = start();
    QWidget *control = window.control(c.name);
    ASSERT_NE(control, nullptr);
    // inherits() compares class names from Qt's meta-object and accepts subclasses. DriveList,
    // FolderList and FileList therefore have to be known to the meta-object system under exactly
    // these names.
    EXPECT_TRUE(control->inherits(c.kind)) << control->metaObject()->className();
    EXPECT_EQ(control->parentWidget()->objectName(), QString(c.container));
    EXPECT_EQ(control->geometry(), c.geometry);
    EXPECT_TRUE(control->isVisible());
    QString caption;
    // Title and text have no accessor in a common base class, so each kind is tried in turn. A
    // control of another kind leaves the caption null, which equals the expected QString() of a
    // row without one.
    if (auto *frame = qobject_cast<QGroupBox *>(control))
        caption = frame->title();
    else if (auto *button = qobject_cast<QPushButton *>(control))
        caption = button->text();
    else if (auto *text = qobject_cast<QLineEdit *>(control))
        caption = text->text();
    EXPECT_EQ(caption, c.caption ? QString(c.caption) : QString());
    if (auto *button = qobject_cast<QPushButton *>(control)) {
        // A default or auto-default button can be pressed by Enter while the focus is elsewhere in
        // a dialog, which here could start a command that writes to the phone.
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
        EXPECT_FALSE(button->text().contains('&')) << "no access keys";
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, Form1ControlTest, testing::ValuesIn(kControls), CaseKey());

TEST_F(Form1Test, WindowIsFixedCentredWithCaptionIconAndNoMaximiseBox) {
    Form1 &form = start().form();
    EXPECT_EQ(form.windowTitle(), QString(".:: Lumen Veil ::. - Phone: emulated"));
    EXPECT_EQ(form.size(), QSize(418, 530));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form.windowIcon().isNull());
    const QPoint offset = form.geometry().center() - form.screen()->availableGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 1) << offset.x() << "," << offset.y();
    EXPECT_EQ(form.findChild<QMenuBar *>(), nullptr) << "the Set As menu is not shown in a menu bar";
}

// The order the controls are seen in: the column of buttons, then the status box below them all.
TEST_F(Form1Test, TabOrderRunsThroughTheControlsAndFramesTakeNoFocus) {
    Form1Driver &window = start();
    const QStringList expected = {"ImageLocations", "Drive1",     "Dir1",     "File1",
                                  "PicPreview",     "cmdSetAs",   "Frame1",   "cmdBackup",
                                  "cmdRestore",     "cmdMakeCab", "cmdSetup", "txtStatus"};
    QStringList order;
    QWidget *w = window.control("ImageLocations");
    do {
        if (expected.contains(w->objectName()) && !order.contains(w->objectName()))
            order.append(w->objectName());
        w = w->nextInFocusChain();
    } while (w != window.control("ImageLocations"));
    EXPECT_EQ(order, expected);
    EXPECT_EQ(window.control("ImageLocations")->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(window.control("Frame1")->focusPolicy(), Qt::NoFocus);
    for (const QString &name : expected.mid(1)) {
        if (name != "Frame1") {
            EXPECT_TRUE(window.control(qPrintable(name))->focusPolicy() & Qt::TabFocus) << name.toStdString();
        }
    }
}

// Backup, restore, copy and setup: one column of buttons, 33 pixels high with gaps of 7, the
// window's own two in front of the frame.
TEST_F(Form1Test, MiscFunctionsShowFourButtonsInOneColumn) {
    Form1Driver &window = start();
    const char *const column[] = {"cmdBackup", "cmdRestore", "cmdMakeCab", "cmdSetup"};
    int top = -1;
    for (const char *name : column) {
        QWidget *button = window.control(name);
        // The buttons have different parents, so their positions are comparable only after mapping
        // to the window. Down the column the tops come to 304, 344, 384 and 424.
        const QRect place(button->mapTo(&window.form(), QPoint(0, 0)), button->size());
        EXPECT_EQ(place.left(), 232) << name;
        // A top of -1 means there is no earlier button to measure from, so the first one has only
        // its left edge checked.
        if (top >= 0) {
            EXPECT_EQ(place.top(), top + 33 + 7) << name;
        }
        top = place.top();
        // childAt() returns the topmost child at that point. cmdRestore and cmdMakeCab are
        // siblings of the frame they lie over, so if the frame were stacked above them it would be
        // returned here and would also take their clicks.
        EXPECT_EQ(window.form().childAt(place.center()), button) << name << " is covered";
    }
}

// It only tells: what is typed into it changes nothing.
TEST_F(Form1Test, StatusBoxSaysReadyCentredOnButtonFaceAndTakesNoTyping) {
    Form1Driver &window = start();
    QLineEdit *status = window.txtStatus();
    EXPECT_EQ(status->text(), QString("Ready"));
    EXPECT_EQ(status->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(status->palette().color(QPalette::Base), status->palette().color(QPalette::Button));
    EXPECT_TRUE(status->isReadOnly());
    status->setFocus();
    QTest::keyClicks(status, " typed");
    EXPECT_EQ(status->text(), QString("Ready"));
}

// Black with "Preview" above "Window" in white, centred; nothing but those two colours.
TEST_F(Form1Test, PreviewStartsWithTheBuiltInBlackAndWhitePicture) {
    Form1Driver &window = start();
    const QImage picture = window.PicPreview()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(176, 220));
    QRect white;
    QList<int> whiteRows;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Format_RGB32 stores 0xff in the top byte, so black reads as 0xff000000. Masking that
            // byte off lets the pixel be compared with 0 and 0xffffff.
            const QRgb pixel = picture.pixel(x, y) & 0xffffff;
            ASSERT_TRUE(pixel == 0 || pixel == 0xffffff)
                << std::hex << pixel << " at " << std::dec << x << "," << y;
            if (pixel) {
                // Uniting one-pixel rectangles grows the smallest box around all white pixels; its
                // centre is compared with the picture's middle below.
                white |= QRect(x, y, 1, 1);
                // Rows are visited from top to bottom, so comparing with the last entry is enough
                // to record each row once and keep the list ascending.
                if (whiteRows.isEmpty() || whiteRows.last() != y)
                    whiteRows.append(y);
            }
        }
    }
    ASSERT_FALSE(white.isEmpty()) << "no text";
    // Half of 176 is 88 and half of 220 is 110. Two pixels of slack allow for rounding and for
    // letters that do not fill their line evenly.
    EXPECT_LE(std::abs(white.center().x() - 88), 2) << white.center().x();
    EXPECT_LE(std::abs(white.center().y() - 110), 2) << white.center().y();
    // A new band starts wherever a row does not directly follow the one before: rows 90, 91, 92,
    // 105, 106 would give two bands. The count starts at 1 because the list is known not to be
    // empty here.
    int bands = 1;
    for (int i = 1; i < whiteRows.size(); ++i)
        bands += whiteRows[i] != whiteRows[i - 1] + 1;
    EXPECT_EQ(bands, 2) << "two lines of text, one above the other";
    // The label has to draw the picture unscaled and without a margin or frame, or the grab would
    // differ from the pixmap.
    EXPECT_EQ(shownPreview(window.PicPreview()), picture);

    // Kept as a 24-bit bitmap.
    QFile bitmap(":/Preview.bmp");
    ASSERT_TRUE(bitmap.open(QIODevice::ReadOnly));
    // The conversions above hide the stored colour depth, so it is read from the file itself. A
    // bitmap keeps its bits per pixel as a little-endian 16-bit number at offset 28, and 30 bytes
    // just reach its end. The uchar casts keep a high byte from turning negative.
    const QByteArray header = bitmap.read(30);
    EXPECT_EQ(header.left(2), QByteArray("BM"));
    EXPECT_EQ(uchar(header[28]) | uchar(header[29]) << 8, 24);
}

// ---- The "Set As" menu

TEST_F(Form1Test, SetAsMenuIsAHiddenTreeThatSetAsPopsUp) {
    Form1Driver &window = start();
    auto *SA = window.control<QMenu>("SA");
    ASSERT_NE(SA, nullptr);
    EXPECT_EQ(SA->title(), QString("Set As"));
    EXPECT_FALSE(SA->isVisible());
    // The rows stand in the order of the menu's actions, since the loop uses one index for both.
    // The size check before the loop keeps that index in range.
    const struct {
        const char *menu, *title, *first, *second;
    } subMenus[] = {{"SU(1)", "Startup Screen", "SU1", "SU2"}, {"SU(2)", "Shut Down Screen", "SD1", "SD2"}};
    ASSERT_EQ(SA->actions().size(), 2);
    for (size_t i = 0; i < std::size(subMenus); ++i) {
        QMenu *sub = SA->actions()[int(i)]->menu();
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->objectName(), QString(subMenus[i].menu));
        EXPECT_EQ(sub->title(), QString(subMenus[i].title));
        ASSERT_EQ(sub->actions().size(), 2);
        EXPECT_EQ(sub->actions()[0]->objectName(), QString(subMenus[i].first));
        EXPECT_EQ(sub->actions()[0]->text(), QString("Screen 1"));
        EXPECT_EQ(sub->actions()[1]->objectName(), QString(subMenus[i].second));
        EXPECT_EQ(sub->actions()[1]->text(), QString("Screen 2"));
    }

    // mouseClick() returns only after the button's handler does, so the menu must be opened
    // without blocking. A handler that waited for a choice would hang the test here.
    QTest::mouseClick(window.control("cmdSetAs"), Qt::LeftButton);
    EXPECT_TRUE(SA->isVisible());
    SA->close();
    EXPECT_EQ(window.txtStatus()->text(), QString("Ready")) << "dismissing the menu does nothing";
}

struct SlotCase {
    const char *item;
    const char *phoneFile;
};
// GoogleTest uses this operator to print the parameter; without it, it would show the raw bytes of
// the struct.
std::ostream &operator<<(std::ostream &out, const SlotCase &c) {
    return out << c.item;
}
const SlotCase kSlots[] = {
    {"SU1", "IPSM/Startup1.gif"},
    {"SU2", "IPSM/Startup2.gif"},
    {"SD1", "IPSM/ShutDown1.gif"},
    {"SD2", "IPSM/ShutDown2.gif"},
};

class Form1SlotTest : public Form1Test, public testing::WithParamInterface<SlotCase> {};

TEST_P(Form1SlotTest, SendsTheChosenFileToItsScreenByteForByte) {
    const QString source = putFixture("Chosen.Gif", "large.gif");
    put("Other.gif", fixture("small.gif"));
    Form1Driver &window = start();
    MessageBoxCatcher boxes;
    QStringList statuses;
    QObject::connect(window.txtStatus(), &QLineEdit::textChanged,
                     [&](const QString &text) { statuses.append(text); });

    window.clickFile("Chosen.Gif");
    window.menuItem(GetParam().item)->trigger();
    const auto screen = std::find_if(kScreenSlots.begin(), kScreenSlots.end(), [](const ScreenSlot &slot) {
        return QLatin1String(slot.menuItem) == QLatin1String(GetParam().item);
    });
    const QLatin1String screenName(screen->name);

    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    EXPECT_EQ(statuses,
              QStringList({"This picture is 300 x 400; the phone's screen is 176 x 220.", "Please Wait...",
                           QString("Done! %1 is on the emulated phone on this PC.").arg(screenName)}));
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile(GetParam().phoneFile)), TestPhone::readAll(source));
    for (const SlotCase &other : kSlots) {
        if (QString(other.item) != GetParam().item) {
            EXPECT_FALSE(QFile::exists(m_phone.phoneFile(other.phoneFile))) << other.phoneFile;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, Form1SlotTest, testing::ValuesIn(kSlots),
                         [](const auto &tested) { return std::string(tested.param.item); });

TEST_F(Form1Test, SetAsWithoutAChosenFileSaysSoAndLeavesThePhoneFile) {
    putFixture("Picture.gif", "small.gif");
    Form1Driver &window = start();
    // Known old contents let the final check tell an untouched file from one that was emptied,
    // replaced or deleted.
    TestPhone::writeAll(m_phone.phoneFile("IPSM/Startup1.gif"), "old picture");
    MessageBoxCatcher boxes;

    window.menuItem("SU1")->trigger();

    ASSERT_EQ(boxes.boxes().size(), 1);
    const CaughtBox &box = boxes.boxes().first();
    EXPECT_EQ(box.title, QString("Lumen Veil"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(box.text.contains("No picture is chosen")) << box;
    EXPECT_TRUE(box.text.contains("Startup Screen 1")) << box;
    EXPECT_EQ(window.txtStatus()->text(), QString("Not sent."));
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), QByteArray("old picture"));
}

TEST_F(Form1Test, AFailedSendNamesTheFileAndWhyAndNeverSaysDone) {
    const QString source = putFixture("Gone.gif", "small.gif");
    Form1Driver &window = start();
    TestPhone::writeAll(m_phone.phoneFile("IPSM/ShutDown2.gif"), "old picture");
    MessageBoxCatcher boxes;
    window.clickFile("Gone.gif");
    // Removed after the click and with no wait before the menu item is triggered. Given time, the
    // list would notice the loss and drop the choice, and the command would report that no picture
    // is chosen instead of failing to read this one.
    ASSERT_TRUE(QFile::remove(source));
    QStringList statuses;
    QObject::connect(window.txtStatus(), &QLineEdit::textChanged,
                     [&](const QString &text) { statuses.append(text); });

    window.menuItem("SD2")->trigger();

    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_TRUE(boxes.boxes().first().text.contains(source)) << boxes.boxes().first();
    EXPECT_TRUE(boxes.boxes().first().text.contains("it no longer exists")) << boxes.boxes().first();
    EXPECT_EQ(statuses, QStringList({"Please Wait...", "Not sent."}));
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/ShutDown2.gif")), QByteArray("old picture"));
}

TEST_F(Form1Test, TheStatusStaysUntilACommandWritesIt) {
    putFixture("Picture.gif", "screen.gif");
    Form1Driver &window = start();
    window.clickFile("Picture.gif");
    EXPECT_EQ(window.txtStatus()->text(), QString("Ready"))
        << "a preview of the phone's size writes no status";
    window.menuItem("SU2")->trigger();
    EXPECT_EQ(window.txtStatus()->text(),
              QString("Done! Startup Screen 2 is on the emulated phone on this PC."));
}

// What a send said stays while its file is the one picked, and goes when another is picked.
TEST_F(Form1Test, TheSendsStatusGoesWhenAnotherFileIsPicked) {
    putFixture("Picture.gif", "screen.gif");
    putFixture("Other.gif", "screen.gif");
    Form1Driver &window = start();
    window.clickFile("Picture.gif");
    window.menuItem("SU1")->trigger();
    ASSERT_TRUE(window.txtStatus()->text().startsWith("Done!")) << window.txtStatus()->text().toStdString();
    window.clickFile("Picture.gif");
    EXPECT_TRUE(window.txtStatus()->text().startsWith("Done!")) << "the same file picked again";
    window.clickFile("Other.gif");
    EXPECT_EQ(window.txtStatus()->text(), QString("Ready"));
}

// Every status the window writes fits its box, shortened in its middle when it is long, and the
// whole text is in the box's tooltip.
TEST_F(Form1Test, AStatusFitsItsBoxAndIsWholeInItsTooltip) {
    const QString longName = QString(120, u'n') + ".gif";
    put(longName, "not a picture");
    Form1Driver &window = start();
    window.clickFile(longName);
    QLineEdit *status = window.txtStatus();
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width())
        << status->text().toStdString();
    EXPECT_TRUE(status->toolTip().contains(longName)) << status->toolTip().toStdString();
    EXPECT_TRUE(status->text().startsWith("Cannot preview")) << status->text().toStdString();
}

// ---- The lists

TEST_F(Form1Test, FileListShowsOrdinaryGifFilesOfAnyCase) {
    // One letter is enough as contents, since the list goes by name and kind of file and does not
    // decode anything.
    for (const char *name : {"a.gif", "B.GIF", "c.Gif", "notes.txt", ".hidden.gif", "gif", "d.gif.bak"})
        put(name, "x");
    ASSERT_TRUE(QDir(folder()).mkdir("folder.gif"));
    // The link's target does not exist, so the entry matches the pattern but has no file behind it
    // and must be left out.
    ASSERT_TRUE(QFile::link(folder() + "/nowhere", folder() + "/broken.gif"));
    Form1Driver &window = start();
    EXPECT_EQ(window.File1()->pattern(), QString("*.gif"));
    EXPECT_EQ(window.File1()->path(), folder());
    // "B.GIF" between the other two also shows the order: by character code, the capital would
    // come first.
    EXPECT_EQ(window.listedFiles(), QStringList({"a.gif", "B.GIF", "c.Gif"}));
    EXPECT_EQ(window.File1()->fileName(), QString()) << "nothing is selected at first";
}

// In Qt's order without regard to case, and names that differ only in case by their case.
TEST_F(Form1Test, FileListIsInTheOrderOfNamesWithoutRegardToCase) {
    QStringList names = {"b.gif",          "A.gif",           "a.gif",      "_x.gif",      "Z.gif", "é.gif",
                         "E.gif",          "É2.gif",          "straße.gif", "STRASSE.gif", "Ω.gif", "ω1.gif",
                         "\U00010400.gif", "\U00010428b.gif", "\uff21.gif", "10.gif",      "9.gif"};
    for (const QString &name : names)
        put(name, "x");
    // The second comparison settles names equal but for case, so "A.gif" precedes "a.gif";
    // otherwise their order would be left to std::sort. Digits compare one by one, which puts
    // "10.gif" before "9.gif", and "é.gif" precedes "É2.gif" because the accented letters count as
    // equal and "." is below "2".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    Form1Driver &window = start();
    EXPECT_EQ(window.listedFiles().join(u'|').toStdString(), names.join(u'|').toStdString());
}

TEST_F(Form1Test, FolderChangesOnlyOnDoubleClickAndTheFileListFollows) {
    put("top.gif", "x");
    ASSERT_TRUE(QDir(folder()).mkdir("Pictures"));
    put("Pictures/inner.gif", "x");
    const QString pictures = folder() + "/Pictures";
    Form1Driver &window = start();
    EXPECT_EQ(window.Dir1()->path(), folder()) << "starts at the process's current folder";
    EXPECT_EQ(window.listedFiles(), QStringList({"top.gif"}));

    window.clickFolder(pictures, false);
    EXPECT_EQ(window.Dir1()->path(), folder()) << "a single click only highlights";
    EXPECT_EQ(window.listedFiles(), QStringList({"top.gif"}));

    window.clickFolder(pictures, true);
    EXPECT_EQ(window.Dir1()->path(), pictures);
    EXPECT_EQ(window.File1()->path(), pictures);
    EXPECT_EQ(window.listedFiles(), QStringList({"inner.gif"}));

    // The parent can be double-clicked from here because the list keeps the folders above the open
    // one as entries.
    window.clickFolder(folder(), true);
    EXPECT_EQ(window.Dir1()->path(), folder());
    EXPECT_EQ(window.listedFiles(), QStringList({"top.gif"}));
}

TEST_F(Form1Test, FolderListShowsTheParentsTheOpenFolderAndItsSubfolders) {
    ASSERT_TRUE(QDir(folder()).mkpath("b/deeper"));
    ASSERT_TRUE(QDir(folder()).mkdir("A"));
    ASSERT_TRUE(QDir(folder()).mkdir(".hidden"));
    Form1Driver &window = start();
    QStringList entries;
    // The iterator visits a parent before its children, so the entries run from the root down to
    // the open folder and then through its subfolders.
    for (QTreeWidgetItemIterator it(window.Dir1()); *it; ++it)
        entries.append(FolderList::folderOf(*it));
    QStringList expected;
    // cdUp() fails at the root and so ends the loop; prepending puts the root first. For a folder
    // /tmp/x this gives "/" and "/tmp".
    for (QDir dir(folder()); dir.cdUp();)
        expected.prepend(dir.absolutePath());
    // Only the direct subfolders follow: "b/deeper" is a level too far down, and ".hidden" is left
    // out.
    expected << folder() << folder() + "/A" << folder() + "/b";
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(FolderList::folderOf(window.Dir1()->currentItem()), folder())
        << "the open folder is highlighted";
}

TEST_F(Form1Test, ChoosingADriveSetsBothListsToItsRoot) {
    Form1Driver &window = start();
    DriveList *drives = window.Drive1();
    ASSERT_GT(drives->count(), 0);
    EXPECT_EQ(drives->drive(), QStorageInfo(folder()).rootPath());
    int other = -1;
    // Picks the first drive other than the current one whose root can be read; an unreadable one
    // would test an error instead of the change of folder.
    for (int i = 0; i < drives->count() && other < 0; ++i) {
        if (drives->itemText(i) != drives->drive() && QDir(drives->itemText(i)).isReadable())
            other = i;
    }
    if (other < 0)
        GTEST_SKIP() << "this machine has one drive only";
    MessageBoxCatcher boxes;
    drives->setCurrentIndex(other);
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    // The drive's text may end in a slash, while the lists are expected to report a cleaned path:
    // "/media/" becomes "/media", and "/" stays as it is.
    const QString root = QDir::cleanPath(drives->itemText(other));
    EXPECT_EQ(window.Dir1()->path(), root);
    EXPECT_EQ(window.File1()->path(), root);
}

// Started deep down, with more subfolders than fit: the open folder stands at the top of the list
// and its first subfolders below it, all in view; the thirteenth among them, where the clone's
// `samples` stands after a build.
TEST_F(Form1Test, FolderListStartsWithTheOpenFolderAndItsSubfoldersInView) {
    // This local name hides the fixture's start(), so the driver is constructed directly below,
    // with the folder to open as its argument.
    const QString start = folder() + "/a/b/c/d/e/f/g/h/start";
    // Two digits with a leading zero, sub00 to sub19, make the order by name the same as the order
    // by number, so child(12) is sub12.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(QDir().mkpath(QString("%1/sub%2").arg(start).arg(i, 2, 10, QChar('0'))));
    Form1Driver window(start);
    FolderList *list = window.Dir1();
    const QRect view = list->viewport()->rect();
    QTreeWidgetItem *open = list->currentItem();
    ASSERT_EQ(FolderList::folderOf(open), start);
    EXPECT_TRUE(view.contains(list->visualItemRect(open))) << "the open folder is out of view";
    EXPECT_TRUE(view.contains(list->visualItemRect(open->child(0)))) << "its first subfolder is out of view";
    EXPECT_TRUE(view.contains(list->visualItemRect(open->child(3)))) << "its fourth subfolder is out of view";
    // The open folder and thirteen subfolders make 14 rows. The list is 186 pixels high, so a row
    // may take about 13 pixels at most; a larger font or more row spacing would fail here.
    EXPECT_TRUE(view.contains(list->visualItemRect(open->child(12)))) << "its 13th subfolder is out of view";
    // Less than one row's height from the top means that no complete row stands above the open
    // folder.
    EXPECT_LT(list->visualItemRect(open).top(), list->visualItemRect(open).height())
        << "the open folder is not at the top";
}

// ---- The file list follows its folder

QImage previewPicture(Form1Driver &window) {
    return window.PicPreview()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

// A file that appears, one that vanishes, and the chosen one written over with another picture are
// all seen while the window stays open; the chosen file stays chosen.
TEST_F(Form1Test, FileListSeesFilesThatAppearVanishOrChange) {
    const QString chosen = putFixture("chosen.gif", "small.gif");
    const QString gone = put("gone.gif", "x");
    Form1Driver &window = start();
    window.clickFile("chosen.gif");
    ASSERT_EQ(previewPicture(window), decoded(chosen));

    put("new.gif", "x");
    ASSERT_TRUE(QFile::remove(gone));
    TestPhone::writeAll(chosen, fixture("large.gif"));

    // The window learns of the changes through events, so the test has to wait while they are
    // processed; reading the list at once would show the old names.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return window.listedFiles() == QStringList({"chosen.gif", "new.gif"});
    })) << window.listedFiles().join(", ").toStdString();
    EXPECT_EQ(window.File1()->fileName(), QString("chosen.gif"));
    // Waited for separately, as the names can be right before the picture is. The file is decoded
    // again on each try, so the comparison is with its new contents.
    EXPECT_TRUE(QTest::qWaitFor([&] { return previewPicture(window) == decoded(chosen); }))
        << "the preview still shows the old picture";
}

// The chosen file written over where it is, and nothing else: the folder does not change, so only
// the watch on the file itself sees it.
TEST_F(Form1Test, TheChosenFileRewrittenInItsPlaceIsShownAgain) {
    const QString chosen = putFixture("chosen.gif", "small.gif");
    Form1Driver &window = start();
    window.clickFile("chosen.gif");
    ASSERT_EQ(previewPicture(window), decoded(chosen));
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(fixture("large.gif")), fixture("large.gif").size());
    file.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return previewPicture(window) == decoded(chosen); }))
        << "the preview still shows the old picture";
}

// A folder that never stops changing is still read now and then: a file added every 100 ms for
// three seconds is listed while the writing goes on, not only once it stops.
TEST_F(Form1Test, FileListFollowsAFolderThatNeverStopsChanging) {
    Form1Driver &window = start();
    const int files = 30;
    for (int i = 0; i < files; ++i) {
        put(QString("%1.gif").arg(i, 2, 10, QChar('0')), "x");
        QTest::qWait(100);
    }
    EXPECT_GE(window.File1()->count(), files / 2) << "listed when the last file was written";
}

// A file chosen in one folder is not chosen in the next one opened, though a file there has its name.
TEST_F(Form1Test, AnotherFolderOpensWithNoFileChosenThoughItHoldsTheSameName) {
    putFixture("same.gif", "small.gif");
    ASSERT_TRUE(QDir(folder()).mkdir("Other"));
    putFixture("Other/same.gif", "large.gif");
    Form1Driver &window = start();
    window.clickFile("same.gif");
    ASSERT_EQ(window.File1()->fileName(), QString("same.gif"));
    window.clickFolder(folder() + "/Other", true);
    ASSERT_EQ(window.listedFiles(), QStringList({"same.gif"}));
    EXPECT_EQ(window.File1()->fileName(), QString());
    EXPECT_EQ(shownPreview(window.PicPreview()), builtInPicture());
}

// The chosen file gone, no file is chosen and the preview shows none.
TEST_F(Form1Test, TheChosenFileGoneLeavesNoFileChosenAndTheBuiltInPicture) {
    const QString chosen = putFixture("chosen.gif", "small.gif");
    putFixture("other.gif", "small.gif");
    Form1Driver &window = start();
    window.clickFile("chosen.gif");
    ASSERT_TRUE(QFile::remove(chosen));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.listedFiles() == QStringList({"other.gif"}); }));
    // Read without a wait of their own: the choice and the preview must already be cleared by the
    // time the list has dropped the file.
    EXPECT_EQ(window.File1()->fileName(), QString());
    EXPECT_EQ(shownPreview(window.PicPreview()), builtInPicture());
}

// F5 and a double-click on the open folder read the folder again at once, without waiting for
// the list to follow it.
TEST_F(Form1Test, FiveAndADoubleClickOnTheOpenFolderReadItAgain) {
    put("first.gif", "x");
    Form1Driver &window = start();
    // Qt delivers shortcut keys only to the active window, so F5 might do nothing without this.
    window.form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.form()));

    put("second.gif", "x");
    QTest::keyClick(window.Dir1(), Qt::Key_F5);
    // Compared directly, not through qWaitFor, because the key itself must bring the list up to
    // date.
    EXPECT_EQ(window.listedFiles(), QStringList({"first.gif", "second.gif"}));

    put("third.gif", "x");
    ASSERT_TRUE(QDir(folder()).mkdir("New folder"));
    window.clickFolder(folder(), true);
    EXPECT_EQ(window.Dir1()->path(), folder());
    EXPECT_EQ(window.listedFiles(), QStringList({"first.gif", "second.gif", "third.gif"}));
    // The current item is asked for again after the double-click, since reading the folder anew
    // may have replaced the tree's items.
    EXPECT_EQ(FolderList::folderOf(window.Dir1()->currentItem()->child(0)), folder() + "/New folder");
}

// Thousands of files written while the window is open are all listed once the writing stops.
TEST_F(Form1Test, FileListFollowsAFolderBeingFilled) {
    Form1Driver &window = start();
    QStringList names;
    for (int i = 0; i < 3000; ++i) {
        names.append(QString("%1.gif").arg(i, 5, 10, QChar('0')));
        put(names.last(), "x");
        // Letting events through at every 500th file makes the window see the folder half filled,
        // so a list that read it once and then stopped following would be caught.
        if (i % 500 == 0)
            QCoreApplication::processEvents();
    }
    // The count is cheap to poll; the full comparison of names is made once, afterwards.
    // Five-digit names such as "00042.gif" keep the order of writing equal to the list's order.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.File1()->count() == names.size(); }, 10000))
        << window.File1()->count();
    EXPECT_EQ(window.listedFiles(), names);
}

// ---- The preview

struct PreviewCase {
    const char *key;
    const char *name;
    const char *fixture;
};
const PreviewCase kPreviews[] = {
    {"LowerCase", "small.gif", "small.gif"},
    {"UpperCase", "SMALL.GIF", "small.gif"},
    {"MixedCase", "Small.Gif", "small.gif"},
    {"Larger", "large.gif", "large.gif"},
};

class Form1PreviewTest : public Form1Test, public testing::WithParamInterface<PreviewCase> {};

// Shown at its own size from the top left corner; a larger picture is cut off at the box's edges.
TEST_P(Form1PreviewTest, ShowsTheClickedPictureFromTheTopLeft) {
    const QString path = putFixture(GetParam().name, GetParam().fixture);
    Form1Driver &window = start();
    MessageBoxCatcher boxes;
    window.clickFile(GetParam().name);
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();

    const QImage picture = decoded(path);
    const QImage shown = shownPreview(window.PicPreview());
    ASSERT_EQ(shown.size(), QSize(176, 220)) << "the box keeps its size";
    // Takes the smaller of each dimension: a 300 x 400 picture is compared over 176 x 220, a
    // smaller one over its whole area.
    const QSize visible = picture.size().boundedTo(shown.size());
    EXPECT_EQ(shown.copy(QRect(QPoint(0, 0), visible)), picture.copy(QRect(QPoint(0, 0), visible)));
    // The label must still hold the whole picture even when its box shows only a part.
    EXPECT_EQ(window.PicPreview()->pixmap().toImage().convertToFormat(QImage::Format_RGB32), picture);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Form1PreviewTest, testing::ValuesIn(kPreviews), CaseKey());

struct BadPictureCase {
    const char *key;
    QByteArray bytes;
    // Null where only the start of the message is checked, because the rest of the wording is not
    // fixed by the test.
    const char *reason;
};
// A GIF whose header and image both claim 30000 x 30000 pixels.
QByteArray hugeGif() {
    // The file is tiny but claims a picture that would need about 3.6 GB at 4 bytes a pixel, so
    // the preview has to refuse it by its stated size, before decoding. fromHex() is used because
    // a plain string literal would be cut at its first zero byte.
    QByteArray gif("GIF89a");
    gif += QByteArray::fromHex("3075"
                               "3075"
                               "00"
                               "00"
                               "00");
    gif += QByteArray::fromHex("2c"
                               "0000"
                               "0000"
                               "3075"
                               "3075"
                               "00");
    gif += QByteArray::fromHex("02"
                               "02"
                               "4401"
                               "00"
                               "3b");
    return gif;
}

const BadPictureCase kBadPictures[] = {
    {"Damaged", QByteArray("GIF89a") + QByteArray(40, '\xff'), nullptr},
    {"NotAPicture", QByteArray("just some words, not a picture"), "Unsupported image format"},
    {"Empty", QByteArray(), "the file is empty"},
    {"TooLarge", hugeGif(), "too large to preview (30000 x 30000 pixels)"},
};

class Form1BadPictureTest : public Form1Test, public testing::WithParamInterface<BadPictureCase> {};

// The box goes back to its own picture, so that it never shows a file other than the chosen one;
// the reason goes once another picture shows.
TEST_P(Form1BadPictureTest, ShowsTheBuiltInPictureAndTheStatusSaysWhy) {
    putFixture("good.gif", "screen.gif");
    const QString bad = put("bad.gif", GetParam().bytes);
    Form1Driver &window = start();
    window.clickFile("good.gif");
    ASSERT_NE(shownPreview(window.PicPreview()), builtInPicture());
    MessageBoxCatcher boxes;

    window.clickFile("bad.gif");

    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    const QString status = window.statusWhole();
    EXPECT_TRUE(status.startsWith(QString("Cannot preview \"%1\": ").arg(bad))) << status.toStdString();
    EXPECT_TRUE(window.txtStatus()->text().startsWith("Cannot preview \"bad.gif\": "))
        << "the box names the file alone: " << window.txtStatus()->text().toStdString();
    if (GetParam().reason) {
        EXPECT_TRUE(status.contains(GetParam().reason)) << status.toStdString();
    }
    EXPECT_EQ(shownPreview(window.PicPreview()), builtInPicture());
    EXPECT_EQ(window.File1()->fileName(), QString("bad.gif"));

    window.clickFile("good.gif");
    EXPECT_EQ(window.txtStatus()->text(), QString("Ready")) << "the reason stays beside another picture";
}

INSTANTIATE_TEST_SUITE_P(Pictures, Form1BadPictureTest, testing::ValuesIn(kBadPictures), CaseKey());

// ---- The link to the phone

// Each command tries the link again: once the phone can be made, the send goes through.
TEST_F(Form1Test, LoadOpensTheLinkAndAPhoneThatCannotBeMadeIsSaidAtOnce) {
    putFixture("Picture.gif", "small.gif");
    TestPhone::writeAll(m_folder.filePath("not-a-folder"), "x");
    qputenv("LUMENVEIL_PHONE", m_folder.filePath("not-a-folder/phone").toUtf8());
    MessageBoxCatcher boxes;
    Form1Driver &window = start();
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_TRUE(boxes.boxes().first().text.startsWith("Cannot connect to the phone"))
        << boxes.boxes().first();

    window.clickFile("Picture.gif");
    window.menuItem("SU1")->trigger();
    ASSERT_EQ(boxes.boxes().size(), 2);
    EXPECT_TRUE(boxes.boxes().last().text.startsWith(
        "Cannot connect to the phone: a file stands where the phone's folder, or one inside it, should be"))
        << boxes.boxes().last();
    EXPECT_EQ(window.txtStatus()->text(), QString("Not sent."));

    ASSERT_TRUE(QFile::remove(m_folder.filePath("not-a-folder")));
    window.menuItem("SU1")->trigger();
    EXPECT_EQ(boxes.boxes().size(), 2) << boxes.boxes().last();
    EXPECT_EQ(window.txtStatus()->text(),
              QString("Done! Startup Screen 1 is on the emulated phone on this PC."));
    EXPECT_TRUE(QFileInfo::exists(m_folder.filePath("not-a-folder/phone/files/IPSM/Startup1.gif")));
}

TEST_F(Form1Test, TheProgramStartsFromItsFolderAndOpensThePhoneAtLoad) {
    QProcess program;
    // A copy of the test's own environment, including what was set with qputenv(), so the program
    // gets the same settings. The offscreen platform lets it run without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder());
    program.start(LUMENVEIL_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted()) << program.errorString().toStdString();
    QDeadlineTimer deadline(20000);
    const QString accessories = m_phone.phoneFile("IPSM/Windows/Start Menu/Accessories");
    // The wait ends when the folder exists, the program stops or 20 seconds have passed. Checking
    // the state avoids the full wait after a crash, and the two checks below tell these cases
    // apart.
    while (!QFileInfo(accessories).isDir() && program.state() == QProcess::Running && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_TRUE(QFileInfo(accessories).isDir()) << "the phone was made";
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    // The program would run until its window is closed, so it is killed; waiting for its end keeps
    // the QProcess from being destroyed while its process still runs.
    program.kill();
    program.waitForFinished();
}

} // namespace
