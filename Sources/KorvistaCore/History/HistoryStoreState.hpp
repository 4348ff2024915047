#pragma once

// The store's queue-side state and the helpers its operations share. Private to the History folder.

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/History/FigureRanges.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/History/ProcessAttribution.hpp"
#include "KorvistaCore/History/RecordingSession.hpp"
#include "KorvistaCore/History/Sqlite.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/SerialQueue.hpp"

namespace korvista {

namespace history {

// Sums of the minute being collected.
struct Accumulator {
    double start = 0;
    std::int64_t count = 0;
    double seconds = 0;
    double cpu = 0;
    double memory = 0;
    double gpu = 0;
    double gpuSeconds = 0;  // the seconds of the ticks that had a card's reading, the divisor of `gpu`
    double diskRead = 0;
    double diskWrite = 0;
    double netIn = 0;
    double netOut = 0;
    double battery = 0;
    std::int64_t batteryCount = 0;
    double power = 0;
    std::int64_t powerCount = 0;
    std::int64_t onBattery = 0;
    double batteryWatts = 0;
    double batterySeconds = 0;
    double adapterWatts = 0;
    double adapterSeconds = 0;
    // The worst of the minute; none while no snapshot of the minute measured it.
    std::optional<ThermalLevel> thermal;
    std::optional<MemoryPressure> pressure;
    double wifiRSSI = 0;
    std::int64_t wifiCount = 0;
    double wifiNoise = 0;
    std::int64_t noiseCount = 0;
    std::optional<double> fanRPM;

    explicit Accumulator(double start) : start(start) {}
    void add(const SystemSnapshot& snapshot);
};

// One app's sums in the five-minute window being collected.
struct AppAccumulator {
    std::string name;
    std::optional<std::string> bundlePath;
    std::int64_t count = 0;
    double cpu = 0;
    double memory = 0;
    double memoryPeak = 0;
    double gpu = 0;
    std::int64_t gpuCount = 0;  // ticks of the window that measured the app's graphics share
    double diskBytes = 0;
    std::int64_t diskCount = 0;  // ticks of the window that measured the app's storage
    double netBytes = 0;
    std::int64_t netCount = 0;  // ticks of the window that measured the app's network
    double energyJoules = 0;
    double diskWriteBytes = 0;
    std::int64_t diskWriteCount = 0;  // ticks of the window that measured the app's writes
    std::int64_t processCount = 0;
    // Process sums in the order their processes first counted, and where each lies by pid and start time.
    std::vector<ProcessAccumulator> processes;
    std::map<std::pair<std::int32_t, double>, std::size_t> processIndex;

    AppAccumulator(std::string name, std::optional<std::string> bundlePath)
        : name(std::move(name)), bundlePath(std::move(bundlePath)) {}
    // `gpuShareMeasured`: the snapshot's per-app graphics shares were measured; unknown ones add nothing.
    void add(const AppGroup& group, double interval);
};

// The first failure of a group of writes.
struct WriteOutcome {
    bool ok = true;
    int code = SQLITE_OK;
    std::string message;

