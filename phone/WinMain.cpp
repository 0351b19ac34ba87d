// Start-up: one copy at a time, the screen settings dialog, and the box for a dialog that fails.
#include <windows.h>
#include <commctrl.h>

#include "LumenVeilSPV.h"
#include "resource.h"

HINSTANCE g_hInst; // the module instance, for every resource lookup

LPCWSTR LoadResText(UINT id) {
    // With a buffer size of 0 the buffer argument receives a pointer to the string in place.
    LPCWSTR text = NULL;
    LoadStringW(g_hInst, id, reinterpret_cast<LPWSTR>(&text), 0);
    return text;
}

void DebugCheckFailed(LPCWSTR file, int line) {
    NKDbgPrintfW(TEXT("%s: DEBUGCHK failed in file %s at line %d \r\n"), TEXT("Unknown"), file, line);
    DebugBreak();
}

// Another copy runs: bring its dialog forward, and show nothing here.
static void BringRunningCopyForward() {
    HWND running = FindWindowW(TEXT("Dialog"), LoadResText(IDS_TITLE));
    if (running)
        SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(running) | 1));
}

static void RunScreenDialog() {
    InitCommonControls();
    HRSRC found = FindResourceW(g_hInst, MAKEINTRESOURCEW(IDD_SCREENS), RT_DIALOG);
    LPCDLGTEMPLATEW dialog = static_cast<LPCDLGTEMPLATEW>(LoadResource(g_hInst, found));
    if (DialogBoxIndirectParamW(g_hInst, dialog, NULL, ScreenDialogProc, 0) < 0)
        MessageBoxW(NULL, LoadResText(IDS_INITFAILED), LoadResText(IDS_ERROR), MB_ICONERROR);
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int) {
    g_hInst = hInstance;
    HANDLE mutex = CreateMutexW(NULL, FALSE, TEXT("_QUILLON_EXE_MUTEX_"));
    if (!mutex)
        return 1;
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        BringRunningCopyForward();
    else
        RunScreenDialog();
    DebugCheck(CloseHandle(mutex));
    return 1;
}
