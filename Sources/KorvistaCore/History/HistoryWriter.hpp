#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KorvistaCore/Events/AppStop.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/History/ProcessAttribution.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Network/ConnectionProbe.hpp"

namespace korvista {

class HistoryStore;

// The history's writes. Each queues its work on the store's queue and returns at once, on any thread; a
// later read, which waits for the queue, sees it. Nothing is reported back: a write that fails is logged
// and shows in the store's status. The waits that write (flush, close) and the start of a session, whose
// id the caller needs, are the store's own.
//
// The writer belongs to its HistoryStore and lives as long as it; HistoryStore::writer() hands it out.
class HistoryWriter {
public:
    explicit HistoryWriter(HistoryStore& store) : store_(store) {}
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Every sample. Snapshots with an interval outside (0, 120] s are ignored.
    void record(const SystemSnapshot& snapshot);
    void record(SharedSnapshot snapshot);
    // One row per result, kept and written with the minute's row, as are slow moments and app stops (a
    // read of their table writes them first).
    void record(const PingResult& ping);
    void recordSlowMoment(const SlowMoment& moment);
    void recordAppStops(const std::vector<AppStop>& stops);

    // Retention. Deletes what is older than `days` days (session tables are kept).
    void prune(int olderThanDays);
    // Empties the minute and app history and compacts the file.
    void eraseAll();

    // Recorded sessions (HistoryStore::startSession gives the id).
    void recordSession(std::int64_t session, const SystemSnapshot& snapshot);
    void recordSession(std::int64_t session, SharedSnapshot snapshot);
    void stopSession(std::int64_t session, double at);
    // Ends the sessions a previous run left open, at their last sample.
    void closeDanglingSessions();
    void renameSession(std::int64_t session, const std::string& name);
    void deleteSession(std::int64_t session);

    // Busy limits of an app group in one snapshot (any one, strictly above): only busy apps get rows.
    static constexpr double busyCPUPercent = 0.2;
    static constexpr std::uint64_t busyMemory = 50'000'000;
    static constexpr double busyDiskRate = 10'000;
    static constexpr double busyNetRate = 5'000;
    static constexpr double busyPowerWatts = 0.05;
    static bool isBusy(const AppGroup& group);
    // The notable processes of one app's closed window: the three busiest by CPU, then the biggest by
    // memory when it is not one of them.
    static std::vector<ProcessAccumulator> notable(const std::vector<ProcessAccumulator>& processes);

private:
    HistoryStore& store_;
};

}  // namespace korvista
