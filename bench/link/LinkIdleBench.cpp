// The connection manager with a phone connected and idle: the CPU time it spends, and how often it
// wakes, over the same seconds as a plain program doing the same work (a ping every 5 s to a peer
// that echoes it, over TCP on loopback), which sleeps in poll between pings. Between pings the
// manager should sleep as that program does: the two figures close, whatever the seconds.
// LUMENVEIL_BENCH_SECONDS sets the seconds (30). Runs on 127.0.0.1 on ports of its own.
#include "ControlCodec.h"
#include "LinkClient.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t kControlPort = 25679;
constexpr uint16_t kBaselinePort = 25680;
constexpr int kPingMs = 5000;

struct Usage {
    double cpuMs = 0; // time on a CPU, from the scheduler's own count
    long wakeups = 0; // voluntary context switches: each time it slept and woke
};

Usage usageOf(qint64 pid) {
    Usage usage;
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (schedstat.open(QIODevice::ReadOnly))
        usage.cpuMs = schedstat.readAll().split(' ').first().toDouble() / 1e6;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                usage.wakeups = line.mid(24).trimmed().toLong();
        }
    }
    return usage;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return in;
}

// The baseline: a process that pings a peer every 5 s and reads the echo, sleeping in poll in
// between, as an event loop would; and the peer that echoes, in a process of its own.
pid_t startBaseline() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = loopback(kBaselinePort);
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0)
        return -1;
    if (::fork() == 0) {
        const int peer = ::accept(listener, nullptr, nullptr);
        char word[4];
        while (::recv(peer, word, 4, MSG_WAITALL) == 4 && ::send(peer, word, 4, MSG_NOSIGNAL) == 4) {
        }
        _exit(0);
    }
    ::close(listener);
    const pid_t pinger = ::fork();
    if (pinger == 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            _exit(1);
        const ControlCodec::Bytes ping = ControlCodec::pingBytes();
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPingMs) == 0) {
                char echo[4];
                if (::send(fd, ping.data(), 4, MSG_NOSIGNAL) != 4 || ::recv(fd, echo, 4, MSG_WAITALL) != 4)
                    _exit(1);
            } else {
                _exit(0);
            }
        }
    }
    return pinger;
}

void stop(QProcess *process) {
    process->terminate();
    process->waitForFinished(10000);
}

} // namespace

int main() {
    const int seconds =
        std::getenv("LUMENVEIL_BENCH_SECONDS") ? std::atoi(std::getenv("LUMENVEIL_BENCH_SECONDS")) : 30;
    QTemporaryDir runtime;
    QTemporaryDir phoneFolder;
    qputenv("LUMENVEIL_LINK_DIRS", runtime.path().toUtf8());
    QProcess manager;
    manager.start(QStringLiteral(LUMENVEIL_BUILD_DIR "/LumenVeil/LumenVeil"),
                  {"link", "--runtime-dir", runtime.path(), "--port", QString::number(kControlPort)});
    QProcess phone;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LUMENVEIL_PHONE", phoneFolder.path());
    phone.setProcessEnvironment(env);
    QThread::msleep(500);
    phone.start(QStringLiteral(LUMENVEIL_BUILD_DIR "/emulator/EmulatedPhone"),
                {"--headless", "--pc", "127.0.0.1", "--pc-port", QString::number(kControlPort)});
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = LinkClient::listPhones().size() == 1;
        QThread::msleep(50);
    }
    const pid_t baseline = startBaseline();
    if (!connected || baseline < 0) {
        std::fprintf(stderr, "The phone did not connect to the manager, or the baseline could not start.\n");
        stop(&phone);
        stop(&manager);
        return 1;
    }
    QThread::msleep(1000); // past the first pings and the start-up
    const Usage managerBefore = usageOf(manager.processId());
    const Usage baselineBefore = usageOf(baseline);
    QThread::sleep(static_cast<unsigned long>(seconds));
    const Usage managerAfter = usageOf(manager.processId());
    const Usage baselineAfter = usageOf(baseline);
    const bool stillConnected = LinkClient::listPhones().size() == 1;
    ::kill(baseline, SIGTERM);
    ::waitpid(baseline, nullptr, 0);
    stop(&phone);
    stop(&manager);

    const double managerMs = managerAfter.cpuMs - managerBefore.cpuMs;
    const double baselineMs = baselineAfter.cpuMs - baselineBefore.cpuMs;
    const long managerWakeups = managerAfter.wakeups - managerBefore.wakeups;
    const long baselineWakeups = baselineAfter.wakeups - baselineBefore.wakeups;
    std::printf("Over %d s, a ping every %d ms, the phone %s:\n", seconds, kPingMs,
                stillConnected ? "connected throughout" : "LOST");
    std::printf("  connection manager  %8.3f ms on a CPU, %ld wakeups\n", managerMs, managerWakeups);
    std::printf("  plain pinger        %8.3f ms on a CPU, %ld wakeups\n", baselineMs, baselineWakeups);
    std::printf(
        "link idle CPU: %.2fx of the plain pinger; wakeups %.2fx (no goal: between pings both sleep)\n",
        baselineMs > 0 ? managerMs / baselineMs : 0.0,
        baselineWakeups > 0 ? double(managerWakeups) / double(baselineWakeups) : 0.0);
    return stillConnected ? 0 : 1;
}
