// How the stand-in's calls fail: the thread's last error, and a line on standard error that
// says what was refused.
#pragma once

#include <windows.h>

#include <string>

namespace wince {

// Sets the thread's last error and gives back the call's failure value.
template <typename T> T fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// Says on standard error why `call` refused what it was given.
void complain(const char *call, const std::string &why);

std::string toUtf8(std::u16string_view text);

} // namespace wince
