#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "KorvistaCore/Model/BatteryRecords.hpp"

namespace korvista {

// One stretch of time on external power, from the first reading plugged in to the first unplugged. Dates
// are seconds since 1970.
struct ChargeSession {
    struct Point {
        double date = 0;
        double percent = 0;
        double watts = 0;  // never negative

        friend bool operator==(const Point&, const Point&) = default;
    };

    double start = 0;
    double startPercent = 0;
    double percent = 0;
    double energyWh = 0;      // into the battery, over intervals of at most 300 s
    double averageWatts = 0;  // energyWh over the time spent charging above 0.5 W; 0 before any
    double peakWatts = 0;
    std::vector<Point> points;  // at least 30 s apart, the last 24 hours, oldest first

    // Negative when the battery lost charge while plugged in.
    double gainedPercent() const { return percent - startPercent; }

    friend bool operator==(const ChargeSession&, const ChargeSession&) = default;
};

// Follows the battery readings one by one and keeps the open charge session; used from one thread only.
class ChargeSessionTracker {
public:
    ChargeSessionTracker() = default;
    ChargeSessionTracker(const ChargeSessionTracker&) = delete;
    ChargeSessionTracker& operator=(const ChargeSessionTracker&) = delete;

    // Takes one reading (absent on a machine without a battery) and its date; returns the open session.
    std::optional<ChargeSession> update(const std::optional<BatteryStats>& battery, double date);

    // The most recently finished session.
    const std::optional<ChargeSession>& lastSession() const { return lastSession_; }

    // Readings further apart than this are a gap: nothing is added for it.
    static constexpr double kMaxStepSeconds = 300;
    static constexpr double kChargingWatts = 0.5;
    static constexpr double kPointSpacingSeconds = 30;
    static constexpr double kPointWindowSeconds = 86'400;

private:
    struct Previous {
        double date = 0;
        double watts = 0;
    };

    std::optional<ChargeSession> lastSession_;
    std::optional<ChargeSession> current_;
    std::optional<Previous> previous_;
    double chargingSeconds_ = 0;
};

}  // namespace korvista

template <>
struct std::hash<korvista::ChargeSession::Point> {
    std::size_t operator()(const korvista::ChargeSession::Point& v) const noexcept;
};
template <>
struct std::hash<korvista::ChargeSession> {
    std::size_t operator()(const korvista::ChargeSession& v) const noexcept;
};
