/*
 * Runs each snapshot through the alert engine and carries what it raises into the log, the log
 * file and the outputs. The log, the settings and the engine are shared state without a lock, so
 * the public entry points assert that they run on the context's queue. The date of each rule's
 * last firing is saved beside the log, so that cool-downs survive a restart. A failed write leaves
 * a warning in the program's log, and work goes on with what is in memory.
 */
#include "KorvistaCore/Services/AlertService.hpp"

#include <algorithm>

#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

AlertService::AlertService(const PipelineContext& context, std::filesystem::path logPath)
    : ctx_(context),
      logPath_(std::move(logPath)),
      firingsPath_(AlertFirings::pathBeside(logPath_)),
      alerts_(AlertLog::load(logPath_)),
      settings_(AlertSettings::load(ctx_.defaults)),
      engine_(std::make_unique<AlertEngine>(settings_)) {
    // The log's own alerts stand in for a firings file an older version did not keep. A firing dated after
    // now (a clock set back since) would silence its rule until then, so it is left out.
    auto firings = AlertFirings::fromLog(alerts_, AlertEngine::ruleKey);
    // Both sources may hold the same rule; the later date wins. With 100 from the log and 160 from
    // the firings file, 160 stays, so the cool-down counts from the newest firing.
    for (const auto& [key, date] : AlertFirings::load(firingsPath_)) {
        auto [it, fresh] = firings.try_emplace(key, date);
        if (!fresh) it->second = std::max(it->second, date);
    }
    const double now = ctx_.clock.now();
    std::erase_if(firings, [now](const auto& entry) { return entry.second > now; });
    engine_->restoreFirings(firings);
}

void AlertService::evaluate(const SystemSnapshot& snapshot) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    auto raised = engine_->evaluate(snapshot);
    if (raised.empty()) return;
    saveFirings(snapshot.date);
    for (auto& alert : raised) record(std::move(alert));
}

void AlertService::saveFirings(double now) {
    // Only firings that may still hold back a rule: the longest cool-down the settings offer is 12 hours.
    constexpr double kLongestCooldown = 720 * 60;
    // A firing outlives the present cool-down on purpose: at a setting of 30 minutes (1,800 s)
    // `keep` is still 43,200 s, so a longer cool-down chosen later finds the dates it needs.
    const double keep = std::max(kLongestCooldown, static_cast<double>(settings_.cooldownMinutes) * 60);
    AlertFirings::Map firings;
    for (const auto& [key, date] : engine_->lastFirings())
        if (now - date < keep) firings.emplace(key, date);
    if (!AlertFirings::save(firings, firingsPath_))
        platform::log::warning("Alert firings not written: " + firingsPath_.string());
}

void AlertService::record(AppAlert alert) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    // The log takes the alert by move, so the notification at the end needs a copy of its own.
    const AppAlert copy = alert;
    ServicesRules::insertAlert(alerts_, std::move(alert));
    if (ctx_.outputs.alerts) ctx_.outputs.alerts(alerts_);
    save();
    if (ctx_.outputs.alertRecorded) ctx_.outputs.alertRecorded(copy);
}

void AlertService::clear() {
    KORVISTA_ASSERT_ON(ctx_.queue);
    alerts_.clear();
    if (ctx_.outputs.alerts) ctx_.outputs.alerts(alerts_);
    save();
}

void AlertService::save() {
    // Written to a temporary file and renamed over the old one, readable by the user only.
    if (!AlertLog::save(alerts_, logPath_))
        platform::log::warning("Alert log not written: " + logPath_.string());
}

void AlertService::setSettings(AlertSettings settings) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    // Compared before the move below replaces the old settings.
    const bool changed = !(settings == settings_);
    settings_ = std::move(settings);
    if (changed && ctx_.outputs.alertSettings) ctx_.outputs.alertSettings(settings_);
    settingsChanged();
}

void AlertService::ignore(const std::string& appID) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    settings_.ignoredApps.insert(appID);
    if (ctx_.outputs.alertSettings) ctx_.outputs.alertSettings(settings_);
    settingsChanged();
}

void AlertService::ownDiskWork(int32_t pid, bool running) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    if (running)
        engine_->ownDiskWorkStarted(pid);
    else
        engine_->ownDiskWorkEnded(ctx_.clock.now());
}

// Both ways of changing `settings_` end here, so that the engine and the stored defaults agree
// with it.
void AlertService::settingsChanged() {
    engine_->setSettings(settings_);
    AlertSettings::store(ctx_.defaults, settings_);
}

// `lowBatteryWarned_` goes into each call as the memory of earlier warnings; it starts empty with
// each run.
void AlertService::warnAboutLowAccessories(const std::vector<DeviceBattery>& accessories) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    for (auto& alert :
         ServicesRules::lowAccessoryAlerts(accessories, settings_, lowBatteryWarned_, ctx_.clock.now()))
        record(std::move(alert));
}

}  // namespace korvista
