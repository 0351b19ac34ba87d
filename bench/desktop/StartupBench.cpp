// Whole-process runs, offscreen: LumenVeil's start to its first shown window against a minimal
// Qt Widgets program built the same way, in time and in peak memory.
#include "RatioReporter.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// Peak resident memory of each program's runs, in kilobytes, by program.
std::map<std::string, std::vector<long>> g_peaks;

struct Run {
    bool ok;
    long peakKb;
};

Run runOnce(const char *program, const char *argument) {
    char *const argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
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

void BM_StartToFirstWindow(benchmark::State &state, const char *program, const char *argument) {
    std::vector<long> &peaks = g_peaks[std::string(program) + (argument ? argument : "")];
    for (auto _ : state) {
        const Run run = runOnce(program, argument);
        if (!run.ok) {
            state.SkipWithError("the program did not show its window and end");
            return;
        }
        peaks.push_back(run.peakKb);
    }
    state.counters["peak_kB"] = double(peaks.back());
}

void repeated(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly(true);
}
BENCHMARK_CAPTURE(BM_StartToFirstWindow, MinimalWindow, LUMENVEIL_MINIMAL_WINDOW, nullptr)->Apply(repeated);
BENCHMARK_CAPTURE(BM_StartToFirstWindow, MinimalTextWindow, LUMENVEIL_MINIMAL_WINDOW, "text")
    ->Apply(repeated);
BENCHMARK_CAPTURE(BM_StartToFirstWindow, LumenVeil, LUMENVEIL_PROGRAM, nullptr)->Apply(repeated);

long median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool printPeakRatio(const std::string &measured, const std::string &measuredRun, const std::string &baseline,
                    const std::string &baselineRun, double goal) {
    const long m = median(g_peaks[measuredRun]), b = median(g_peaks[baselineRun]);
    if (m <= 0 || b <= 0) {
        std::printf("%-48s  (not run)\n", measured.c_str());
        return false;
    }
    const double ratio = double(m) / double(b);
    std::printf("%-48s  peak memory %ld kB, %.2fx of %s (%ld kB)  (goal <= %.1fx: %s)\n", measured.c_str(), m,
                ratio, baseline.c_str(), b, goal, ratio <= goal ? "met" : "missed");
    return true;
}

} // namespace

int main(int argc, char **argv) {
    // Both programs start offscreen, ended by the preloaded hook once their window shows; LumenVeil
    // on a phone and hive of its own, in the samples folder.
    QTemporaryDir scratch;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LD_PRELOAD", LUMENVEIL_EXIT_ON_SHOW);
    qputenv("LUMENVEIL_PHONE", scratch.filePath("phone").toUtf8());
    qputenv("LUMENVEIL_REGISTRY", scratch.filePath("registry.reg").toUtf8());
    QDir::setCurrent(LUMENVEIL_SAMPLES_DIR);

    const std::string minimal = "BM_StartToFirstWindow/MinimalWindow";
    const std::string minimalText = "BM_StartToFirstWindow/MinimalTextWindow";
    const std::string lumenVeil = "BM_StartToFirstWindow/LumenVeil";
    const bool times =
        runAndPrintRatios(argc, argv, {{lumenVeil, minimal, 1.3}, {lumenVeil, minimalText, 1.3}});
    const bool peaks = printPeakRatio(lumenVeil, LUMENVEIL_PROGRAM, minimal, LUMENVEIL_MINIMAL_WINDOW, 1.3) &&
                       printPeakRatio(lumenVeil, LUMENVEIL_PROGRAM, minimalText,
                                      std::string(LUMENVEIL_MINIMAL_WINDOW) + "text", 1.3);
    return times && peaks ? 0 : 1;
}
