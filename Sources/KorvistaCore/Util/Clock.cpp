/*
 * Reads the machine's clocks, moves the manual one and finds local midnight. SystemClock holds no
 * state, so one shared instance serves every caller of Clock::system.
 */
#include "KorvistaCore/Util/Clock.hpp"

#include <time.h>

#include <cmath>
#include <ctime>

namespace korvista {

namespace {

class SystemClock final : public Clock {
public:
    double now() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    std::uint64_t monotonicNanos() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
               static_cast<std::uint64_t>(ts.tv_nsec);
    }
};

}  // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

void ManualClock::advance(double seconds) {
    double current = now_.load();
    // A failed exchange reloads current, so the sum is redone on the newest value and no
    // concurrent change is lost.
    while (!now_.compare_exchange_weak(current, current + seconds)) {
    }
    if (seconds > 0) monotonic_.fetch_add(static_cast<std::uint64_t>(seconds * 1e9));
}

double startOfLocalDay(double t) {
    const auto secs = static_cast<std::time_t>(std::floor(t));
    std::tm local{};
    ::localtime_r(&secs, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // -1 lets mktime work out whether daylight saving holds at midnight, which can differ from the
    // state at t on a changeover day.
    local.tm_isdst = -1;
    return static_cast<double>(std::mktime(&local));
}

}  // namespace korvista
