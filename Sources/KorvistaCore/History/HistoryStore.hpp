#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Events/AppStop.hpp"
#include "KorvistaCore/Events/FanSpinUps.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/History/ProcessAttribution.hpp"
#include "KorvistaCore/History/RecordingSession.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Network/ConnectionProbe.hpp"

struct sqlite3;

namespace korvista {

class Clock;
class SerialQueue;
namespace history {
struct Accumulator;
struct WriteOutcome;
}  // namespace history

// The history database: minute rows of the whole machine, five-minute rows of busy apps and their notable
// processes, recorded sessions, slow moments and app stops, in one SQLite file.
//
// Every statement and every in-memory aggregate is used only on the store's serial queue
// ("at.quorvel.korvista.history"). Recording operations queue their work and return at once; reads, flush,
// eraseAll and the session operations other than recordSession wait for the queue, so they see every write
// queued before them. Waiting operations must not be called from work running on the queue.
//
// The store reports no error to its callers: a statement that cannot run gives an empty result and a write
// that fails is logged to the system log, once for as long as writes keep failing. What the opening found
// and whether writes succeed is its status, for the history page's notice: a file that cannot be opened as
// the history or fails SQLite's quick check is kept aside and a new history started; a file of a newer
// version is read but not written; a write that fails is tried again with the next minute, and recording
// resumes when it succeeds. The application and `korv` may hold the file open at the same time; the
// write-ahead log, file locks and a busy timeout coordinate them.
class HistoryStore {
public:
    // The four spans of the history charts and their bucket sizes.
    enum class Range { hours12, hours24, days7, days30 };
    static constexpr std::array allRanges{Range::hours12, Range::hours24, Range::days7, Range::days30};

    // One bucket of the system series.
    struct SystemPoint {
        double date = 0;  // the bucket's start
        double cpu = 0;   // percent of the machine
        double memory = 0;
        std::optional<double> gpu;  // absent when no minute of the bucket measured it
        double diskRead = 0;        // bytes per second
        double diskWrite = 0;
        double netIn = 0;
        double netOut = 0;
        std::optional<double> battery;         // percent
        std::optional<double> power;           // watts
        std::optional<std::int64_t> thermal;   // 0 to 3
        std::optional<std::int64_t> pressure;  // 1, 2 or 4
        std::optional<double> wifiRSSI;        // dBm
        std::optional<double> wifiNoise;

        double id() const { return date; }
        friend bool operator==(const SystemPoint&, const SystemPoint&) = default;
    };

    // Where a minute's power came from.
    struct PowerState {
        double date = 0;
        bool onBattery = false;
        std::optional<double> battery;  // percent; absent without a battery
        friend bool operator==(const PowerState&, const PowerState&) = default;
    };

    // One stored window of one app.
    struct AppPoint {
        double date = 0;  // the window's end
        double cpu = 0;   // percent of one core
        double memory = 0;
        std::optional<std::int32_t> processes;

        double id() const { return date; }
        friend bool operator==(const AppPoint&, const AppPoint&) = default;
    };

    // One minute of the battery series.
    struct BatteryPoint {
        double date = 0;
        std::optional<double> percent;
        std::optional<double> batteryWatts;
        std::optional<double> adapterWatts;
        friend bool operator==(const BatteryPoint&, const BatteryPoint&) = default;
    };

    // One app over a period.
    struct AppTotal {
        std::string appID;
        std::string name;
        std::optional<std::string> bundlePath;
        double averageCPU = 0;  // percent of one core, over every window of the period
        double averageMemory = 0;
        double peakMemory = 0;
        double diskBytes = 0;
        double networkBytes = 0;
        double energyWh = 0;
        std::optional<double> gpuAverage;  // absent when no window of the period measured it

        const std::string& id() const { return appID; }
        friend bool operator==(const AppTotal&, const AppTotal&) = default;
    };

    // The machine over a period.
    struct Totals {
        double diskWritten = 0;
        double diskRead = 0;
        double received = 0;
        double sent = 0;
        double energyWh = 0;
        double averageCPU = 0;
        bool energyMeasured =
            false;  // some window of the period measured the power; else energyWh means nothing
        // totals(since) only: the date asked for and the start of the first minute counted. The history holds
        // the minutes the application ran, so a first minute well after `since` means the figures start
        // there.
        double since = 0;
        std::optional<double> firstMinute = std::nullopt;
        friend bool operator==(const Totals&, const Totals&) = default;
    };

    // One app's disk writes.
    struct AppWrites {
        std::string appID;
        std::string name;
        std::optional<std::string> bundlePath;
        double bytes = 0;

