// A Windows CE Smartphone program built for desktop Windows: forced into each of the program's
// sources (-include CeOnWindows.h) after the real <windows.h>. It names what only CE has, and
// points the few calls whose CE meaning differs from the desktop's at the CE meaning.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// WM_HOTKEY's modifier for a key coming up: CE's shell sends the overridden Back key both ways.
#define MOD_KEYUP 0x1000

// Writes the formatted text to the debug output (OutputDebugStringW) and to standard error when
// the process has one. As on CE, %s takes a wide text.
void NKDbgPrintfW(LPCWSTR lpszFmt, ...);

// CE's entry point takes the command line as UTF-16: on the desktop that is wWinMain (linked with
// -municode).
#define WinMain wWinMain

// RegCreateKeyExW as CE takes it: a subkey path may begin with "\" (NT refuses it with
// ERROR_BAD_PATHNAME), and the access mask is ignored (NT's handle for a mask of 0 may do
// nothing, so every write fails with ERROR_ACCESS_DENIED). The rest is the real call's.
LSTATUS WINAPI CeOnWindowsRegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                          DWORD dwOptions, REGSAM samDesired,
                                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                          LPDWORD lpdwDisposition);

// FindWindowW as CE takes it: CE's dialogs are of class "Dialog", the desktop's of "#32770".
HWND WINAPI CeOnWindowsFindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);

// SetForegroundWindow as CE takes it: a handle with its lowest bit set brings the window forward
// with its last active pop-up (a box it shows); the desktop would take it for another handle.
BOOL WINAPI CeOnWindowsSetForegroundWindow(HWND hWnd);

// DebugBreak as CE's debug checks use it: stops in an attached debugger and carries on at once
// when none is attached, where the desktop's would end the process.
void WINAPI CeOnWindowsDebugBreak(void);

#ifndef CE_ON_WINDOWS_CALLS
#define RegCreateKeyExW CeOnWindowsRegCreateKeyExW
#define FindWindowW CeOnWindowsFindWindowW
#define SetForegroundWindow CeOnWindowsSetForegroundWindow
#define DebugBreak CeOnWindowsDebugBreak
#endif

#ifdef __cplusplus
}
#endif
