// The Smartphone shell's calls that a CE program makes, on desktop Windows: the full-screen
// dialog, the soft-key bar and the Back key. Declared by ce-on-windows.
#pragma once

#include <windows.h>

// SHInitDialog: the mask and the one flag supported.
#define SHIDIM_FLAGS 0x0001
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004

// A soft key without a pop-up menu.
#define NOMENU 0xFFFF

// Soft-key bar message: change what a key does (wParam the key, VK_TBACK only; LOWORD of lParam
// the options to change, HIWORD their values).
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

// Makes the dialog the phone's screen: 176 x 220 pixels under a title bar, centred on the
// desktop. dwMask SHIDIM_FLAGS and dwFlags SHIDIF_SIZEDLGFULLSCREEN only (FALSE with
// ERROR_NOT_SUPPORTED otherwise); FALSE with ERROR_INVALID_WINDOW_HANDLE when hDlg is no dialog.
BOOL WINAPI SHInitDialog(PSHINITDLGINFO pshidi);

// Puts the soft-key bar across the foot of dialog hwndParent, from RCDATA nToolBarId of hInstRes:
// the id of the menu holding the pop-ups, the number of keys (1 or 2, the first the left one), and
// per key seven words: image, command, state, style, the label's string id, 0, and the pop-up's
// index in the menu or NOMENU. A click on a key's label, or F1 (left) and F2 (right), opens its
// pop-up or sends WM_COMMAND with its command; a chosen pop-up item sends WM_COMMAND with the
// item's id. cbSize must be sizeof(SHMENUBARINFO). TRUE with hwndMB set; FALSE with
// ERROR_INVALID_PARAMETER, ERROR_INVALID_WINDOW_HANDLE or the resource error.
BOOL WINAPI SHCreateMenuBar(PSHMENUBARINFO pmbi);

// Hands the Back key of a WM_HOTKEY (uMsg, wp, lp) to the focused control when the key comes up
// (MOD_KEYUP): an edit field then deletes the character before the cursor. The key going down,
// other keys and other messages are left alone.
void WINAPI SHSendBackToFocusWindow(UINT uMsg, WPARAM wp, LPARAM lp);

#ifdef __cplusplus
}
#endif
