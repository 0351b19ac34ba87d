// The windows from the keyboard alone, offscreen: every key goes to whatever has the keyboard (the
// focused control, a pop-up menu, a box), as it would for a person with no mouse.
#include "CaseNames.h"
#include "Form2.h"
#include "MsgBox.h"
#include "ScreensFixture.h"

#include <QFocusFrame>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>

#include <functional>

namespace {

// The control that takes the next key: an open pop-up menu, else the focused control.
QWidget *keyboard() {
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup;
    return QApplication::focusWidget();
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget *target = keyboard();
    ASSERT_NE(target, nullptr) << "nothing has the keyboard";
    QTest::keyClick(target, key, modifiers);
}

QString focusName() {
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString("(none)");
}

// Tab, or Shift+Tab, until the control of that name has the focus, as a person would.
void tabTo(const char *name, Qt::KeyboardModifiers modifiers = {}) {
    for (int i = 0; i < 20 && focusName() != name; ++i)
        press(Qt::Key_Tab, modifiers);
    ASSERT_EQ(focusName(), QString(name));
}

// Down until the folder list highlights `folder`, then Enter.
void openFolder(FolderList *list, const QString &folder) {
    ASSERT_EQ(QApplication::focusWidget(), list);
    for (int i = 0; i < 50 && FolderList::folderOf(list->currentItem()) != folder; ++i)
        press(Qt::Key_Down);
    ASSERT_EQ(FolderList::folderOf(list->currentItem()), folder);
    press(Qt::Key_Return);
    EXPECT_EQ(list->path(), folder);
}

// What a window manager does when a box, a menu or another window of the program closes: the
// window below gets the keyboard back. The offscreen platform has no window manager to do it.
void windowManagerActivates(QWidget *window) {
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
}

// Answers each modal box that comes up with the next keys given, typed into whatever has the
// keyboard in it, and records the boxes' texts; a box that comes unasked fails the test.
class BoxAnswerer {
public:
    BoxAnswerer() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start(5);
    }
    void then(std::function<void()> keys) { m_answers.append(std::move(keys)); }
    const QStringList &texts() const { return m_texts; }
    int left() const { return int(m_answers.size()); }

private:
    void answer() {
        QWidget *box = QApplication::activeModalWidget();
        if (!box || !box->isVisible() || !box->isActiveWindow() || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        if (auto *message = qobject_cast<QMessageBox *>(box))
            m_texts.append(message->text());
        else if (auto *input = qobject_cast<QInputDialog *>(box))
            m_texts.append(input->labelText());
        if (m_answers.isEmpty()) {
            ADD_FAILURE() << "a box came up unasked: " << m_texts.last().toStdString();
            box->close();
            return;
        }
        m_answers.takeFirst()();
    }

    QTimer m_timer;
    QList<std::function<void()>> m_answers;
    QStringList m_texts;
};

class KeyboardTest : public ScreensTest {
protected:
    BoxAnswerer m_boxes;

    // The main window, active, in a folder that holds the clone's samples and the program folder
    // with the phone-side pieces.
    Form1Driver &startActive() {
        const QDir samples(qEnvironmentVariable("LUMENVEIL_SOURCE_DIR") + "/samples");
        EXPECT_TRUE(QDir(root()).mkdir("samples"));
        for (const QString &name : samples.entryList({"*.gif"}, QDir::Files, QDir::Name))
            EXPECT_TRUE(QFile::copy(samples.filePath(name), samplesFolder() + "/" + name))
                << name.toStdString();
        TestPhone::writeAll(programFolder() + "/" LUMENVEIL_PC_PIECES "/LumenVeil.cab", "the setup package");
        TestPhone::writeAll(programFolder() + "/" LUMENVEIL_PC_PIECES "/SPV edition/LumenVeilSPV.exe",
                            "the phone program");
        Form1Driver &driver = start();
        driver.form().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&driver.form()));
        return driver;
    }
    QString samplesFolder() const { return root() + "/samples"; }
    QStringList samples() const { return QDir(samplesFolder()).entryList(QDir::Files, QDir::Name); }

    // In the file list: Home, then Down to the file at `row`; then "Set as..." with Space and the
    // menu with the keys given.
    void setFileAs(int row, std::initializer_list<Qt::Key> menuKeys) {
        tabTo("File1", Qt::ShiftModifier);
        press(Qt::Key_Home);
        for (int i = 0; i < row; ++i)
            press(Qt::Key_Down);
        tabTo("cmdSetAs");
        press(Qt::Key_Space);
        ASSERT_TRUE(QApplication::activePopupWidget()) << "no menu";
        for (Qt::Key key : menuKeys)
            press(key);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu stayed up";
        // The offscreen platform leaves no window active once a pop-up menu closes.
        windowManagerActivates(&window().form());
    }
};