        const std::string& id() const { return appID; }
        friend bool operator==(const AppWrites&, const AppWrites&) = default;
    };

    struct TopWriters {
        std::vector<AppWrites> apps;          // most bytes first
        std::optional<double> countingSince;  // since when writes are counted per app at all
        friend bool operator==(const TopWriters&, const TopWriters&) = default;
    };

    struct DailyWrites {
        double bytesPerDay = 0;
        double coveredDays = 0;
        friend bool operator==(const DailyWrites&, const DailyWrites&) = default;
    };

    // An app's usual use over a period, over its own stored windows.
    struct Baseline {
        std::string appID;
        double averageCPU = 0;
        double averageMemory = 0;
        double typicalPeakMemory = 0;
        std::int64_t windows = 0;
        friend bool operator==(const Baseline&, const Baseline&) = default;
    };

    // Battery use while unplugged.
    struct BatteryDrain {
        double hoursOnBattery = 0;
        double percentUsed = 0;  // percentage points
        double energyWh = 0;
        // Some minute of the period read a battery's charge; without one "plugged in" would be a guess.
        bool batteryRecorded = false;
        friend bool operator==(const BatteryDrain&, const BatteryDrain&) = default;
    };

    // What the opening found, and whether writes succeed.
    struct Status {
        enum class Kind {
            ok,            // recording
            replaced,      // the file could not be used; it was kept aside and a new history started
            newerVersion,  // written by a newer version: read as it is, nothing is written
            notWriting,    // the file cannot be written now (full disk, read-only folder); tried again
        };
        Kind kind = Kind::ok;
        std::optional<std::filesystem::path> keptAside;  // replaced: where the damaged file went
        std::string reason;                              // replaced, notWriting: what failed
        friend bool operator==(const Status&, const Status&) = default;
    };

    // Passed as `until` for no upper bound (year 4001, as far as dates go here).
    static constexpr double distantFuture = 64092211200.0;

    // Opens the file at `url`, or at Paths::historyDatabase() when none is given, and brings its schema up
    // to date; returns when that is done. A file that cannot be opened leaves a store without effect.
    explicit HistoryStore(std::optional<std::filesystem::path> url = std::nullopt);
    HistoryStore(std::optional<std::filesystem::path> url, const Clock& clock);
    // Runs the work still queued, then closes the connection. Nothing is flushed: call flush() first.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const std::filesystem::path& url() const { return url_; }
    // Any thread.
    Status status() const;
    // Called on the store's queue after every change of status().
    void setStatusHandler(std::function<void(const Status&)> handler);
    // At quit, after flush(): closes the connection, which folds the write-ahead log back into the file so
    // no companion file stays behind; nothing is written afterwards. Waits.
    void close();
    // Size of the database file itself (not its -wal and -shm companions); 0 when it cannot be read.
    std::uint64_t fileSize() const;

    // Retention. Deletes what is older than `days` days (session tables are kept); queued.
    void prune(int olderThanDays);
    // Empties the minute and app history and compacts the file; waits.
    void eraseAll();

    // Recording (Part of every sample). Snapshots with an interval outside (0, 120] s are ignored.
    void record(const SystemSnapshot& snapshot);
    void record(SharedSnapshot snapshot);
    // Writes the partial minute and window; waits.
    void flush();

    // Series.
    std::vector<SystemPoint> systemSeries(Range range, double until);
    std::vector<BatteryPoint> batterySeries(double from, double to);
    // The minutes from `from` to `to`, oldest first: on battery or not, and the charge.
    std::vector<PowerState> powerStates(double from, double to);
    std::vector<AppPoint> appSeries(const std::string& appID, double since);
    std::optional<double> oldestSample();

    // Totals and rankings.
    std::vector<AppTotal> topApps(Range range, double until);
    std::vector<AppTotal> topApps(double from, double to, bool onBatteryOnly);
    TopWriters topWriters(double since, int limit);
    DailyWrites dailyWrites(int days);
    std::map<std::string, Baseline> baselines(double from, double to);
    BatteryDrain batteryDrain(double since);
    Totals totals(double from, double to);
    // Stored minutes since the date plus the bytes of the minute being collected.
    Totals totals(double since);

    // Pings. One row per result, queued and written with the minute's row, as are slow moments and app stops
    // (a read of their table writes them first); the results stamped at or after `since`, oldest first
    // (waits).
    void record(const PingResult& ping);
    std::vector<PingResult> pings(double since);

