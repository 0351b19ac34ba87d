// lumenveil-line-relay: a serial line between two ends, for the cable's machines and benchmarks.
// It listens on two Unix sockets, one for each end of the line (a QEMU serial port's chardev, nc -U,
// a test), and passes each end's bytes to the other at the line's rate and after its latency. An end
// that hangs up is waited for again, as a cable plugged back in; what is said while the other end is
// away is lost, as on a line. SIGUSR1 cuts the line (every byte from then on is lost, those on their
// way too) and SIGUSR2 joins it again; SIGTERM and SIGINT end the relay.
//
// usage: lumenveil-line-relay [--rate BYTES_PER_SECOND] [--latency MS] SOCKET_A SOCKET_B
// 115200 baud, 8N1, is 11520 bytes a second; a rate of 0 passes bytes as fast as they come.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// As much as a line holds on its way: past it, an end is not read until the line has moved its
// bytes on, so that a fast writer is slowed to the line's rate as by a UART that is still sending.
constexpr std::size_t kLineHolds = 4096;
constexpr std::size_t kReadSize = 512;

volatile std::sig_atomic_t g_cut = 0;
volatile std::sig_atomic_t g_ending = 0;

void onSignal(int signal) {
    if (signal == SIGUSR1)
        g_cut = 1;
    else if (signal == SIGUSR2)
        g_cut = 0;
    else
        g_ending = 1;
}

struct Settings {
    long rate = 0;
    long latencyMs = 0;
    std::string sockets[2];
};

struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// One end of the line: its listening socket, the connection on it, and the bytes on their way to it.
struct End {
    int listener = -1;
    int connection = -1;
    std::deque<Chunk> coming;
    std::size_t comingBytes = 0;
    Clock::time_point lineFree{};

    void drop() {
        coming.clear();
        comingBytes = 0;
    }
    void hangUp() {
        close(connection);
        connection = -1;
        drop();
    }
};

[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "lumenveil-line-relay: %s\n", message.c_str());
    std::exit(2);
}

long number(std::string_view word, const char *what) {
    long value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < 0)
        fail(std::string(what) + " \"" + std::string(word) + "\" is no number of 0 or more");
    return value;
}

Settings readArguments(int argc, char **argv) {
    Settings settings;
    int socketCount = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if ((word == "--rate" || word == "--latency") && i + 1 < argc) {
            (word == "--rate" ? settings.rate : settings.latencyMs) = number(argv[i + 1], argv[i]);
            ++i;
        } else if (!word.starts_with("--") && socketCount < 2) {
            settings.sockets[socketCount++] = std::string(word);
        } else {
            fail("usage: lumenveil-line-relay [--rate BYTES_PER_SECOND] [--latency MS] SOCKET_A SOCKET_B");
        }
    }
    if (socketCount != 2)
        fail("usage: lumenveil-line-relay [--rate BYTES_PER_SECOND] [--latency MS] SOCKET_A SOCKET_B");
    return settings;
}

int listenOn(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        fail("the socket path " + path + " is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    unlink(path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(fd, 1) != 0)
        fail("cannot listen on " + path + ": " + std::strerror(errno));
    return fd;
}

microseconds timeOnLine(std::size_t bytes, long rate) {
    return rate == 0 ? microseconds(0) : microseconds(static_cast<long long>(bytes) * 1'000'000 / rate);
}

// Reads what one end said and puts it on its way to the other, unless the line is cut or nobody is
// at the other end.
void hear(End &from, End &to, const Settings &settings) {
    char buffer[kReadSize];
    const ssize_t got = read(from.connection, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        from.hangUp();
        return;
    }
    if (got < 0 || g_cut || to.connection < 0)
        return;
    to.coming.push_back({Clock::now() + std::chrono::milliseconds(settings.latencyMs),
                         std::string(buffer, static_cast<std::size_t>(got))});
    to.comingBytes += static_cast<std::size_t>(got);
}

// Passes on to an end the bytes whose time has come, as many as the line's rate lets through now.
void deliver(End &to, const Settings &settings) {
    const Clock::time_point now = Clock::now();
    while (!to.coming.empty() && to.coming.front().due <= now && to.lineFree <= now) {
        Chunk &chunk = to.coming.front();
        // A hundredth of a second's bytes at a time, so that the rate holds at every moment.
        const std::size_t slice =
            settings.rate == 0 ? chunk.bytes.size()
                               : std::max<std::size_t>(1, static_cast<std::size_t>(settings.rate / 100));
        const ssize_t sent = write(to.connection, chunk.bytes.data(), std::min(slice, chunk.bytes.size()));
        if (sent < 0) {
            if (errno != EAGAIN && errno != EINTR)
                to.hangUp();
            return;
        }
        to.lineFree = std::max(to.lineFree, now) + timeOnLine(static_cast<std::size_t>(sent), settings.rate);
        to.comingBytes -= static_cast<std::size_t>(sent);
        chunk.bytes.erase(0, static_cast<std::size_t>(sent));
        if (chunk.bytes.empty())
            to.coming.pop_front();
    }
}

int msUntilNext(const End (&ends)[2]) {
    int wait = 1000;
    const Clock::time_point now = Clock::now();
    for (const End &end : ends) {
        if (end.coming.empty())
            continue;
        const auto next = std::max(end.coming.front().due, end.lineFree);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        wait = std::min<int>(wait, static_cast<int>(std::max<long long>(ms, 0)));
    }
    return wait;
}

void run(const Settings &settings) {
    End ends[2];
    for (int i = 0; i < 2; ++i)
        ends[i].listener = listenOn(settings.sockets[i]);
    bool wasCut = false;
    while (!g_ending) {
        if (g_cut && !wasCut)
            for (End &end : ends)
                end.drop();
        wasCut = g_cut;
        pollfd fds[2];
        for (int i = 0; i < 2; ++i) {
            End &end = ends[i];
            const bool open = end.connection >= 0;
            const bool otherFull = ends[1 - i].comingBytes >= kLineHolds;
            fds[i] = {open ? end.connection : end.listener,
                      static_cast<short>(open ? (otherFull ? 0 : POLLIN) | (end.coming.empty() ? 0 : POLLOUT)
                                              : POLLIN),
                      0};
        }
        if (poll(fds, 2, msUntilNext(ends)) < 0 && errno != EINTR)
            fail(std::string("poll: ") + std::strerror(errno));
        for (int i = 0; i < 2; ++i) {
            End &end = ends[i];
            if (end.connection < 0) {
                if (fds[i].revents & POLLIN)
                    end.connection = accept4(end.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            } else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                hear(end, ends[1 - i], settings);
            }
        }
        for (End &end : ends)
            if (end.connection >= 0)
                deliver(end, settings);
    }
    for (int i = 0; i < 2; ++i)
        unlink(settings.sockets[i].c_str());
}

} // namespace

int main(int argc, char **argv) {
    const Settings settings = readArguments(argc, argv);
    struct sigaction action {};
    action.sa_handler = onSignal;
    for (int signal : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    run(settings);
    return 0;
}
