// The soft-key bar: drawn labels that take no focus, so the field being edited keeps it, and a
// thread keyboard hook that turns the phone's keys into what the phone's shell sends.
#include "SoftKeyBar.h"

#include "CeOnWindows.h"
#include "aygshell.h"
#include "tpcshell.h"

#include <commctrl.h>

namespace {

const WCHAR kBarClass[] = L"CeOnWindowsSoftKeyBar";
const int kBarHeight = 24;
const int kLabelMargin = 6;
const UINT kPressKey = WM_APP + 1; // wParam: the index of the key pressed by its F key
const UINT kMaxKeys = 2;
const UINT kWordsPerKey = 7; // image, command, state, style, label, 0, pop-up

struct SoftKey {
    UINT command;
    bool enabled; // a key that is not does nothing
    WORD popup;   // the pop-up's index in the bar's menu, or NOMENU
    WCHAR label[64];
};

struct SoftKeyBar {
    HWND dialog;
    HMENU menu; // the menu that holds the keys' pop-ups, or NULL when no key has one
    SoftKey keys[kMaxKeys];
    UINT count;
    HHOOK hook;
    bool popupOpen;   // a key's pop-up has the keyboard
    bool backDown;    // the Back key went down while the bar had it
    WORD backOptions; // SHMBOF_ options of the Back key, set by SHCMBM_OVERRIDEKEY
};

void freeBar(SoftKeyBar *bar) {
    if (bar->hook)
        UnhookWindowsHookEx(bar->hook);
    if (bar->menu)
        DestroyMenu(bar->menu);
    delete bar;
}

SoftKeyBar *barOf(HWND window) {
    return reinterpret_cast<SoftKeyBar *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Whether a key's words are what the bar draws: no image, enabled or not, auto-sized with or
// without a pop-up, and the reserved word 0.
bool isDrawnKey(const WORD *key) {
    const WORD image = key[0], state = key[2], style = key[3], reserved = key[5];
    return image == static_cast<WORD>(I_IMAGENONE) && !(state & ~TBSTATE_ENABLED) &&
           !(style & ~(TBSTYLE_AUTOSIZE | TBSTYLE_DROPDOWN)) && reserved == 0;
}

// Reads the bar's RCDATA (the menu id, the number of keys, seven words per key), the keys' labels
// and the menu of their pop-ups.
DWORD readSoftKeys(HINSTANCE resources, UINT barId, SoftKeyBar *bar) {
    HRSRC found = FindResourceW(resources, MAKEINTRESOURCEW(barId), RT_RCDATA);
    if (!found)
        return GetLastError();
    const WORD *words = static_cast<const WORD *>(LockResource(LoadResource(resources, found)));
    const DWORD size = SizeofResource(resources, found) / sizeof(WORD);
    if (!words || size < 2 || words[1] < 1 || words[1] > kMaxKeys || size != 2 + words[1] * kWordsPerKey)
        return ERROR_INVALID_DATA;
    bar->count = words[1];
    bool popups = false;
    for (UINT i = 0; i < bar->count; ++i) {
        const WORD *key = words + 2 + i * kWordsPerKey;
        if (!isDrawnKey(key))
            return ERROR_INVALID_DATA;
        SoftKey &softKey = bar->keys[i];
        softKey.command = key[1];
        softKey.enabled = (key[2] & TBSTATE_ENABLED) != 0;
        softKey.popup = key[6];
        if (!LoadStringW(resources, key[4], softKey.label, ARRAYSIZE(softKey.label)))
            return ERROR_RESOURCE_NAME_NOT_FOUND;
        popups = popups || softKey.popup != NOMENU;
    }
    if (popups && !(bar->menu = LoadMenuW(resources, MAKEINTRESOURCEW(words[0]))))
        return GetLastError();
    for (UINT i = 0; i < bar->count; ++i) {
        if (bar->keys[i].popup != NOMENU && !GetSubMenu(bar->menu, bar->keys[i].popup))
            return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

// A key without a pop-up sends its command; one with a pop-up opens it above the key.
void pressKey(HWND window, UINT index) {
    SoftKeyBar *bar = barOf(window);
    if (index >= bar->count || !bar->keys[index].enabled)
        return;
    const SoftKey &key = bar->keys[index];
    if (key.popup == NOMENU) {
        SendMessageW(bar->dialog, WM_COMMAND, key.command, 0);
        return;
    }
    HMENU popup = GetSubMenu(bar->menu, key.popup);
    if (!popup)
        return;
    RECT place;
    GetWindowRect(window, &place);
    const UINT align = index == 0 ? TPM_LEFTALIGN : TPM_RIGHTALIGN;
    bar->popupOpen = true;
    // The menu opens on its first item, as the handset's does: the Down waiting in the queue is
    // the menu's first key.
    PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
    const UINT chosen = TrackPopupMenu(popup, TPM_RETURNCMD | TPM_BOTTOMALIGN | align,
                                       index == 0 ? place.left : place.right, place.top, 0, window, NULL);
    bar->popupOpen = false;
    if (chosen)
        SendMessageW(bar->dialog, WM_COMMAND, chosen, 0);
}

void paintBar(HWND window) {
    const SoftKeyBar *bar = barOf(window);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    RECT line = {area.left, area.top, area.right, area.top + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT label = {area.left + kLabelMargin, area.top, area.right - kLabelMargin, area.bottom};
    for (UINT i = 0; i < bar->count; ++i)
        DrawTextW(dc, bar->keys[i].label, -1, &label,
                  DT_SINGLELINE | DT_VCENTER | (i == 0 ? DT_LEFT : DT_RIGHT));
    EndPaint(window, &paint);
}

// SHCMBM_OVERRIDEKEY: the Back key's options change as the message says; other keys are refused.
LRESULT overrideKey(SoftKeyBar *bar, WPARAM key, LPARAM options) {
    if (key != VK_TBACK)
        return FALSE;
    const WORD changed = LOWORD(options);
    bar->backOptions = static_cast<WORD>((bar->backOptions & ~changed) | (HIWORD(options) & changed));
    return TRUE;
}

LRESULT CALLBACK barProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams));
        break;
    case WM_PAINT:
        paintBar(window);
        return 0;
    case WM_LBUTTONUP: {
        RECT area;
        GetClientRect(window, &area);
        pressKey(window, static_cast<short>(LOWORD(lParam)) < area.right / 2 ? 0 : 1);
        return 0;
    }
    case kPressKey:
        pressKey(window, static_cast<UINT>(wParam));
        return 0;
    case SHCMBM_OVERRIDEKEY:
        return overrideKey(barOf(window), wParam, lParam);
    case WM_NCDESTROY:
        freeBar(barOf(window));
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Whether the key is the phone's and taken here: F1 and F2 press the soft keys, and an overridden
// Back reaches the dialog as WM_HOTKEY, going down and coming up. Only while the bar's dialog
// is the active window and no pop-up is open, so that a box or a menu keeps its Esc.
bool takeKey(WPARAM key, LPARAM flags) {
    HWND dialog = GetActiveWindow();
    HWND window = dialog ? FindWindowExW(dialog, NULL, kBarClass, NULL) : NULL;
    SoftKeyBar *bar = window ? barOf(window) : NULL;
    if (!bar || bar->popupOpen)
        return false;
    const bool up = (flags & 0x80000000) != 0;
    const bool repeat = !up && (flags & 0x40000000) != 0;
    if (key == VK_F1 || key == VK_F2) {
        const UINT index = static_cast<UINT>(key - VK_F1);
        if (index >= bar->count)
            return false;
        if (!up && !repeat)
            PostMessageW(window, kPressKey, index, 0);
        return true;
    }
    if (key != VK_TBACK)
        return false;
    // Back comes up here only if it went down here: not when a pop-up or a box had it going down.
    if (up && !bar->backDown)
        return false;
    bar->backDown = !up;
    if (bar->backOptions & SHMBOF_NOTIFY)
        PostMessageW(dialog, WM_HOTKEY, 0, MAKELPARAM(up ? MOD_KEYUP : 0, VK_TBACK));
    return (bar->backOptions & SHMBOF_NODEFAULT) != 0;
}

LRESULT CALLBACK keyHook(int code, WPARAM key, LPARAM flags) {
    if (code == HC_ACTION && takeKey(key, flags))
        return 1;
    return CallNextHookEx(NULL, code, key, flags);
}

bool registerBarClass() {
    WNDCLASSW barClass = {};
    barClass.lpfnWndProc = barProc;
    barClass.hInstance = GetModuleHandleW(NULL);
    barClass.hCursor = LoadCursorW(NULL, IDC_ARROW);
    barClass.lpszClassName = kBarClass;
    return RegisterClassW(&barClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

HWND CreateSoftKeyBar(HWND dialog, HINSTANCE resources, UINT barId) {
    SoftKeyBar *bar = new SoftKeyBar{};
    bar->dialog = dialog;
    DWORD error = readSoftKeys(resources, barId, bar);
    if (error == ERROR_SUCCESS && !registerBarClass())
        error = GetLastError();
    HWND window = NULL;
    if (error == ERROR_SUCCESS) {
        bar->hook = SetWindowsHookExW(WH_KEYBOARD, keyHook, NULL, GetCurrentThreadId());
        RECT area;
        GetClientRect(dialog, &area);
        // The window owns the bar once made, and frees it when it goes (its WM_CREATE cannot fail).
        window = CreateWindowExW(0, kBarClass, NULL, WS_CHILD | WS_VISIBLE, 0, area.bottom - kBarHeight,
                                 area.right, kBarHeight, dialog, NULL, GetModuleHandleW(NULL), bar);
        if (!window)
            error = GetLastError();
    }
    if (!window) {
        freeBar(bar);
        SetLastError(error);
    }
    return window;
}
