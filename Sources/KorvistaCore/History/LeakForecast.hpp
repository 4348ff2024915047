#pragma once

#include <optional>
#include <span>

namespace korvista {

// A steady climb of one app's memory: the slope and fit of a least-squares line through its readings.
struct LeakForecast {
    double growthPerHour = 0;  // bytes per hour, above 150,000,000 in a forecast that is made
    double confidence = 0;     // r² of the fit, 0.8 to 1 in a forecast that is made
    double current = 0;        // memory of the last reading, bytes

    // Memory after the given hours at the fitted growth, bytes.
    double projected(double hours) const { return current + growthPerHour * hours; }
    // Hours until memory reaches the limit; none when it does not grow or is already there.
    std::optional<double> hours(double until) const;

    friend bool operator==(const LeakForecast&, const LeakForecast&) = default;
};

namespace LeakDetector {

struct Reading {
    double date = 0;    // seconds since 1970
    double memory = 0;  // bytes
};

// The readings in the order given (the caller passes them oldest first). None unless there are at least
// six over at least an hour, climbing more than 150,000,000 bytes per hour with r² of at least 0.8.
std::optional<LeakForecast> forecast(std::span<const Reading> readings);

}  // namespace LeakDetector

}  // namespace korvista
