// Whole-process runs, offscreen: LumenVeil's start to its main window (its first run done) against
// a minimal Qt Widgets program built the same way, in time and in peak memory; and its start in
// folders of 10,000 and 100,000 GIF files against its start in the samples and `ls` of the folder.
// For information, the main window's form built of stock controls alone, between the two: what Qt
// itself costs for those controls, and what LumenVeil adds to that. And the command line, whole
// processes too: `screens` against `ls -l` of the phone's \IPSM, `send` of 100 KB against a C
// program that writes, fdatasyncs and renames the same file, and a command's peak memory.
#include "RatioReporter.h"
#include "Settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// Peak resident memory of each program's runs, in kilobytes, by program.
std::map<std::string, std::vector<long>> g_peaks;
// The programs run: LumenVeil as built, or the build that LUMENVEIL_BENCH_PROGRAM names (to
// measure an older one against the same baselines).
const char *g_lumenVeil = LUMENVEIL_PROGRAM;
const char *g_minimalWindow = LUMENVEIL_MINIMAL_WINDOW;
const char *g_stockControlsWindow = LUMENVEIL_STOCK_CONTROLS_WINDOW;
const char *g_ls = "ls";
const char *g_plainSend = LUMENVEIL_PLAIN_SEND;
// The folders LumenVeil starts in, and `ls` lists.
QString g_samples;
QString g_folder10k;
QString g_folder100k;
// The phone's \IPSM, and a GIF of 100 KB to send into it.
QString g_ipsm;
QByteArray g_ipsmArgument;
QByteArray g_gif100k;
QByteArray g_startup1;

struct Run {
    bool ok;
    long peakKb;
};

// What a benchmark runs: `program` with its `arguments` (up to three, the rest null) in `folder`;
// the Qt programs' windows with the hook that ends them once their window shows, which the
// commands and `ls` are spared.
struct Target {
    const char *const *program;
    std::array<const char *const *, 3> arguments;
    const QString *folder;
    bool endOnShow;
};

// The environment with the hook preloaded.
std::vector<char *> &hookedEnvironment() {
    static QByteArray preload = QByteArray("LD_PRELOAD=") + LUMENVEIL_EXIT_ON_SHOW;
    static std::vector<char *> environment = [] {
        std::vector<char *> variables{preload.data()};
        for (char **variable = environ; *variable; ++variable)
            variables.push_back(*variable);
        variables.push_back(nullptr);
        return variables;
    }();
    return environment;
}

