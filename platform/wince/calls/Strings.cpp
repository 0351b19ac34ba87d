// The string calls: lengths, copies and joins of zero-terminated UTF-16 texts.
#include <windows.h>

#include <cstring>
#include <string_view>

extern "C" {

int WINAPI lstrlenW(LPCWSTR lpString) {
    return lpString ? static_cast<int>(std::u16string_view(lpString).size()) : 0;
}

LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
    std::memmove(lpString1, lpString2, (static_cast<size_t>(lstrlenW(lpString2)) + 1) * sizeof(WCHAR));
    return lpString1;
}

LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
    lstrcpyW(lpString1 + lstrlenW(lpString1), lpString2);
    return lpString1;
}

} // extern "C"
