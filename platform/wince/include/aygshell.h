// Smartphone shell calls that the phone program makes: the full-screen dialog, the soft-key bar
// and the Back key. Declared by the Windows CE stand-in.
#pragma once

#ifndef RC_INVOKED
#include <windows.h>

// SHInitDialog: the mask and the one flag supported.
#define SHIDIM_FLAGS 0x0001
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004

// A soft key without a pop-up menu.
#define NOMENU 0xFFFF

// Soft-key bar message: change what a key does (wParam the key, VK_TBACK only here; LOWORD of
// lParam the options to change, HIWORD their values).
#define SHCMBM_OVERRIDEKEY (WM_USER + 403)
#define SHMBOF_NODEFAULT 0x00000001
#define SHMBOF_NOTIFY 0x00000002

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagSHINITDLGINFO {
    DWORD dwMask;
    HWND hDlg;
    DWORD dwFlags;
} SHINITDLGINFO, *PSHINITDLGINFO;

typedef struct tagSHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;
    COLORREF clrBk;
} SHMENUBARINFO, *PSHMENUBARINFO;

// Sizes a dialog to the full screen above the soft-key bar. dwMask SHIDIM_FLAGS and dwFlags
// SHIDIF_SIZEDLGFULLSCREEN only (FALSE with ERROR_NOT_SUPPORTED otherwise); FALSE with
// ERROR_INVALID_WINDOW_HANDLE when hDlg is not a dialog.
BOOL WINAPI SHInitDialog(PSHINITDLGINFO pshidi);

// Puts a soft-key bar at the foot of dialog hwndParent from RCDATA nToolBarId of hInstRes: the
// id of the menu holding the pop-ups, the number of keys (1 or 2, the first the left one), and
// per key seven words: I_IMAGENONE, command, TBSTATE_ENABLED or 0, TBSTYLE_AUTOSIZE with or
// without TBSTYLE_DROPDOWN, the label's string id, 0, and the pop-up's index in the menu or
// NOMENU. A key with a pop-up opens it; one without sends WM_COMMAND with its command; a chosen
// pop-up item sends WM_COMMAND with the item's id. cbSize must be sizeof(SHMENUBARINFO), dwFlags,
// nBmpId, cBmpImages and clrBk 0. Returns TRUE with hwndMB set; FALSE with ERROR_INVALID_PARAMETER,
// ERROR_NOT_SUPPORTED, ERROR_INVALID_WINDOW_HANDLE or the resource error.
BOOL WINAPI SHCreateMenuBar(PSHMENUBARINFO pmbi);

// Hands the Back key of a WM_HOTKEY (uMsg, wp, lp) to the focused control of the running dialog
// when the key comes up (MOD_KEYUP): an edit field then deletes the character before the cursor.
// The key going down, other keys and other messages are left alone.
void WINAPI SHSendBackToFocusWindow(UINT uMsg, WPARAM wp, LPARAM lp);

#ifdef __cplusplus
}
#endif
#endif // RC_INVOKED
