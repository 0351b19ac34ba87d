/*
 * Holds a separate last error for each thread, which calls set and their callers read back, and
 * writes refusals to standard error.
 */
#include "Errors.h"

#include <QString>

#include <cstdio>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

extern "C" DWORD WINAPI GetLastError(void) {
    return t_lastError;
}

extern "C" void WINAPI SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

namespace wince {

void complain(const char *call, const std::string &why) {
    std::fprintf(stderr, "%s: %s\n", call, why.c_str());
}

// The text is copied through QString, whose UTF-8 conversion replaces an unpaired surrogate
// instead of failing.
std::string toUtf8(std::u16string_view text) {
    return QStringView(text).toString().toStdString();
}

} // namespace wince
