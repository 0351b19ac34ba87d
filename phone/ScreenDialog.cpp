// The screen settings dialog: full screen under "Lumen Veil", "Quit" and "Options" on the soft keys.
#include <windows.h>
#include <aygshell.h>
#include <tpcshell.h>

#include <cstring>

#include "LumenVeilSPV.h"
#include "resource.h"

static INT_PTR OnInitDialog(HWND hDlg) {
    if (!InitScreenDialog(hDlg, IDR_SOFTKEYS))
        EndDialog(hDlg, -1);
    return TRUE;
}

// The whole wParam is the command: a field's notification carries a code in its high half.
static void OnCommand(HWND hDlg, WPARAM command) {
    switch (command) {
    case IDM_QUIT:
        EndDialog(hDlg, 0);
        break;
    }
}

INT_PTR CALLBACK ScreenDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(hDlg);
    case WM_COMMAND:
        OnCommand(hDlg, wParam);
        return FALSE;
    }
    return FALSE;
}

BOOL InitScreenDialog(HWND hDlg, UINT barId) {
    SHINITDLGINFO shidi = {SHIDIM_FLAGS, hDlg, SHIDIF_SIZEDLGFULLSCREEN};
    if (!SHInitDialog(&shidi))
        return FALSE;

    SHMENUBARINFO mbi;
    memset(&mbi, 0, sizeof(mbi));
    mbi.cbSize = sizeof(mbi);
    mbi.hwndParent = hDlg;
    mbi.nToolBarId = barId;
    mbi.hInstRes = g_hInst;
    if (!SHCreateMenuBar(&mbi))
        return FALSE;

    DebugCheck(SetWindowTextW(hDlg, LoadResText(IDS_TITLE)));
    // Back loses its default action and reaches the dialog as WM_HOTKEY.
    SendMessageW(mbi.hwndMB, SHCMBM_OVERRIDEKEY, VK_TBACK,
                 MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY));
    return TRUE;
}
