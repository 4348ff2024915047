#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

class Defaults;

// The user's alert thresholds. Stored as JSON data under the settings key `alertSettings`.
struct AlertSettings {
    bool enabled = true;                // master switch: false raises nothing, app or system
    double cpuPercent = 70;             // percent of one core, summed over the app's processes
    int64_t cpuMinutes = 10;            // whole minutes the load must last
    double memoryGrowthGB = 1.0;        // units of 2^30 bytes
    int64_t memoryWindowMinutes = 60;   // window over which growth is measured
    double diskMBps = 50;               // read + write, units of 1,000,000 B/s
    double networkMBps = 20;            // in + out, units of 1,000,000 B/s
    int64_t ioMinutes = 5;              // whole minutes the disk or network load must last
    bool systemAlerts = true;           // memory pressure, disk almost full, drain on the adapter, heat
    int64_t cooldownMinutes = 60;       // least time between two alerts with the same key
    std::set<std::string> ignoredApps;  // app group ids whose app rules are skipped

    static constexpr std::string_view defaultsKey = "alertSettings";

    // The stored value; the defaults when nothing is stored or the stored value does not decode (a single
    // missing key is not filled in from the defaults: the whole value is dropped).
    static AlertSettings load(const Defaults& defaults);
    // Stores the value as compact JSON. False, with the stored value unchanged, when a number is not finite.
    static bool store(Defaults& defaults, const AlertSettings& settings);

    friend bool operator==(const AlertSettings&, const AlertSettings&) = default;
};

// All eleven keys always written; all eleven required when read (other keys ignored). Integer fields take
// JSON integers only (a whole number written with a fraction, such as 10.0, is accepted); throws on a
// missing key or a wrong type.
void to_json(nlohmann::json& j, const AlertSettings& settings);
void from_json(const nlohmann::json& j, AlertSettings& settings);

// One entry of the alert log.
struct AppAlert {
    // The raw value of each case is its name; the declaration order is part of the contract.
    enum class Kind {
        cpu,
        memoryGrowth,
        disk,
        network,
        memoryPressure,
        diskFull,
        thermal,
        accessory,
        unusual,
        leak,
        hang,
        automation,
        weekly,
        power,
        vpn,
        backup
    };

    std::string id;   // canonical upper-case UUID text
    double date = 0;  // seconds since 1970 (the log file counts from 2001)
    Kind kind = Kind::cpu;
    std::optional<std::string> appID;  // absent for alerts about the whole machine
    std::string appName;               // the app's name, or a one-word subject ("Memory", "Disk", ...)
    std::string title;
    std::string detail;
    std::optional<std::string> reportPath;  // a report file that belongs to the alert (a hang's sample)

    AppAlert() = default;
    // A new alert with a fresh random id and no report path.
    AppAlert(double date, Kind kind, std::optional<std::string> appID, std::string appName, std::string title,
             std::string detail);

    friend bool operator==(const AppAlert&, const AppAlert&) = default;
};

inline constexpr std::array kAppAlertKindNames{
    std::pair{AppAlert::Kind::cpu, std::string_view{"cpu"}},
    std::pair{AppAlert::Kind::memoryGrowth, std::string_view{"memoryGrowth"}},
    std::pair{AppAlert::Kind::disk, std::string_view{"disk"}},
    std::pair{AppAlert::Kind::network, std::string_view{"network"}},
    std::pair{AppAlert::Kind::memoryPressure, std::string_view{"memoryPressure"}},
    std::pair{AppAlert::Kind::diskFull, std::string_view{"diskFull"}},
    std::pair{AppAlert::Kind::thermal, std::string_view{"thermal"}},
    std::pair{AppAlert::Kind::accessory, std::string_view{"accessory"}},
    std::pair{AppAlert::Kind::unusual, std::string_view{"unusual"}},
    std::pair{AppAlert::Kind::leak, std::string_view{"leak"}},
    std::pair{AppAlert::Kind::hang, std::string_view{"hang"}},
    std::pair{AppAlert::Kind::automation, std::string_view{"automation"}},
    std::pair{AppAlert::Kind::weekly, std::string_view{"weekly"}},
    std::pair{AppAlert::Kind::power, std::string_view{"power"}},
    std::pair{AppAlert::Kind::vpn, std::string_view{"vpn"}},
    std::pair{AppAlert::Kind::backup, std::string_view{"backup"}}};

