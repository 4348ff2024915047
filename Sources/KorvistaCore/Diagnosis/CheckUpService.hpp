#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Diagnosis/CheckUpRecords.hpp"
#include "KorvistaCore/Diagnosis/CheckUpSchedule.hpp"
#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "KorvistaCore/Storage/DiskGrowth.hpp"

namespace korvista {

class Clock;
class Defaults;
class DiskIndex;
class HistoryStore;

// The one owner of the check-up: decides when a scheduled one is due (asked once a minute), gathers what it
// looks at off the owning thread, scores it, keeps the report for the views and in checkup.json, and after a
// scheduled run posts one notification. Owning-thread only; the gathering runs where `background` puts it.
class CheckUpService {
public:
    static constexpr std::string_view frequencyKey = "checkupFrequency";
    static constexpr std::string_view timeKey = "checkupTime";
    static constexpr std::string_view lastRunKey = "checkupLastRun";
    // No scheduled check-up in the first minute and a half after launch, nor within an hour of the last try.
    static constexpr double launchGrace = 90;
    static constexpr double attemptSpacing = 3'600;
    static constexpr double debugRunDelay = 3;
    static constexpr std::uint64_t minimumAppBytes = 1'000'000;
    static constexpr std::uint64_t largeFileBytes = 500'000'000;
    static constexpr std::uint64_t growthMinChange = 100'000'000;
    static constexpr std::size_t growthLimit = 5;

    // What the gathering needs from the owning thread, copied before it starts.
    struct Source {
        std::vector<AppDiskUsage> apps;  // the last per-app storage scan
        double uptime = 0;
        // The first internal drive with health figures, else the first whose health could not be read.
        std::optional<DriveInfo> drive;
        HistoryStore* history = nullptr;
        bool customRoot = false;                 // KORVISTA_DISK_ROOT replaces the home folder
        std::shared_ptr<DiskIndex> loadedIndex;  // the disk map's index when it maps the home folder
        std::optional<std::vector<DiskGrowth::Summary>> loadedGrowth;  // same, when not empty
        std::set<std::string> running;                                 // desktop ids of the running apps
        std::int64_t crashWindowDays = 7;
        std::optional<double> growthNewerThan;
    };

    // What the gathering reads the machine through; `system()` is this machine and this user.
    struct Readers {
        std::filesystem::path home;
        std::filesystem::path caches;  // DiskIndexCache::folder()
        std::function<std::vector<SystemDataBreakdown::Group>()> systemData;
        std::function<std::vector<CleanupCandidate>(const DiskIndex&)> largeFiles;
        // None when the journal, where Linux records crashes, could not be read.
        std::function<std::optional<std::vector<CrashSummary>>(double now)> crashes;
        // A missing reader is reported as not checked.
        std::function<TimeMachineInfo()> backup;
        std::function<std::vector<SecurityCheck>()> security;
        std::function<std::int64_t()> orphanedStartupItems;
        std::function<bool(const std::filesystem::path&)> exists;
        std::function<double()> now;
        static Readers system();
    };

    // The sentences of what could not be checked.
    static constexpr std::string_view noSizeMap =
        "Large and old files and what grew were not checked: there is no size map of your home folder yet. "
        "Scan it once in Storage, Explore.";
    static constexpr std::string_view backupNotChecked =
        "Backups were not checked: Korvista cannot read their state on this computer yet.";
    static constexpr std::string_view securityNotChecked =
        "Security settings were not checked: Korvista cannot read them on this computer.";
    static constexpr std::string_view crashesNotChecked =
        "Crashes were not checked: the system journal, where Linux records them, could not be read.";
    static constexpr std::string_view startupNotChecked =
        "Leftover startup items were not checked: Korvista cannot list startup items on this computer.";

    struct Gathered {
        CheckUpInput input;
        std::vector<std::string> notChecked;
    };
    // Blocking: the clean-up list, the home folder's size map and growth, crashes and the drive's wear.
    static Gathered gather(const Source& source, const Readers& readers);

    struct Environment {
        Defaults* defaults = nullptr;
        const Clock* clock = nullptr;
        // The source of a run, taken on the owning thread; the service fills the window and growth date.
        std::function<Source()> source;
        Readers readers;
        std::function<void(std::function<void()>)> background;  // runs the gathering off the owning thread
        std::function<void(std::function<void()>)> onMain;      // hands the report back
        std::function<void(std::function<void()>, double seconds)> after;  // a single-shot wait
        std::function<void(const std::string& title, const std::string& body)> notify;
        std::function<bool()> lowPowerMode;
        std::filesystem::path reportFile;  // reportFile()
        bool debugReportLocation = false;  // KORVISTA_HISTORY_DB is set: the report file lies beside it
        bool debugRun = false;             // KORVISTA_CHECKUP_NOW
        bool snapshotMode = false;         // KORVISTA_SNAPSHOTS
        std::string timeZone;              // IANA id; empty for the system's
        std::function<void()> changed;     // report or running changed
    };

    // checkup.json beside $KORVISTA_HISTORY_DB when it is set, else in the application-support folder.
    static std::filesystem::path reportFile();
    // The schedule the settings describe: weekly at 09:00 unless they say otherwise.
    static CheckUpSchedule schedule(const Defaults& defaults);
    // The source of one run: a scheduled run judges crashes over its own period (30 days unless weekly) and
    // reports growth only since the last run; a manual one looks at a week and at any growth.
    static Source complete(Source source, bool scheduled, const Defaults& defaults);

    // Loads the last report.
    explicit CheckUpService(Environment environment);
    CheckUpService(const CheckUpService&) = delete;
    CheckUpService& operator=(const CheckUpService&) = delete;

    // Once at launch: in the debug-run mode, a scheduled-style run a few seconds later.
    void start();
    // Once a minute: runs a scheduled check-up when one is due.
    void tick();
    // Starts one check-up unless one runs; returns at once.
    void run(bool scheduled);

    const std::optional<CheckUpReport>& report() const { return report_; }
    bool running() const { return running_; }
    double lastAttempt() const { return lastAttempt_; }

private:
    void finish(CheckUpReport report, bool scheduled);
    void setRunning(bool running);

    Environment env_;
    std::optional<CheckUpReport> report_;
    bool running_ = false;
    double launchedAt_ = 0;
    double lastAttempt_ = -1e300;  // the distant past
};

}  // namespace korvista
