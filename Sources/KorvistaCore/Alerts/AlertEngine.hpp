#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Model/AppMetric.hpp"
#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// Turns the stream of snapshots into alerts: per-app one-minute buckets feed four app rules (lasting
// processor load, steady memory growth, lasting disk and network traffic), and four system rules look at each
// snapshot (memory pressure, an almost full startup disk, the battery draining on the adapter, heat). Every
// alert key stays quiet for the cool-down after it fired. A minute counts for the seconds it was watched:
// one in which an app was seen for 20 s holds a third of its load, so no average claims more time than the
// snapshots covered. Traffic is counted in bytes over the time the
// snapshots cover, as the history's app rows count it, so an alert's rate and total match the history's
// rows for the same minutes.
//
// The engine persists nothing, posts nothing and reads no clock: every date is the snapshot's. It keeps its
// state in memory and is confined to the thread that owns it; its owner keeps the last firings across
// launches (lastFirings, restoreFirings).
//
// Settings outside the ranges the settings page offers can only come from an edited stored value; the engine
// never fails on them: an app rule whose threshold is not a finite number above 0, or whose minute count is
// outside 1 to 1,440, stays silent and takes no part in the bucket limit.
class AlertEngine {
public:
    // The culprit's display label: its short command line read by pid, `fallback` (its name) when the
    // arguments cannot be read.
    using CommandReader = std::function<std::string(int32_t pid, std::string_view fallback)>;

    // Without a reader the process's own arguments are read (ProcessCommand::short_).
    explicit AlertEngine(AlertSettings settings = {}, CommandReader commandOf = {});

    AlertEngine(const AlertEngine&) = delete;
    AlertEngine& operator=(const AlertEngine&) = delete;

    const AlertSettings& settings() const { return settings_; }
    // Takes effect at the next evaluation; collected minutes, names, cool-downs and sustain times stay.
    void setSettings(AlertSettings settings) { settings_ = std::move(settings); }

    // The alerts one snapshot raises: app alerts (by app id; per app processor, memory, disk, network), then
    // the system alerts (memory pressure, disk, power, heat). A snapshot without a previous reading
    // (interval 0 or less) or without a usable date changes nothing and raises nothing.
    std::vector<AppAlert> evaluate(const SystemSnapshot& snapshot);

    // The program's own disk work, the disk speed test the user started, done by process `pid`: from now on
    // until it ended at `date`, the minutes it touches count against no disk alert of the app holding that
    // process, so the test is not reported as that app hammering the disk.
    void ownDiskWorkStarted(int32_t pid);
    void ownDiskWorkEnded(double date);

    // When each rule key last fired, seconds since 1970; keys as ruleKey() names them.
    const std::unordered_map<std::string, double>& lastFirings() const { return lastFired_; }
    // Takes the firings of an earlier run, so a cool-down goes on across a restart; a later firing already
    // known is kept.
    void restoreFirings(const std::map<std::string, double>& firings);
    // The cool-down key of an alert this engine raises ("cpu:<app id>", "thermal:system"); none for the
    // kinds other raisers make.
    static std::optional<std::string> ruleKey(const AppAlert& alert);

    // "an hour", "2 hours", "90 minutes".
    static std::string minutesText(int64_t minutes);

    // The longest window any rule may ask for.
    static constexpr int64_t maxWindowMinutes = 1440;

private:
    struct Bucket {
        int64_t minute = 0;     // seconds since 1970 / 60, truncated toward zero
        int64_t samples = 0;    // snapshots added to this minute
        double cpuSeconds = 0;  // processor percent times each snapshot's interval
        double memory = 0;      // summed over the snapshots
        // Traffic as the history counts it: each snapshot's rates times its interval, so a short interval
        // (a change of pace) weighs no more than the time it covers.
        double seconds = 0;              // the intervals of those snapshots
        double diskBytes = 0;            // read and written
        double networkBytes = 0;         // received and sent
        bool diskUnmeasured = false;     // a snapshot of this minute did not measure the app's storage
        bool networkUnmeasured = false;  // a snapshot of this minute did not measure the app's network
        bool ownDiskWork = false;        // the program's own disk work ran in this minute
    };
    struct OwnDiskWork {
        int32_t pid = 0;
        std::optional<double> ended;
    };

    bool mayFire(const std::string& key, double date);
    void appRules(const std::string& appID, const std::vector<Bucket>& list, double date,
                  std::vector<AppAlert>& out);
    void systemRules(const SystemSnapshot& snapshot, std::vector<AppAlert>& out);
    std::string culprit(const std::string& appID, Metric metric) const;

    AlertSettings settings_;
    CommandReader commandOf_;
    std::map<std::string, std::vector<Bucket>>
        buckets_;  // ordered by app id, so alerts come in a stable order
    std::unordered_map<std::string, std::string> names_;
    std::unordered_map<std::string, double> lastFired_;
    std::optional<double> pressureSince_;
    std::optional<double> drainSince_;
    std::optional<OwnDiskWork> ownDiskWork_;
    // The snapshot's groups in id order (those of one id as listed) while one evaluation runs (their
    // culprits are read then); empty between.
    std::vector<const AppGroup*> latest_;
};

}  // namespace korvista
