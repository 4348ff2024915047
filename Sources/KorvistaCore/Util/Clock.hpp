#pragma once

#include <atomic>
#include <cstdint>

namespace korvista {

// The two times the program reads: the wall clock for dates, and a monotonic clock for rates and intervals.
// Code that depends on time takes a Clock so tests can drive it with a ManualClock.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall time in seconds since 1970-01-01 UTC.
    virtual double now() const = 0;
    // Nanoseconds since boot, counting time asleep (CLOCK_BOOTTIME); never goes back.
    virtual std::uint64_t monotonicNanos() const = 0;

    // The machine's clocks.
    static const Clock& system();
};

// Seconds between 1970-01-01 and 2001-01-01 00:00:00 UTC: the stored files count their dates from 2001.
inline constexpr double kReferenceDateOffset = 978'307'200;

// Midnight of the local day (TZ) that holds `t`, seconds since 1970-01-01 UTC.
double startOfLocalDay(double t);

// A clock that moves only when told; safe to read and move from several threads.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double now = 1'700'000'000.0, std::uint64_t monotonicNanos = 1'000'000'000)
        : now_(now), monotonic_(monotonicNanos) {}

    double now() const override { return now_.load(); }
    std::uint64_t monotonicNanos() const override { return monotonic_.load(); }

    // Moves both clocks forward by `seconds` (a negative value moves only the wall clock back).
    void advance(double seconds);
    // Sets the wall clock alone, as a user or time server changing the date would.
    void setNow(double now) { now_.store(now); }
    void setMonotonicNanos(std::uint64_t nanos) { monotonic_.store(nanos); }

private:
    std::atomic<double> now_;
    std::atomic<std::uint64_t> monotonic_;
};

}  // namespace korvista
