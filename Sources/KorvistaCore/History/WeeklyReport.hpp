#pragma once

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/History/HistoryStore.hpp"

namespace korvista {

// One week of the history: the machine's totals, the apps that used the most, and the apps whose energy use
// rose sharply against the period before.
struct WeeklyReport {
    // One app's energy in the reported period against the period before.
    struct Change {
        std::string appID;
        std::string name;
        std::optional<std::string> bundlePath;
        double now = 0;     // watt-hours
        double before = 0;  // watt-hours

        const std::string& id() const { return appID; }
        // now ÷ before, or infinity when there was nothing before.
        double factor() const { return before > 0 ? now / before : std::numeric_limits<double>::infinity(); }
        friend bool operator==(const Change&, const Change&) = default;
    };

    double start = 0;
    double end = 0;
    HistoryStore::Totals totals;
    HistoryStore::Totals previousTotals;
    std::vector<HistoryStore::AppTotal> topEnergy;
    std::vector<HistoryStore::AppTotal> topMemory;
    std::vector<HistoryStore::AppTotal> topCPU;
    std::vector<HistoryStore::AppTotal> topNetwork;
    std::vector<Change> biggestIncreases;
    bool hasPreviousWeek = false;

    // The ISO week (Monday 00:00 local time) that contains the date: with `current`, from its start to the
    // date itself; otherwise the whole week before it. `timeZone` is an IANA zone id; empty means the
    // current time zone.
    static std::pair<double, double> weekBounds(double containing, bool current,
                                                const std::string& timeZone = {});

    // Reads the period and the equally long period that ends where it begins. Waits for the store's queue
    // four times, so it must not run on that queue.
    static WeeklyReport build(HistoryReader& store, double start, double end);

    // One sentence for the weekly alert: the app that used the most energy, or the busiest one when no app
    // has any energy recorded.
    std::string headline() const;

    friend bool operator==(const WeeklyReport&, const WeeklyReport&) = default;
};

}  // namespace korvista
