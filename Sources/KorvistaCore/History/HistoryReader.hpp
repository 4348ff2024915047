#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Events/AppStop.hpp"
#include "KorvistaCore/Events/FanSpinUps.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/History/HistoryTypes.hpp"
#include "KorvistaCore/History/ProcessAttribution.hpp"
#include "KorvistaCore/History/RecordingSession.hpp"
#include "KorvistaCore/Network/ConnectionProbe.hpp"

namespace korvista {

class HistoryStore;

// The history's reads. Each waits for the store's queue, so it sees every write queued before it (the
// partial minute's bytes, the pending slow moments, app stops and pings, and the held app windows
// included), and may take as long as the queue is busy: a read must never run on the thread that draws the
// windows, nor in work running on the queue. Statements that cannot run give an empty result.
//
// The reader belongs to its HistoryStore and lives as long as it; HistoryStore::reader() hands it out.
class HistoryReader : public HistoryTypes {
public:
    // Whether the calling thread is the one that draws the windows, as the application knows it.
    using MainThreadTest = bool (*)();
    // Told of a read found on that thread, with the read's name.
    using CaughtRead = void (*)(std::string_view read);
    // Set once by the application at its start; programs without windows set nothing and no read is caught.
    // A caught read goes to `caught`; without one, the fault is logged once and a debug or sanitizer build
    // stops.
    static void setMainThreadCheck(MainThreadTest onMainThread, CaughtRead caught = nullptr);

    explicit HistoryReader(HistoryStore& store) : store_(store) {}
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    // Series.
    std::vector<SystemPoint> systemSeries(Range range, double until);
    std::vector<BatteryPoint> batterySeries(double from, double to);
    // The minutes from `from` to `to`, oldest first: on battery or not, and the charge.
    std::vector<PowerState> powerStates(double from, double to);
    // The app's windows from `since` up to now whose figures can be true, a window stored twice once, oldest
    // first.
    std::vector<AppPoint> appSeries(const std::string& appID, double since);
    // The same for several apps in one read, by app id (each id asked for has its list).
    std::map<std::string, std::vector<AppPoint>> appSeries(const std::vector<std::string>& appIDs,
                                                           double since);
    std::optional<double> oldestSample();

    // Totals and rankings.
    // An app's windows whose figures cannot be true (outside their ranges), a window of an app stored twice,
    // and the app windows no period can hold (stamped before 1970 or ahead of now) are left out and, with
    // `leftOut`, counted.
    std::vector<AppTotal> topApps(Range range, double until, std::int64_t* leftOut = nullptr);
    std::vector<AppTotal> topApps(double from, double to, bool onBatteryOnly,
                                  std::int64_t* leftOut = nullptr);
    TopWriters topWriters(double since, int limit);
    DailyWrites dailyWrites(int days);
    std::map<std::string, Baseline> baselines(double from, double to);
    // From `since` to now, over the minutes as they count (as totals are).
    BatteryDrain batteryDrain(double since);
    // The stored minutes as they count: each second once (a minute overlapping the one before counts from
    // where that one ended; one wholly within it is left out), none stamped after now, none whose length or
    // figures cannot be true (left out and counted in `leftOutRows`, with the rows stamped before 1970 or
    // ahead of now). The same holds for the system series.
    Totals totals(double from, double to);
    // Stored minutes since the date plus the bytes of the minute being collected.
    Totals totals(double since);

    // The ping results stamped at or after `since`, oldest first.
    std::vector<PingResult> pings(double since);
    // Slow moments that overlap the period, latest start first. A moment stored twice is listed once; one
    // whose severity or causes' figures cannot be true (outside their ranges) is left out; both are counted
    // with `leftOut`.
    std::vector<SlowMoment> slowMoments(double since, double until, std::int64_t* leftOut = nullptr);
    // App stops stamped in the period, latest first.
    std::vector<AppStop> appStops(double since, double until);

    // Fan spin-ups. The minutes with a fan speed, oldest first; the closed app windows in which an app went
    // above 1 % processor or graphics load, by end; the spin-ups that end at or after `since` (the resting
    // speed taken over at least the last three days). Bounds are whole seconds; non-finite ones are clamped.
    std::vector<FanSpinUps::FanPoint> fanSeries(double from, double to);
    std::vector<FanSpinUps::AppWindow> appLoadWindows(double from, double to);
    std::vector<FanSpinUps::SpinUp> fanSpinUps(double since, int cores);
    // The spin-ups fanSpinUps gives and the minutes with a fan speed from `since` to `until`, from one read.
    struct FanHistory {
        std::vector<FanSpinUps::FanPoint> series;
        std::vector<FanSpinUps::SpinUp> spinUps;
    };
    FanHistory fanHistory(double since, double until, int cores);

    // Process attribution.
    std::vector<ProcessTotal> topProcesses(const std::string& appID, double from, double to, int limit);
    // The processes of the window that holds `date`, each once; the rows of a window stored twice and those
    // whose figures cannot be true are left out and, with `leftOut`, counted.
    std::vector<ProcessTotal> processesAround(double date, int limit, std::int64_t* leftOut = nullptr);

    // Recorded sessions, latest start first; one session's samples, oldest first, and its apps. A session
    // whose dates cannot be true (no number, before 1970, further apart than the time since) is left out and,
    // with `leftOut`, counted; so is a sample whose length or figures cannot be true (outside the minutes'
    // ranges), counted in its session's `leftOutSamples`.
    std::vector<RecordingSession> sessions(std::int64_t* leftOut = nullptr);
    // One session with its figures as sessions() gives them (a running one's so far); none when it is gone.
    std::optional<RecordingSession> session(std::int64_t id);
    std::vector<SessionSample> sessionSamples(std::int64_t session);
    std::vector<SessionApp> sessionApps(std::int64_t session);

private:
    // At the entry of every read: hands a read on the window thread to the caught-read handler.
    static void checkThread(std::string_view read);
    // On the queue: the app windows of appSeries.
    std::map<std::string, std::vector<AppPoint>> readAppSeries(const std::vector<std::string>& appIDs,
                                                               double since);
    // On the queue: the spin-ups since `since` and, with `until`, the series from `since` to it.
    FanHistory readFanHistory(double since, std::optional<double> until, int cores);

    HistoryStore& store_;
};

}  // namespace korvista
