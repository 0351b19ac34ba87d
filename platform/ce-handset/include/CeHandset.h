// A Windows CE 3.0 program built with arm-mingw32ce: forced into each of the phone program's
// sources (-include CeHandset.h) after w32api's <windows.h>. It names what w32api's headers lack.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// COREDLL's debug output: writes the formatted text to the debugger's output. %s takes a wide text.
void NKDbgPrintfW(LPCWSTR lpszFmt, ...);

#ifdef __cplusplus
}
#endif

// The dialog template as the W calls take it: CE's dialogs are Unicode only.
typedef const DLGTEMPLATE *LPCDLGTEMPLATEW;
