// The command line's send and fetch to a phone on the wire, whole processes, against a plain
// program of ours that moves the same bytes over one TCP connection to the same phone (the emulated
// phone's RAPI server, in this process, on loopback): 10 MiB each way, and the smallest screen at
// hand (the tests' 470-byte GIF); the command's peak memory for the 10 MiB send; and on a line of
// 115200 baud (a relay of 11,520 bytes a second each way with 10 ms of latency) the send of a 30 KB
// screen against nc moving the same bytes over the same line. The rounds are interleaved, in a
// network namespace of the benchmark's own, whose loopback no other program shares.
#include "OwnNetwork.h"
#include "RapiServer.h"
#include "RateRelay.h"
#include "RatioReporter.h"
#include "StoreSpace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr qsizetype kLarge = 10 * 1024 * 1024;
constexpr qsizetype kScreen = 30 * 1024;
constexpr long kLineRate = 11520; // 115200 baud, 8N1
constexpr std::chrono::milliseconds kLineLatency{10};
constexpr double kMemoryGoalMB = 12;
// Room on the phone for the command's screen and the plain program's, each 10 MiB, and a send's
// new file beside the one it replaces.
constexpr uint64_t kStoreSize = 64 * 1024 * 1024;

QTemporaryDir &scratch() {
    static QTemporaryDir dir;
    return dir;
}

// The tests' small GIF, made `size` bytes long by a comment inside it, so that it is still a whole
// screen that the command sends.
QString screenOfSize(qsizetype size) {
    const QString path = scratch().filePath(QStringLiteral("screen-%1.gif").arg(size));
    if (QFile::exists(path))
        return path;
    QFile small(QStringLiteral(LUMENVEIL_SMALL_GIF));
    if (!small.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", LUMENVEIL_SMALL_GIF);
    QByteArray gif = small.readAll();
    QByteArray comment("\x21\xfe", 2);
    for (qsizetype left = size - gif.size() - 3; left > 0;) {
        qsizetype block = std::min<qsizetype>(255, left - 1);
        if (left - (block + 1) == 1)
            --block; // no block may be empty: leave two bytes for the last
        comment += char(block) + QByteArray(block, 'c');
        left -= block + 1;
    }
    comment += '\0';
    const int table = (gif[10] & 0x80) ? 3 << ((gif[10] & 7) + 1) : 0;
    if (size > gif.size())
        gif.insert(13 + table, comment);
    QFile file(path);
    if (gif.size() != size || !file.open(QIODevice::WriteOnly) || file.write(gif) != size)
        qFatal("cannot make %s", qPrintable(path));
    return path;
}

// A far end for nc: takes what comes until the sender closes.
class Sink {
public:
    Sink() : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            std::vector<char> buffer(64 * 1024);
            for (int fd; (fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(fd)) {
                while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
                }
            }
        });
    }
    ~Sink() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    uint16_t port() const { return m_port; }

private:
    int m_listener;
    uint16_t m_port = 0;
    std::thread m_thread;
};

struct Ground {
    std::unique_ptr<RapiServer> phone;
    std::unique_ptr<RateRelay> line;
    std::unique_ptr<Sink> sink;
    std::unique_ptr<RateRelay> sinkLine;
};

Ground &ground() {
    static Ground instance;
    return instance;
}

