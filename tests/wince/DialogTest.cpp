// Dialogs run on the phone screen and driven as a person would: the controls at their places,
// the messages the procedure hears, the text calls, full screen, the soft keys and their menu,
// the Back key, message boxes, and finding a dialog by its title.
#include "CaseNames.h"
#include "PhoneScreenDriver.h"
#include "StderrCapture.h"
#include "TestModule.h"
#include "TestPhone.h"

#include <tpcshell.h>

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace testmodule;

namespace {

// Resource numbers in the one test module. kBar is the well-formed bar. kDisabledBar has a single
// key that is not enabled, and the last three each hold one thing a bar cannot be made from.
constexpr UINT kDialogId = 1, kBar = 2, kMenuId = 3, kDisabledBar = 4, kPopupMissingBar = 5, kThreeKeyBar = 6,
               kLabelMissingBar = 7;

// Builds the module on the first call and hands the same handle to each later one, so the tests
// share one set of resources and must not depend on changing it.
HINSTANCE testModule() {
    static HINSTANCE module = [] {
        DialogLayout dialog;
        dialog.title = u"Test Dialog";
        // Fields run style, x, y, width, height, id, class, text, in dialog units. The label comes
        // before the first edit field, so the first control and the first tab stop differ. Control
        // 13 has WS_CHILD alone and must stay unseen.
        dialog.controls = {{kLabelStyle, 1, 2, 38, 10, 10, kStatic, u"Name"},
                           {kEditStyle, 3, 14, 30, 12, 11, kEdit, u"abc"},
                           {kEditStyle, 3, 30, 30, 12, 12},
                           {WS_CHILD, 3, 46, 30, 10, 13, kStatic, u"hidden"}};
        // A key names its command, then its label's string number. Strings lie in blocks of 16
        // counted from 1, so block 2 starts at (2 - 1) * 16 = 16 and its entries 4 and 5 are
        // strings 20 and 21, "Done" and "Menu". The right key's third field, 0, picks the menu's
        // first pop-up.
        const KeyLayout left{500, 20};
        const KeyLayout right{501, 21, 0, TBSTATE_ENABLED, TBSTYLE_AUTOSIZE | TBSTYLE_DROPDOWN};
        return load({entry(kDialogType, kDialogId, dialogBytes(dialog)),
                     entry(kRcDataType, kBar, softKeyBarBytes(kMenuId, {left, right})),
                     entry(kRcDataType, kDisabledBar, softKeyBarBytes(kMenuId, {{502, 20, NOMENU, 0}})),
                     entry(kRcDataType, kPopupMissingBar, softKeyBarBytes(kMenuId, {{503, 20, 1}})),
                     entry(kRcDataType, kThreeKeyBar, softKeyBarBytes(kMenuId, {left, left, left})),
                     entry(kRcDataType, kLabelMissingBar, softKeyBarBytes(kMenuId, {{504, 99}})),
                     entry(kMenuType, kMenuId, menuBytes({{{601, u"First"}, {602, u"Second"}}})),
                     entry(kStringType, 2, stringBlock({{4, u"Done"}, {5, u"Menu"}}))});
    }();
    return module;
}

// The bar's handle is copied out whether or not the call succeeds, and it starts as null from the
// zeroed structure. Callers judge by the return value.
BOOL createBar(HWND dialog, UINT barId, HWND *bar) {
    SHMENUBARINFO mbi = {};
    mbi.cbSize = sizeof(mbi);
    mbi.hwndParent = dialog;
    mbi.nToolBarId = barId;
    mbi.hInstRes = testModule();
    const BOOL made = SHCreateMenuBar(&mbi);
    *bar = mbi.hwndMB;
    return made;
}

// SHIDIM_FLAGS marks the flags field as the one that is filled in.
BOOL sizeFullScreen(HWND dialog) {
    SHINITDLGINFO shidi = {SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN};
    return SHInitDialog(&shidi);
}

QWidget *control(HWND dialog, int id) {
    return wince::widgetOf(GetDlgItem(dialog, id));
}

// Members are built from top to bottom and destroyed in reverse, so the phone is there before the
// driver and outlives both it and the recorder.
class Dialogs : public testing::Test {
protected:
    // Runs the test dialog; `script` runs once it shows.
    INT_PTR run(std::function<void(HWND)> script, LPARAM param = 0) {
        // Without a script nothing ends the dialog from outside, so a caller that passes nullptr
        // must set a handler that calls EndDialog during WM_INITDIALOG. runDialog returns only
        // once the dialog has ended.
        if (script)
            driver.onDialogShown(std::move(script));
        return runDialog(testModule(), kDialogId, param);
    }
    // The dialog starts full screen with soft-key bar `barId`.
    void startWithSoftKeys(UINT barId = kBar) {
        // This replaces any handler set before, so a test that wants more must wrap it afterwards.
        // barId is captured by value because the handler runs after this function has returned.
        recorder.handle = [this, barId](HWND dialog, UINT message, WPARAM, LPARAM) {
            if (message == WM_INITDIALOG) {
                EXPECT_TRUE(sizeFullScreen(dialog));
                EXPECT_TRUE(createBar(dialog, barId, &bar));
            }
            return TRUE;
        };
    }
    // Gives a fresh list at each call, so a script can press a key and ask again to see what was
    // added.
    std::vector<Message> commands() const { return recorder.of(WM_COMMAND); }

