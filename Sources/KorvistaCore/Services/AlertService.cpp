#include "KorvistaCore/Services/AlertService.hpp"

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
      alerts_(AlertLog::load(logPath_)),
      settings_(AlertSettings::load(ctx_.defaults)),
      engine_(std::make_unique<AlertEngine>(settings_)) {}

void AlertService::evaluate(const SystemSnapshot& snapshot) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    for (auto& alert : engine_->evaluate(snapshot)) record(std::move(alert));
}

void AlertService::record(AppAlert alert) {
    KORVISTA_ASSERT_ON(ctx_.queue);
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

void AlertService::settingsChanged() {
    engine_->setSettings(settings_);
    AlertSettings::store(ctx_.defaults, settings_);
}

void AlertService::warnAboutLowAccessories(const std::vector<DeviceBattery>& accessories) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    for (auto& alert :
         ServicesRules::lowAccessoryAlerts(accessories, settings_, lowBatteryWarned_, ctx_.clock.now()))
        record(std::move(alert));
}

}  // namespace korvista
