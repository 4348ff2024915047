#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Sensors/Thermal.hpp"

namespace korvista {

using platform::ThermalLevel;

// The records the history hands out and the spans it reads over, shared by the store, its reader and its
// writer (each of which names them as its own).
struct HistoryTypes {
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
        std::optional<ThermalLevel> thermal;   // the worst of the bucket
        std::optional<std::int64_t> pressure;  // 1, 2 or 4
        std::optional<double> wifiRSSI;        // dBm
        std::optional<double> wifiNoise;
        // The time the bucket's minutes recorded: where the first began, where the last ended and the
        // seconds they cover, which is less than the bucket where the program was not running.
        double recordedFrom = 0;
        double recordedTo = 0;
        double recordedSeconds = 0;
        // Of those seconds: the ones with a reading, the ones raised (warm; elevated pressure) and the ones
        // at the worst (hot; critical pressure).
        struct ConditionTime {
            double measured = 0;
            double raised = 0;
            double worst = 0;
            friend bool operator==(const ConditionTime&, const ConditionTime&) = default;
        };
        ConditionTime heatTime;
        ConditionTime pressureTime;
        // Stored rows of the bucket that could not be true (a length no minute has, a figure outside its
        // range, a minute stored twice) and were left out; the last point also counts the rows no period can
        // hold (stamped before 1970 or ahead of now).
        std::int64_t leftOutRows = 0;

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
        std::optional<double> diskBytes;     // the windows that measured it; none where no window did
        std::optional<double> networkBytes;  // as storage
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
        std::optional<double> energyWh;  // none where no minute of the period measured the power
        double averageCPU = 0;           // over the seconds the minutes count, each second once
        // totals(since) only: the date asked for and the start of the first minute counted. The history holds
        // the minutes the application ran, so a first minute well after `since` means the figures start
        // there.
        double since = 0;
        std::optional<double> firstMinute = std::nullopt;
        // totals(since) only: where the last stretch recorded without a break begins (the first minute when
        // the program recorded throughout) and the bytes written in it.
        std::optional<double> lastStretchStart = std::nullopt;
        double lastStretchWritten = 0;
        // Stored rows of the period that could not be true and were left out, with those no period can hold.
        std::int64_t leftOutRows = 0;
        // totals(since) only: the disk sampler's bytes written since launch at the last snapshot the figures
        // include, so that what it counts after it adds to them; none before this process recorded one.
        std::optional<std::uint64_t> writtenSinceLaunch = std::nullopt;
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

    // Battery use while unplugged, over the minutes as they count (CountedMinutes).
    struct BatteryDrain {
        double hoursOnBattery = 0;
        double percentUsed = 0;  // percentage points
        double energyWh = 0;
        // Some minute of the period read a battery's charge; without one "plugged in" would be a guess.
        bool batteryRecorded = false;
        // The seconds the period's minutes recorded, on battery or not: the time the figures cover.
        double recordedSeconds = 0;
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
};

std::string_view toString(HistoryTypes::Range range);
// The span of the range in seconds.
std::int64_t seconds(HistoryTypes::Range range);
// The bucket of the range's system series in seconds.
std::int64_t bucketSeconds(HistoryTypes::Range range);
std::string_view toString(HistoryTypes::Status::Kind kind);
// Said wherever stored rows that could not be true were left out of what is shown: "2 stored rows of …".
std::string leftOutRowsText(std::int64_t rows);

}  // namespace korvista

template <>
struct std::hash<korvista::HistoryTypes::Range> {
    std::size_t operator()(korvista::HistoryTypes::Range range) const noexcept {
        return std::hash<std::string_view>{}(korvista::toString(range));
    }
};
