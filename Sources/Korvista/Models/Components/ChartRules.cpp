/*
 * Turns readings into what a chart paints: value ranges, averaged or thinned point lists, axis
 * marks and their labels. For a live chart, shown cuts and averages the lines first, and note and
 * liveChartTop then judge that result rather than the raw readings. For a chart over a fixed
 * domain, plotRange settles the value range and plotMarks places its marks inside it. A y value
 * that is not finite stands for a missing reading, so the range functions skip it. Nothing is kept
 * between calls; only dateMarks depends on something outside its arguments, the local time zone.
 */
#include "Korvista/Models/Components/ChartRules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "KorvistaCore/Util/Clock.hpp"

namespace korvista::ChartRules {

Range sparklineRange(const std::vector<double>& values, std::optional<double> maxValue) {
    if (maxValue) return {0, std::max(*maxValue, 0.0001)};
    double hi = 1;
    double lo = 0;
    bool any = false;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        // The first finite reading replaces the starting 1 and 0, so these survive only when there
        // is no reading at all, which gives the range 0 to 1.2.
        hi = any ? std::max(hi, v) : v;
        lo = any ? std::min(lo, v) : v;
        any = true;
    }
    double pad = (hi - lo) * 0.2;
    // A flat series has no spread to pad: readings of 40 get a pad of 2 and the range 38 to 42.
    // All zeros fall through to the next line, so the range never has zero height.
    if (!(pad > hi * 0.05)) pad = hi * 0.05;
    if (!(pad > 0.0001)) pad = 0.0001;
    return {std::max(lo - pad, 0.0), hi + pad};
}

double sparklineSpan(std::size_t count) {
    // A single value still gets an extent of 1, not 0.
    return static_cast<double>(std::max<std::size_t>(count, 2) - 1);
}

std::vector<std::pair<double, double>> thinToColumns(const std::vector<std::pair<double, double>>& points,
                                                     double lo, double hi, double columns) {
    // The negated comparisons also catch not-a-number. Past this check there are at least three
    // points, so the first and the last are distinct.
    if (!(columns >= 1) || !(hi > lo) || static_cast<double>(points.size()) <= 2 * columns) return points;
    const double perColumn = columns / (hi - lo);
    const auto columnOf = [&](double x) {
        // The clamp puts x == hi into the last column: over 0 to 100 with 10 columns, x = 100
        // would give column 10 and becomes 9.
        return static_cast<std::int64_t>(std::floor(std::clamp((x - lo) * perColumn, 0.0, columns - 1)));
    };
    std::vector<std::pair<double, double>> out;
    out.reserve(static_cast<std::size_t>(2 * columns) + 2);
    out.push_back(points.front());
    std::size_t i = 1;
    const std::size_t last = points.size() - 1;
    while (i < last) {
        const std::int64_t column = columnOf(points[i].first);
        std::size_t low = i;
        std::size_t high = i;
        // The scan starts at the point that set the column, so each pass of the outer loop
        // consumes at least one point.
        for (; i < last && columnOf(points[i].first) == column; ++i) {
            if (points[i].second < points[low].second) low = i;
            if (points[i].second > points[high].second) high = i;
        }
        // Written in index order, not low before high, so x stays ascending. A flat column gives
        // one point.
        out.push_back(points[std::min(low, high)]);
        if (low != high) out.push_back(points[std::max(low, high)]);
    }
    out.push_back(points.back());
    return out;
}

std::vector<std::vector<std::pair<double, double>>> runs(
    const std::vector<std::pair<double, double>>& points) {
    return runsOf(points, [](const std::pair<double, double>& point) { return point.second; });
}

std::optional<std::string> note(const Shown& shown) {
    bool ticks = false;
    for (const auto& line : shown.lines) {
        // A missing reading still counts as a tick. shown writes not-a-number for a group only
        // when none of its values was a reading, so averaging cannot cause a false "Not measured".
        ticks = ticks || !line.values.empty();
        if (std::any_of(line.values.begin(), line.values.end(), [](double v) { return std::isfinite(v); }))
            return std::nullopt;
    }
    if (!ticks) return std::nullopt;
    return "Not measured";
}

