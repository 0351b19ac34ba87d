// A save that the disk does not keep, for tests: linked into a test executable, this library stands
// between the process and the C library's rename, the last step of every save (QSaveFile renames
// its new file over the old). While LUMENVEIL_SAVE_FAULT is "alter:NAME", a file renamed into
// place under the name NAME (its folder left out) has its first byte turned over just after, as
// though the disk had changed it since.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {

using RenameCall = int (*)(const char *, const char *);

bool isAltered(std::string_view path) {
    const char *fault = std::getenv("LUMENVEIL_SAVE_FAULT");
    constexpr std::string_view kAlter = "alter:";
    if (!fault || !std::string_view(fault).starts_with(kAlter))
        return false;
    const size_t slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1) ==
           std::string_view(fault).substr(kAlter.size());
}

// Read and written at its place, past any wrapping of read and write.
void turnFirstByte(const char *path) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    unsigned char first = 0;
    if (::pread(fd, &first, 1, 0) == 1) {
        first = static_cast<unsigned char>(~first);
        if (::pwrite(fd, &first, 1, 0) != 1)
            std::abort(); // the fault asked for cannot be made: the test would prove nothing
    }
    ::close(fd);
}

} // namespace

// Declared by the C library as throwing nothing.
extern "C" int rename(const char *from, const char *to) noexcept {
    static const RenameCall real = reinterpret_cast<RenameCall>(dlsym(RTLD_NEXT, "rename"));
    const int result = real(from, to);
    if (result == 0 && isAltered(to))
        turnFirstByte(to);
    return result;
}
