/*
 * Fits a least-squares line through an app's memory readings and gives a forecast only when the
 * climb is long, steep and straight enough; the forecast then tells how many hours remain until a
 * limit.
 */
#include "KorvistaCore/History/LeakForecast.hpp"

namespace korvista {

std::optional<double> LeakForecast::hours(double until) const {
    // From 2,000,000,000 bytes at 500,000,000 per hour, a limit of 3,000,000,000 is 2 hours away.
    if (growthPerHour > 0 && current < until) return (until - current) / growthPerHour;
    return std::nullopt;
}

namespace LeakDetector {

namespace {
constexpr std::size_t kMinimumReadings = 6;
constexpr double kMinimumSpanSeconds = 3600;
constexpr double kMinimumGrowthPerHour = 150'000'000;
constexpr double kMinimumFit = 0.8;
}  // namespace

std::optional<LeakForecast> forecast(std::span<const Reading> readings) {
    const std::size_t n = readings.size();
    if (n < kMinimumReadings) return std::nullopt;
    const double first = readings.front().date;
    if (readings.back().date - first < kMinimumSpanSeconds) return std::nullopt;

    double sumX = 0, sumY = 0;
    for (const auto& r : readings) {
        // Hours from the first reading make the slope bytes per hour.
        sumX += (r.date - first) / 3600;
        sumY += r.memory;
    }
    const double meanX = sumX / static_cast<double>(n);
    const double meanY = sumY / static_cast<double>(n);
    double sxx = 0, sxy = 0, syy = 0;
    for (const auto& r : readings) {
        const double dx = (r.date - first) / 3600 - meanX;
        const double dy = r.memory - meanY;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    // Both sums are divisors below. Written as negated comparisons, the tests turn away NaN as
    // well as 0.
    if (!(sxx > 0) || !(syy > 0)) return std::nullopt;
    const double slope = sxy / sxx;
    if (!(slope > kMinimumGrowthPerHour)) return std::nullopt;
    const double r2 = sxy * sxy / (syy * sxx);
    if (r2 < kMinimumFit) return std::nullopt;
    return LeakForecast{slope, r2, readings.back().memory};
}

}  // namespace LeakDetector

}  // namespace korvista