    TestPhone phone;
    PhoneScreenDriver driver;
    Recorder recorder;
    // Null until the handler from startWithSoftKeys has heard WM_INITDIALOG; scripts run later and
    // can use it.
    HWND bar = nullptr;
};

TEST_F(Dialogs, InitDialogNamesTheFirstTabStopAndTheFocusGoesThere) {
    // Answering TRUE to WM_INITDIALOG leaves the focus to the dialog manager, which gives it to
    // the control named in wParam.
    recorder.handle = [](HWND, UINT, WPARAM, LPARAM) { return TRUE; };
    // Fetched while the dialog lives and compared as a bare value after it has ended.
    HWND firstField = nullptr;
    EXPECT_EQ(run(
                  [&](HWND dialog) {
                      // Control 11 is the first edit field. The label, control 10, stands before
                      // it in the template but takes no tab stop.
                      firstField = GetDlgItem(dialog, 11);
                      EXPECT_EQ(PhoneScreenDriver::screen(dialog)->focusWidget(), control(dialog, 11));
                      EndDialog(dialog, 7);
                  },
                  1234),
              7);
    ASSERT_FALSE(recorder.messages.empty());
    // Index 0 also shows that the procedure hears nothing before WM_INITDIALOG.
    EXPECT_EQ(recorder.messages[0].message, static_cast<UINT>(WM_INITDIALOG));
    EXPECT_EQ(recorder.messages[0].wParam, reinterpret_cast<WPARAM>(firstField));
    EXPECT_EQ(recorder.messages[0].lParam, 1234);
}

TEST_F(Dialogs, ControlsStandAtTheirDialogUnitPlaces) {
    run([](HWND dialog) {
        // Dialog units to pixels with base units 7 x 13: x * 7 / 4, y * 13 / 8, rounded.
        EXPECT_EQ(control(dialog, 10)->geometry(), QRect(2, 3, 67, 16));
        // Control 11 is at 3, 14 and measures 30 x 12 units: 5.25 gives 5, 22.75 gives 23, 52.5
        // gives 53 and 19.5 gives 20, so halves go up.
        EXPECT_EQ(control(dialog, 11)->geometry(), QRect(5, 23, 53, 20));
        EXPECT_EQ(control(dialog, 12)->geometry(), QRect(5, 49, 53, 20));
        // 70 x 65 pixels is 40 x 40 units. Without the full-screen call the dialog keeps this size
        // inside the larger phone screen checked below.
        EXPECT_EQ(control(dialog, 11)->parentWidget()->geometry(), QRect(0, 0, 70, 65))
            << "the template's size";
        EXPECT_EQ(PhoneScreenDriver::screen(dialog)->size(), QSize(176, 220));
        EXPECT_EQ(PhoneScreenDriver::screen(dialog)->windowTitle().toStdString(), "Test Dialog");

        auto *label = qobject_cast<QLabel *>(control(dialog, 10));
        auto *edit = qobject_cast<QLineEdit *>(control(dialog, 11));
        // qobject_cast gives null for a widget of another class, so this checks the kinds of both
        // controls before they are used.
        ASSERT_TRUE(label && edit);
        EXPECT_EQ(label->text().toStdString(), "Name");
        EXPECT_EQ(edit->text().toStdString(), "abc");
        EXPECT_TRUE(label->isVisible());
        EXPECT_FALSE(control(dialog, 13)->isVisible()) << "a control without WS_VISIBLE";
        EndDialog(dialog, 0);
    });
}

TEST_F(Dialogs, EndDialogInsideInitDialogReturnsItsValueAndNeverShows) {
    recorder.handle = [](HWND dialog, UINT message, WPARAM, LPARAM) {
        if (message == WM_INITDIALOG)
            EndDialog(dialog, 42);
        return TRUE;
    };
    // No script is passed, since it would wait for a dialog that never shows. The 42 has to come
    // from the handler alone.
    EXPECT_EQ(run(nullptr), 42);
    EXPECT_EQ(driver.dialogsShown(), 0);
    for (QWidget *window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible());
    // WM_INITDIALOG is the sole message: ending there leaves nothing more for the procedure to
    // hear.
    EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST_F(Dialogs, TextCallsReadAndWriteTheControlsAndTheTitle) {
    run([](HWND dialog) {
        EXPECT_TRUE(SetDlgItemTextW(dialog, 12, u"abcdefgh"));
        EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(dialog, 12)), 8);
        WCHAR buffer[10];
        // Fills the buffer with a marker, so that a unit the call leaves alone can be told from
        // one it writes.
        std::fill(std::begin(buffer), std::end(buffer), 0xBDBD);
        // The count of 6 includes the closing zero, so five of the eight characters fit and the
        // call returns 5. Units 0 to 5 are written and unit 6 keeps its marker.
        EXPECT_EQ(GetDlgItemTextW(dialog, 12, buffer, 6), 5u);
        EXPECT_EQ(std::u16string(buffer), u"abcde");
        EXPECT_EQ(buffer[6], 0xBDBD) << "nothing written past the count";
        // A null text empties the control; the read below gives length 0 and still writes the
        // closing zero.
        EXPECT_TRUE(SetDlgItemTextW(dialog, 12, nullptr));
        EXPECT_EQ(GetDlgItemTextW(dialog, 12, buffer, 10), 0u);
        EXPECT_EQ(buffer[0], 0);
        // A text that opens with a byte order mark, either way round, is text like any other.
        for (const std::u16string marked : {u"\uFEFFab", u"\uFFFE\u2E00b"}) {
            EXPECT_TRUE(SetDlgItemTextW(dialog, 12, marked.c_str()));
            EXPECT_EQ(GetDlgItemTextW(dialog, 12, buffer, 10), 3u);
            EXPECT_TRUE(std::u16string(buffer) == marked);
        }

        EXPECT_TRUE(SetWindowTextW(dialog, u"Lumen Veil"));
        EXPECT_EQ(PhoneScreenDriver::screen(dialog)->windowTitle().toStdString(), "Lumen Veil");
        EXPECT_EQ(GetWindowTextLengthW(dialog), 10);

        // Clears the error, so the code read below must come from the failed lookup.
        SetLastError(0);
        EXPECT_EQ(GetDlgItem(dialog, 999), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // A handle that belongs to no window gives a different error from a missing control in a
        // real dialog.
        EXPECT_FALSE(SetDlgItemTextW(reinterpret_cast<HWND>(uintptr_t{0x4}), 12, u"x"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EndDialog(dialog, 0);
    });
}

TEST_F(Dialogs, FullScreenDialogWithSoftKeysSendsTheirCommands) {
    startWithSoftKeys();
    run([this](HWND dialog) {
        QWidget *screen = PhoneScreenDriver::screen(dialog);
        // The dialog gets the screen's height less the bar: 220 - 24 = 196. The bar then starts at
        // exactly 196.
        EXPECT_EQ(control(dialog, 11)->parentWidget()->geometry(), QRect(0, 0, 176, 196));
        EXPECT_EQ(wince::widgetOf(bar), screen->findChild<QWidget *>("softKeyBar"));
        EXPECT_EQ(wince::widgetOf(bar)->geometry(), QRect(0, 196, 176, 24));
        EXPECT_EQ(screen->findChild<QLabel *>("leftSoftKey")->text().toStdString(), "Done");
        EXPECT_EQ(screen->findChild<QLabel *>("rightSoftKey")->text().toStdString(), "Menu");

        // F1 stands for the left soft key and F2 for the right one.
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
        ASSERT_EQ(commands().size(), 1u);
        // The whole of wParam is compared, so the high word must be zero as well as the low word
        // holding the command.
        EXPECT_EQ(commands()[0].wParam, 500u);
        EXPECT_EQ(commands()[0].lParam, reinterpret_cast<LPARAM>(bar));

        PhoneScreenDriver::press(dialog, Qt::Key_F2);
        // Stops here if no menu opened, because the next check reads the items of the menu it is
        // given.
        ASSERT_NE(PhoneScreenDriver::openMenu(), nullptr);
        EXPECT_EQ(PhoneScreenDriver::menuItems(PhoneScreenDriver::openMenu()),
                  (std::vector<std::string>{"First", "Second"}));
        EXPECT_EQ(commands().size(), 1u) << "opening the pop-up sends nothing";
        EXPECT_TRUE(PhoneScreenDriver::choose("Second"));
        ASSERT_EQ(commands().size(), 2u);
        // The menu item's own command arrives; the right key's command, 501, is never sent.
        EXPECT_EQ(commands()[1].wParam, 602u);
        EXPECT_EQ(PhoneScreenDriver::openMenu(), nullptr);
        EndDialog(dialog, 0);
    });
}

TEST_F(Dialogs, DisabledKeyAndMissingKeyDoNothing) {
    // This bar has one key, whose state lacks TBSTATE_ENABLED. F1 therefore meets a disabled key
    // and F2 a place with no key.
    startWithSoftKeys(kDisabledBar);
    run([this](HWND dialog) {
        PhoneScreenDriver::press(dialog, Qt::Key_F1);
        PhoneScreenDriver::press(dialog, Qt::Key_F2);
        EXPECT_TRUE(commands().empty());
        EXPECT_EQ(PhoneScreenDriver::openMenu(), nullptr);
        EndDialog(dialog, 0);
    });
}

// A call that must return FALSE, with the last error it must leave. It is made on a live dialog
// during WM_INITDIALOG.
struct ShellRefusal {
    const char *name;
    std::function<BOOL(HWND dialog)> call;
    DWORD error;
};

// The case's name in test listings.
BOOL barWith(HWND dialog, const std::function<void(SHMENUBARINFO &)> &change) {
    // The request is valid until `change` alters it, so a refusal can be put down to the field
    // that was changed.
    SHMENUBARINFO mbi = {};
    mbi.cbSize = sizeof(mbi);
    mbi.hwndParent = dialog;
    mbi.nToolBarId = kBar;
    mbi.hInstRes = testModule();
    change(mbi);
    return SHCreateMenuBar(&mbi);
}

// The calls are stored as functions and run only inside a test, so building this table does not
// load the module.
const ShellRefusal kRefusals[] = {
    {"BarNotThere",
     [](HWND d) {
         HWND b;
         return createBar(d, 99, &b);
     },
     ERROR_RESOURCE_NAME_NOT_FOUND},
    {"PopupNotInMenu",
     [](HWND d) {
         HWND b;
         // The key asks for pop-up 1, but the menu holds one pop-up, number 0.
         return createBar(d, kPopupMissingBar, &b);
     },
     ERROR_INVALID_DATA},
    {"ThreeKeys",
     [](HWND d) {
         // The phone has two soft keys, so a bar of three cannot be shown.
         HWND b;
         return createBar(d, kThreeKeyBar, &b);
     },
     ERROR_INVALID_DATA},
    {"LabelNotThere",
     [](HWND d) {
         // The key's label is string 99, which would lie in block 7; the module has block 2 alone.
         HWND b;
         return createBar(d, kLabelMissingBar, &b);
     },
     ERROR_RESOURCE_NAME_NOT_FOUND},
    {"WrongSize", [](HWND d) { return barWith(d, [](SHMENUBARINFO &m) { m.cbSize = 36; }); },
     ERROR_INVALID_PARAMETER},
    {"Flags", [](HWND d) { return barWith(d, [](SHMENUBARINFO &m) { m.dwFlags = 1; }); },
     ERROR_NOT_SUPPORTED},
    {"Images", [](HWND d) { return barWith(d, [](SHMENUBARINFO &m) { m.cBmpImages = 2; }); },
     ERROR_NOT_SUPPORTED},
    {"NotADialog",
     [](HWND d) { return barWith(d, [d](SHMENUBARINFO &m) { m.hwndParent = GetDlgItem(d, 11); }); },
     ERROR_INVALID_WINDOW_HANDLE},
    {"SecondBar",
     [](HWND d) {
         HWND b;
         createBar(d, kBar, &b);
         // The same bar is accepted the first time, so what is refused here is a second bar on one
         // dialog.
         return createBar(d, kBar, &b);
     },
     ERROR_NOT_SUPPORTED},
    {"FullScreenFlagsOtherThanSize",
     [](HWND d) {
         // One bit beside the full-screen flag is enough for a refusal, even though the supported
         // flag is there too.
         SHINITDLGINFO shidi = {SHIDIM_FLAGS, d, SHIDIF_SIZEDLGFULLSCREEN | 0x0001};
         return SHInitDialog(&shidi);
     },
     ERROR_NOT_SUPPORTED},
    {"FullScreenNotADialog",
     [](HWND d) {
         // An edit field is a real window, but full-screen sizing is for dialogs only.
         SHINITDLGINFO shidi = {SHIDIM_FLAGS, GetDlgItem(d, 11), SHIDIF_SIZEDLGFULLSCREEN};
         return SHInitDialog(&shidi);
     },
     ERROR_INVALID_WINDOW_HANDLE},
};

// Takes the parameter through WithParamInterface because Dialogs already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class ShellRefuses : public Dialogs, public testing::WithParamInterface<ShellRefusal> {};

TEST_P(ShellRefuses, WithTheRealErrorCode) {
    // Both start at values that fail the checks below, so the test cannot pass if the handler
    // never ran.
    BOOL made = TRUE;
    DWORD error = 0;
    recorder.handle = [&](HWND dialog, UINT message, WPARAM, LPARAM) {
        if (message == WM_INITDIALOG) {
            SetLastError(0);
            made = GetParam().call(dialog);
            // Read before EndDialog, which could leave an error of its own.
            error = GetLastError();
            EndDialog(dialog, 0);
        }
        return TRUE;
    };
    StderrCapture quiet;
    run(nullptr);
    EXPECT_FALSE(made);
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Calls, ShellRefuses, testing::ValuesIn(kRefusals), CaseKey());

TEST_F(Dialogs, BackKeyReachesTheDialogOnlyWhenOverriddenAndGoesToTheFocusedField) {
    startWithSoftKeys();
    // Keeps a copy of the handler that sizes the dialog and makes the bar. The wrapper must pass
    // WM_INITDIALOG on to it, or `bar` would stay null.
    auto base = recorder.handle;
    recorder.handle = [base](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        // The message goes on with its parameters unchanged, because they tell a key going down
        // from one coming up.
        if (message == WM_HOTKEY)
            SHSendBackToFocusWindow(message, wParam, lParam);
        return base(dialog, message, wParam, lParam);
    };
    run([this](HWND dialog) {
        auto *field = qobject_cast<QLineEdit *>(control(dialog, 11));
        // The key is handed to whatever has the focus, so the text checks below mean something
        // only if that is this field.
        ASSERT_EQ(PhoneScreenDriver::screen(dialog)->focusWidget(), field);
        PhoneScreenDriver::press(dialog, Qt::Key_Escape);
        EXPECT_TRUE(recorder.of(WM_HOTKEY).empty()) << "Back keeps its own action without the override";

        // The low word says which bits to change and the high word gives their new values, so this
        // call turns both on.
        EXPECT_EQ(
            SendMessageW(bar, SHCMBM_OVERRIDEKEY, VK_TBACK,
                         MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY)),
            TRUE);
        // Press and release are sent apart, because each gives its own WM_HOTKEY and only the
        // release changes the text.
        QTest::keyPress(field, Qt::Key_Escape);
        ASSERT_EQ(recorder.of(WM_HOTKEY).size(), 1u);
        // The low word holds the modifiers, 0 for a key going down, and the high word holds the
        // key.
        EXPECT_EQ(recorder.of(WM_HOTKEY)[0].lParam, MAKELPARAM(0, VK_TBACK));
        EXPECT_EQ(field->text().toStdString(), "abc") << "the key going down is not handed on";
        QTest::keyRelease(field, Qt::Key_Escape);
        ASSERT_EQ(recorder.of(WM_HOTKEY).size(), 2u);
        EXPECT_EQ(recorder.of(WM_HOTKEY)[1].lParam, MAKELPARAM(MOD_KEYUP, VK_TBACK));
        EXPECT_EQ(field->text().toStdString(), "ab") << "Back deletes in the focused field";
        EXPECT_TRUE(PhoneScreenDriver::screen(dialog)->isVisible());

        // Names SHMBOF_NOTIFY in the low word and gives it no value in the high one, which
        // switches that bit off. The count of messages must then stay at 2.
        SendMessageW(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, MAKELPARAM(SHMBOF_NOTIFY, 0));
        PhoneScreenDriver::press(dialog, Qt::Key_Escape);
        EXPECT_EQ(recorder.of(WM_HOTKEY).size(), 2u) << "the override withdrawn";
        EndDialog(dialog, 0);
    });
}

TEST_F(Dialogs, ClosingTheWindowIsIdCancelAndTheDialogDecides) {
    run([this](HWND dialog) {
        // Closing only sends the command. No handler is set, so recordingProc answers FALSE,
        // nobody calls EndDialog, and the dialog has to stay on the screen.
        PhoneScreenDriver::screen(dialog)->close();
        ASSERT_EQ(commands().size(), 1u);
        EXPECT_EQ(commands()[0].wParam, static_cast<WPARAM>(IDCANCEL));
        EXPECT_TRUE(PhoneScreenDriver::screen(dialog)->isVisible());
        EndDialog(dialog, 3);
    });
}

TEST_F(Dialogs, SendMessageHandsTheMessageToTheProcedure) {
    run([this](HWND dialog) {
        // With no handler set, recordingProc answers FALSE, which the sender sees as 0. The
        // control's number goes in the low word and the notification code in the high word.
        EXPECT_EQ(SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(11, 0x0300), 77), 0);
        ASSERT_EQ(commands().size(), 1u);
        EXPECT_EQ(commands()[0].wParam, MAKEWPARAM(11, 0x0300));
        EXPECT_EQ(commands()[0].lParam, 77);
        EndDialog(dialog, 0);
    });
}

TEST_F(Dialogs, FindWindowFindsADialogByItsTitleAndBringsItForward) {
    run([](HWND dialog) {
        EXPECT_EQ(FindWindowW(u"Dialog", u"test DIALOG"), dialog) << "titles match without regard to case";
        EXPECT_EQ(FindWindowW(nullptr, u"Test Dialog"), dialog);
        // The title matches but the class does not, and both must.
        EXPECT_EQ(FindWindowW(u"Edit", u"Test Dialog"), nullptr);
        EXPECT_EQ(FindWindowW(u"Dialog", u"No such dialog"), nullptr);
        // The lookup follows the present title, so the old one stops matching at once.
        SetWindowTextW(dialog, u"Renamed");
        EXPECT_EQ(FindWindowW(u"Dialog", u"Test Dialog"), nullptr);
        EXPECT_EQ(FindWindowW(u"Dialog", u"Renamed"), dialog);

        // Another window takes the activation first; otherwise the dialog would already be active
        // and the call below would prove nothing.
        QWidget other;
        other.show();
        other.activateWindow();
        // Activation comes later through the event loop, so it has to be waited for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, 5000));
        // Programs set the lowest bit of a handle when they want a window's owned windows brought
        // forward. The call must still find the dialog with that bit set.
        const HWND withOwnedBit = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(dialog) | 1);
        EXPECT_TRUE(SetForegroundWindow(withOwnedBit));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return PhoneScreenDriver::screen(dialog)->isActiveWindow(); }, 5000));
        SetLastError(0);
        EXPECT_FALSE(SetForegroundWindow(reinterpret_cast<HWND>(uintptr_t{0x40})));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EndDialog(dialog, 0);
    });
}

