#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KorvistaCore/Alerts/AlertEngine.hpp"
#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"

namespace korvista {

// The alert log (newest first, at most 200 entries, kept in alerts.json), the user's alert settings and the
// engine that compares each snapshot with them. Every alert of the program goes through record(): first in
// the log, the file replaced, then published for a notification. Construction reads the settings, the log
// and the rules' last firings kept beside it, so the engine's cool-downs go on from the last run.
class AlertService {
public:
    AlertService(const PipelineContext& context, std::filesystem::path logPath);

    // Records the alerts the engine finds in the snapshot, in its order.
    void evaluate(const SystemSnapshot& snapshot);
    void record(AppAlert alert);
    // Empties the log and its file.
    void clear();
    // Hands the settings to the engine and stores them, also when they are unchanged.
    void setSettings(AlertSettings settings);
    void ignore(const std::string& appID);
    // The program's own disk work (the speed test) by process `pid` starts or ends now: its traffic raises
    // no disk alert.
    void ownDiskWork(int32_t pid, bool running);
    // Warns about accessories that run low, at most every six hours each.
    void warnAboutLowAccessories(const std::vector<DeviceBattery>& accessories);

    const std::vector<AppAlert>& log() const { return alerts_; }
    const AlertSettings& settings() const { return settings_; }

private:
    void save();
    void saveFirings(double now);
    void settingsChanged();

    const PipelineContext& ctx_;
    std::filesystem::path logPath_;
    std::filesystem::path firingsPath_;
    std::vector<AppAlert> alerts_;
    AlertSettings settings_;
    std::unique_ptr<AlertEngine> engine_;
    std::map<std::string, double> lowBatteryWarned_;
};

}  // namespace korvista
