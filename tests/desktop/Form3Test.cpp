// "Make a phone screen" offscreen, as a user reaches it: a picture dropped on the main window, Ctrl+N
// or the preview's menu; each fit chosen, the crop window moved, the screen saved, and the saved GIF
// the very screen that was shown, chosen in the file list for "Set as...".
#include "CaseNames.h"
#include "Fixtures.h"
#include "Form1Driver.h"
#include "Form3.h"
#include "MessageBoxCatcher.h"
#include "ScreenPictures.h"
#include "TestPhone.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>

#include <functional>

#include <sys/stat.h>

namespace {

constexpr double kMeanTolerance = 8; // as for make-screen: dithering and the JPEG's own loss

QImage rgb(const QImage &image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

class Form3Test : public MainWindowTest {
protected:
    QString putPicture(const QString &name, QSize size, const PictureFunction &f) {
        const QString path = m_folder.filePath(name);
        EXPECT_TRUE(drawn(size, f).convertToFormat(QImage::Format_RGB32).save(path));
        return path;
    }
    // Drops the file at `path` on the main window, as a file manager's drag does.
    void drop(const QString &path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        Form1 &form = m_driver->form();
        const QPoint at = form.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&form, &enter);
        ASSERT_TRUE(enter.isAccepted()) << "the window does not take the drag";
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&form, &dropped);
    }
    Form3 *form3() {
        Form3 *found = m_driver->form().findChild<Form3 *>();
        EXPECT_NE(found, nullptr) << "no \"Make a phone screen\" window";
        if (found) {
            EXPECT_TRUE(found->isVisible());
        }
        return found;
    }
    template <typename T = QWidget> T *control(const char *name) {
        T *found = form3()->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QImage shownScreen() { return rgb(control<QLabel>("PicScreen")->pixmap().toImage()); }
    void save() { control<QPushButton>("cmdSave")->click(); }
};

struct FitCase {
    const char *name;
    const char *button;
    ScreenFit fit;
    QPoint keys; // arrow presses on the screen, right and down positive
};

const FitCase kFits[] = {
    {"inside", "optInside", ScreenFit::Inside, {}},
    {"fill", "optFill", ScreenFit::Fill, {}},
    {"fill_moved_right", "optFill", ScreenFit::Fill, {25, 0}},
    {"stretch", "optStretch", ScreenFit::Stretch, {}},
};

class Form3FitTest : public Form3Test, public testing::WithParamInterface<FitCase> {};

// A dropped JPEG: the chosen fit shows, saving writes that very screen, and the main window lists
// and chooses it.
TEST_P(Form3FitTest, ShowsAndSavesExactlyTheScreenOfItsFit) {
    const FitCase &c = GetParam();
    const QSize size(800, 600);
    const QString source = putPicture("holiday.jpg", size, softColours);
    start();
    MessageBoxCatcher boxes;
    drop(source);
    ASSERT_NE(form3(), nullptr);
    control<QRadioButton>(c.button)->click();
    QWidget *screen = control<QLabel>("PicScreen");
    for (int i = 0; i < std::abs(c.keys.x()); ++i)
        QTest::keyClick(screen, c.keys.x() > 0 ? Qt::Key_Right : Qt::Key_Left);
    QTest::qWait(50); // the moves are shown once they are all taken
    const QImage shown = shownScreen();
    ASSERT_EQ(shown.size(), kPhoneScreenSize);
    const ScreenError error = compare(shown, size, softColours, c.fit, Qt::black, c.keys);
    EXPECT_LE(error.picture, kMeanTolerance);
    EXPECT_LE(error.letterbox, 1);

    EXPECT_EQ(control<QLineEdit>("txtName")->text(), QString("holiday.gif"));
    save();
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    const QString saved = m_folder.filePath("holiday.gif");
    EXPECT_EQ(rgb(QImage(saved)), shown) << "the GIF is not the screen that was shown";
    EXPECT_EQ(m_driver->File1()->fileName(), QString("holiday.gif"));
    EXPECT_EQ(rgb(m_driver->PicPreview()->pixmap().toImage()), shown);
    m_driver->menuItem("SU1")->trigger();
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Startup1.gif")), TestPhone::readAll(saved));
}

INSTANTIATE_TEST_SUITE_P(Fits, Form3FitTest, testing::ValuesIn(kFits), CaseKey());

struct PhotoCase {
    const char *name;
    const char *file; // a JPEG is scaled while it is decoded, a PNG read whole
    QSize size;
    const char *button;
    ScreenFit fit;
};

const PhotoCase kPhotos[] = {
    {"jpeg_24_megapixels", "camera.jpg", QSize(6000, 4000), "optInside", ScreenFit::Inside},
    {"jpeg_108_megapixels_fill", "camera.jpg", QSize(12000, 9000), "optFill", ScreenFit::Fill},
    {"png_24_megapixels", "camera.png", QSize(6000, 4000), "optInside", ScreenFit::Inside},
};

class Form3PhotoTest : public Form3Test, public testing::WithParamInterface<PhotoCase> {};

// A camera's photo, dropped as it came (or saved as a PNG): its size said, its screen shown, and
// that screen saved.
TEST_P(Form3PhotoTest, ShowsAndSavesTheScreenOfACamerasPhoto) {
    const PhotoCase &c = GetParam();
    const QString source = m_folder.filePath(c.file);
    ASSERT_TRUE(source.endsWith(".jpg") ? writeJpeg(source, c.size, softColours)
                                        : drawn(c.size, softColours).save(source));
    start();
    MessageBoxCatcher boxes;
    drop(source);
    ASSERT_NE(form3(), nullptr);
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    control<QRadioButton>(c.button)->click();
    EXPECT_EQ(control<QLabel>("lblSource")->text(),
              QString("%1, %2 x %3").arg(c.file).arg(c.size.width()).arg(c.size.height()));
    const QImage shown = shownScreen();
    EXPECT_LE(compare(shown, c.size, softColours, c.fit, Qt::black).picture, kMeanTolerance);
    save();
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    EXPECT_EQ(rgb(QImage(m_folder.filePath("camera.gif"))), shown);
}

INSTANTIATE_TEST_SUITE_P(Photos, Form3PhotoTest, testing::ValuesIn(kPhotos), CaseKey());

// Dragging the picture moves the crop window the other way; it stops at the picture's edge.
TEST_F(Form3Test, DraggingMovesTheCropWindowAndStopsAtTheEdge) {
    const QSize size(800, 600);
    start();
    drop(putPicture("wide.png", size, softColours));
    control<QRadioButton>("optFill")->click();
    QWidget *screen = control<QLabel>("PicScreen");
    QTest::mousePress(screen, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(screen, QPoint(70, 100));
    QTest::mouseRelease(screen, Qt::LeftButton, {}, QPoint(70, 100));
    QTest::qWait(50);
    EXPECT_LE(compare(shownScreen(), size, softColours, ScreenFit::Fill, Qt::black, QPoint(30, 0)).picture,
              kMeanTolerance);
    // Far past the left edge: the picture's left edge at the screen's.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(screen, Qt::Key_Left, Qt::ShiftModifier);
    QTest::qWait(50);
    const int room =
        (size.width() * kPhoneScreenSize.height() / size.height() - kPhoneScreenSize.width()) / 2;
    EXPECT_LE(compare(shownScreen(), size, softColours, ScreenFit::Fill, Qt::black, QPoint(-room, 0)).picture,
              kMeanTolerance);
}

struct EdgeCase {
    const char *name;
    QSize size;
    Qt::Key key;
    QPoint towards; // the edge the key moves the crop window to
};

const EdgeCase kEdges[] = {
    {"wide_to_its_left", {800, 600}, Qt::Key_Left, {-1, 0}},
    {"wide_to_its_right", {800, 600}, Qt::Key_Right, {1, 0}},
    {"tall_to_its_top", {300, 1000}, Qt::Key_Up, {0, -1}},
    {"tall_to_its_bottom", {300, 1000}, Qt::Key_Down, {0, 1}},
};

class Form3EdgeTest : public Form3Test, public testing::WithParamInterface<EdgeCase> {};

// Moved far past an edge, the crop window stops where the picture's edge meets the screen's.
TEST_P(Form3EdgeTest, TheCropWindowStopsAtThePicturesEdge) {
    const EdgeCase &c = GetParam();
    start();
    drop(putPicture("picture.png", c.size, softColours));
    control<QRadioButton>("optFill")->click();
    QWidget *screen = control<QLabel>("PicScreen");
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(screen, c.key, Qt::ShiftModifier);
    QTest::qWait(50);
    const QSize filled = c.size.scaled(kPhoneScreenSize, Qt::KeepAspectRatioByExpanding);
    const QPoint room((filled.width() - kPhoneScreenSize.width()) / 2,
                      (filled.height() - kPhoneScreenSize.height()) / 2);
    const QPoint edge(c.towards.x() * room.x(), c.towards.y() * room.y());
    EXPECT_LE(compare(shownScreen(), c.size, softColours, ScreenFit::Fill, Qt::black, edge).picture,
              kMeanTolerance);
}

INSTANTIATE_TEST_SUITE_P(Edges, Form3EdgeTest, testing::ValuesIn(kEdges), CaseKey());

TEST_F(Form3Test, TheBackgroundAndDitheringChangeTheScreen) {
    const QSize size(400, 100);
    start();
    drop(putPicture("banner.png", size, softColours));
    const QImage dithered = shownScreen();
    control<QCheckBox>("chkDither")->click();
    EXPECT_NE(shownScreen(), dithered);
    EXPECT_LE(compare(shownScreen(), size, softColours, ScreenFit::Inside, Qt::black).picture,
              kMeanTolerance);
}

TEST_F(Form3Test, CtrlNOpensItOnTheChosenPicture) {
    const QString wide = m_folder.filePath("wide.gif");
    TestPhone::writeAll(wide, fixture("large.gif"));
    Form1Driver &window = start();
    window.clickFile("wide.gif");
    QTest::keyClick(&window.form(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_NE(form3(), nullptr);
    EXPECT_EQ(control<QLabel>("lblSource")->text(), QString("wide.gif, 300 x 400"));
    EXPECT_EQ(control<QLineEdit>("txtName")->text(), QString("wide (phone).gif"));
}

// The preview's menu, picked by the user: the item of that text.
void pickFromPreviewMenu(Form1Driver &window, const QString &item) {
    bool picked = false;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no menu came up";
        for (QAction *action : menu->actions()) {
            if (action->text() == item) {
                picked = true;
                action->trigger();
            }
        }
        menu->close();
    });
    QLabel *preview = window.PicPreview();
    QContextMenuEvent event(QContextMenuEvent::Mouse, preview->rect().center(),
                            preview->mapToGlobal(preview->rect().center()));
    QApplication::sendEvent(preview, &event);
    EXPECT_TRUE(picked) << "no item \"" << item.toStdString() << "\"";
}

TEST_F(Form3Test, ThePreviewSaysThePictureIsNotTheScreensSizeAndItsMenuMakesOne) {
    TestPhone::writeAll(m_folder.filePath("wide.gif"), fixture("large.gif"));
    Form1Driver &window = start();
    window.clickFile("wide.gif");
    EXPECT_EQ(window.txtStatus()->text(),
              QString("This picture is 300 x 400; the phone's screen is 176 x 220."));
    pickFromPreviewMenu(window, "Make a phone screen from \"wide.gif\"...");
    ASSERT_NE(form3(), nullptr);
    EXPECT_EQ(control<QLabel>("lblSource")->text(), QString("wide.gif, 300 x 400"));
}

TEST_F(Form3Test, APictureOfTheScreensSizeIsSaidNothingOfAndTheMenuOpensAnEmptyWindow) {
    TestPhone::writeAll(m_folder.filePath("wide.gif"), fixture("large.gif"));
    TestPhone::writeAll(m_folder.filePath("right.gif"), fixture("screen.gif"));
    Form1Driver &window = start();
    window.clickFile("wide.gif");
    window.clickFile("right.gif");
    EXPECT_EQ(window.txtStatus()->text(), QString("Ready"));
    pickFromPreviewMenu(window, "Make a phone screen...");
    ASSERT_NE(form3(), nullptr);
    EXPECT_FALSE(control<QPushButton>("cmdSave")->isEnabled());
}

// A drag is taken as a copy only: offered a move alone, the window takes nothing; offered a copy or
// a move, it takes the copy, so that the source keeps the user's file.
struct DropActionCase {
    const char *key;
    Qt::DropActions offered;
    bool taken;
};

const DropActionCase kDropActions[] = {
    {"CopyOrMove", Qt::CopyAction | Qt::MoveAction, true},
    {"MoveOnly", Qt::MoveAction, false},
    {"LinkOnly", Qt::LinkAction, false},
};

class Form3DropActionTest : public Form3Test, public testing::WithParamInterface<DropActionCase> {};

TEST_P(Form3DropActionTest, IsTakenOnlyAsACopy) {
    const DropActionCase &c = GetParam();
    const QString path = putPicture("photo.png", QSize(64, 48), softColours);
    start();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    Form1 &form = m_driver->form();
    const QPoint at = form.rect().center();
    QDragEnterEvent enter(at, c.offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&form, &enter);
    QDropEvent dropped(at, c.offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&form, &dropped);

    EXPECT_EQ(enter.isAccepted(), c.taken);
    EXPECT_EQ(dropped.isAccepted(), c.taken);
    if (c.taken) {
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        EXPECT_EQ(dropped.dropAction(), Qt::CopyAction);
    }
    EXPECT_EQ(form.findChild<Form3 *>() != nullptr, c.taken);
    EXPECT_TRUE(QFileInfo::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Drops, Form3DropActionTest, testing::ValuesIn(kDropActions), CaseKey());

// The status box only tells: a picture dropped on it does not type its address into it.
TEST_F(Form3Test, TheStatusBoxTakesNoDrop) {
    const QString path = putPicture("photo.png", QSize(64, 48), softColours);
    Form1Driver &window = start();
    QLineEdit *status = window.txtStatus();
    const QString before = status->text();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    data.setText(path);
    QDragEnterEvent enter(status->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(status, &enter);
    QDropEvent dropped(status->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(status, &dropped);

    EXPECT_EQ(status->text(), before);
}

struct RefusedDrop {
    const char *name;
    const char *file;
    std::function<void(const QString &path)> make;
    const char *said; // as make-screen says it; %1: the file
};

const RefusedDrop kRefusedDrops[] = {
    {"not_a_picture", "notes.png", [](const QString &path) { TestPhone::writeAll(path, "not a picture"); },
     "Cannot read the picture \"%1\": Unsupported image format."},
    {"fifo", "pipe.png", [](const QString &path) { ASSERT_EQ(mkfifo(QFile::encodeName(path), 0600), 0); },
     "Cannot read \"%1\": it is not an ordinary file."},
    {"too_large", "huge.png", [](const QString &path) { TestPhone::writeAll(path, hugePng()); },
     "Cannot read the picture \"%1\": the picture is too large (30000 x 30000 pixels, more than 120 "
     "megapixels)."},
    {"over_120_megapixels", "panorama.png",
     [](const QString &path) { TestPhone::writeAll(path, hugePng(QSize(12000, 10001))); },
     "Cannot read the picture \"%1\": the picture is too large (12000 x 10001 pixels, more than 120 "
     "megapixels)."},
    {"cut_off", "cut.jpg", [](const QString &path) { TestPhone::writeAll(path, cutOffPicture("JPEG")); },
     "\"%1\" is damaged (cut off?)."},
};

class Form3RefusedDropTest : public Form3Test, public testing::WithParamInterface<RefusedDrop> {};

// Refused as the preview refuses it, at once, and nothing to save.
TEST_P(Form3RefusedDropTest, IsSaidAndNothingIsSaved) {
    const QString path = m_folder.filePath(GetParam().file);
    GetParam().make(path);
    start();
    MessageBoxCatcher boxes;
    drop(path);
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes().first().text, QString(GetParam().said).arg(path)) << boxes.boxes().first();
    EXPECT_FALSE(control<QPushButton>("cmdSave")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Drops, Form3RefusedDropTest, testing::ValuesIn(kRefusedDrops), CaseKey());

// Over the picture itself never; over another file only when the user says so.
TEST_F(Form3Test, SavingOverTheSourceIsRefusedAndOverAnotherFileAsked) {
    const QString source = m_folder.filePath("photo.gif");
    ASSERT_TRUE(writeAnimatedGif(source, {drawn(QSize(100, 100), blocks)}));
    const QByteArray sourceBytes = TestPhone::readAll(source);
    TestPhone::writeAll(m_folder.filePath("other.gif"), "keep me");
    start();
    drop(source);
    EXPECT_EQ(control<QLineEdit>("txtName")->text(), QString("photo (phone).gif"));
    MessageBoxCatcher boxes;
    control<QLineEdit>("txtName")->setText("photo.gif");
    save();
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_TRUE(boxes.boxes().first().text.contains("is the picture the screen is made from"))
        << boxes.boxes().first();
    EXPECT_EQ(TestPhone::readAll(source), sourceBytes);

    control<QLineEdit>("txtName")->setText("other");
    save(); // the catcher answers the question with No, the box's default
    ASSERT_EQ(boxes.boxes().size(), 2);
    EXPECT_TRUE(boxes.boxes().last().text.contains("other.gif\" is there already. Replace it?"))
        << boxes.boxes().last();
    EXPECT_EQ(TestPhone::readAll(m_folder.filePath("other.gif")), QByteArray("keep me"));
}

// The folder the window saves into, the picture's, is gone by the time of the save.
TEST_F(Form3Test, AFailedSaveSaysWhy) {
    const QString gone = m_folder.filePath("gone");
    ASSERT_TRUE(QDir().mkpath(gone));
    const QString source = gone + "/photo.png";
    ASSERT_TRUE(drawn(QSize(300, 300), softColours).save(source));
    start();
    drop(source);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    MessageBoxCatcher boxes;
    save();
    ASSERT_EQ(boxes.boxes().size(), 1);
    const QString said = boxes.boxes().first().text;
    EXPECT_TRUE(said.startsWith("The phone screen was not saved.")) << said.toStdString();
    EXPECT_TRUE(said.contains(gone + "/photo.gif")) << said.toStdString();
}

// A screen is saved beside its picture, wherever the folder list is, and the main window then shows
// that folder with the screen chosen.
TEST_F(Form3Test, SavesBesideThePictureAndTheMainWindowShowsIt) {
    const QString photos = m_folder.filePath("photos");
    ASSERT_TRUE(QDir().mkpath(photos));
    const QString source = photos + "/holiday.png";
    ASSERT_TRUE(drawn(QSize(400, 300), softColours).save(source));
    Form1Driver &window = start();
    MessageBoxCatcher boxes;
    drop(source);
    EXPECT_EQ(control<QLabel>("lblFolder")->text(),
              "Saves in " + photos + " &middot; <a href=\"save-as\">Save as...</a>");
    EXPECT_EQ(control<QLineEdit>("txtName")->text(), QString("holiday.gif"));
    window.clickFolder(photos, false); // a highlight elsewhere changes nothing
    save();
    EXPECT_EQ(boxes.boxes().size(), 0) << boxes.texts().toStdString();
    EXPECT_EQ(QImage(photos + "/holiday.gif").size(), kPhoneScreenSize);
    EXPECT_FALSE(QFile::exists(folder() + "/holiday.gif"));
    EXPECT_EQ(window.Dir1()->path(), photos);
    EXPECT_EQ(window.File1()->fileName(), QString("holiday.gif"));
}

// A folder of photos without a GIF says so in the empty file list, and how to make a phone screen.
TEST_F(Form3Test, AFolderOfOtherPicturesSaysSoInTheFileList) {
    struct Case {
        const char *key;
        QStringList files;
        const char *hint;
    };
    const Case cases[] = {
        {"photos",
         {"a.jpg", "b.JPEG", "c.png", "notes.txt"},
         "No GIF pictures here: 3 other pictures. Make a phone screen from one: Ctrl+N"},
        {"one", {"only.webp"}, "No GIF pictures here: 1 other picture. Make a phone screen from one: Ctrl+N"},
        {"with_a_gif", {"a.jpg", "screen.gif"}, ""},
        {"no_pictures", {"notes.txt"}, ""},
    };
    Form1Driver &window = start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const QString place = m_folder.filePath(c.key);
        ASSERT_TRUE(QDir().mkpath(place));
        for (const QString &name : c.files)
            TestPhone::writeAll(place + "/" + name, "bytes");
        QString error;
        ASSERT_TRUE(window.Dir1()->setPath(place, &error)) << error.toStdString();
        EXPECT_EQ(window.File1()->hint(), QString::fromLatin1(c.hint));
    }
    // A GIF that comes takes the words away.
    QString error;
    ASSERT_TRUE(window.Dir1()->setPath(m_folder.filePath("one"), &error)) << error.toStdString();
    TestPhone::writeAll(m_folder.filePath("one/new.gif"), "bytes");
    window.File1()->reread();
    EXPECT_EQ(window.File1()->hint(), QString());
}

// A name with a folder in it is not taken.
TEST_F(Form3Test, ANameWithAFolderIsRefused) {
    start();
    drop(putPicture("photo.png", QSize(300, 300), softColours));
    MessageBoxCatcher boxes;
    control<QLineEdit>("txtName")->setText("elsewhere/x.gif");
    save();
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_TRUE(boxes.boxes().first().text.contains("without a folder")) << boxes.boxes().first();
    EXPECT_FALSE(QFile::exists(m_folder.filePath("elsewhere")));
}

} // namespace
