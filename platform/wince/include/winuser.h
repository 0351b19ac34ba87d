// Windows CE window, dialog, message-box and string-resource calls that the phone program makes,
// and the constants of its resource script. Declared by the Windows CE stand-in.
#pragma once

// Window styles.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_BORDER 0x00800000L
#define WS_VSCROLL 0x00200000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// Dialog, edit and static styles.
#define DS_SETFONT 0x40L
#define ES_AUTOHSCROLL 0x0080L
#define SS_LEFT 0x00000000L

#ifndef RC_INVOKED
#include <windows.h>

// Resource types.
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)

// Messages.
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_HOTKEY 0x0312
#define WM_USER 0x0400

// Hot-key modifiers: the key came up.
#define MOD_KEYUP 0x1000

// Virtual keys.
#define VK_ESCAPE 0x1B

// Message boxes and dialog command ids.
#define MB_OK 0x00000000L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define IDOK 1
#define IDCANCEL 2

#define SW_SHOW 5

#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 2)
// The plain dialog template's head; menu, class, title and font follow it as WORD arrays.
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE;
// One control of a plain template; class, title and creation-data size follow it.
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)
typedef DLGTEMPLATE *LPDLGTEMPLATEW;
typedef const DLGTEMPLATE *LPCDLGTEMPLATEW;

typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Copies string uID of module hInstance. Only cchBufferMax 0 is supported: lpBuffer then
// receives a read-only pointer to the string inside the resource (a LPCWSTR written through
// lpBuffer), and the result is the string's stored length in characters, which counts the
// terminating zero when the resource compiler stored it (rc /n). 0 with
// ERROR_RESOURCE_NAME_NOT_FOUND for a missing string, ERROR_NOT_SUPPORTED for a buffer size.
int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// Runs a modal dialog from a plain template that LoadResource gave (templates built elsewhere
// in memory are not supported). Makes the Edit and Static controls, sends WM_INITDIALOG with
// dwInitParam, shows the dialog unless it ended in WM_INITDIALOG, and returns the value given to
// EndDialog. -1 when the template cannot be read (cut off, wrong counts, an unknown class, a
// style, extended style, menu or creation data that is not supported; the reason goes to
// standard error) or no dialog can be made. hWndParent must be NULL.
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam);

// Ends dialog hDlg with nResult once the message being handled returns, also from
// WM_INITDIALOG, in which case the dialog never shows.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);

// The control nIDDlgItem of dialog hDlg; NULL with ERROR_INVALID_WINDOW_HANDLE or
// ERROR_INVALID_PARAMETER (no such control).
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);

// The window's text: a dialog's title, a control's text. NULL lpString sets the empty text.
BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString);
// The text's length in characters, without the terminating zero.
int WINAPI GetWindowTextLengthW(HWND hWnd);

// Copies at most nMaxCount - 1 characters of the control's text and a zero into lpString;
// returns the number copied, without the zero.
UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int nMaxCount);
BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);

// Delivers a message at once. A dialog gets it in its dialog procedure (the result is 0: a
// message result of the procedure's own is not supported); a soft-key bar knows
// SHCMBM_OVERRIDEKEY. Any other message or window: 0.
LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// A modal box with an OK button; uType MB_OK, with or without MB_ICONERROR (others are refused:
// 0 with ERROR_NOT_SUPPORTED). A NULL caption reads "Error". Returns IDOK.
int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

// Finds a dialog by its title, in this process or another one on the same phone. lpClassName
// is "Dialog" (the dialog class) or NULL; lpWindowName is required. NULL when none is found.
HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);

// Brings the dialog forward, also one in another process. The lowest bit of hWnd (bring the
// window's owned windows too) is accepted and changes nothing here.
BOOL WINAPI SetForegroundWindow(HWND hWnd);

#ifdef __cplusplus
}
#endif
#endif // RC_INVOKED
