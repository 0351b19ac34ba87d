// A 10 MB file onto the phone through libRapi and back, against a plain copy of the same bytes
// into the same folder, synced to disk before it is closed as the phone's storage keeps it; and a
// new file in a phone folder of 10,000 files, against a plain program that reads the folder through
// once for the name (as a lookup without regard to case must), makes the file and removes it,
// syncing as the phone does.
#include <rapi.h>

#include "RatioReporter.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A pass writes this many bytes in a single call and reads them back in another, so the 10,485,760
// bytes also have to fit the DWORD count.
constexpr size_t kSize = 10 * 1024 * 1024;

// Filled on the first call and kept until the program ends. main makes that call before the
// benchmarks run, so the filling falls in no measured time.
std::vector<char> &bytes() {
    static std::vector<char> data = [] {
        std::vector<char> d(kSize);
        // The multiplication comes before the shift, and the cast keeps bits 24 to 31 of the
        // product. For i = 1 that is 0x9E3779B1 >> 24 = 0x9E; for i = 2 a 64-bit size_t gives
        // 0x13C, and the byte kept is 0x3C.
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<char>(i * 2654435761u >> 24);
        return d;
    }();
    return data;
}

void BM_RapiWriteRead(benchmark::State &state) {
    std::vector<char> back(kSize);
    for (auto _ : state) {
        // CREATE_ALWAYS empties the file the pass before left, so every pass writes the whole file
        // anew.
        HANDLE out = CeCreateFile(u"\\IPSM\\Startup1.gif", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD count = 0;
        if (out == INVALID_HANDLE_VALUE || !CeWriteFile(out, bytes().data(), kSize, &count, nullptr) ||
            !CeCloseHandle(out)) {
            state.SkipWithError("write through libRapi failed");
            return;
        }
        HANDLE in = CeCreateFile(u"\\IPSM\\Startup1.gif", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A read that meets the end of the file early still succeeds, so the count is compared
        // too; otherwise a short file would pass as a fast read.
        if (in == INVALID_HANDLE_VALUE || !CeReadFile(in, back.data(), kSize, &count, nullptr) ||
            count != kSize || !CeCloseHandle(in)) {
            state.SkipWithError("read through libRapi failed");
            return;
        }
    }
    // Twice kSize, because an iteration moves the bytes out and back: 20,971,520 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kSize));
}

void BM_PlainWriteRead(benchmark::State &state) {
    const QByteArray path = (qEnvironmentVariable("LUMENVEIL_PHONE") + "/files/IPSM/plain.gif").toLocal8Bit();
    std::vector<char> back(kSize);
    for (auto _ : state) {
        int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0 || ::write(out, bytes().data(), kSize) != ssize_t(kSize) || ::fdatasync(out) != 0 ||
            ::close(out) != 0) {
            state.SkipWithError("plain write failed");
            return;
        }
        int in = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0 || ::read(in, back.data(), kSize) != ssize_t(kSize) || ::close(in) != 0) {
            state.SkipWithError("plain read failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kSize));
}

constexpr int kFolderSize = 10000;

QByteArray bigFolder() {
    return (qEnvironmentVariable("LUMENVEIL_PHONE") + "/files/IPSM/Big").toLocal8Bit();
}

void makeBigFolder() {
    const QByteArray folder = bigFolder();
    ::mkdir(folder.constData(), 0777);
    for (int i = 0; i < kFolderSize; ++i) {
        const std::string name = folder.toStdString() + "/picture" + std::to_string(i) + ".gif";
        ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    }
}

void BM_RapiNewFileInBigFolder(benchmark::State &state) {
    for (auto _ : state) {
        HANDLE out = CeCreateFile(u"\\IPSM\\Big\\New.gif", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // The deletion belongs in the loop: CREATE_NEW refuses a name that exists, so a file left
        // behind would fail the next pass. The plain half unlinks its file inside the timing as
        // well.
        if (out == INVALID_HANDLE_VALUE || !CeCloseHandle(out) || !CeDeleteFile(u"\\IPSM\\Big\\New.gif")) {
            state.SkipWithError("a new file through libRapi failed");
            return;
        }
    }
}

void BM_PlainNewFileInBigFolder(benchmark::State &state) {
    const QByteArray folder = bigFolder();
    const QByteArray path = folder + "/plain.gif";
    for (auto _ : state) {
        DIR *dir = ::opendir(folder.constData());
        size_t seen = 0;
        while (const dirent *entry = dir ? ::readdir(dir) : nullptr)
            seen += ::strcasecmp(entry->d_name, "plain.gif") == 0;
        if (dir)
            ::closedir(dir);
        benchmark::DoNotOptimize(seen);
        const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool made = dir && out >= 0 && ::fdatasync(out) == 0 && ::close(out) == 0 &&
                          ::unlink(path.constData()) == 0 && folderFd >= 0 && ::fsync(folderFd) == 0;
        if (folderFd >= 0)
            ::close(folderFd);
        if (!made) {
            state.SkipWithError("a plain new file failed");
            return;
        }
    }
}

// Interleaved repetitions (see main), so that both of a pair see the same machine.
BENCHMARK(BM_PlainWriteRead)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// main pairs the benchmarks by these function names as strings, so a renamed function has to be
// renamed there too, or its pair prints as not run.
BENCHMARK(BM_RapiWriteRead)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainNewFileInBigFolder)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RapiNewFileInBigFolder)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir phone;
    qputenv("LUMENVEIL_PHONE", phone.path().toUtf8());
    // A phone of 64 MB: the large files sent, and their baselines', side by side.
    qputenv("LUMENVEIL_STORE_SIZE", "64");
    if (CeRapiInit() != S_OK)
        return 1;
    bytes();
    makeBigFolder();
    const bool complete =
        runInterleavedAndPrintRatios(argc, argv,
                                     {{"BM_RapiWriteRead", "BM_PlainWriteRead", 1.2},
                                      {"BM_RapiNewFileInBigFolder", "BM_PlainNewFileInBigFolder", 2.0}});
    CeRapiUninit();
    return complete ? 0 : 1;
}