// The README's road: a folder, a file, each screen through "Set As", a backup, a changed screen,
// the restore of the backup, and the two copies of the phone-side pieces.
TEST_F(KeyboardTest, TheWholeRoadWalksWithTheKeyboardAlone) {
    Form1Driver &window = startActive();
    BoxAnswerer &boxes = m_boxes;

    tabTo("Dir1");
    openFolder(window.Dir1(), samplesFolder());
    EXPECT_EQ(window.listedFiles(), samples());

    const std::initializer_list<Qt::Key> screens[] = {
        {Qt::Key_Down, Qt::Key_Right, Qt::Key_Return},
        {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return},
        {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Return},
        {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return}};
    for (size_t i = 0; i < std::size(screens); ++i) {
        setFileAs(int(i), screens[i]);
        EXPECT_EQ(window.txtStatus()->text(),
                  QString("Done! %1 is on the emulated phone on this PC.").arg(kScreenSlots[i].name))
            << i;
        EXPECT_EQ(window.File1()->fileName(), samples()[int(i)]);
        EXPECT_TRUE(TestPhone::readAll(phoneScreen(i)) == TestPhone::readAll(window.File1()->filePath()))
            << kScreenSlots[i].backupName;
    }
    Screens sent;
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = TestPhone::readAll(phoneScreen(i));

    tabTo("cmdBackup");
    boxes.then([] {
        QTest::keyClicks(keyboard(), "Before");
        press(Qt::Key_Return);
    });
    press(Qt::Key_Space);
    windowManagerActivates(&window.form());
    EXPECT_EQ(window.txtStatus()->text(), QString("Backup complete: \"Before\", beside the program."));
    EXPECT_EQ(window.statusWhole(),
              QString("Backup complete. You'll now have a new dir in the path of this app. The screens came "
                      "from the emulated phone on this PC."));
    expectBackup(programFolder() + "/Before", sent);

    // Shut-down screen 1 changed to the first file.
    setFileAs(0, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Return});
    ASSERT_FALSE(TestPhone::readAll(phoneScreen(ShutDown1)) == sent[ShutDown1]);

    tabTo("cmdRestore");
    {
        CurrentFolder current(root());
        press(Qt::Key_Space);
    }
    Form2 *form = loadedForm2();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([form] { return QApplication::activeWindow() == form; }));
    ASSERT_EQ(QApplication::focusWidget(), Dir1(form));
    openFolder(Dir1(form), programFolder());
    openFolder(Dir1(form), programFolder() + "/Before");
    tabTo("Command1");
    press(Qt::Key_Space);
    EXPECT_EQ(window.txtStatus()->text(),
              QString("Backup restored! It is on the emulated phone on this PC."));
    expectPhoneScreens(sent);
    windowManagerActivates(&window.form());

    tabTo("cmdMakeCab");
    boxes.then([] { press(Qt::Key_Return); });
    press(Qt::Key_Space);
    windowManagerActivates(&window.form());
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Windows/Start Menu/Accessories/LumenVeil.exe")),
              QByteArray("the phone program"));

    tabTo("cmdSetup");
    boxes.then([] { press(Qt::Key_Space); });
    press(Qt::Key_Space);
    EXPECT_EQ(TestPhone::readAll(m_phone.phoneFile("IPSM/Windows/Start Menu/Accessories/LumenVeil.cab")),
              QByteArray("the setup package"));
    EXPECT_EQ(window.txtStatus()->text(),
              QString("Done! LumenVeil.cab is on the emulated phone on this PC."));

    EXPECT_EQ(boxes.left(), 0) << "a box did not come up";
    EXPECT_EQ(boxes.texts(),
              QStringList({"Please type a name for the backup.",
                           "Success! The program may now be run from the accessories menu.",
                           "Success! Run the cab from the accessories menu. You'll need to run "
                           "this again after a hard reset or something - just select the "
                           "button from the misc functions."}));
}

