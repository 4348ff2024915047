#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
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

// Holds the connection's lock for a whole read. SQLite takes it again on every step and every column read;
// taken by the thread that already holds it, it is a count, not an atomic operation, so a read of many
// columns a row no longer pays for one each time. The queue is the connection's only user meanwhile.
class ConnectionHeld {
public:
    explicit ConnectionHeld(sqlite3* db) : mutex_(db != nullptr ? sqlite3_db_mutex(db) : nullptr) {
        sqlite3_mutex_enter(mutex_);  // no lock (no-mutex build or connection): nothing to do
    }
    ~ConnectionHeld() { sqlite3_mutex_leave(mutex_); }
    ConnectionHeld(const ConnectionHeld&) = delete;
    ConnectionHeld& operator=(const ConnectionHeld&) = delete;

private:
    sqlite3_mutex* mutex_;
};
}  // namespace

std::vector<FanSpinUps::FanPoint> HistoryReader::fanSeries(double from, double to) {
    checkThread("fanSeries");
    return store_.sync([&] {
        std::vector<FanSpinUps::FanPoint> points;
        // A minute counts where every figure of it can be true. The ranges are checked here as each row is
        // read: in SQL they took as long as the read itself.
        const auto& figures = history::minuteFigures();
        std::string columns = "ts, secs";
        int fan = -1;
        for (std::size_t i = 0; i < figures.size(); ++i) {
            columns += std::string(", ") + figures[i].column;
            if (std::string_view(figures[i].column) == "fan_rpm") fan = static_cast<int>(i) + 2;
        }
        sqlite::Statement select(store_.state_->db,
                                 "SELECT " + columns +
                                     " FROM system WHERE fan_rpm IS NOT NULL AND ts >= ? AND "
                                     "ts <= ? ORDER BY ts");
        if (!select || fan < 0) return points;
        const ConnectionHeld held(store_.state_->db);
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
    });
}

std::vector<FanSpinUps::AppWindow> HistoryReader::appLoadWindows(double from, double to) {
    checkThread("appLoadWindows");
    return store_.sync([&] {
        store_.writeHeldRows();
        std::vector<FanSpinUps::AppWindow> windows;
        sqlite::Statement select(
            store_.state_->db,
            "SELECT ts, app_id, name, cpu, gpu FROM apps WHERE (cpu > 1 OR gpu > 1) AND ts >= ? "
            "AND ts <= ? ORDER BY ts, rowid");
        if (!select) return windows;
        const ConnectionHeld held(store_.state_->db);
        select.bindInt64(1, boundSeconds(from)).bindInt64(2, boundSeconds(to));
        // The two figures read, held to their ranges as they are read (cheaper than in SQL).
        const auto figures = history::windowFigures(store_.state_->mostPercent);
        const auto range = [&](std::string_view column) {
            return *std::find_if(figures.begin(), figures.end(),
                                 [&](const history::FigureRange& f) { return f.column == column; });
        };
        const auto cpu = range("cpu"), gpu = range("gpu");
        while (select.next()) {
            const auto [cpuType, cpuValue] = select.typedReal(3);
            const auto [gpuType, gpuValue] = select.typedReal(4);
            if (!cpu.holds(cpuType, cpuValue) || !gpu.holds(gpuType, gpuValue)) continue;
            const double end = select.real(0);
            if (windows.empty() || windows.back().end != end) windows.push_back({end, {}});
            // A window stored twice: its app once, its first row. The id is read once and compared with
            // those kept.
            auto& apps = windows.back().apps;
            const std::string_view id = select.textView(1);
            if (std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a.appID == id; })) continue;
            apps.push_back({std::string(id), select.text(2), cpuValue,
                            gpuType == SQLITE_NULL ? std::nullopt : std::optional(gpuValue)});
        }
        return windows;
    });
}

std::vector<FanSpinUps::SpinUp> HistoryReader::fanSpinUps(double since, int cores) {
    checkThread("fanSpinUps");
    const double now = store_.clock_.now();
    const auto series = fanSeries(std::min(since, now - 259'200), now);
    const double from = since - 900, to = now + 600;
    // The spin-ups come from the fan series alone; the app windows only name each one's culprits. So the
    // windows are read only around the spin-ups kept, not every window since `since`: those ending from the
    // lookback before a spin-up's start to 600 s after it, which hold every window its culprits count.
    auto spinUps = FanSpinUps::detect(series, {}, cores, 2);
    std::erase_if(spinUps, [&](const FanSpinUps::SpinUp& s) { return !(s.end >= since); });
    if (spinUps.empty()) return spinUps;
    std::vector<FanSpinUps::AppWindow> windows;
    if (!std::isfinite(from) || !std::isfinite(to)) {
        windows = appLoadWindows(from, to);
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
        for (const auto& [lower, upper] : merged) {
            auto part = appLoadWindows(lower, upper);
            windows.insert(windows.end(), std::make_move_iterator(part.begin()),
                           std::make_move_iterator(part.end()));
        }
    }
    for (auto& s : spinUps) s.topApps = FanSpinUps::culprits(s.start, s.end, windows, cores, 2);
    return spinUps;
}

}  // namespace korvista
