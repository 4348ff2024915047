#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace korvista {

// A timeline of a long job's phases on standard error, for finding where its wall time goes: each mark
// prints the time since the previous mark and since the clock started. Silent unless KORVISTA_PHASES is set
// in the environment.
class PhaseClock {
public:
    explicit PhaseClock(const char* job) : job_(job), on_(enabled()) {
        if (on_) start_ = last_ = std::chrono::steady_clock::now();
    }

    void mark(const char* phase) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        std::fprintf(stderr, "%s %-22s %8.1f ms  (at %8.1f ms)\n", job_, phase, milliseconds(last_, now),
                     milliseconds(start_, now));
        last_ = now;
    }

    static bool enabled() {
        static const bool on = std::getenv("KORVISTA_PHASES") != nullptr;
        return on;
    }

private:
    static double milliseconds(std::chrono::steady_clock::time_point from,
                               std::chrono::steady_clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    }
    const char* job_;
    bool on_;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace korvista