struct EnterCase {
    const char *key;
    Qt::Key enter;
    Qt::KeyboardModifiers modifiers;
};
const EnterCase kEnters[] = {
    {"Return", Qt::Key_Return, {}},
    {"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier},
};

class FolderListEnterTest : public KeyboardTest, public testing::WithParamInterface<EnterCase> {};

// As a double-click does: the highlighted folder opens and the file list follows; the open folder
// is read again.
TEST_P(FolderListEnterTest, OpensTheHighlightedFolder) {
    Form1Driver &window = startActive();
    tabTo("Dir1");
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(FolderList::folderOf(window.Dir1()->currentItem()), samplesFolder());
    EXPECT_EQ(window.Dir1()->path(), root()) << "a highlight alone opens nothing";
    press(GetParam().enter, GetParam().modifiers);
    EXPECT_EQ(window.Dir1()->path(), samplesFolder());
    EXPECT_EQ(window.listedFiles(), samples());

    TestPhone::writeAll(samplesFolder() + "/New.gif", "x");
    press(GetParam().enter, GetParam().modifiers);
    EXPECT_EQ(window.Dir1()->path(), samplesFolder());
    EXPECT_TRUE(window.listedFiles().contains("New.gif")) << "the open folder read again";
}

INSTANTIATE_TEST_SUITE_P(Keys, FolderListEnterTest, testing::ValuesIn(kEnters), CaseKey());

// Pressed from the keyboard, the menu comes up at the button's foot, wherever the pointer is.
TEST_F(KeyboardTest, SpaceOnSetAsPopsTheMenuAtTheButton) {
    Form1Driver &window = startActive();
    QCursor::setPos(window.form().mapToGlobal(QPoint(2, 2)));
    tabTo("cmdSetAs");
    press(Qt::Key_Space);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QWidget *button = window.control("cmdSetAs");
    EXPECT_EQ(menu->geometry().topLeft(), button->mapToGlobal(button->rect().bottomLeft()));
    press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(window.txtStatus()->text(), QString("Ready"));
}

// Shift+F10 and the Menu key open the preview's menu at the preview, wherever the pointer is, and
// the menu shows the shortcut of its item. The menu runs its own loop: it is read and closed from
// a timer while it is up.
TEST_F(KeyboardTest, ShiftF10AndTheMenuKeyOpenThePreviewsMenuAtThePreview) {
    Form1Driver &window = startActive();
    QCursor::setPos(window.form().mapToGlobal(QPoint(2, 2)));
    QWidget *preview = window.control("PicPreview");
    const QRect previewArea(preview->mapToGlobal(QPoint(0, 0)), preview->size());
    for (const QKeyCombination keys :
         {QKeyCombination(Qt::ShiftModifier, Qt::Key_F10), QKeyCombination(Qt::Key_Menu)}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        tabTo("PicPreview");
        QPoint at(-1, -1);
        QStringList items;
        QTimer::singleShot(50, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            at = menu->geometry().topLeft();
            for (const QAction *action : menu->actions())
                items.append(action->text() + " " + action->shortcut().toString());
            menu->close();
        });
        press(keys.key(), keys.keyboardModifiers());
        EXPECT_TRUE(previewArea.contains(at))
            << "the menu is not at the preview: " << at.x() << ", " << at.y();
        EXPECT_TRUE(items.contains("Make a phone screen... Ctrl+N")) << items.join(", ").toStdString();
        windowManagerActivates(&window.form());
    }
}

TEST_F(KeyboardTest, EscClosesMakeAPhoneScreen) {
    Form1Driver &window = startActive();
    press(Qt::Key_N, Qt::ControlModifier);
    QWidget *form3 = window.form().findChild<QWidget *>("Form3");
    ASSERT_NE(form3, nullptr);
    ASSERT_TRUE(form3->isVisible());
    windowManagerActivates(form3);
    press(Qt::Key_Escape);
    EXPECT_FALSE(form3->isVisible());
}

