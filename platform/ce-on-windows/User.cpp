// CE's meaning of the window calls whose handles or class names differ from the desktop's.
#include "CeOnWindows.h"

extern "C" HWND WINAPI CeOnWindowsFindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    // A class given by name, not by atom, may be CE's dialog class.
    if (lpClassName && !IS_INTRESOURCE(lpClassName) && lstrcmpW(lpClassName, L"Dialog") == 0)
        lpClassName = WC_DIALOG;
    return FindWindowW(lpClassName, lpWindowName);
}

extern "C" BOOL WINAPI CeOnWindowsSetForegroundWindow(HWND hWnd) {
    const ULONG_PTR handle = reinterpret_cast<ULONG_PTR>(hWnd);
    if (!(handle & 1))
        return SetForegroundWindow(hWnd);
    HWND window = reinterpret_cast<HWND>(handle & ~static_cast<ULONG_PTR>(1));
    return SetForegroundWindow(GetLastActivePopup(window));
}
