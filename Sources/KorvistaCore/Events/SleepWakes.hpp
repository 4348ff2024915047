#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Events/FanSpinUps.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "Platform/Journal/Journal.hpp"
#include "Platform/Power/PowerLog.hpp"

namespace korvista {

// Wakes while asleep, read from power-log lines: "<25-character stamp> <type padded>\t<message>". On this
// machine the lines come from the journal (platform::PowerLog); the analysis is the same for any source.
namespace SleepWakes {

// Why the machine woke; the raw text is the case name.
enum class Cause {
    backgroundTask,
    maintenance,
    timer,
    networkPacket,
    keepAlive,
    wifiFound,
    wifiChange,
    network,
    bluetooth,
    usb,
    power,
    lid,
    user,
    notification,
    unknown
};
const std::vector<Cause>& allCausesForTests();
std::string_view toString(Cause cause);
std::string title(Cause cause);
std::string explanation(Cause cause);
std::optional<std::string> advice(Cause cause);

// A scheduled wake request.
struct Request {
    std::string process;
    std::string kind;
    double wakeAt = 0;
    std::optional<std::string> info;
    bool chosen = false;
    // The name the request counts under: "dasd (<last part of info>)" for the scheduler, else the process.
    std::string label() const;
    friend bool operator==(const Request&, const Request&) = default;
    friend auto operator<=>(const Request&, const Request&) = default;
};

struct Wake {
    double date = 0;
    std::optional<double> duration;
    std::string rawReason;
    Cause cause = Cause::unknown;
    std::optional<Request> requester;
    std::map<std::string, std::int64_t> holders;
    std::optional<std::int64_t> batteryPercent;
    double id() const { return date; }
    // date + the larger of (duration, or 5 s when absent) and 1 s.
    double end() const;
    friend bool operator==(const Wake&, const Wake&) = default;
};

struct Sleep {
    double date = 0;
    double seconds = 0;
    friend bool operator==(const Sleep&, const Sleep&) = default;
};

struct Night {
    double evening = 0;  // start of the day the night began on (nights run noon to noon)
    std::vector<Wake> wakes;
    double asleep = 0;
    double id() const { return evening; }
    friend bool operator==(const Night&, const Night&) = default;
};

struct Parsed {
    std::vector<Wake> wakes;
    std::vector<Sleep> sleeps;
};

struct ProcessCount {
    std::string name;
    std::int64_t wakes = 0;
    friend bool operator==(const ProcessCount&, const ProcessCount&) = default;
};

struct BusyApp {
    std::string name;
    std::int64_t wakes = 0;
    double averageCPU = 0;
    friend bool operator==(const BusyApp&, const BusyApp&) = default;
};

// The power source at each date from the history's minutes: the nearest minute within 5 minutes, else
// unknown (the machine sleeps between the minutes the program records).
platform::PowerSourceAt powerSources(std::vector<HistoryStore::PowerState> states);
// The power log's relevant lines from `since` on, in order, each with the power source `power` gives. None,
// with the reason, when the journal cannot be read: no journal file opens, the system journal (where the
// sleeps are) exists but may not be read, or reading takes too long.
platform::JournalRead<std::vector<std::string>> readLog(double since,
                                                        const platform::PowerSourceAt& power = {});

std::optional<std::string> lineType(std::string_view line);
bool isRelevant(std::string_view line);
Parsed parse(const std::vector<std::string>& lines, double since);
// Seconds east of UTC of the line's stamp; none unless characters 20 to 24 are a signed offset.
std::optional<int> zone(std::string_view line);
std::vector<Request> requests(std::string_view text, std::optional<int> zoneOffset);
std::optional<Request> requester(double date, const std::vector<Request>& requests);
Cause cause(std::string_view rawReason);
// Nights by the local calendar (TZ), newest first.
std::vector<Night> nights(const std::vector<Wake>& wakes, const std::vector<Sleep>& sleeps);
std::vector<ProcessCount> processes(const std::vector<Wake>& wakes);
std::vector<BusyApp> busyAfter(const std::vector<Wake>& wakes,
                               const std::vector<FanSpinUps::AppWindow>& windows,
                               const std::set<std::string>& ignoring, double minimumCPU);
// A few words on a process or unit behind a wake (a lock holder, a unit a wake timer started); none for
// others.
std::optional<std::string> describe(std::string_view name);

}  // namespace SleepWakes

}  // namespace korvista
