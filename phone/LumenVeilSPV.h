// LumenVeilSPV: what start-up and the screen settings dialog share.
#pragma once

#include <windows.h>

// The module instance, stored first thing by WinMain; every resource lookup uses it.
extern HINSTANCE g_hInst;

// A text of the string table in place: zero-terminated, read-only, never freed.
LPCWSTR LoadResText(UINT id);

// Writes the failed check's line to the debug output, stops in an attached debugger, and goes on.
void DebugCheckFailed(LPCWSTR file, int line);
#define DEBUGCHECK_TEXT(quote) TEXT(quote)
#define DebugCheck(condition) ((condition) ? (void)0 : DebugCheckFailed(DEBUGCHECK_TEXT(__FILE__), __LINE__))

// The screen settings dialog, over the phone's Splash Screen key.
extern HKEY g_hKey; // the Splash Screen key, open from the dialog's start until Quit
INT_PTR CALLBACK ScreenDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InitScreenDialog(HWND hDlg, UINT barId);
// Shows value `name` in field `id`, or the empty text when there is no such value. FALSE when its
// data cannot be read.
BOOL ReadScreenValue(HWND hDlg, LPCWSTR name, int id);
