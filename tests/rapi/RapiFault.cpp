// The link breaking in the middle of a transfer, for tests: linked into a test executable (or
// preloaded), this library stands between every read and write of the process and the C library.
// While LUMENVEIL_RAPI_FAULT is "read:N" or "write:N", a descriptor open on a file of the phone
// (below $LUMENVEIL_PHONE/files) moves at most N bytes in that direction; the call that would
// pass N moves the bytes up to it, and every call after fails with EIO, which libRapi reports as
// ERROR_READ_FAULT or ERROR_WRITE_FAULT. Only the bytes moved while the variable names that
// direction are counted, and the count ends when the descriptor closes. The test's own reads and
// writes of phone files count too, so a test sets the variable only around the transfer it breaks.
// While it is "kill:CALL:N" (CALL one of open, write, close, unlink, rename), the Nth such call on
// a phone file kills the process before it is made, as a send killed at that step.
// While it is "full:N", writes go as for "write:N", but every call past N moves nothing and says
// no error, as a disk without room may; while it is "lose:N", every call past N says it moved all
// its bytes and keeps none, as a phone that acknowledges writes it does not keep. While it is "clash:N", the
// first N phone files made new (O_CREAT | O_EXCL) fail with EEXIST, as though another file of that name had
// come first. While it is "move:N", the first N renames into the phone's files go through and every one after
// fails with EIO. While it is "slow:MS", each write to a phone file waits MS milliseconds first, as a phone
// far away; while it is "rate:BYTES", each waits as long as its bytes take at BYTES a second, as a phone on
// its serial line.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

template <typename Call> Call next(const char *name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

using ReadCall = ssize_t (*)(int, void *, size_t);
using WriteCall = ssize_t (*)(int, const void *, size_t);
using CloseCall = int (*)(int);
using OpenCall = int (*)(const char *, int, ...);
using UnlinkCall = int (*)(const char *);
using RenameCall = int (*)(int, const char *, int, const char *, unsigned int);

// The C library's calls, found when the library loads: a child that QProcess starts with vfork
// calls open before it runs the program, and must not look anything up then.
struct RealCalls {
    OpenCall open;
    UnlinkCall unlink;
    RenameCall renameat2;
    ReadCall read;
    WriteCall write;
    CloseCall close;
};

RealCalls findRealCalls() {
    return {next<OpenCall>("open"), next<UnlinkCall>("unlink"), next<RenameCall>("renameat2"),
            next<ReadCall>("read"), next<WriteCall>("write"),   next<CloseCall>("close")};
}

RealCalls g_real;

__attribute__((constructor)) void loaded() {
    g_real = findRealCalls();
}

const RealCalls &real() {
    if (!g_real.close) // a call from another library's start-up, before ours
        g_real = findRealCalls();
    return g_real;
}

struct Counters {
    std::mutex lock;
    std::map<int, unsigned long long> moved; // bytes moved through each phone file's descriptor
    std::map<std::string, unsigned long long, std::less<>> calls; // calls on phone files, by kind
};

Counters &counters() {
    static Counters instance;
    return instance;
}

// The limit for `direction` when the variable names it; false otherwise.
bool limitFor(std::string_view direction, unsigned long long *limit) {
    const char *fault = std::getenv("LUMENVEIL_RAPI_FAULT");
    if (!fault)
        return false;
    const std::string_view text(fault);
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || text.substr(0, colon) != direction)
        return false;
    const std::string count(text.substr(colon + 1));
    char *end = nullptr;
    errno = 0;
    *limit = std::strtoull(count.c_str(), &end, 10);
    return !count.empty() && *end == '\0' && errno == 0;
}

bool isBelow(std::string_view path, std::string_view root) {
    return path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/';
}

// The phone's files folder as named and as it really is.
bool phoneFilesFolder(std::string *named, std::string *real) {
    const char *phone = std::getenv("LUMENVEIL_PHONE");
    char files[PATH_MAX];
    if (!phone || !realpath((std::string(phone) + "/files").c_str(), files))
        return false;
    *named = std::string(phone) + "/files";
    *real = files;
    return true;
}

bool isPhoneFile(int fd) {
    std::string named;
    std::string real;
    if (!phoneFilesFolder(&named, &real))
        return false;
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 && isBelow(std::string_view(target, static_cast<size_t>(length)), real);
}

bool isPhonePath(const char *path) {
    std::string named;
    std::string real;
    return path && phoneFilesFolder(&named, &real) && (isBelow(path, named) || isBelow(path, real));
}

