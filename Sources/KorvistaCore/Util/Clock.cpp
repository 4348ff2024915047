#include "KorvistaCore/Util/Clock.hpp"

#include <time.h>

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
    while (!now_.compare_exchange_weak(current, current + seconds)) {
    }
    if (seconds > 0) monotonic_.fetch_add(static_cast<std::uint64_t>(seconds * 1e9));
}

}  // namespace korvista