// One box to show. shownCaption differs from caption only where the caption is null, which must
// show as "Error".
struct BoxCase {
    const char *name;
    UINT type;
    LPCWSTR caption;
    const char *shownCaption;
    QMessageBox::Icon icon;
};

// The case's name in test listings.
const BoxCase kBoxes[] = {
    {"ErrorIcon", MB_OK | MB_ICONERROR, u"Trouble", "Trouble", QMessageBox::Critical},
    {"NoIcon", MB_OK, u"Lumen Veil", "Lumen Veil", QMessageBox::NoIcon},
    {"NoCaption", MB_OK, nullptr, "Error", QMessageBox::NoIcon},
};

class MessageBoxes : public Dialogs, public testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxes, ShowTheirTextCaptionAndIconWithOk) {
    // A message box blocks its caller, so the driver has to answer it before this returns.
    EXPECT_EQ(MessageBoxW(nullptr, u"Something failed.", GetParam().caption, GetParam().type), IDOK);
    ASSERT_EQ(driver.boxes().size(), 1u);
    EXPECT_EQ(driver.boxes()[0].text, "Something failed.");
    EXPECT_EQ(driver.boxes()[0].caption, GetParam().shownCaption);
    EXPECT_EQ(driver.boxes()[0].icon, GetParam().icon);
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxes, testing::ValuesIn(kBoxes), CaseKey());

TEST_F(Dialogs, MessageBoxRefusesButtonsItDoesNotDraw) {
    StderrCapture quiet;
    SetLastError(0);
    // 0 is no button's number and means that the call failed. The last check shows that no box
    // came up for the driver to answer.
    EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", u"Question", 0x00000004 /* MB_YESNO */), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(driver.boxes().empty());
}

} // namespace
