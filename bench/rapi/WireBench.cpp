// A send and a fetch to a phone on the wire over loopback (libRapi's calls to the emulated phone's
// RAPI server, in requests of 512 KB at most, one in flight), against a plain program that moves
// the same bytes over TCP in the same chunks, its far end writing a new file, syncing it, renaming
// it into place and syncing the folder, as the phone does; 10 MB and 100 KB. And the peak memory of a 1 GB
// send on the wire above idle, both ends being in this process.
#include <rapi.h>

#include "RapiServer.h"
#include "RatioReporter.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 512 * 1024; // libRapi's largest request on the wire

std::vector<char> pattern(size_t size) {
    std::vector<char> d(size);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<char>(i * 2654435761u >> 24);
    return d;
}

bool sendThenFetch(const std::vector<char> &bytes, std::vector<char> &back) {
    HANDLE out = CeCreateFile(u"\\IPSM\\new.gif", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD count = 0;
    if (out == INVALID_HANDLE_VALUE ||
        !CeWriteFile(out, bytes.data(), DWORD(bytes.size()), &count, nullptr) || !CeCloseHandle(out))
        return false;
    CeDeleteFile(u"\\IPSM\\Startup1.gif");
    if (!CeMoveFile(u"\\IPSM\\new.gif", u"\\IPSM\\Startup1.gif"))
        return false;
    HANDLE in = CeCreateFile(u"\\IPSM\\Startup1.gif", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return in != INVALID_HANDLE_VALUE && CeReadFile(in, back.data(), DWORD(back.size()), &count, nullptr) &&
           count == back.size() && CeCloseHandle(in);
}

void BM_WireSendFetch(benchmark::State &state) {
    const std::vector<char> bytes = pattern(size_t(state.range(0)));
    std::vector<char> back(bytes.size());
    for (auto _ : state) {
        if (!sendThenFetch(bytes, back)) {
            state.SkipWithError("send or fetch on the wire failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * state.range(0));
}

bool moveAll(int fd, char *data, size_t size, bool sending) {
    while (size > 0) {
        const ssize_t moved = sending ? ::send(fd, data, std::min(size, kChunk), MSG_NOSIGNAL)
                                      : ::recv(fd, data, std::min(size, kChunk), 0);
        if (moved <= 0)
            return false;
        data += moved;
        size -= size_t(moved);
    }
    return true;
}

// The plain far end: takes `size` bytes into a new file, syncs and renames it, says so with a
// byte, then sends the file back when asked.
void plainFarEnd(int listener, size_t size, const std::string &folder) {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> chunk(kChunk);
    const std::string fresh = folder + "/new.gif", target = folder + "/plain.gif";
    const int file = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (size_t done = 0; done < size;) {
        const size_t part = std::min(kChunk, size - done);
        if (!moveAll(fd, chunk.data(), part, false) || ::write(file, chunk.data(), part) != ssize_t(part))
            break;
        done += part;
    }
    ::fdatasync(file);
    ::close(file);
    ::rename(fresh.c_str(), target.c_str());
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
    char ack = 1;
    moveAll(fd, &ack, 1, true);
    moveAll(fd, &ack, 1, false);
    const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    for (ssize_t got; (got = ::read(in, chunk.data(), kChunk)) > 0;)
        moveAll(fd, chunk.data(), size_t(got), true);
    ::close(in);
    ::close(fd);
}

void BM_PlainTcpSendFetch(benchmark::State &state) {
    const size_t size = size_t(state.range(0));
    std::vector<char> bytes = pattern(size);
    std::vector<char> back(size);
    const std::string folder = qEnvironmentVariable("LUMENVEIL_PHONE").toStdString() + "/files/IPSM";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ::bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&local), &length);
    for (auto _ : state) {
        std::thread far(plainFarEnd, listener, size, folder);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char ack = 0;
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
                        moveAll(fd, bytes.data(), size, true) && moveAll(fd, &ack, 1, false) &&
                        moveAll(fd, &ack, 1, true) && moveAll(fd, back.data(), size, false);
        ::close(fd);
        far.join();
        if (!ok) {
            state.SkipWithError("plain TCP failed");
            break;
        }
    }
    ::close(listener);
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * state.range(0));
}

long peakKilobytes() {
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    long peak = -1;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld", &peak) == 1)
            break;
    if (status)
        std::fclose(status);
    return peak;
}

// 1 GB sent in 1 MB calls, as the desktop sends; the peak resident size above what it was before
// the send (the peak is reset first), for the PC's and the phone's side together.
void BM_WireSendOneGigabyteMemory(benchmark::State &state) {
    const std::vector<char> block = pattern(1024 * 1024);
    for (auto _ : state) {
        FILE *clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear) {
            std::fputs("5", clear); // resets the peak to what is resident now
            std::fclose(clear);
        }
        const long idle = peakKilobytes();
        HANDLE out = CeCreateFile(u"\\IPSM\\big.gif", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD count = 0;
        bool ok = out != INVALID_HANDLE_VALUE;
        for (int i = 0; ok && i < 1024; ++i)
            ok = CeWriteFile(out, block.data(), DWORD(block.size()), &count, nullptr);
        ok = CeCloseHandle(out) && ok && CeDeleteFile(u"\\IPSM\\big.gif");
        if (!ok) {
            state.SkipWithError("the 1 GB send failed");
            return;
        }
        state.counters["peak_above_idle_MB"] = double(peakKilobytes() - idle) / 1024.0;
    }
}

// 10 MB and 100 KB, interleaved repetitions (see main).
void sizes(benchmark::internal::Benchmark *benchmark) {
    benchmark->Arg(10 * 1024 * 1024)
        ->Arg(100 * 1024)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}
BENCHMARK(BM_PlainTcpSendFetch)->Apply(sizes);
BENCHMARK(BM_WireSendFetch)->Apply(sizes);
BENCHMARK(BM_WireSendOneGigabyteMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir phone;
    qputenv("LUMENVEIL_PHONE", phone.path().toUtf8());
    // A phone of 64 MB: the large files sent, and their baselines', side by side.
    qputenv("LUMENVEIL_STORE_SIZE", "64");
    std::string error;
    const std::unique_ptr<RapiServer> server = RapiServer::start("127.0.0.1", 0, std::nullopt, &error);
    if (!server) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    qputenv("LUMENVEIL_RAPI_ADDRESS", QByteArray("127.0.0.1:") + QByteArray::number(server->port()));
    if (CeRapiInit() != S_OK || CeGetFileAttributes(u"\\IPSM") == INVALID_FILE_ATTRIBUTES)
        return 1;
    const bool complete =
        runInterleavedAndPrintRatios(argc, argv,
                                     {{"BM_WireSendFetch/10485760", "BM_PlainTcpSendFetch/10485760", 1.25},
                                      {"BM_WireSendFetch/102400", "BM_PlainTcpSendFetch/102400", 1.5}});
    CeRapiUninit();
    return complete ? 0 : 1;
}
