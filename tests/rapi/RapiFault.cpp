// The link breaking in the middle of a transfer, for tests: linked into a test executable (or
// preloaded), this library stands between every read and write of the process and the C library.
// While LUMENVEIL_RAPI_FAULT is "read:N" or "write:N", a descriptor open on a file of the phone
// (below $LUMENVEIL_PHONE/files) moves at most N bytes in that direction; the call that would
// pass N moves the bytes up to it, and every call after fails with EIO, which libRapi reports as
// ERROR_READ_FAULT or ERROR_WRITE_FAULT. Only the bytes moved while the variable names that
// direction are counted, and the count ends when the descriptor closes. The test's own reads and
// writes of phone files count too, so a test sets the variable only around the transfer it breaks.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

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

struct Counters {
    std::mutex lock;
    std::map<int, unsigned long long> moved; // bytes moved through each phone file's descriptor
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
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(0, colon) != direction)
        return false;
    const std::string count(text.substr(colon + 1));
    char *end = nullptr;
    errno = 0;
    *limit = std::strtoull(count.c_str(), &end, 10);
    return !count.empty() && *end == '\0' && errno == 0;
}

bool isPhoneFile(int fd) {
    const char *phone = std::getenv("LUMENVEIL_PHONE");
    char files[PATH_MAX];
    if (!phone || !realpath((std::string(phone) + "/files").c_str(), files))
        return false;
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    const std::string_view path(target, static_cast<size_t>(length));
    const std::string_view root(files);
    return path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/';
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
    const Allowance allowance = allowed(direction, fd, size);
    if (allowance.bytes < 0) {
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

ssize_t read(int fd, void *buffer, size_t size) {
    static const ReadCall real = next<ReadCall>("read");
    return transfer(real, "read", fd, buffer, size);
}

ssize_t write(int fd, const void *buffer, size_t size) {
    static const WriteCall real = next<WriteCall>("write");
    return transfer(real, "write", fd, buffer, size);
}

int close(int fd) {
    static const CloseCall real = next<CloseCall>("close");
    {
        Counters &state = counters();
        std::lock_guard guard(state.lock);
        state.moved.erase(fd);
    }
    return real(fd);
}

} // extern "C"
