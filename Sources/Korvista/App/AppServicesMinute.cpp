/*
 * Periodic upkeep of the services: accessory batteries, usage totals, the weekly report and the
 * search for unusual or leaking apps. Totals, baselines and the report are read through
 * detached(), and their results come back through onMain(). refreshInsights() joins the detector's
 * anomalies with leak forecasts, publishes what changed and then records alerts, held back per
 * anomaly by a table of last alert times that is also written to the defaults.
 */
#include <algorithm>

#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/Monitor.hpp"
#include "Korvista/Models/ServicesRules.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Json.hpp"

namespace korvista {

namespace {
// All four are in seconds, like the clock: seven days, 30 minutes, three hours and two hours.
constexpr double kWeekSeconds = 604'800;
constexpr double kBaselinesEvery = 1'800;
constexpr double kInsightCooldown = 10'800;
constexpr double kLeakHistory = 7'200;
}  // namespace

void AppServices::refreshSlowData() {
    lastSlowRefresh_ = now();
    const double todayStart = startOfToday();
    detached([this, todayStart] {
        auto batteries = env_.accessories ? env_.accessories() : std::vector<DeviceBattery>{};
        const auto todayTotals = history_->totals(todayStart);
        // A rolling seven days back from this moment, not the calendar week that the weekly report
        // uses.
        const auto weekTotals = history_->totals(now() - kWeekSeconds);
        onMain([this, batteries = std::move(batteries), todayTotals, weekTotals] {
            // The accessories signal only when the list differs; the two totals signal on each
            // refresh.
            if (batteries != accessories_) {
                accessories_ = batteries;
                emit accessoriesChanged();
            }
            today_ = todayTotals;
            emit todayChanged();
            week_ = weekTotals;
            emit weekChanged();
            // Checked on each refresh, also when the list is unchanged, because the alert settings
            // may have changed since.
            warnAboutLowAccessories(batteries);
        });
    });
}

void AppServices::warnAboutLowAccessories(const std::vector<DeviceBattery>& batteries) {
    for (auto& alert : ServicesRules::lowAccessoryAlerts(batteries, alertSettings_, lowBatteryWarned_, now()))
        record(std::move(alert));
}

// The bounds are fixed before the work is handed off, so a week that turns over meanwhile does not
// shift the report. `done` is called through onMain() and not from within this call.
void AppServices::weeklyReport(bool current, std::function<void(WeeklyReport)> done) {
    const auto [start, end] = WeeklyReport::weekBounds(now(), current, env_.timeZone);
    detached([this, start = start, end = end, done = std::move(done)] {
        auto report = WeeklyReport::build(*history_, start, end);
        onMain([report = std::move(report), done] { done(report); });
    });
}

void AppServices::notifyWeeklyReportIfDue() {
    const auto stored = defaults_.value("weeklyReportEnabled");
    // On unless a stored bool says false: a missing value or one of another type counts as
    // enabled.
    const bool enabled = !(stored && std::holds_alternative<bool>(*stored) && !std::get<bool>(*stored));
    const auto week = ServicesRules::weeklyReportDueWeek(now(), env_.timeZone, enabled,
                                                         defaults_.getInt("weeklyReportNotifiedWeek", 0));
    if (!week) return;
    // Stored before the report exists: whatever it turns out to be, this week is done.
    defaults_.setInt("weeklyReportNotifiedWeek", *week);
    weeklyReport(false, [this](const WeeklyReport& report) {
        if (report.topEnergy.empty()) return;
        record(AppAlert(now(), AppAlert::Kind::weekly, std::nullopt,
                        std::string(ServicesRules::weeklyReportTitle),
                        std::string(ServicesRules::weeklyReportSubtitle), report.headline()));
    });
}

void AppServices::saveInsightNotified() {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [key, date] : ServicesRules::insightNotifiedToStore(insightNotified_, now()))
        j[key] = date;
    try {
        defaults_.setData("insightNotified", json::write(j));
    } catch (const std::exception&) {
        // A date that is not a number is not stored; the table in memory keeps it.
    }
}

void AppServices::refreshInsights() {
    // The moment is set before the load starts, so calls made while it runs do not start another.
    // This pass still works with the baselines loaded earlier, which are empty the first time.
    if (now() - baselinesLoadedAt_ > kBaselinesEvery) {
        baselinesLoadedAt_ = now();
        const double todayStart = startOfToday();
        detached([this, todayStart] {
            // Covers the seven days up to the start of today. Today is left out, so an app's
            // present behaviour is not compared with itself.
            auto loaded = history_->baselines(todayStart - kWeekSeconds, todayStart);
            onMain([this, loaded = std::move(loaded)]() mutable { baselines_ = std::move(loaded); });
        });
    }
    const SystemSnapshot snapshot = monitor_ ? monitor_->snapshot() : SystemSnapshot{};
    std::map<std::string, std::vector<double>> recentCPU;
    if (monitor_)
        for (const auto& [id, series] : monitor_->history().appCPU) recentCPU[id] = series.values();
    auto found = AnomalyDetector::detect(snapshot.apps, baselines_, recentCPU);

    std::map<std::string, LeakForecast> forecasts;
    const double since = now() - kLeakHistory;
    for (const auto& group : ServicesRules::leakCandidates(snapshot.apps)) {
        const auto points = history_->appSeries(group.id, since);
        // Memory that grows because an app runs more processes does not point to a leak, so an app
        // whose process count did not hold steady is passed over.
        if (!ServicesRules::processCountsSteady(points, static_cast<std::int64_t>(group.processes.size())))
            continue;
        std::vector<LeakDetector::Reading> series;
        for (const auto& p : points) series.push_back({p.date, p.memory});
        // The live reading closes the series, so the forecast reaches up to now and not just to
        // the last stored point.
        series.push_back({now(), static_cast<double>(group.memory)});
        const auto forecast = LeakDetector::forecast(series);
        if (!forecast) continue;
        forecasts[group.id] = *forecast;
        found.push_back(ServicesRules::leakAnomaly(group, *forecast));
    }
    if (forecasts != leaks_) {
        leaks_ = std::move(forecasts);
        emit leaksChanged();
    }
    if (found != anomalies_) {
        anomalies_ = std::move(found);
        emit anomaliesChanged();
    }

    // With alerts off the lists above are still kept up to date, but nothing is recorded and no
    // cooldown starts.
    if (!alertSettings_.enabled) return;
    // Goes over the whole list even when it did not change, so a lasting anomaly is announced
    // again after its cooldown. One alerted at 1,000 s is skipped up to 11,800 s, where the
    // difference reaches 10,800 and it is recorded anew.
    for (const auto& anomaly : anomalies_) {
        if (alertSettings_.ignoredApps.contains(anomaly.appID)) continue;
        const std::string key = anomaly.id();
        const auto last = insightNotified_.find(key);
        if (last != insightNotified_.end() && now() - last->second < kInsightCooldown) continue;
        insightNotified_[key] = now();
        saveInsightNotified();
        record(AppAlert(now(),
                        anomaly.kind == Anomaly::Kind::leak ? AppAlert::Kind::leak : AppAlert::Kind::unusual,
                        anomaly.appID, anomaly.appName, anomaly.title, anomaly.detail));
    }
}

}  // namespace korvista
