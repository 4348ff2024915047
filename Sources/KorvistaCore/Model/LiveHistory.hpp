#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// Whether two lists of values are the same, a gap (not a number) matching a gap at the same place: what
// decides whether a series changed and its picture must be drawn again.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b);

// A bounded list of numbers, oldest first. Appending past the capacity drops the oldest values.
struct Series {
    std::vector<double> history;
    std::int64_t capacity = 1800;

    Series() = default;
    explicit Series(std::int64_t capacity) : capacity(capacity) {}

    void append(double value);
    // The last 300 values, oldest first (all of them when there are fewer).
    std::vector<double> values() const;
    // values() without the ticks that had no reading (not a number), for the sparklines.
    std::vector<double> readings() const;
    // Mean of readings(); 0 when there are none.
    double average() const;

    friend bool operator==(const Series& a, const Series& b) {
        return a.capacity == b.capacity && sameValues(a.history, b.history);
    }
};

// Appends each app's value to its series (made with LiveHistory::appCapacity) and drops the series of apps
// that are gone.
void appendPerApp(std::map<std::string, Series>& series, const std::vector<AppGroup>& apps,
                  const std::function<double(const AppGroup&)>& value);
// The same with new series of `capacity` values.
void appendPerApp(std::map<std::string, Series>& series, const std::vector<AppGroup>& apps,
                  const std::function<double(const AppGroup&)>& value, std::int64_t capacity);

// The recent past of the machine kept in memory for the live charts and the strain check.
struct LiveHistory {
    static constexpr std::int64_t systemCapacity = 1800;
    static constexpr std::int64_t appCapacity = 150;

    Series cpu{systemCapacity};
    Series cpuUser{systemCapacity};
    Series cpuSystem{systemCapacity};
    Series memory{systemCapacity};
    Series gpu{systemCapacity};
    Series diskRead{systemCapacity};
    Series diskWrite{systemCapacity};
    Series netIn{systemCapacity};
    Series netOut{systemCapacity};
    Series battery{systemCapacity};
    Series power{systemCapacity};
    Series cpuTemperature{systemCapacity};
    std::map<std::string, Series> appCPU;     // by app group id, percent of one core
    std::map<std::string, Series> appMemory;  // by app group id, bytes

    // Adds one snapshot: the system series, then the per-app series, then drops the series of apps that are
    // gone. Battery and power skip snapshots without a battery; power marks a tick with a battery but no
    // measure of the draw as a gap (not a number), as the graphics load and the temperature do once read.
    void append(const SystemSnapshot& snapshot);

    friend bool operator==(const LiveHistory&, const LiveHistory&) = default;
};

}  // namespace korvista