    // Slow moments and app stops.
    void recordSlowMoment(const SlowMoment& moment);
    // Moments that overlap the period, latest start first.
    std::vector<SlowMoment> slowMoments(double since, double until);
    void recordAppStops(const std::vector<AppStop>& stops);
    // Stops stamped in the period, latest first.
    std::vector<AppStop> appStops(double since, double until);

    // Fan spin-ups. The minutes with a fan speed, oldest first; the closed app windows in which an app went
    // above 1 % processor or graphics load, by end; the spin-ups that end at or after `since` (the resting
    // speed taken over at least the last three days). Bounds are whole seconds; non-finite ones are clamped.
    std::vector<FanSpinUps::FanPoint> fanSeries(double from, double to);
    std::vector<FanSpinUps::AppWindow> appLoadWindows(double from, double to);
    std::vector<FanSpinUps::SpinUp> fanSpinUps(double since, int cores);

    // Process attribution.
    // The notable processes of one app's closed window: the three busiest by CPU, then the biggest by
    // memory when it is not one of them.
    static std::vector<ProcessAccumulator> notable(const std::vector<ProcessAccumulator>& processes);
    std::vector<ProcessTotal> topProcesses(const std::string& appID, double from, double to, int limit);
    std::vector<ProcessTotal> processesAround(double date, int limit);

    // Recorded sessions.
    // The new session's id, or -1 when its row could not be inserted.
    std::int64_t startSession(const std::string& name, double at);
    void recordSession(std::int64_t session, const SystemSnapshot& snapshot);  // queued
    void recordSession(std::int64_t session, SharedSnapshot snapshot);
    void stopSession(std::int64_t session, double at);
    void closeDanglingSessions();
    std::vector<RecordingSession> sessions();
    std::vector<SessionSample> sessionSamples(std::int64_t session);
    std::vector<SessionApp> sessionApps(std::int64_t session);
    void renameSession(std::int64_t session, const std::string& name);
    void deleteSession(std::int64_t session);

    // Busy limits of an app group in one snapshot (any one, strictly above).
    static constexpr double busyCPUPercent = 0.2;
    static constexpr std::uint64_t busyMemory = 50'000'000;
    static constexpr double busyDiskRate = 10'000;
    static constexpr double busyNetRate = 5'000;
    static constexpr double busyPowerWatts = 0.05;
    static bool isBusy(const AppGroup& group);

private:
    struct State;

    // On the queue: opens the file, keeping a damaged one aside, and publishes the status.
    void open();
    // On the queue: whether there is a connection to write to, reopening the file (at most once a minute)
    // while it could not be opened for writing.
    bool writable();
    // On the queue: the outcome of one write. A failure turns the status to notWriting (logged once); a
    // damaged file found while writing is kept aside and the history started anew.
    void wrote(const history::WriteOutcome& outcome);
    // On the queue: the closed minute with the rows that came during it (slow moments, app stops, ping
    // results) and, when `window`, the closed window, in one transaction. A closed window's rows are held and
    // written with those of the windows after it, or all at once when `allHeld`; the pending rows wait for
    // the minute unless `allPending`.
    void writeRows(const history::Accumulator* minute, bool window, double date, bool allHeld = false,
                   bool allPending = false);
    // On the queue: writes the held windows' rows, before a read of the apps or their processes.
    void writeHeldRows();
    // On the queue: writes the pending rows, before a read of their tables.
    void writePendingRows();
    // On the queue: writes the held and the pending rows together, at the close.
    void writeWaitingRows();
    void closeConnection();
    void publish();
    template <class F>
    auto sync(F&& work);
    template <class F>
    void async(F&& work);

    const Clock& clock_;
    std::filesystem::path url_;
    std::unique_ptr<State> state_;  // used only on the queue
    mutable std::mutex statusMutex_;
    Status status_;
    std::function<void(const Status&)> onStatus_;
    std::unique_ptr<SerialQueue> queue_;
};

std::string_view toString(HistoryStore::Range range);
// "12 h", "24 h", "7 d" or "30 d"; none for any other text.
std::optional<HistoryStore::Range> historyRangeFromString(std::string_view text);
// The span of the range in seconds.
std::int64_t seconds(HistoryStore::Range range);
// The bucket of the range's system series in seconds.
std::int64_t bucketSeconds(HistoryStore::Range range);
std::string_view toString(HistoryStore::Status::Kind kind);

}  // namespace korvista

template <>
struct std::hash<korvista::HistoryStore::Range> {
    std::size_t operator()(korvista::HistoryStore::Range range) const noexcept {
        return std::hash<std::string_view>{}(korvista::toString(range));
    }
};
