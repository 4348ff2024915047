#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvista {

// A recorded session: a stretch the user started and stopped, kept at full resolution. Dates are seconds
// since 1970 with their fraction.
struct RecordingSession {
    std::int64_t id = 0;
    std::string name;
    double started = 0;
    std::optional<double> ended;  // absent while the session is open
    // Aggregates, filled only when sessions are read back.
    std::int64_t samples = 0;
    double averageCPU = 0;  // time-weighted, percent of the machine
    double peakCPU = 0;
    double peakMemory = 0;           // bytes
    std::optional<double> energyWh;  // over the samples that measured the power; none where none did
    double diskBytes = 0;
    double networkBytes = 0;
    std::int64_t leftOutSamples = 0;  // stored samples whose figures could not be true, in none of the above

    RecordingSession() = default;
    RecordingSession(std::int64_t id, std::string name, double started, std::optional<double> ended)
        : id(id), name(std::move(name)), started(started), ended(ended) {}

    // Seconds from the start to the end, or to `now` while the session is open.
    double duration(double now) const { return (ended ? *ended : now) - started; }
    // The end (or `now`) comes before the start: the clock was set back while it recorded.
    bool endsBeforeStart(double now) const { return duration(now) < 0; }

    friend bool operator==(const RecordingSession&, const RecordingSession&) = default;
};

// One stored sample of a session.
struct SessionSample {
    double date = 0;
    double seconds = 0;         // the snapshot's interval
    double cpu = 0;             // user and system, percent of the machine
    double memory = 0;          // bytes in use
    std::optional<double> gpu;  // percent; absent when no card reported its load
    double diskRead = 0;        // bytes per second
    double diskWrite = 0;
    double netIn = 0;
    double netOut = 0;
    std::optional<double> power;  // system power, watts
    std::optional<double> cpuTemperature;
    std::optional<std::int64_t> pressure;  // 1 normal, 2 warning, 4 critical; absent when not measured

    friend bool operator==(const SessionSample&, const SessionSample&) = default;
};

// One app's totals in a session.
struct SessionApp {
    std::string id;  // the app key
    std::string name;
    double averageCPU = 0;  // percent of one core over the whole session
    double peakCPU = 0;
    // None where no sample measured the app's memory (it had no live process, only ended ones).
    std::optional<double> peakMemory;
    std::optional<double> energyWh;      // over the samples that measured its power; none where none did
    std::optional<double> diskBytes;     // none where a sample of the session did not measure it
    std::optional<double> networkBytes;  // as storage
    std::optional<std::string> topProcess;

    friend bool operator==(const SessionApp&, const SessionApp&) = default;
};

// The running sums of one app in one open session.
struct SessionAppAccumulator {
    std::string name;
    double cpuSeconds = 0;  // interval × percent
    double seconds = 0;     // intervals in which the app counted
    double peakCPU = 0;
    std::optional<double> peakMemory;    // none until a sample measures the app's memory
    std::optional<double> energyJoules;  // none until a sample measures the app's power
    double diskBytes = 0;
    double netBytes = 0;
    bool diskUnmeasured = false;  // a sample in which the app counted did not measure its storage
    bool netUnmeasured = false;   // nor its network
    std::map<std::string, double> processCPU;  // process name -> interval × percent
};

}  // namespace korvista

template <>
struct std::hash<korvista::RecordingSession> {
    std::size_t operator()(const korvista::RecordingSession& v) const noexcept;
};
template <>
struct std::hash<korvista::SessionSample> {
    std::size_t operator()(const korvista::SessionSample& v) const noexcept;
};
template <>
struct std::hash<korvista::SessionApp> {
    std::size_t operator()(const korvista::SessionApp& v) const noexcept;
};
