#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Status/SecurityCheck.hpp"
#include "KorvistaCore/Status/TimeMachineInfo.hpp"
#include "KorvistaCore/Storage/DiskGrowth.hpp"

namespace korvista {

// What a check-up looks at; a fresh input gives no findings.
struct CheckUpInput {
    struct Growth {
        double since = 0;  // when the older size map was made
        std::int64_t totalDelta = 0;
        std::vector<DiskGrowth::Change> changes;  // largest change first
        friend bool operator==(const Growth&, const Growth&) = default;
    };

    std::uint64_t reclaimableBytes = 0;
    std::int64_t reclaimableItems = 0;
    std::uint64_t lookFirstBytes = 0;
    std::int64_t lookFirstItems = 0;
    std::optional<Growth> growth;
    std::vector<CrashSummary> crashes;
    std::int64_t crashWindowDays = 7;
    std::optional<TimeMachineInfo> backup;
    std::vector<SecurityCheck> security;
    std::int64_t orphanedStartupItems = 0;
    std::optional<double> ssdYearsLeft;
    double uptime = 0;
    double now = currentDate();
};

struct CheckUpFinding {
    enum class Kind { backup, security, crashes, ssd, trash, growth, largeFiles, startup, uptime };
    enum class Destination { cleanUp, storage, diagnosis, startupItems, disk, overview };

    Kind kind = Kind::backup;
    std::int64_t score = 0;
    std::string title;
    std::string detail;
    std::string summary;  // a short phrase for the notification
    Destination destination = Destination::overview;

    std::string_view id() const;
    friend bool operator==(const CheckUpFinding&, const CheckUpFinding&) = default;
};
std::string_view toString(CheckUpFinding::Kind kind);
std::optional<CheckUpFinding::Kind> checkUpKindFromString(std::string_view text);
std::string_view toString(CheckUpFinding::Destination destination);
std::optional<CheckUpFinding::Destination> checkUpDestinationFromString(std::string_view text);
// The main-window page that deals with a finding, and its button's text.
std::string_view pageKey(CheckUpFinding::Destination destination);
std::string buttonTitle(CheckUpFinding::Destination destination);

struct CheckUpReport {
    double date = 0;
    std::vector<CheckUpFinding> findings;  // in display order
    std::vector<std::string> notChecked;   // one sentence per part that could not be checked

    // The largest report file read: a report holds at most one finding per kind and one sentence per part
    // not checked, a few kilobytes; 8 KiB for each of sixteen such entries is a wide margin.
    static constexpr std::size_t fileLimit = 16 * 8 * 1024;

    // The report in a file; none when it is missing, unreadable, larger than `fileLimit` or does not decode
    // (one bad finding rejects the whole file). A file that is there but gives none is kept aside.
    static std::optional<CheckUpReport> load(const std::filesystem::path& file);
    static std::optional<CheckUpReport> decode(std::string_view bytes);
    // Written whole (keys in their order, compact) into place, its folder made first; false when that fails.
    bool save(const std::filesystem::path& file) const;
    // The stored form.
    std::string json() const;
    friend bool operator==(const CheckUpReport&, const CheckUpReport&) = default;
};

}  // namespace korvista
