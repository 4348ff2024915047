#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Events/AppStop.hpp"
#include "KorvistaCore/Events/SlowMomentDetector.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "Platform/Journal/Journal.hpp"

namespace korvista {

namespace platform {
class AppEntries;
}

class Clock;
class Defaults;

// Records what made the computer slow while the app runs: every snapshot, with the apps hanging at that
// moment, goes through the slow-moment detector and each finished moment is stored; app stops are read from
// the journal in the background (the app schedules `checkStops`: 90 s after start, then every 30 minutes).
// Main-thread only, except the read, which runs where `Environment::background` puts it.
class BackgroundDiagnosis {
public:
    static constexpr std::string_view checkedUntilKey = "systemLog.checkedUntil";
    static constexpr std::string_view systemLogKey = "perf.systemLog";

    struct Environment {
        Defaults* defaults = nullptr;
        const Clock* clock = nullptr;
        std::function<platform::JournalRead<std::vector<AppStop>>(double since, double timeout)>
            readStops;                                                      // AppStops::read
        std::function<void(const SlowMoment&)> storeMoment;                 // HistoryWriter::recordSlowMoment
        std::function<void(const std::vector<AppStop>&)> storeStops;        // HistoryWriter::recordAppStops
        std::function<std::vector<SlowMomentDetector::Hanging>()> hanging;  // the hangs in progress
        std::function<void(std::function<void()>)> background;              // runs work off the main thread
        std::function<void(std::function<void()>)> onMain;  // hands a result back to the main thread
        std::function<void()> changed;                      // an observable field changed
    };

    explicit BackgroundDiagnosis(Environment environment);

    // Whether app stops are read without being asked: never in the screenshot mode or with a history
    // database of its own, else as `perf.systemLog` says (true unless stored as false).
    static bool readsSystemLog(const Defaults& defaults);

    // One snapshot through the detector; a finished moment is stored.
    void observe(const SystemSnapshot& snapshot);
    // At quit: the open episode ends, and is stored when it is long enough.
    void close();
    // Reads app stops once, from 60 s before the last successful read began; nothing while a read runs.
    void checkStops();

    std::int64_t revision() const { return revision_; }
    bool checkingStops() const { return checkingStops_; }
    std::optional<double> stopsCheckedAt() const { return stopsCheckedAt_; }
    bool stopsCheckFailed() const { return stopsCheckFailed_; }
    // Why the last read failed, for people; empty after a read that worked.
    const std::string& stopsFailure() const { return stopsFailure_; }
    const SlowMomentDetector& detector() const { return detector_; }

    // The note for a stopped helper process of an app: a web page, its graphics helper, or its helper by
    // name.
    static std::optional<std::string> helperNote(const AppStop& stop);
    // The name to show for a stopped process: its host app's desktop entry name (else the short form of the
    // host's id), an app's own entry name, else the process name.
    static std::string displayName(const AppStop& stop, platform::AppEntries& entries);
    // The Icon= of the app the stopped process belongs to (its host, or itself when it is an app); none
    // without such an app or icon.
    static std::optional<std::string> iconName(const AppStop& stop, platform::AppEntries& entries);

private:
    void store(const SlowMoment& moment);
    void bump();

    Environment env_;
    SlowMomentDetector detector_;
    std::int64_t revision_ = 0;
    bool checkingStops_ = false;
    std::optional<double> stopsCheckedAt_;
    bool stopsCheckFailed_ = false;
    std::string stopsFailure_;
};

// The History page's range for a date it is asked to open on.
namespace HistoryFocus {
// The shortest range whose span, less 5 %, holds the date's age; older dates get 30 days.
HistoryStore::Range range(double date, double now);
}  // namespace HistoryFocus

}  // namespace korvista
