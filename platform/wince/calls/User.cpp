// The window, dialog and message-box calls.
#include "Dialog.h"
#include "Errors.h"
#include "Resources.h"
#include "ShellChannel.h"
#include "WinceHost.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace wince;

namespace {

// A dialog of another process, reached through its beacon.
class RemoteDialog : public Window {
public:
    explicit RemoteDialog(QString name) : m_name(std::move(name)) {}
    const QString &name() const { return m_name; }
    // The null widget marks a window that cannot be read or changed from here; the text and
    // message-box calls test for it and answer ERROR_INVALID_WINDOW_HANDLE.
    QWidget *widget() const override { return nullptr; }

private:
    QString m_name;
};

// Entries are added and not removed, so a handle that FindWindowW returned stays valid for the
// process's life.
std::vector<std::unique_ptr<RemoteDialog>> &remoteDialogs() {
    static std::vector<std::unique_ptr<RemoteDialog>> found;
    return found;
}

std::function<void(QMessageBox *)> &messageBoxHook() {
    static std::function<void(QMessageBox *)> hook;
    return hook;
}

// A null text counts as empty, so setting a window's text to NULL clears it.
std::u16string_view textOrEmpty(LPCWSTR text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

QString toQString(LPCWSTR text) {
    return text ? QStringView(text).toString() : QString();
}

// Called before a widget is made, because Qt aborts the process when a QWidget is constructed
// without a QApplication. A plain QCoreApplication does not pass the cast either.
bool haveApplication(const char *call) {
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    complain(call, "no QApplication: the phone screen needs one");
    return false;
}

// The whole title has to match, ignoring case; with several matches, the first in the order of
// Window::all wins.
HWND findLocalDialog(std::u16string_view title) {
    for (Window *window : Window::all()) {
        auto *dialog = dynamic_cast<Dialog *>(window);
        if (dialog && QStringView(dialog->text()).compare(QStringView(title), Qt::CaseInsensitive) == 0)
            return dialog->handle();
    }
    return nullptr;
}

HWND findRemoteDialog(std::u16string_view title) {
    const QString name = WindowBeacon::nameFor(title);
    // Asked on each search, so a dialog found earlier is not returned once its beacon no longer
    // answers.
    if (!WindowBeacon::reachable(name))
        return nullptr;
    // Reuses the entry with the same beacon name, so repeated searches give the same handle.
    for (const auto &remote : remoteDialogs()) {
        if (remote->name() == name)
            return remote->handle();
    }
    remoteDialogs().push_back(std::make_unique<RemoteDialog>(name));
    return remoteDialogs().back()->handle();
}

Control *controlOf(HWND hDlg, int id) {
    Dialog *dialog = Window::find<Dialog>(hDlg);
    if (!dialog)
        return nullptr;
    Control *control = dialog->control(id);
    // A missing control sets the error here, separately from a missing dialog.
    if (!control)
        SetLastError(ERROR_INVALID_PARAMETER);
    return control;
}

// Copies at most count - 1 characters and a zero; the number copied.
UINT copyText(const std::u16string &text, LPWSTR buffer, int count) {
    // Rejecting counts of zero and less first keeps the subtraction below from wrapping around.
    if (!buffer || count <= 0)
        return 0;
    // With "hello" and a count of 4, "hel" and a zero are written and 3 is returned; a count of 1
    // writes just the zero.
    const size_t copied = std::min(text.size(), static_cast<size_t>(count) - 1);
    std::copy_n(text.begin(), copied, buffer);
    buffer[copied] = 0;
    return static_cast<UINT>(copied);
}

} // namespace

namespace wince {
void setMessageBoxShownHook(std::function<void(QMessageBox *box)> hook) {
    messageBoxHook() = std::move(hook);
}
} // namespace wince

extern "C" INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                                  DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    const char *call = "DialogBoxIndirectParamW";
    if (!lpTemplate || !lpDialogFunc)
        return fail(ERROR_INVALID_PARAMETER, INT_PTR{-1});
    if (hWndParent) {
        complain(call, "an owner window is not supported");
        return fail(ERROR_NOT_SUPPORTED, INT_PTR{-1});
    }
    // The call passes a template without its length. Looking the pointer up among the loaded
    // resources supplies the bounds for the parser, and it means that a template the program built
    // in memory is refused.
    std::optional<std::span<const BYTE>> bytes = resourceAt(lpTemplate);
    if (!bytes) {
        complain(call, "the template is not a resource that LoadResource gave");
        return fail(ERROR_INVALID_PARAMETER, INT_PTR{-1});
    }
    DialogTemplate parsed;
    std::string why;
    if (!parseDialogTemplate(*bytes, &parsed, &why)) {
        complain(call, "the dialog template cannot be read: " + why);
        return fail(ERROR_INVALID_DATA, INT_PTR{-1});
    }
    if (!haveApplication(call))
        return fail(ERROR_NOT_SUPPORTED, INT_PTR{-1});
    // The dialog lives on the stack for the length of the modal run, so its window and controls
    // are gone when this call returns.
    Dialog dialog(parsed, lpDialogFunc);
    return dialog.run(dwInitParam);
}

