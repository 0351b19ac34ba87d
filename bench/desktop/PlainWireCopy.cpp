// The plain program the wire benchmark measures the command line against: it moves a file's bytes
// to or from the phone at LUMENVEIL_RAPI_ADDRESS over one TCP connection, in calls of 64 KiB, and
// nothing else (no check, no file of its own beside the target, no record, no sync on this side).
//   bench_plain_wire_copy send FILE PHONE_PATH
//   bench_plain_wire_copy fetch PHONE_PATH FILE
#include <rapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr DWORD kChunk = 64 * 1024;

std::u16string phonePath(const char *path) {
    return std::u16string(path, path + std::strlen(path));
}

bool send(const char *file, const char *path) {
    const int in = ::open(file, O_RDONLY | O_CLOEXEC);
    const std::u16string target = phonePath(path);
    HANDLE out = CeCreateFile(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (in < 0 || out == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> buffer(kChunk);
    for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
        DWORD written = 0;
        if (!CeWriteFile(out, buffer.data(), DWORD(got), &written, nullptr))
            return false;
    }
    ::close(in);
    return CeCloseHandle(out);
}

bool fetch(const char *path, const char *file) {
    const std::u16string source = phonePath(path);
    HANDLE in = CeCreateFile(source.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const int out = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in == INVALID_HANDLE_VALUE || out < 0)
        return false;
    std::vector<char> buffer(kChunk);
    for (DWORD got = 0;;) {
        if (!CeReadFile(in, buffer.data(), kChunk, &got, nullptr))
            return false;
        if (got == 0)
            break;
        if (::write(out, buffer.data(), got) != ssize_t(got))
            return false;
    }
    return ::close(out) == 0 && CeCloseHandle(in);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4 || (std::strcmp(argv[1], "send") != 0 && std::strcmp(argv[1], "fetch") != 0)) {
        std::fprintf(stderr, "usage: %s send FILE PHONE_PATH | fetch PHONE_PATH FILE\n", argv[0]);
        return 2;
    }
    if (CeRapiInit() != S_OK)
        return 1;
    const bool done = std::strcmp(argv[1], "send") == 0 ? send(argv[2], argv[3]) : fetch(argv[2], argv[3]);
    CeRapiUninit();
    return done ? 0 : 1;
}