// Every shortcut of the main window and of Make a phone screen is shown where a user looks: in a
// control's tooltip.
TEST_F(KeyboardTest, EveryShortcutIsShownInATooltip) {
    Form1Driver &window = startActive();
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_NE(window.form().findChild<QWidget *>("Form3"), nullptr);
    QStringList tooltips;
    for (const QWidget *control : window.form().findChildren<QWidget *>())
        tooltips << control->toolTip();
    const QString shown = tooltips.join(u'\n');
    const QList<QShortcut *> shortcuts = window.form().findChildren<QShortcut *>();
    ASSERT_GE(shortcuts.size(), 4);
    for (const QShortcut *shortcut : shortcuts) {
        const QString keys = shortcut->key().toString(QKeySequence::NativeText);
        EXPECT_TRUE(shown.contains(keys)) << keys.toStdString() << " is in no tooltip";
    }
}

// Each control in the tab order is ringed while it has the focus, the preview box among them.
TEST_F(KeyboardTest, EveryControlThatTakesTheFocusShowsIt) {
    Form1Driver &window = startActive();
    auto *ring = window.form().findChild<QFocusFrame *>();
    ASSERT_NE(ring, nullptr);
    for (const char *name : {"Drive1", "Dir1", "File1", "PicPreview", "cmdSetAs", "cmdBackup", "cmdRestore",
                             "cmdMakeCab", "cmdSetup", "txtStatus"}) {
        tabTo(name);
        EXPECT_EQ(ring->widget(), window.control(name)) << name;
        EXPECT_TRUE(ring->isVisible()) << name;
        const QRect around(ring->mapTo(&window.form(), QPoint(0, 0)), ring->size());
        const QWidget *control = window.control(name);
        EXPECT_TRUE(around.contains(QRect(control->mapTo(&window.form(), QPoint(0, 0)), control->size())))
            << name;
    }
}

// A click on the main window while a box is up (the window becomes active) does not take the
// keyboard from the box: Enter still closes it.
TEST_F(KeyboardTest, ABoxKeepsTheKeyboardUntilItIsClosed) {
    Form1Driver &window = startActive();
    bool kept = false;
    m_boxes.then([&] {
        QWidget *box = QApplication::activeModalWidget();
        window.form().activateWindow();
        kept = QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }, 1000);
        press(Qt::Key_Return);
    });
    MsgBox(&window.form(), "A box.");
    EXPECT_EQ(m_boxes.left(), 0);
    EXPECT_TRUE(kept) << "the main window took the keyboard";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "Enter did not close the box";
}

struct LongNameBoxCase {
    const char *key;
    std::function<void(QWidget *, const QString &)> show;
};
const LongNameBoxCase kLongNameBoxes[] = {
    {"MsgBox", [](QWidget *parent, const QString &text) { MsgBox(parent, text); }},
    {"YesNoBox", [](QWidget *parent, const QString &text) { YesNoBox(parent, text); }},
};

class LongNameBoxTest : public KeyboardTest, public testing::WithParamInterface<LongNameBoxCase> {
protected:
    static void expectWithinTheScreen(QMessageBox *box, const QString &text) {
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()))
            << box->frameGeometry().width() << " x " << box->frameGeometry().height();
        auto *shown = box->findChild<QTextEdit *>();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->toPlainText(), text);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_TRUE(box->rect().contains(QRect(shown->mapTo(box, QPoint(0, 0)), shown->size())));
        EXPECT_LE(shown->document()->size().height(), shown->height()) << "the text is cut off";
        EXPECT_LE(shown->document()->size().width(), shown->width()) << "the text is cut off";
    }
};

// A 300-character name in a box wraps: the box stays within the screen and shows all of its text.
TEST_P(LongNameBoxTest, StaysWithinTheScreen) {
    Form1Driver &window = startActive();
    const QString text =
        QString("The backup was not made.\n\nThe name \"%1\" is too long.").arg(QString(300, 'n'));
    // Looked at, then closed whatever it shows, so that a fault fails the test and does not hang it.
    m_boxes.then([&] {
        expectWithinTheScreen(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), text);
        press(Qt::Key_Return);
    });
    GetParam().show(&window.form(), text);
    EXPECT_EQ(m_boxes.texts(), QStringList({text})) << "the box's text as given";
}

INSTANTIATE_TEST_SUITE_P(Boxes, LongNameBoxTest, testing::ValuesIn(kLongNameBoxes),
                         [](const auto &tested) { return std::string(tested.param.key); });

} // namespace
