// Prints each benchmark as usual, then the ratio of every measured run to its plain baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // pairs: {measured benchmark name, baseline benchmark name, goal ratio}, and optionally a
    // benchmark whose time is taken from the measured one first, so that the ratio is of the
    // difference: (measured - subtracted) / baseline. A pair shown for information has no goal
    // and says instead what its ratio tells.
    struct Pair {
        std::string measured;
        std::string baseline;
        std::optional<double> goal = std::nullopt;
        std::string subtracted = {};
        std::string tells = {};
    };
    explicit RatioReporter(std::vector<Pair> pairs) : m_pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        // The median of the repetitions when there are several, else the one run.
        for (const Run &run : runs) {
            const std::string name = nameOf(run);
            if (run.run_type == Run::RT_Iteration ? !m_medians.count(name) : run.aggregate_name == "median") {
                m_times[name] = run.GetAdjustedRealTime();
                if (run.run_type == Run::RT_Aggregate)
                    m_medians[name] = true;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Returns false when a pair is missing; the ratio is shown, never asserted here.
    bool printRatios() const {
        bool complete = true;
        std::printf("\n");
        for (const Pair &pair : m_pairs) {
            auto measured = m_times.find(pair.measured);
            auto baseline = m_times.find(pair.baseline);
            auto subtracted = m_times.find(pair.subtracted);
            const bool subtracts = !pair.subtracted.empty();
            if (measured == m_times.end() || baseline == m_times.end() || baseline->second <= 0 ||
                (subtracts && subtracted == m_times.end())) {
                std::printf("%-48s  (not run)\n", pair.measured.c_str());
                complete = false;
                continue;
            }
            const double difference = measured->second - (subtracts ? subtracted->second : 0.0);
            const double ratio = difference / baseline->second;
            const std::string what = subtracts ? pair.measured + " - " + pair.subtracted : pair.measured;
            if (pair.goal)
                std::printf("%-48s  %.2fx of %s  (goal <= %.2fx: %s)\n", what.c_str(), ratio,
                            pair.baseline.c_str(), *pair.goal, ratio <= *pair.goal ? "met" : "missed");
            else
                std::printf("%-48s  %.2fx of %s  (no goal: %s)\n", what.c_str(), ratio, pair.baseline.c_str(),
                            pair.tells.c_str());
        }
        return complete;
    }

private:
    // The benchmark's name with its arguments ("BM_Write/5000"), as the pairs name it.
    static std::string nameOf(const Run &run) {
        const std::string &args = run.run_name.args;
        return run.run_name.function_name + (args.empty() ? std::string() : "/" + args);
    }

    std::vector<Pair> m_pairs;
    std::map<std::string, double> m_times;
    std::map<std::string, bool> m_medians;
};

// Runs the benchmarks the command line names (all by default), then prints each pair's ratio.
// False when a pair was not run.
inline bool runAndPrintRatios(int &argc, char **argv, std::vector<RatioReporter::Pair> pairs) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.printRatios();
}

// The same, with the repetitions of every benchmark run in one shuffled order rather than one
// benchmark's after another's, so that both of a pair see the same machine.
inline bool runInterleavedAndPrintRatios(int argc, char **argv, std::vector<RatioReporter::Pair> pairs) {
    std::vector<char *> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    return runAndPrintRatios(count, arguments.data(), std::move(pairs));
}