    // Notes a step's result; the connection's error is read right after the failing call.
    void check(bool succeeded, sqlite3* db) {
        if (succeeded || !ok) return;
        check(false, db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN,
              db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_CANTOPEN));
    }
    void check(bool succeeded, int failureCode, std::string failureText) {
        if (succeeded || !ok) return;
        ok = false;
        code = failureCode;
        message = std::move(failureText);
    }
    // Whether the transaction began.
    void began(const sqlite::Transaction& transaction) {
        check(transaction.begun(), transaction.failureCode(), transaction.failureText());
    }
    // Commits when everything before succeeded (else the transaction rolls back as it ends).
    void commit(sqlite::Transaction& transaction) {
        if (!ok) return;
        const bool committed = transaction.commit();
        check(committed, transaction.failureCode(), transaction.failureText());
    }
};

// Runs the statements in one transaction, each with `value` bound to its one parameter when given: a process
// killed half way, or a statement that fails, leaves none of them done. Returns whether all took effect.
bool runAsOne(sqlite3* db, std::initializer_list<const char*> statements,
              std::optional<std::int64_t> value = std::nullopt);

// Dates become whole seconds since 1970 by truncation toward zero (clamped, so no value is undefined).
inline std::int64_t wholeSeconds(double date) {
    if (std::isnan(date)) return 0;
    if (date >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (date <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(date);
}

// The upper bound of a period read with `until`: none (the largest integer) for the distant future.
inline std::int64_t upperBound(double until) {
    if (!(until < HistoryStore::distantFuture)) return std::numeric_limits<std::int64_t>::max();
    return wholeSeconds(until);
}

// A figure's physical range. A stored row is outside input: a figure outside its range, or no number at all
// (text where a number belongs would read as 0), cannot be true, and its row is left out and counted. The
// ranges are wide enough that no real machine's figure falls outside them.
struct FigureRange {
    const char* column;
    double least;
    double most;
    std::uint64_t levels = 0;  // a level: one of its enumeration's values (bit v stands for v); else any

    // Whether a value of the SQLite type given is within the range; NULL, an unmeasured figure, is.
    bool holds(int type, double value) const;
};

// The ranges of a minute row's figures, its length aside.
const std::vector<FigureRange>& minuteFigures();
// Whether a minute's length is one a minute can have.
bool minuteLength(int type, double seconds);
// The ranges of an app window's figures; `mostPercent` as mostProcessorPercent() gives it.
std::vector<FigureRange> windowFigures(double mostPercent);

// Whether the causes decoded from a stored slow moment `seconds` long can be true: each lasted no longer than
// the moment (with one interval's slack), and its peak and its culprits' figures are within the ranges of
// their kind's units. `mostPercent` as mostProcessorPercent() gives it.
bool soundCauses(const std::vector<SlowMoment::Cause>& causes, double seconds, double mostPercent);

// The SQL condition that a row of the table `alias` holds every figure of `figures` (those named in `only`
// when some are) within its range; NULL, an unmeasured figure, passes, and text, which SQL orders after every
// number, fails.
std::string soundFigures(std::string_view alias, const std::vector<FigureRange>& figures,
                         std::initializer_list<std::string_view> only = {});
// A minute row, its length included.
std::string soundSystemRow(std::string_view alias);
// An app window's and a notable process's rows; `mostPercent` as mostProcessorPercent() gives it.
std::string soundAppRow(std::string_view alias, double mostPercent,
                        std::initializer_list<std::string_view> only = {});
std::string soundProcessRow(std::string_view alias, double mostPercent);

// The rows of `table` stamped where no period can hold them (before kEarliestStamp or after `latest`) and
// meeting `condition` (SQL joined with AND, or empty).
std::int64_t rowsOutside(sqlite3* db, std::string_view table, std::int64_t latest,
                         std::string_view condition = {});

// The app index is ordered by hour first, so one app's rows are found with one look-up per hour. These give
// the pieces of such a read: `hours` is a common table of the hours from `from` to `to` (whole seconds, SQL
// terms, `from` taken as at least kEarliestStamp) in which any app row lies, each found from the one before
// with the time index, so that the read takes a step per hour that holds rows however far apart the rows'
// stamps lie; the rows are those of `apps` (as `alias`) with the app id ?1 in them. Each hour's look-up is
// also bounded by time, so that a file whose index is still by app first (read before it could be converted)
// reads each hour's rows alone too: integer division rounds toward zero, so hour h holds the times from
// 3600h - 3599 to 3600h + 3599 that divide to h.
inline std::string appHours(const std::string& hours, const std::string& from, const std::string& to) {
    const std::string next = "(SELECT CAST(MIN(ts) AS INTEGER) / 3600 FROM apps WHERE ts >= ";
    return hours + "(h) AS (SELECT " + next + "MAX(" + from + ", " + std::to_string(kEarliestStamp) +
           ") AND ts <= " + to + ")\n    UNION ALL SELECT " + next + "(h + 1) * 3600 AND ts <= " + to +
           ") FROM " + hours + " WHERE h IS NOT NULL)";
}
inline std::string appRowsByHour(const std::string& hours, const std::string& alias, const std::string& from,
                                 const std::string& to) {
    const std::string h = hours + ".h";
    return hours + " CROSS JOIN apps " + alias + " ON " + alias + ".ts / 3600 = " + h + " AND " + alias +
           ".app_id = ?1\n    AND " + alias + ".ts BETWEEN MAX(" + from + ", " +
           std::to_string(kEarliestStamp) + ", " + h + " * 3600 - 3599) AND MIN(" + to + ", " + h +
           " * 3600 + 3599)";
}

// A closed window's row for the apps table, held until the rows of several windows are written together.
struct AppRow {
    std::int64_t ts = 0;
    std::string appID;
    std::string name;
    std::optional<std::string> bundle;
    double cpu = 0, memory = 0, memoryPeak = 0;
    // NULL where a tick of the window did not measure it: a sum of some ticks would read as the window's.
    std::optional<double> disk;
    double energyWh = 0;
    std::optional<double> net;  // as storage
    std::optional<double> gpu;  // the average of the ticks that measured it; NULL where none did
    int onBattery = 0;
    int processCount = 0;
    std::optional<double> diskWrite;  // as storage
};

// A notable process of a closed window, held beside its app's row.
struct ProcessRow {
    std::int64_t ts = 0;
    std::string appID;
    std::int32_t pid = 0;
    std::string name;
    std::string command;
    double cpu = 0, memoryPeak = 0;
    std::optional<double> disk;  // as the app's
    std::optional<double> net;
};

// A slow moment as it is stored.
struct MomentRow {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int severity = 0;
    std::string causes;
};

// The span of an app window; its rows are stamped with its end.
inline constexpr double kAppWindowSeconds = 300;
// The longest interval a snapshot may cover to be recorded (a longer one spans a sleep or a stall).
inline constexpr double kMaximumInterval = 120;
// The longest a minute row can be: a minute closes with the first snapshot less than half its interval short
// of 60 s, so it holds under 60 s before that snapshot and at most one interval more.
inline constexpr double kLongestMinuteRow = 60 + kMaximumInterval;

// Each window's rows touch the leaves of the apps index by app for every app: written every window, those
// pages go through the write-ahead log again and again for a few rows each. Three windows a write cut the
// bytes written per day to a few times what the file grows by.
inline constexpr int kWindowsPerAppWrite = 3;
// Rows kept for another try while writes fail; beyond that they are dropped, as a failed write drops them.
inline constexpr int kMostHeldWindows = 12;

}  // namespace history

struct HistoryStore::State {
    sqlite3* db = nullptr;
    bool readOnly = false;               // a newer version's file, or one read while it cannot be written
    bool closed = false;                 // closed at quit; never opened again
    Status opened;                       // what the opening found (ok, replaced or newerVersion)
    std::optional<std::string> failure;  // why the file cannot be written now
    double nextOpen = 0;                 // when a file that could not be opened for writing is tried again
    // The most percent of one processor a stored app or process can have used.
    double mostPercent = history::mostProcessorPercent();
    history::Accumulator minute;
    // The sampler's bytes written since launch at the last snapshot recorded: every byte up to it is in the
    // rows and the open minute.
    std::optional<std::uint64_t> writtenSinceLaunch;
    std::map<std::string, history::AppAccumulator> appWindow;
    double appWindowStart = 0;
    std::int64_t windowSampleCount = 0;
    std::int64_t windowOnBattery = 0;
    std::map<std::int64_t, std::map<std::string, SessionAppAccumulator>> sessionAppTotals;
    // Closed windows' rows not yet written, oldest first.
    std::vector<history::AppRow> heldApps;
    std::vector<history::ProcessRow> heldProcesses;
    int heldWindows = 0;
    // Rows that came during the open minute, written in its transaction: a commit of their own would cost the
    // log and its index as much as the minute's does. A read of their table in this process writes them
    // first.
    std::vector<history::MomentRow> pendingMoments;
    std::vector<AppStop> pendingStops;
    std::vector<PingResult> pendingPings;

    explicit State(double now) : minute(now), appWindowStart(now) {}

    // The divisor of a window's per-snapshot sums: the most of the window's snapshot count, the busiest
    // app's count and 1.
    double minuteSamplesPerWindow() const;
    // Each writes inside the caller's transaction and returns whether every statement ran.
    bool writeSystemRow(const history::Accumulator& minute, double date);
    bool writeHeldRows();
    // Turns the window being closed into held rows (the commands read now, while the processes live).
    void holdAppRows(double date);
    void holdProcessRows(const std::string& appID, const std::vector<ProcessAccumulator>& processes,
                         double windowSamples, std::int64_t ts);
    void dropHeldRows();
    bool hasPendingRows() const {
        return !pendingMoments.empty() || !pendingStops.empty() || !pendingPings.empty();
    }
    bool writePendingRows();
    void dropPendingRows();
};

template <class F>
auto HistoryStore::sync(F&& work) {
    return queue_->sync(std::forward<F>(work));
}

template <class F>
void HistoryStore::async(F&& work) {
    queue_->async(std::forward<F>(work));
}

}  // namespace korvista