Shown shown(const std::vector<Line>& lines, std::int64_t minutes, double interval) {
    // Far beyond any series: the settings offer 5 to 60 minutes, so this only keeps the count finite.
    constexpr double kMaxSamples = 1e12;
    // The floor serves the count only; secondsPerPoint below uses the interval as given.
    const double perSample = std::max(interval, 0.1);
    double n = std::trunc(static_cast<double>(minutes) * 60.0 / perSample);
    // Also turns not-a-number into 0 before the cast to an integer; the count then becomes at
    // least 2.
    if (!(n >= 0)) n = 0;
    n = std::min(n, kMaxSamples);
    const auto take = std::max<std::int64_t>(static_cast<std::int64_t>(n), 2);
    // Division rounded up, so the groups never exceed the limit: 60 minutes at 1 s take 3600
    // values, in groups of 12, for 300 points of 12 s each.
    const auto step = std::max<std::int64_t>(
        (take + static_cast<std::int64_t>(maxDrawnPoints) - 1) / static_cast<std::int64_t>(maxDrawnPoints),
        1);
    Shown out;
    out.secondsPerPoint = interval * static_cast<double>(step);
    for (const auto& line : lines) {
        Line drawn{line.name, {}, line.color};
        const std::size_t keep = std::min<std::size_t>(line.values.size(), static_cast<std::size_t>(take));
        const auto first = line.values.end() - static_cast<std::ptrdiff_t>(keep);
        if (step == 1) {
            drawn.values.assign(first, line.values.end());
        } else {
            const auto group = static_cast<std::size_t>(step);
            drawn.values.reserve(keep / group + 1);
            // Groups start at the oldest kept value, so the newest one may be short: 100 values in
            // groups of 12 end with a group of 4.
            for (std::size_t i = 0; i < keep; i += group) {
                const std::size_t count = std::min(group, keep - i);
                double sum = 0;
                std::size_t read = 0;
                for (std::size_t j = 0; j < count; ++j)
                    if (const double v = *(first + static_cast<std::ptrdiff_t>(i + j)); std::isfinite(v)) {
                        sum += v;
                        ++read;
                    }
                // Divided by the readings found, not the group's size, so a gap does not pull the
                // average down.
                drawn.values.push_back(read > 0 ? sum / static_cast<double>(read)
                                                : std::numeric_limits<double>::quiet_NaN());
            }
        }
        out.lines.push_back(std::move(drawn));
    }
    return out;
}

double liveChartTop(const Shown& shown, std::optional<double> maxValue) {
    if (maxValue) return std::max(*maxValue, 0.0001);
    bool any = false;
    double top = 0;
    for (const auto& line : shown.lines)
        for (double v : line.values) {
            if (!std::isfinite(v)) continue;
            if (!any || v > top) top = v;
            any = true;
        }
    // Lines of zeros get 0.0001, while lines without a reading get 1.1.
    return std::max(any ? 1.1 * top : 1.1, 0.0001);
}

namespace {

// Rounds a step up to a round one: 30 becomes 50, or 32 in binary. Binary steps below 1 use the
// decimal rule.
double niceStep(double rough, bool binary) {
    if (!(rough > 0) || !std::isfinite(rough)) return 1;
    if (binary && rough >= 1) {
        // Powers of two, which fall on whole 1024-based units.
        return std::exp2(std::ceil(std::log2(rough)));
    }
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    // The 0.1 % tolerance keeps a step just over a round value from jumping to the next: 20.01
    // still gives 20.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= rough * 0.999) return m * magnitude;
    return 10 * magnitude;
}

}  // namespace

std::vector<double> valueMarks(double top, int target, bool binary) {
    std::vector<double> marks;
    if (!(top > 0) || !std::isfinite(top) || target < 1) return {0};
    // Rounding up keeps the marks few: a top of 100 with target 4 asks for 25, gets 50, and is
    // marked at 0, 50 and 100.
    const double step = niceStep(top / target, binary);
    for (int i = 0; i <= 1000; ++i) {
        const double v = step * i;
        // The tolerance keeps the mark at the top itself when the product lands a hair above it.
        if (v > top * (1 + 1e-9)) break;
        marks.push_back(v);
    }
    return marks;
}

std::vector<double> timeMarks(double oldest, int target) {
    static constexpr std::array<double, 15> kSteps{1,   2,   5,   10,   15,   30,   60,   120,
                                                   300, 600, 900, 1800, 3600, 7200, 14400};
    std::vector<double> marks;
    const double span = -oldest;
    if (!(span > 0) || !std::isfinite(span) || target < 1) return {0};
    // Stays in use when even the longest step gives more than the target. Otherwise the first step
    // that fits wins: 600 s with target 5 gets 120 s.
    double step = kSteps.back();
    for (double s : kSteps)
        if (span / s <= target) {
            step = s;
            break;
        }
    for (int i = 0; i <= 1000; ++i) {
        const double v = -step * i;
        if (v < oldest - 1e-9) break;
        marks.push_back(v);
    }
    return marks;
}

