// A 10 MB file onto the phone through libRapi and back, against a plain copy of the same bytes
// into the same folder.
#include <rapi.h>

#include "RatioReporter.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kSize = 10 * 1024 * 1024;

std::vector<char> &bytes() {
    static std::vector<char> data = [] {
        std::vector<char> d(kSize);
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<char>(i * 2654435761u >> 24);
        return d;
    }();
    return data;
}

void BM_RapiWriteRead(benchmark::State &state) {
    std::vector<char> back(kSize);
    for (auto _ : state) {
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
        if (in == INVALID_HANDLE_VALUE || !CeReadFile(in, back.data(), kSize, &count, nullptr) ||
            count != kSize || !CeCloseHandle(in)) {
            state.SkipWithError("read through libRapi failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kSize));
}

void BM_PlainWriteRead(benchmark::State &state) {
    const QByteArray path = (qEnvironmentVariable("LUMENVEIL_PHONE") + "/files/IPSM/plain.gif").toLocal8Bit();
    std::vector<char> back(kSize);
    for (auto _ : state) {
        int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0 || ::write(out, bytes().data(), kSize) != ssize_t(kSize) || ::close(out) != 0) {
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

// Interleaved repetitions, so that both see the same machine.
BENCHMARK(BM_PlainWriteRead)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RapiWriteRead)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir phone;
    qputenv("LUMENVEIL_PHONE", phone.path().toUtf8());
    if (CeRapiInit() != S_OK)
        return 1;
    bytes();
    const bool complete = runAndPrintRatios(argc, argv, {{"BM_RapiWriteRead", "BM_PlainWriteRead", 1.2}});
    CeRapiUninit();
    return complete ? 0 : 1;
}