// Runs the target once, its output and its messages to /dev/null: how it ended is what counts.
Run runOnce(const Target &target) {
    const char *program = *target.program;
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const char *const *argument : target.arguments) {
        if (argument)
            argv.push_back(const_cast<char *>(*argument));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray where = QFile::encodeName(*target.folder);
    posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    pid_t pid = 0;
    char **environment = target.endOnShow ? hookedEnvironment().data() : environ;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {false, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int status = 0;
        struct rusage usage {};
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {false, 0};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void BM_Run(benchmark::State &state, const char *name, Target target) {
    std::vector<long> &peaks = g_peaks[name];
    for (auto _ : state) {
        const Run run = runOnce(target);
        if (!run.ok) {
            state.SkipWithError("the program did not end well");
            return;
        }
        peaks.push_back(run.peakKb);
    }
    state.counters["peak_kB"] = double(peaks.back());
}

void repeated(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
}
#define LUMENVEIL_BENCH_RUN(name, ...)                                                                       \
    BENCHMARK_CAPTURE(BM_Run, name, "BM_Run/" #name, Target{__VA_ARGS__})->Apply(repeated)
const char *g_text = "text";
const char *g_screens = "screens";
const char *g_send = "send";
const char *g_startup1Key = "startup1";
const char *g_long = "-l";
const char *g_gifArgument = nullptr;
const char *g_startup1Argument = nullptr;
const char *g_ipsmPath = nullptr;
LUMENVEIL_BENCH_RUN(MinimalWindow, &g_minimalWindow, {}, &g_samples, true);
LUMENVEIL_BENCH_RUN(MinimalTextWindow, &g_minimalWindow, {&g_text}, &g_samples, true);
LUMENVEIL_BENCH_RUN(StockControlsWindow, &g_stockControlsWindow, {}, &g_samples, true);
LUMENVEIL_BENCH_RUN(LumenVeil, &g_lumenVeil, {}, &g_samples, true);
LUMENVEIL_BENCH_RUN(LumenVeilIn10000Files, &g_lumenVeil, {}, &g_folder10k, true);
LUMENVEIL_BENCH_RUN(LumenVeilIn100000Files, &g_lumenVeil, {}, &g_folder100k, true);
LUMENVEIL_BENCH_RUN(Ls10000Files, &g_ls, {}, &g_folder10k, false);
LUMENVEIL_BENCH_RUN(Ls100000Files, &g_ls, {}, &g_folder100k, false);
LUMENVEIL_BENCH_RUN(Screens, &g_lumenVeil, {&g_screens}, &g_samples, false);
LUMENVEIL_BENCH_RUN(LsIpsm, &g_ls, {&g_long, &g_ipsmPath}, &g_samples, false);
LUMENVEIL_BENCH_RUN(Send100KB, &g_lumenVeil, {&g_send, &g_gifArgument, &g_startup1Key}, &g_samples, false);
LUMENVEIL_BENCH_RUN(PlainSend100KB, &g_plainSend, {&g_gifArgument, &g_startup1Argument}, &g_samples, false);

long median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool printPeakRatio(const std::string &measured, const std::string &baseline, double goal) {
    const long m = median(g_peaks[measured]), b = median(g_peaks[baseline]);
    if (m <= 0 || b <= 0) {
        std::printf("%-48s  (not run)\n", measured.c_str());
        return false;
    }
    const double ratio = double(m) / double(b);
    std::printf("%-48s  peak memory %ld kB, %.2fx of %s (%ld kB)  (goal <= %.1fx: %s)\n", measured.c_str(), m,
                ratio, baseline.c_str(), b, goal, ratio <= goal ? "met" : "missed");
    return true;
}

// A command's peak memory against its goal, in kilobytes.
bool printPeak(const std::string &measured, long goalKb) {
    const long m = median(g_peaks[measured]);
    if (m <= 0) {
        std::printf("%-48s  (not run)\n", measured.c_str());
        return false;
    }
    std::printf("%-48s  peak memory %ld kB  (goal <= %ld kB: %s)\n", measured.c_str(), m, goalKb,
                m <= goalKb ? "met" : "missed");
    return true;
}

// `gif` made 100 KB by a comment after its colour table: a whole GIF of the phone's size still.
QByteArray paddedGif(const QByteArray &gif, qsizetype size) {
    const auto packed = uchar(gif.at(10));
    const qsizetype table = (packed & 0x80) ? 3 * (qsizetype(2) << (packed & 7)) : 0;
    QByteArray comment("\x21\xfe", 2);
    while (gif.size() + comment.size() + 257 < size)
        comment += char(255) + QByteArray(255, 'x');
    comment += char(0);
    return QByteArray(gif).insert(13 + table, comment);
}

// A folder of `count` GIF files. Empty ones: only their names are read, and an empty file takes
// no blocks to free when the folder is removed.
QString makeFolder(const QTemporaryDir &scratch, int count) {
    const QString folder = scratch.filePath(QStringLiteral("files%1").arg(count));
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(QStringLiteral("%1/%2.gif").arg(folder).arg(i, 6, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            return QString();
    }
    return folder;
}

} // namespace

int main(int argc, char **argv) {
    // The Qt programs start offscreen, each with a runtime folder of its own making, ended by the
    // preloaded hook once their window shows; LumenVeil on a phone and hive of its own whose first
    // run is done, so that its main window is what shows.
    if (qEnvironmentVariableIsSet("LUMENVEIL_BENCH_PROGRAM"))
        g_lumenVeil = getenv("LUMENVEIL_BENCH_PROGRAM");
    QTemporaryDir scratch;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString runtime = scratch.filePath("runtime");
    if (!QDir().mkdir(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        std::fprintf(stderr, "The runtime folder %s could not be made.\n", qPrintable(runtime));
        return 1;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("LUMENVEIL_PHONE", scratch.filePath("phone").toUtf8());
    qputenv("LUMENVEIL_REGISTRY", scratch.filePath("registry.reg").toUtf8());
    if (SaveRegText(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Lumen_Veil"), QStringLiteral("FirstRun"),
                    QStringLiteral("no")) != ERROR_SUCCESS) {
        std::fprintf(stderr, "The first run could not be marked done in %s.\n",
                     qPrintable(scratch.filePath("registry.reg")));
        return 1;
    }
    g_samples = QStringLiteral(LUMENVEIL_SAMPLES_DIR);
    g_ipsm = scratch.filePath("phone/files/IPSM");
    g_ipsmArgument = QFile::encodeName(g_ipsm);
    g_ipsmPath = g_ipsmArgument.constData();
    g_startup1 = QFile::encodeName(g_ipsm + "/Startup1.gif");
    g_startup1Argument = g_startup1.constData();
    g_gif100k = QFile::encodeName(scratch.filePath("send100k.gif"));
    g_gifArgument = g_gif100k.constData();
    QFile dawn(g_samples + "/Dawn.gif");
    QFile padded(scratch.filePath("send100k.gif"));
    if (!dawn.open(QIODevice::ReadOnly) || !padded.open(QIODevice::WriteOnly) ||
        padded.write(paddedGif(dawn.readAll(), 100 * 1024)) <= 0 || !QDir().mkpath(g_ipsm)) {
        std::fprintf(stderr, "The picture to send could not be made in %s.\n", qPrintable(scratch.path()));
        return 1;
    }
    padded.close();
    g_folder10k = makeFolder(scratch, 10000);
    g_folder100k = makeFolder(scratch, 100000);
    if (g_folder10k.isEmpty() || g_folder100k.isEmpty()) {
        std::fprintf(stderr, "The folders of files could not be made in %s.\n", qPrintable(scratch.path()));
        return 1;
    }
    // Interleaved repetitions, so that every run sees the same machine.
    std::vector<char *> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());

    const std::string minimal = "BM_Run/MinimalWindow";
    const std::string minimalText = "BM_Run/MinimalTextWindow";
    const std::string stockControls = "BM_Run/StockControlsWindow";
    const std::string lumenVeil = "BM_Run/LumenVeil";
    const bool times = runAndPrintRatios(
        count, arguments.data(),
        {{lumenVeil, stockControls, 1.1},
         {"BM_Run/Screens", "BM_Run/LsIpsm", 2.0},
         {"BM_Run/Send100KB", "BM_Run/PlainSend100KB", 3.0},
         {"BM_Run/LumenVeilIn10000Files", "BM_Run/Ls10000Files", 2.0, lumenVeil},
         {"BM_Run/LumenVeilIn100000Files", "BM_Run/Ls100000Files", 2.0, lumenVeil},
         {.measured = lumenVeil, .baseline = minimalText, .tells = "LumenVeil against a bare text window"},
         {.measured = stockControls,
          .baseline = minimalText,
          .tells = "Qt's own cost for the main window's controls"},
         // The goal is against a window that draws text, as LumenVeil's does.
         {.measured = minimalText, .baseline = minimal, .tells = "what drawing any text costs a window"}});
    const bool peaks = printPeakRatio(lumenVeil, minimalText, 1.3) &&
                       printPeak("BM_Run/Screens", 12 * 1024) && printPeak("BM_Run/Send100KB", 12 * 1024);
    return times && peaks ? 0 : 1;
}