extern "C" BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    Dialog *dialog = Window::find<Dialog>(hDlg);
    if (!dialog)
        return FALSE;
    // Records the result and stops the loop without destroying anything, so the dialog procedure
    // can go on using the window after EndDialog returns.
    dialog->end(nResult);
    return TRUE;
}

extern "C" HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    Control *control = controlOf(hDlg, nIDDlgItem);
    return control ? control->handle() : nullptr;
}

extern "C" BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    Window *window = Window::find<Window>(hWnd);
    if (!window || !window->widget())
        return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    window->setText(textOrEmpty(lpString));
    return TRUE;
}

extern "C" int WINAPI GetWindowTextLengthW(HWND hWnd) {
    Window *window = Window::find<Window>(hWnd);
    if (!window || !window->widget())
        return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    return static_cast<int>(window->text().size());
}

extern "C" UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int nMaxCount) {
    Control *control = controlOf(hDlg, nIDDlgItem);
    if (!control) {
        // The buffer is emptied on failure too, so a caller that ignores the result reads an empty
        // text and not old contents.
        if (lpString && nMaxCount > 0)
            lpString[0] = 0;
        return 0;
    }
    return copyText(control->text(), lpString, nMaxCount);
}

extern "C" BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    Control *control = controlOf(hDlg, nIDDlgItem);
    if (!control)
        return FALSE;
    control->setText(textOrEmpty(lpString));
    return TRUE;
}

extern "C" LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    Window *window = Window::find<Window>(hWnd);
    if (!window)
        return 0;
    const LRESULT result = window->send(Msg, wParam, lParam);
    // A dialog procedure's return value says whether it handled the message and is not the
    // message's result, so it is not passed on. A control's result is.
    return dynamic_cast<Dialog *>(window) ? 0 : result;
}

extern "C" int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    const char *call = "MessageBoxW";
    if (uType != MB_OK && uType != (MB_OK | MB_ICONERROR)) {
        complain(call, "only MB_OK, with or without MB_ICONERROR, is supported");
        return fail(ERROR_NOT_SUPPORTED, 0);
    }
    QWidget *owner = nullptr;
    if (hWnd) {
        Window *window = Window::find<Window>(hWnd);
        if (!window || !window->widget())
            return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
        owner = ShellChannel::screenHoldsWindows() ? nullptr : window->widget()->window();
    }
    if (!haveApplication(call))
        return fail(ERROR_NOT_SUPPORTED, 0);
    QMessageBox box(uType & MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon,
                    lpCaption ? toQString(lpCaption) : QStringLiteral("Error"), toQString(lpText),
                    QMessageBox::Ok, owner);
    QTimer::singleShot(0, &box, [&box] {
        ShellChannel::fillScreen(&box); // once the box has set its own size, as it shows
        if (messageBoxHook())
            messageBoxHook()(&box);
    });
    ShellChannel::placeOnScreen(&box);
    const ShellChannel::Showing showing;
    box.exec();
    return IDOK;
}

extern "C" HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    if (!lpWindowName || !*lpWindowName) {
        complain("FindWindowW", "a window title is required");
        return fail(ERROR_NOT_SUPPORTED, HWND{nullptr});
    }
    // Dialogs are the only top-level windows of the phone programs.
    if (lpClassName && QStringView(lpClassName).compare(u"Dialog", Qt::CaseInsensitive) != 0)
        return nullptr;
    const std::u16string_view title(lpWindowName);
    // This process's dialogs offer beacons too, so they are searched first and come back as their
    // own handles, not as remote ones.
    HWND local = findLocalDialog(title);
    return local ? local : findRemoteDialog(title);
}

extern "C" BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    // Smartphone programs may set the lowest bit of the handle to ask for an owned window to come
    // forward. Clearing it gives the handle to look up: 0x5001 becomes 0x5000. This relies on real
    // handles being even.
    const HWND window = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(hWnd) & ~uintptr_t{1});
    if (Dialog *dialog = dynamic_cast<Dialog *>(Window::find<Window>(window))) {
        dialog->bringForward();
        return TRUE;
    }
    // A window of another process cannot be raised directly, so its beacon is asked by name; a
    // dialog that has gone away counts as an invalid handle.
    if (auto *remote = dynamic_cast<RemoteDialog *>(Window::find<Window>(window)))
        return WindowBeacon::askForeground(remote->name()) ? TRUE : fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
}