// The raw value; also the thread identifier of the alert's notification.
std::string_view toString(AppAlert::Kind kind);

// "date" is written as seconds since 2001; "appID" and "reportPath" are left out when absent and read as
// absent when missing or null. Throws on a missing required key, a wrong type, an id that is no UUID or a
// kind that is no raw value.
void to_json(nlohmann::json& j, const AppAlert& alert);
void from_json(const nlohmann::json& j, AppAlert& alert);

// The alert log file: a JSON array of alerts, newest first.
struct AlertLog {
    static constexpr std::size_t limit = 200;  // entries kept by the log's owner
    // The largest log file read: an alert's texts and paths take a few hundred bytes, so 8 KiB for each of
    // the entries kept is a wide margin. A larger file is no log this program wrote.
    static constexpr std::size_t fileLimit = limit * 8 * 1024;

    // alerts.json in the application's data folder.
    static std::filesystem::path defaultPath();

    // The alerts of a log file's bytes, at most `limit` of them (the newest, first). An element that does not
    // decode is dropped and the others kept, so one damaged entry does not cost the whole history; bytes that
    // are no JSON array give none.
    static std::optional<std::vector<AppAlert>> decode(std::string_view bytes);
    // Compact JSON of the list; none when a date is not finite.
    static std::optional<std::string> encode(const std::vector<AppAlert>& alerts);

    // Empty when the file is missing; a file that cannot be read, is larger than `fileLimit` or is no JSON
    // array is kept aside (platform::keepDamagedFile) and gives an empty log, so the next save does not lose
    // it.
    static std::vector<AppAlert> load(const std::filesystem::path& path = defaultPath());
    // Writes the whole list atomically (mode 0600, folder created 0700). False when nothing was written; the
    // old file then stays as it was.
    static bool save(const std::vector<AppAlert>& alerts, const std::filesystem::path& path = defaultPath());
};

// When each alert rule last fired, kept beside the alert log (alerts-fired.json, an object of rule key to
// seconds since 2001), so a rule's cool-down holds across a restart. A log kept before this file existed
// still gives its rules' newest alerts (fromLog).
struct AlertFirings {
    using Map = std::map<std::string, double>;  // rule key -> seconds since 1970
    // The file keeps the firings of the last twelve hours, one per app rule and app that fired, a hundred
    // bytes or so each: 1 MiB holds thousands of them, far more than apps alert in that time.
    static constexpr std::size_t fileLimit = std::size_t{1} << 20;

    static std::filesystem::path pathBeside(const std::filesystem::path& logPath);
    // Entries whose value is no finite number are dropped; bytes that are no JSON object give none.
    static std::optional<Map> decode(std::string_view bytes);
    static std::optional<std::string> encode(const Map& firings);
    // Empty when the file is missing, damaged or larger than `fileLimit` (such a file is kept aside).
    static Map load(const std::filesystem::path& path);
    static bool save(const Map& firings, const std::filesystem::path& path);
    // The newest alert of each rule key in the log, by `key` (none for alerts that belong to no rule).
    static Map fromLog(const std::vector<AppAlert>& alerts,
                       const std::function<std::optional<std::string>(const AppAlert&)>& key);
};

}  // namespace korvista

template <>
struct std::hash<korvista::AlertSettings> {
    std::size_t operator()(const korvista::AlertSettings& v) const noexcept;
};
template <>
struct std::hash<korvista::AppAlert> {
    std::size_t operator()(const korvista::AppAlert& v) const noexcept;
};
