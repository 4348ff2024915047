#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

namespace {
// Whole seconds of a bound, infinities and NaN clamped, so a bound is always a bindable integer.
std::int64_t boundSeconds(double date) {
    if (std::isnan(date)) return 0;
    return history::wholeSeconds(date);
}

// The minutes with a fan speed from `from` to `to`. A minute counts where every figure of it can be true. The
// ranges are checked here as each row is read: in SQL they took as long as the read itself.
std::vector<FanSpinUps::FanPoint> readFanSeries(sqlite3* db, double from, double to) {
    std::vector<FanSpinUps::FanPoint> points;
    const auto& figures = history::minuteFigures();
    std::string columns = "ts, secs";
    int fan = -1;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        columns += std::string(", ") + figures[i].column;
        if (std::string_view(figures[i].column) == "fan_rpm") fan = static_cast<int>(i) + 2;
    }
    sqlite::Statement select(db, "SELECT " + columns +
                                     " FROM system WHERE fan_rpm IS NOT NULL AND ts >= ? AND "
                                     "ts <= ? ORDER BY ts");
    if (!select || fan < 0) return points;
    select.bindInt64(1, boundSeconds(from)).bindInt64(2, boundSeconds(to));
    const auto sound = [&] {
        if (const auto [type, length] = select.typedReal(1); !history::minuteLength(type, length))
            return false;
        for (std::size_t i = 0; i < figures.size(); ++i)
            if (const auto [type, value] = select.typedReal(static_cast<int>(i) + 2);
                !figures[i].holds(type, value))
                return false;
        return true;
    };
    while (select.next())
        if (sound()) points.push_back({select.real(0), select.real(fan)});
    return points;
}

// The closed app windows in which an app went above 1 % processor or graphics load, by end: one statement for
// every stretch read.
class AppLoadWindows {
public:
    AppLoadWindows(sqlite3* db, double mostPercent)
        : select_(db,
                  "SELECT ts, app_id, name, cpu, gpu FROM apps WHERE (cpu > 1 OR gpu > 1) AND ts >= ? "
                  "AND ts <= ? ORDER BY ts, rowid") {
        // The two figures read, held to their ranges as they are read (cheaper than in SQL).
        for (const auto& figure : history::windowFigures(mostPercent)) {
            if (std::string_view(figure.column) == "cpu") cpu_ = figure;
            if (std::string_view(figure.column) == "gpu") gpu_ = figure;
        }
    }

    void read(double from, double to, std::vector<FanSpinUps::AppWindow>& windows) {
        if (!select_) return;
        select_.reset();
        select_.bindInt64(1, boundSeconds(from)).bindInt64(2, boundSeconds(to));
        const auto first = windows.size();
        while (select_.next()) {
            const auto [cpuType, cpuValue] = select_.typedReal(3);
            const auto [gpuType, gpuValue] = select_.typedReal(4);
            if (!cpu_.holds(cpuType, cpuValue) || !gpu_.holds(gpuType, gpuValue)) continue;
            const double end = select_.real(0);
            if (windows.size() == first || windows.back().end != end) windows.push_back({end, {}});
            // A window stored twice: its app once, its first row. The id is read once and compared with those
            // kept.
            auto& apps = windows.back().apps;
            const std::string_view id = select_.textView(1);
            if (std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a.appID == id; })) continue;
            apps.push_back({std::string(id), select_.text(2), cpuValue,
                            gpuType == SQLITE_NULL ? std::nullopt : std::optional(gpuValue)});
        }
    }

private:
    sqlite::Statement select_;
    history::FigureRange cpu_{"cpu", 0, 0}, gpu_{"gpu", 0, 0};
};
}  // namespace

std::vector<FanSpinUps::FanPoint> HistoryReader::fanSeries(double from, double to) {
    checkThread("fanSeries");
    return store_.sync([&] { return readFanSeries(store_.state_->db, from, to); });
}

std::vector<FanSpinUps::AppWindow> HistoryReader::appLoadWindows(double from, double to) {
    checkThread("appLoadWindows");
    return store_.sync([&] {
        store_.writeHeldRows();
        std::vector<FanSpinUps::AppWindow> windows;
        AppLoadWindows(store_.state_->db, store_.state_->mostPercent).read(from, to, windows);
        return windows;
    });
}

std::vector<FanSpinUps::SpinUp> HistoryReader::fanSpinUps(double since, int cores) {
    checkThread("fanSpinUps");
    return store_.sync([&] { return readFanHistory(since, std::nullopt, cores).spinUps; });
}

HistoryReader::FanHistory HistoryReader::fanHistory(double since, double until, int cores) {
    checkThread("fanHistory");
    return store_.sync([&] { return readFanHistory(since, until, cores); });
}

HistoryReader::FanHistory HistoryReader::readFanHistory(double since, std::optional<double> until,
                                                        int cores) {
    FanHistory out;
    const double now = store_.clock_.now();
    // The resting speed is taken over at least the last three days; the series asked for is the part of the
    // same read from `since` to `until`.
    auto series = readFanSeries(store_.state_->db, std::min(since, now - 259'200), now);
    if (until) {
        const auto least = static_cast<double>(boundSeconds(since));
        const auto most = static_cast<double>(boundSeconds(std::min(*until, now)));
        for (const auto& point : series)
            if (point.date >= least && point.date <= most) out.series.push_back(point);
    }
    const double from = since - 900, to = now + 600;
    // The spin-ups come from the fan series alone; the app windows only name each one's culprits. So the
    // windows are read only around the spin-ups kept, not every window since `since`: those ending from the
    // lookback before a spin-up's start to 600 s after it, which hold every window its culprits count.
    auto spinUps = FanSpinUps::detect(series, {}, cores, 2);
    std::erase_if(spinUps, [&](const FanSpinUps::SpinUp& s) { return !(s.end >= since); });
    if (spinUps.empty()) {
        out.spinUps = std::move(spinUps);
        return out;
    }
    store_.writeHeldRows();
    AppLoadWindows reader(store_.state_->db, store_.state_->mostPercent);
    std::vector<FanSpinUps::AppWindow> windows;
    if (!std::isfinite(from) || !std::isfinite(to)) {
        reader.read(from, to, windows);
    } else {
        // Whole seconds within the whole read's bounds, so each part reads the rows that read would.
        const double least = static_cast<double>(boundSeconds(from));
        const double most = static_cast<double>(boundSeconds(to));
        std::vector<std::pair<double, double>> spans;
        for (const auto& s : spinUps) {
            const double lower = std::max(least, std::floor(s.start - FanSpinUps::lookback));
            const double upper = std::min(most, std::ceil(s.start + 600));
            if (lower <= upper) spans.emplace_back(lower, upper);
        }
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<double, double>> merged;
        for (const auto& span : spans) {
            if (!merged.empty() && span.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, span.second);
            else
                merged.push_back(span);
        }
        for (const auto& [lower, upper] : merged) reader.read(lower, upper, windows);
    }
    for (auto& s : spinUps) s.topApps = FanSpinUps::culprits(s.start, s.end, windows, cores, 2);
    out.spinUps = std::move(spinUps);
    return out;
}

}  // namespace korvista
