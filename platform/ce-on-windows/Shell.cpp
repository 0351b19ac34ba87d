// The Smartphone shell's calls on desktop Windows.
#include "CeOnWindows.h"
#include <commctrl.h>
#include "SoftKeyBar.h"
#include "aygshell.h"
#include "tpcshell.h"

namespace {

// The phone's screen, in pixels.
const int kScreenWidth = 176;
const int kScreenHeight = 220;

bool isDialog(HWND window) {
    WCHAR name[16];
    return window && GetClassNameW(window, name, ARRAYSIZE(name)) && lstrcmpW(name, L"#32770") == 0;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Up and Down in a field move to the field above or below, as the handset's navigation pad does.
LRESULT CALLBACK fieldKeys(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN)) {
        HWND dialog = GetParent(field);
        if (HWND next = GetNextDlgTabItem(dialog, field, wParam == VK_UP))
            SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
        return 0;
    }
    return DefSubclassProc(field, message, wParam, lParam);
}

BOOL CALLBACK takeFieldKeys(HWND child, LPARAM) {
    WCHAR name[16];
    if (GetClassNameW(child, name, ARRAYSIZE(name)) && lstrcmpiW(name, L"Edit") == 0)
        SetWindowSubclass(child, fieldKeys, 1, 0);
    return TRUE;
}

} // namespace

extern "C" BOOL WINAPI SHInitDialog(PSHINITDLGINFO pshidi) {
    if (!pshidi)
        return fail(ERROR_INVALID_PARAMETER);
    if (pshidi->dwMask != SHIDIM_FLAGS || pshidi->dwFlags != SHIDIF_SIZEDLGFULLSCREEN)
        return fail(ERROR_NOT_SUPPORTED);
    if (!isDialog(pshidi->hDlg))
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    // The phone's title bar is the desktop's caption; the screen lies below it. The fields fit the
    // screen, so the handset shows no scroll bar, and none narrows them here.
    HWND dialog = pshidi->hDlg;
    const LONG_PTR style = (GetWindowLongPtrW(dialog, GWL_STYLE) | WS_CAPTION) & ~LONG_PTR(WS_VSCROLL);
    SetWindowLongPtrW(dialog, GWL_STYLE, style);
    EnumChildWindows(dialog, takeFieldKeys, 0);
    RECT frame = {0, 0, kScreenWidth, kScreenHeight};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    return SetWindowPos(dialog, NULL, (work.left + work.right - width) / 2,
                        (work.top + work.bottom - height) / 2, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

extern "C" BOOL WINAPI SHCreateMenuBar(PSHMENUBARINFO pmbi) {
    if (!pmbi || pmbi->cbSize != sizeof(SHMENUBARINFO))
        return fail(ERROR_INVALID_PARAMETER);
    if (pmbi->dwFlags || pmbi->nBmpId || pmbi->cBmpImages || pmbi->clrBk)
        return fail(ERROR_NOT_SUPPORTED);
    if (!isDialog(pmbi->hwndParent))
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    pmbi->hwndMB = CreateSoftKeyBar(pmbi->hwndParent, pmbi->hInstRes, pmbi->nToolBarId);
    return pmbi->hwndMB != NULL;
}

extern "C" void WINAPI SHSendBackToFocusWindow(UINT uMsg, WPARAM /*wp*/, LPARAM lp) {
    if (uMsg != WM_HOTKEY || HIWORD(lp) != VK_TBACK || !(LOWORD(lp) & MOD_KEYUP))
        return;
    // A desktop edit field deletes with Backspace, not with CE's hot key.
    HWND focus = GetFocus();
    if (focus)
        SendMessageW(focus, WM_CHAR, VK_BACK, 0);
}