std::string address(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Runs `arguments` to its end with this environment and LUMENVEIL_RAPI_ADDRESS set to `phone`,
// standard input from `input` when given; its exit code, or -1.
int run(const std::vector<std::string> &arguments, const std::string &phone, const QString &input = {}) {
    std::vector<std::string> variables = {"LUMENVEIL_RAPI_ADDRESS=" + phone};
    for (char **variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    std::vector<char *> env;
    for (std::string &variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);
    std::vector<std::string> words = arguments;
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray from = QFile::encodeName(input.isEmpty() ? QStringLiteral("/dev/null") : input);
    posix_spawn_file_actions_addopen(&actions, 0, from.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string local(const QString &path) {
    return QFile::encodeName(path).toStdString();
}

const std::string kProgram = LUMENVEIL_PROGRAM;
const std::string kPlain = LUMENVEIL_PLAIN_WIRE_COPY;

// Each case: the command line's run, or the plain program's, of the same bytes.
struct Case {
    std::vector<std::string> arguments;
    bool onLine = false; // through the 115200-baud relay
};

void BM_Run(benchmark::State &state, const Case &c) {
    const std::string phone = address(c.onLine ? ground().line->port() : ground().phone->port());
    for (auto _ : state) {
        if (run(c.arguments, phone) != 0) {
            state.SkipWithError("the run failed");
            return;
        }
    }
}

void BM_NcOnLine(benchmark::State &state) {
    const QString screen = screenOfSize(kScreen);
    const std::string sink = std::to_string(ground().sinkLine->port());
    for (auto _ : state) {
        if (run({"nc", "-N", "127.0.0.1", sink}, std::string(), screen) != 0) {
            state.SkipWithError("nc failed");
            return;
        }
    }
}

void quick(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}
void slow(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

// The peak resident memory of a run, in MB; -1 when it could not be measured.
double peakMemoryMB(const std::vector<std::string> &arguments) {
    const QString result = scratch().filePath(QStringLiteral("peak"));
    std::vector<std::string> measured = {LUMENVEIL_PEAK_MEMORY, local(result)};
    measured.insert(measured.end(), arguments.begin(), arguments.end());
    QFile file(result);
    if (run(measured, address(ground().phone->port())) != 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().trimmed().toDouble() / 1024;
}

} // namespace

int main(int argc, char **argv) {
    if (!enterOwnNetwork()) {
        std::fprintf(stderr, "cannot enter a network namespace of its own (unshare)\n");
        return 1;
    }
    const QString phone = scratch().filePath(QStringLiteral("phone"));
    const QString runtime = scratch().filePath(QStringLiteral("runtime"));
    QDir().mkpath(phone + QStringLiteral("/files/IPSM"));
    QDir().mkpath(runtime + QStringLiteral("/lumenveil"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("LUMENVEIL_PHONE", local(phone).c_str(), 1);
    ::setenv("LUMENVEIL_REGISTRY", local(scratch().filePath(QStringLiteral("registry.reg"))).c_str(), 1);
    ::setenv("XDG_DATA_HOME", local(scratch().filePath(QStringLiteral("data"))).c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", local(runtime).c_str(), 1);
    ::setenv("LUMENVEIL_LINK_DIRS", local(runtime + QStringLiteral("/lumenveil")).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    StoreSpace::setSize(kStoreSize);
    std::string error;
    ground().phone = RapiServer::start("127.0.0.1", 0, std::nullopt, &error);
    if (!ground().phone) {
        std::fprintf(stderr, "the phone's RAPI server did not start: %s\n", error.c_str());
        return 1;
    }
    ground().line = std::make_unique<RateRelay>(ground().phone->port(), kLineRate, kLineLatency);
    ground().sink = std::make_unique<Sink>();
    ground().sinkLine = std::make_unique<RateRelay>(ground().sink->port(), kLineRate, kLineLatency);

    const std::string large = local(screenOfSize(kLarge));
    const std::string small = local(screenOfSize(470));
    const std::string screen = local(screenOfSize(kScreen));
    const std::string back = local(scratch().filePath(QStringLiteral("back.gif")));
    // The screen that the fetches take back, and the plain program's.
    const std::vector<std::string> sendLarge = {kProgram, "send", large, "startup1"};
    if (run(sendLarge, address(ground().phone->port())) != 0 ||
        run({kPlain, "send", large, "\\IPSM\\plain.gif"}, address(ground().phone->port())) != 0) {
        std::fprintf(stderr, "the first send failed\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_Command/send10MiB", BM_Run, Case{sendLarge, false})->Apply(quick);
    benchmark::RegisterBenchmark("BM_Plain/send10MiB", BM_Run,
                                 Case{{kPlain, "send", large, "\\IPSM\\plain.gif"}, false})
        ->Apply(quick);
    benchmark::RegisterBenchmark("BM_Command/fetch10MiB", BM_Run,
                                 Case{{kProgram, "fetch", "startup1", back, "--replace"}, false})
        ->Apply(quick);
    benchmark::RegisterBenchmark("BM_Plain/fetch10MiB", BM_Run,
                                 Case{{kPlain, "fetch", "\\IPSM\\plain.gif", back}, false})
        ->Apply(quick);
    benchmark::RegisterBenchmark("BM_Command/sendSmall", BM_Run,
                                 Case{{kProgram, "send", small, "startup2"}, false})
        ->Apply(quick);
    benchmark::RegisterBenchmark("BM_Plain/sendSmall", BM_Run,
                                 Case{{kPlain, "send", small, "\\IPSM\\plain2.gif"}, false})
        ->Apply(quick);
    benchmark::RegisterBenchmark("BM_CommandOnLine/send30KB", BM_Run,
                                 Case{{kProgram, "send", screen, "shutdown1"}, true})
        ->Apply(slow);
    benchmark::RegisterBenchmark("BM_NcOnLine/30KB", BM_NcOnLine)->Apply(slow);

    const bool complete =
        runInterleavedAndPrintRatios(argc, argv,
                                     {{"BM_Command/send10MiB", "BM_Plain/send10MiB", 1.2},
                                      {"BM_Command/fetch10MiB", "BM_Plain/fetch10MiB", 1.2},
                                      {"BM_Command/sendSmall", "BM_Plain/sendSmall", 1.3},
                                      {"BM_CommandOnLine/send30KB", "BM_NcOnLine/30KB", 1.05}});
    const double command = peakMemoryMB(sendLarge);
    const double plain = peakMemoryMB({kPlain, "send", large, "\\IPSM\\plain.gif"});
    std::printf("%-48s  %.1f MB  (goal <= %.0f MB: %s)\n", "peak memory of send10MiB", command, kMemoryGoalMB,
                command >= 0 && command <= kMemoryGoalMB ? "met" : "missed");
    std::printf("%-48s  %.1f MB  (no goal: the plain program's)\n", "peak memory of the plain send10MiB",
                plain);
    ground() = Ground();
    return complete && command >= 0 ? 0 : 1;
}