std::string timeLabel(double x) {
    if (x == 0) return "now";
    if (std::fabs(x) < 120) return std::to_string(static_cast<long long>(std::trunc(-x))) + "s";
    return std::to_string(static_cast<long long>(std::trunc(x / -60))) + "m";
}

bool samePoints(const std::vector<std::pair<double, double>>& a,
                const std::vector<std::pair<double, double>>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& p, const auto& q) {
        // Not-a-number never equals itself, so without the second test a series with a gap would
        // always count as changed.
        return p.first == q.first && (p.second == q.second || (std::isnan(p.second) && std::isnan(q.second)));
    });
}

Range plotRange(const Plot& plot) {
    if (plot.y) return *plot.y;
    double top = 0;
    bool any = false;
    for (const auto& series : plot.series)
        for (const auto& [x, y] : series.points)
            if (std::isfinite(y)) {
                top = any ? std::max(top, y) : y;
                any = true;
            }
    // A largest value of 0 or below gives 0 to 1, so the domain keeps a height.
    return {0, any && top > 0 ? top * 1.1 : 1};
}

std::vector<double> plotMarks(const Plot& plot) {
    const Range r = plotRange(plot);
    if (!plot.yMarks.empty()) {
        std::vector<double> marks;
        // If every fixed mark lies outside the domain, the axis has none; round marks replace only
        // an empty list.
        for (double m : plot.yMarks)
            if (m >= r.lo && m <= r.hi) marks.push_back(m);
        return marks;
    }
    return valueMarks(r.hi, 4);
}

double xAt(const Range& domain, double fraction) {
    return domain.lo + (domain.hi - domain.lo) * std::clamp(fraction, 0.0, 1.0);
}

std::vector<double> secondMarks(const Range& domain, int target) {
    // Whole seconds only, as the labels write them: a span of a second or two (a recording of one sample)
    // would otherwise get marks a fifth of a second apart, all labelled "0".
    auto marks = valueMarks(domain.hi, target);
    // A domain of 2 s with target 6 gets marks every half second, of which 0, 1 and 2 remain.
    std::erase_if(marks, [](double s) { return s != std::floor(s); });
    return marks;
}

DateMarks dateMarks(const Range& domain, int target) {
    constexpr double hour = 3600, day = 86400;
    static constexpr std::array<double, 8> kHours{1, 2, 3, 4, 6, 12, 24, 48};
    DateMarks out;
    const double span = domain.hi - domain.lo;
    if (!(span > 0) || !std::isfinite(span) || target < 1) return out;
    // Used when not even 48-hour steps fit. With target 6, one day gets 4-hour steps, seven days
    // get 48-hour steps and thirty days get weeks.
    double step = 7 * day;
    for (double h : kHours)
        if (span / (h * hour) <= target) {
            step = h * hour;
            break;
        }
    // Weekday names stop at a span of 8 days, beyond which they would repeat.
    out.label = step < day                          ? DateLabel::time
                : step < 7 * day && span <= 8 * day ? DateLabel::weekday
                                                    : DateLabel::day;
    if (step < day) {
        // Whole hours counted from local midnight.
        const double midnight = startOfLocalDay(domain.lo);
        // The first step at or after the domain's start: from 10:30 with 4-hour steps, 12:00.
        double t = midnight + std::ceil((domain.lo - midnight) / step) * step;
        for (int i = 0; i < 1000 && t <= domain.hi; ++i, t += step) out.dates.push_back(t);
        return out;
    }
    // Local midnights, every day, every other day or every week; a day's length follows the clock changes.
    const int every = static_cast<int>(std::lround(step / day));
    double t = startOfLocalDay(domain.lo);
    // A day and a half past midnight falls inside the next day whether this one has 23, 24 or 25
    // hours, and startOfLocalDay brings it back to midnight. Adding exactly 24 hours could stay
    // within a 25-hour day.
    if (t < domain.lo) t = startOfLocalDay(t + 1.5 * day);
    for (int i = 0; i < 1000 && t <= domain.hi; ++i) {
        // Skipped midnights are counted too, so the first one in the domain is always marked.
        if (i % every == 0) out.dates.push_back(t);
        t = startOfLocalDay(t + 1.5 * day);
    }
    return out;
}

}  // namespace korvista::ChartRules
