// The Smartphone shell's calls: the full-screen dialog, the soft-key bar and the Back key, and
// InitCommonControls.
#include "Dialog.h"
#include "Errors.h"
#include "Resources.h"
#include "ShellResources.h"

#include <aygshell.h>
#include <commctrl.h>
#include <tpcshell.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

using namespace wince;

namespace {

// Reads the bar's keys, their labels and pop-ups; false with the reason and the last error set.
bool loadSoftKeys(HINSTANCE instance, UINT barId, std::vector<SoftKey> *keys, std::string *why) {
    const Resource *barResource = findResource(instance, MAKEINTRESOURCEW(barId), RT_RCDATA);
    if (!barResource) {
        *why = "soft-key bar " + std::to_string(barId) + " is not among the resources";
        // findResource has already set the last error, so a plain false is enough; the parse
        // failures below set their own.
        return false;
    }
    SoftKeyBarTemplate bar;
    std::vector<PopupTemplate> popups;
    if (!parseSoftKeyBar(barResource->data, &bar, why))
        return fail(ERROR_INVALID_DATA, false);
    // The menu's id comes from the bar's template, so the bar has to be parsed first.
    const Resource *menuResource = findResource(instance, MAKEINTRESOURCEW(bar.menuId), RT_MENU);
    if (!menuResource) {
        *why = "menu " + std::to_string(bar.menuId) + " is not among the resources";
        return false;
    }
    if (!parseMenu(menuResource->data, &popups, why))
        return fail(ERROR_INVALID_DATA, false);
    for (const SoftKeyTemplate &key : bar.keys) {
        std::optional<std::u16string_view> label = findString(instance, key.labelId);
        if (!label) {
            *why = "label string " + std::to_string(key.labelId) + " is not among the resources";
            return false;
        }
        // Checked before it is used as an index: with two pop-ups, 0 and 1 pass and 2 is refused.
        if (key.popup && *key.popup >= popups.size()) {
            *why = "pop-up " + std::to_string(*key.popup) + " is not in menu " + std::to_string(bar.menuId);
            return fail(ERROR_INVALID_DATA, false);
        }
        // The label is cut at its stored zero and copied by toString, so the key does not point
        // into the resource image.
        SoftKey softKey{key.command, key.enabled, QStringView(textOf(*label)).toString(), {}};
        if (key.popup)
            softKey.popup = popups[*key.popup];
        // A failure on a later key leaves the earlier ones in the vector; SHCreateMenuBar drops
        // the whole vector in that case.
        keys->push_back(softKey);
    }
    return true;
}

} // namespace

extern "C" BOOL WINAPI SHInitDialog(PSHINITDLGINFO pshidi) {
    if (!pshidi)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    // Both fields are compared for equality, so a further flag beside the supported one is refused
    // too.
    if (pshidi->dwMask != SHIDIM_FLAGS || pshidi->dwFlags != SHIDIF_SIZEDLGFULLSCREEN) {
        complain("SHInitDialog", "only SHIDIM_FLAGS with SHIDIF_SIZEDLGFULLSCREEN is supported");
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    }
    Dialog *dialog = Window::find<Dialog>(pshidi->hDlg);
    if (!dialog)
        return FALSE;
    dialog->screen()->sizeDialogToFullScreen();
    return TRUE;
}

extern "C" BOOL WINAPI SHCreateMenuBar(PSHMENUBARINFO pmbi) {
    const char *call = "SHCreateMenuBar";
    if (!pmbi || pmbi->cbSize != sizeof(SHMENUBARINFO))
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (pmbi->dwFlags || pmbi->nBmpId || pmbi->cBmpImages || pmbi->clrBk) {
        complain(call, "flags, images and a background colour are not supported");
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    }
    Dialog *dialog = Window::find<Dialog>(pmbi->hwndParent);
    if (!dialog)
        return FALSE;
    // Setting a second bar would destroy the first one while the program may still hold its
    // handle.
    if (dialog->softKeyBar()) {
        complain(call, "the dialog has its soft-key bar already");
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    }
    std::vector<SoftKey> keys;
    std::string why;
    // Everything is loaded before the bar is made, so a failure here leaves the dialog and pmbi
    // unchanged.
    if (!loadSoftKeys(pmbi->hInstRes, pmbi->nToolBarId, &keys, &why)) {
        complain(call, why);
        return FALSE;
    }
    // The callback keeps a plain pointer to the dialog, which relies on the dialog owning the bar.
    auto bar =
        std::make_unique<SoftKeyBar>(std::move(keys), [dialog](UINT message, WPARAM wParam, LPARAM lParam) {
            dialog->send(message, wParam, lParam);
        });
    // The handle has to be read before the move below, which leaves `bar` empty.
    pmbi->hwndMB = bar->handle();
    dialog->setSoftKeyBar(std::move(bar));
    return TRUE;
}

extern "C" void WINAPI SHSendBackToFocusWindow(UINT uMsg, WPARAM, LPARAM lp) {
    Dialog *dialog = Dialog::active();
    // Reacts only to the release of Back: the high word of lp is the key and the low word holds
    // the modifier flags, MOD_KEYUP among them. Other messages and key presses are ignored, as is
    // a call with no dialog running.
    if (uMsg != WM_HOTKEY || HIWORD(lp) != VK_TBACK || !(LOWORD(lp) & MOD_KEYUP) || !dialog)
        return;
    // Gives nullptr when nothing has the focus or when the focused widget is not an edit field.
    auto *edit = qobject_cast<QLineEdit *>(dialog->screen()->focusWidget());
    if (!edit)
        return;
    // One release of Back becomes a full Backspace stroke, and QLineEdit deletes on the press.
    // sendEvent delivers before it returns, so the events can live on the stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    QApplication::sendEvent(edit, &release);
}

// Nothing to register, as the dialogs' controls are Qt widgets.
extern "C" void WINAPI InitCommonControls(void) {}
