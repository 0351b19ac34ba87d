// The debug output and the debugger breakpoint.
#include "Errors.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The process's tracer from /proc/self/status; 0 when no debugger is attached.
long tracerPid() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return 0;
}

void appendNumber(std::u16string *out, const char *format, long long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, format, value);
    for (const char *c = digits; *c; ++c)
        out->push_back(static_cast<char16_t>(*c));
}

} // namespace

extern "C" void NKDbgPrintfW(LPCWSTR lpszFmt, ...) {
    if (!lpszFmt)
        return;
    std::u16string line;
    va_list args;
    va_start(args, lpszFmt);
    for (LPCWSTR p = lpszFmt; *p; ++p) {
        if (*p != u'%' || !p[1]) {
            line.push_back(*p);
            continue;
        }
        switch (*++p) {
        case u's': {
            LPCWSTR text = va_arg(args, LPCWSTR);
            line += text ? text : u"(null)";
            break;
        }
        case u'd':
            appendNumber(&line, "%lld", va_arg(args, int));
            break;
        case u'u':
            appendNumber(&line, "%llu", va_arg(args, unsigned int));
            break;
        case u'x':
            appendNumber(&line, "%llx", va_arg(args, unsigned int));
            break;
        case u'%':
            line.push_back(u'%');
            break;
        default: // not a conversion this output knows: written as it stands
            line.push_back(u'%');
            line.push_back(*p);
        }
    }
    va_end(args);
    const std::string text = wince::toUtf8(line);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Raising SIGTRAP without a debugger would end the program, so it is raised only with one.
extern "C" void WINAPI DebugBreak(void) {
    if (tracerPid() != 0)
        std::raise(SIGTRAP);
}
