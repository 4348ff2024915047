#include <algorithm>
#include <cmath>
#include <limits>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

namespace {
// Whole seconds of a bound, infinities and NaN clamped, so a bound is always a bindable integer.
std::int64_t boundSeconds(double date) {
    if (std::isnan(date)) return 0;
    return history::wholeSeconds(date);
}
}  // namespace

std::vector<FanSpinUps::FanPoint> HistoryReader::fanSeries(double from, double to) {
    checkThread("fanSeries");
    return store_.sync([&] {
        std::vector<FanSpinUps::FanPoint> points;
        sqlite::Statement select(
            store_.state_->db,
            "SELECT ts, fan_rpm FROM system WHERE fan_rpm IS NOT NULL AND ts >= ? AND ts <= ? AND " +
                history::soundSystemRow("system") + " ORDER BY ts");
        if (!select) return points;
        select.bindInt64(1, boundSeconds(from)).bindInt64(2, boundSeconds(to));
        while (select.next()) points.push_back({select.real(0), select.real(1)});
        return points;
    });
}

std::vector<FanSpinUps::AppWindow> HistoryReader::appLoadWindows(double from, double to) {
    checkThread("appLoadWindows");
    return store_.sync([&] {
        store_.writeHeldRows();
        std::vector<FanSpinUps::AppWindow> windows;
        sqlite::Statement select(store_.state_->db,
                                 "SELECT ts, app_id, name, cpu, gpu FROM apps a WHERE (cpu > 1 OR gpu > 1) "
                                 "AND ts >= ? AND ts <= ? AND " +
                                     history::soundAppRow("a", store_.state_->mostPercent, {"cpu", "gpu"}) +
                                     " ORDER BY ts, rowid");
        if (!select) return windows;
        select.bindInt64(1, boundSeconds(from)).bindInt64(2, boundSeconds(to));
        while (select.next()) {
            const double end = select.real(0);
            if (windows.empty() || windows.back().end != end) windows.push_back({end, {}});
            // A window stored twice: its app once, its first row.
            auto& apps = windows.back().apps;
            if (std::any_of(apps.begin(), apps.end(),
                            [&](const auto& a) { return a.appID == select.textView(1); }))
                continue;
            windows.back().apps.push_back(
                {select.text(1), select.text(2), select.real(3), select.optionalReal(4)});
        }
        return windows;
    });
}

std::vector<FanSpinUps::SpinUp> HistoryReader::fanSpinUps(double since, int cores) {
    checkThread("fanSpinUps");
    const double now = store_.clock_.now();
    const auto series = fanSeries(std::min(since, now - 259'200), now);
    const auto windows = appLoadWindows(since - 900, now + 600);
    auto spinUps = FanSpinUps::detect(series, windows, cores, 2);
    std::erase_if(spinUps, [&](const FanSpinUps::SpinUp& s) { return !(s.end >= since); });
    return spinUps;
}

}  // namespace korvista