// Counts a call on a phone file (`onPhone` tells, asked only while the variable names `fault`),
// giving the N of "FAULT:N" and how many such calls came before this one; false when the variable
// names another fault or the call is on no phone file.
template <typename Check>
bool countCall(const std::string &fault, Check onPhone, unsigned long long *limit,
               unsigned long long *before) {
    if (!limitFor(fault, limit) || !onPhone())
        return false;
    Counters &state = counters();
    std::lock_guard guard(state.lock);
    auto it = state.calls.find(fault);
    if (it == state.calls.end())
        it = state.calls.emplace(fault, 0).first;
    *before = it->second++;
    return true;
}

// Kills the process at the Nth call of `kind` on a phone file while "kill:CALL:N" names the kind.
template <typename Check> void maybeKilledAt(std::string_view kind, Check onPhone) {
    unsigned long long nth = 0;
    unsigned long long before = 0;
    if (countCall("kill:" + std::string(kind), onPhone, &nth, &before) && before + 1 == nth)
        ::raise(SIGKILL);
}

// A transfer of `wanted` bytes through `fd`: how many may move, with -1 once the fault is reached,
// and whether the descriptor's bytes are counted.
struct Allowance {
    ssize_t bytes;
    bool counted;
};

Allowance allowed(std::string_view direction, int fd, size_t wanted) {
    unsigned long long limit = 0;
    if (!limitFor(direction, &limit) || !isPhoneFile(fd))
        return {static_cast<ssize_t>(wanted), false};
    Counters &state = counters();
    std::lock_guard guard(state.lock);
    const unsigned long long moved = state.moved[fd];
    if (moved >= limit && wanted > 0)
        return {-1, true};
    return {static_cast<ssize_t>(std::min<unsigned long long>(wanted, limit - moved)), true};
}

void count(int fd, ssize_t moved) {
    if (moved <= 0)
        return;
    Counters &state = counters();
    std::lock_guard guard(state.lock);
    state.moved[fd] += static_cast<unsigned long long>(moved);
}

template <typename Call, typename Buffer>
ssize_t transfer(Call real, std::string_view direction, int fd, Buffer buffer, size_t size) {
    unsigned long long limit = 0;
    if (direction == "write") {
        maybeKilledAt("write", [fd] { return isPhoneFile(fd); });
        if (limitFor("slow", &limit) && isPhoneFile(fd))
            std::this_thread::sleep_for(std::chrono::milliseconds(limit));
        if (limitFor("rate", &limit) && limit > 0 && isPhoneFile(fd))
            std::this_thread::sleep_for(std::chrono::microseconds(size * 1000000 / limit));
    }
    const bool full = direction == "write" && limitFor("full", &limit);
    const bool lose = direction == "write" && limitFor("lose", &limit);
    const Allowance allowance = allowed(full ? "full" : lose ? "lose" : direction, fd, size);
    if (allowance.bytes < 0) {
        if (lose)
            return static_cast<ssize_t>(size);
        if (full)
            return 0;
        errno = EIO;
        return -1;
    }
    const ssize_t moved = real(fd, buffer, static_cast<size_t>(allowance.bytes));
    if (allowance.counted)
        count(fd, moved);
    return moved;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
        va_end(arguments);
    }
    maybeKilledAt("open", [path] { return isPhonePath(path); });
    unsigned long long limit = 0;
    unsigned long long before = 0;
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) &&
        countCall(
            "clash", [path] { return isPhonePath(path); }, &limit, &before) &&
        before < limit) {
        errno = EEXIST;
        return -1;
    }
    return real().open(path, flags, mode);
}

int unlink(const char *path) {
    maybeKilledAt("unlink", [path] { return isPhonePath(path); });
    return real().unlink(path);
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) {
    maybeKilledAt("rename", [from] { return isPhonePath(from); });
    unsigned long long limit = 0;
    unsigned long long before = 0;
    if (countCall(
            "move", [to] { return isPhonePath(to); }, &limit, &before) &&
        before >= limit) {
        errno = EIO;
        return -1;
    }
    return real().renameat2(fromFolder, from, toFolder, to, flags);
}

ssize_t read(int fd, void *buffer, size_t size) {
    return transfer(real().read, "read", fd, buffer, size);
}

ssize_t write(int fd, const void *buffer, size_t size) {
    return transfer(real().write, "write", fd, buffer, size);
}

int close(int fd) {
    maybeKilledAt("close", [fd] { return isPhoneFile(fd); });
    {
        Counters &state = counters();
        std::lock_guard guard(state.lock);
        state.moved.erase(fd);
    }
    return real().close(fd);
}

} // extern "C"
