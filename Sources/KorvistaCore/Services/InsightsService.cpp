/*
 * Turns snapshots into anomalies and leak forecasts, and those into alerts. observe() collects
 * processor values, and refresh() compares them with baselines that a background read delivers
 * later, adds leak forecasts from stored memory readings, publishes both and then records alerts.
 * A table of last notification times, kept in the settings, holds back repeats across restarts.
 */
#include "KorvistaCore/Services/InsightsService.hpp"

#include <nlohmann/json.hpp>

#include "KorvistaCore/Services/AlertService.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"

namespace korvista {

namespace {

constexpr double kWeekSeconds = 604'800;
constexpr double kBaselinesEvery = 1'800;
constexpr double kCooldown = 10'800;
constexpr double kLeakHistory = 7'200;
constexpr std::string_view kNotifiedKey = "insightNotified";

// The stored cool-down table, seconds since 1970 by insight id; anything unreadable starts an empty table.
std::map<std::string, double> loadNotified(const Defaults& defaults) {
    const auto stored = defaults.getData(kNotifiedKey);
    if (!stored) return {};
    try {
        const auto j = nlohmann::json::parse(*stored);
        if (!j.is_object()) return {};
        std::map<std::string, double> table;
        for (const auto& [key, value] : j.items()) {
            // One value that is not a number discards the whole table, including the entries
            // already read.
            if (!value.is_number()) return {};
            table[key] = value.get<double>();
        }
        return table;
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace

InsightsService::InsightsService(const PipelineContext& context, HistoryStore& history, AlertService& alerts)
    : ctx_(context), history_(history), alerts_(alerts), notified_(loadNotified(ctx_.defaults)) {}

void InsightsService::observe(const SystemSnapshot& snapshot) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    appendPerApp(appCPU_, snapshot.apps, [](const AppGroup& app) { return app.cpuPercent; });
}

void InsightsService::publishAnomalies(std::vector<Anomaly> found) {
    // Vectors are compared in order, so the same anomalies in a different order count as a change.
    if (found == anomalies_) return;
    anomalies_ = std::move(found);
    if (ctx_.outputs.anomalies) ctx_.outputs.anomalies(anomalies_);
}

void InsightsService::publishLeaks(std::map<std::string, LeakForecast> forecasts) {
    if (forecasts == leaks_) return;
    leaks_ = std::move(forecasts);
    if (ctx_.outputs.leaks) ctx_.outputs.leaks(leaks_);
}

// Going through the publishers tells the receivers only if something was shown before. The
// processor series, baselines and cool-down times are kept.
void InsightsService::clear() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    publishAnomalies({});
    publishLeaks({});
}

void InsightsService::saveNotified() {
    // Starting from an object makes an empty table be stored as an object and not as null.
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [key, date] : ServicesRules::insightNotifiedToStore(notified_, ctx_.clock.now()))
        j[key] = date;
    try {
        ctx_.defaults.setData(kNotifiedKey, json::write(j));
    } catch (const std::exception&) {
        // A date that is not a number is not stored; the table in memory keeps it.
    }
}

void InsightsService::refresh(const SystemSnapshot& latest, double startOfToday) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    const double now = ctx_.clock.now();
    // The load time starts at 0, so the first refresh starts a read. It is set before the read
    // begins, which keeps the refreshes of the next half hour from starting another.
    if (now - baselinesLoadedAt_ > kBaselinesEvery) {
        baselinesLoadedAt_ = now;
        ctx_.background.async([this, startOfToday] {
            // The range is the seven days that end at today's midnight, so today's own use does
            // not raise the baseline it is measured against.
            auto loaded = history_.reader().baselines(startOfToday - kWeekSeconds, startOfToday);
            // The baselines are replaced on the pipeline's queue, where detect() reads them. The
            // refresh that started the read still works with the previous ones, which are empty
            // the first time.
            ctx_.queue.async(
                [this, loaded = std::move(loaded)]() mutable { baselines_ = std::move(loaded); });
        });
    }
    std::map<std::string, std::vector<double>> recentCPU;
    for (const auto& [id, series] : appCPU_) recentCPU[id] = series.values();
    auto found = AnomalyDetector::detect(latest.apps, baselines_, recentCPU);

    std::map<std::string, LeakForecast> forecasts;
    const auto candidates = ServicesRules::leakCandidates(latest.apps);
    std::vector<std::string> ids;
    for (const AppGroup* candidate : candidates) ids.push_back(candidate->id);
    // One read for all the candidates.
    const auto stored = history_.reader().appSeries(ids, now - kLeakHistory);
    // A lasting empty list lets the reference below bind to either branch without copying the
    // stored points.
    static const std::vector<HistoryStore::AppPoint> none;
    for (const AppGroup* candidate : candidates) {
        const AppGroup& group = *candidate;
        const auto read = stored.find(group.id);
        const auto& points = read != stored.end() ? read->second : none;
        if (!ServicesRules::processCountsSteady(points, static_cast<std::int64_t>(group.processes.size())))
            continue;
        std::vector<LeakDetector::Reading> series;
        for (const auto& p : points) series.push_back({p.date, p.memory});
        // The present memory goes in last, so the forecast reaches up to now and not just to the
        // last stored row.
        series.push_back({now, static_cast<double>(group.memory)});
        const auto forecast = LeakDetector::forecast(series);
        if (!forecast) continue;
        forecasts[group.id] = *forecast;
        // A leak is listed among the anomalies as well as in the forecasts, so it passes through
        // the same cool-down and alert steps below.
        found.push_back(ServicesRules::leakAnomaly(group, *forecast));
    }
    publishLeaks(std::move(forecasts));
    publishAnomalies(std::move(found));

    const AlertSettings& settings = alerts_.settings();
    if (!settings.enabled) return;
    // Walks anomalies_, since found has been moved from. The loop also runs when nothing new was
    // published, so an anomaly that lasts is notified again after the cool-down.
    for (const auto& anomaly : anomalies_) {
        // Ignored apps are skipped before the table is touched, so no cool-down starts for them.
        if (settings.ignoredApps.contains(anomaly.appID)) continue;
        const std::string key = anomaly.id();
        const auto last = notified_.find(key);
        // An anomaly notified at 50,000 stays quiet at 60,799 and is notified again from 60,800
        // on.
        if (last != notified_.end() && now - last->second < kCooldown) continue;
        notified_[key] = now;
        saveNotified();
        alerts_.record(AppAlert(
            now, anomaly.kind == Anomaly::Kind::leak ? AppAlert::Kind::leak : AppAlert::Kind::unusual,
            anomaly.appID, anomaly.appName, anomaly.title, anomaly.detail));
    }
}

}  // namespace korvista
