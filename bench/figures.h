#pragma once

// The lines every benchmark prints for scripts/bench: "figure <name>: <value> ...", with the
// target and whether this run met it where the figure has one.
#include <cstdio>

namespace bench {

inline void printValue(const char *name, double value, const char *unit) {
    std::printf("figure %s: %.2f %s\n", name, value, unit);
    std::fflush(stdout);
}

inline void printAtMost(const char *name, double value, double target, const char *unit) {
    std::printf("figure %s: %.2f %s (target at most %.2f): %s\n", name, value, unit, target,
                value <= target ? "met" : "NOT met");
    std::fflush(stdout);
}

inline void printAtLeast(const char *name, double value, double target, const char *unit) {
    std::printf("figure %s: %.2f %s (target at least %.2f): %s\n", name, value, unit, target,
                value >= target ? "met" : "NOT met");
    std::fflush(stdout);
}

inline void printRatio(const char *name, double ratio, double atMost) {
    printAtMost(name, ratio, atMost, "x");
}

} // namespace bench
