// CE's debug output and debugger breakpoint on desktop Windows.
#include "CeOnWindows.h"

#include <stdarg.h>
#include <stdio.h>

extern "C" void NKDbgPrintfW(LPCWSTR lpszFmt, ...) {
    if (!lpszFmt)
        return;
    // Microsoft's own formatting, as CE's: %s takes a wide text. A longer line is cut.
    WCHAR line[1024];
    va_list args;
    va_start(args, lpszFmt);
    const int length = _vsnwprintf(line, ARRAYSIZE(line) - 1, lpszFmt, args);
    va_end(args);
    line[length < 0 ? ARRAYSIZE(line) - 1 : length] = 0;
    OutputDebugStringW(line);

    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE)
        return;
    char utf8[4 * ARRAYSIZE(line)];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof(utf8), NULL, NULL);
    DWORD written = 0;
    if (bytes > 1)
        WriteFile(error, utf8, static_cast<DWORD>(bytes - 1), &written, NULL);
}

extern "C" void WINAPI CeOnWindowsDebugBreak(void) {
    if (IsDebuggerPresent())
        DebugBreak();
}
