#pragma once

// Runs the registered Google benchmarks with the usual console report and keeps each one's real
// time per iteration, for the figure lines.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

class KeepingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                nanosPerIteration[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * multiplierToNanos(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> nanosPerIteration;

private:
    static double multiplierToNanos(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1.0;
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kSecond:
            return 1e9;
        }
        return 1.0;
    }
};

// Runs every registered benchmark (the command line may pick and tune them) and answers their
// times.
inline std::map<std::string, double> runBenchmarks(int *argc, char **argv) {
    benchmark::Initialize(argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.nanosPerIteration;
}

// The time of the first benchmark whose name starts with `name`, or a negative number.
inline double nanosFor(const std::map<std::string, double> &times, const std::string &name) {
    for (const auto &[key, nanos] : times) {
        if (key.rfind(name, 0) == 0)
            return nanos;
    }
    return -1;
}

} // namespace bench
