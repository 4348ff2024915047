#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Journal/Journal.hpp"
#include "Platform/Power/PowerLog.hpp"

namespace korvista {

namespace platform {
struct LogindInhibitor;
struct SessionInhibitor;
}  // namespace platform

// Something that keeps the machine awake now.
struct SleepBlocker {
    std::int32_t pid = 0;
    std::string processName;
    std::string kind;  // always holds "Sleep": "PreventSystemSleep", "PreventUserIdleDisplaySleep", ...
    std::string reason;
    std::optional<double> since;  // absent where the source keeps no age
    bool preventsDisplaySleep = false;

    // pid, kind and reason joined by ":".
    std::string id() const;
    friend bool operator==(const SleepBlocker&, const SleepBlocker&) = default;
};

// One sleep, wake or dark-wake line of the power log.
struct PowerEvent {
    enum class Kind { sleep, wake, darkWake };
    double date = 0;
    Kind kind = Kind::sleep;
    std::string reason;
    std::optional<std::int64_t> batteryPercent;

    // Whole seconds, kind and reason joined by ":".
    std::string id() const;
    friend bool operator==(const PowerEvent&, const PowerEvent&) = default;
};
std::string_view toString(PowerEvent::Kind kind);

// What keeps the machine awake, and its sleeps and wakes with their reasons.
namespace SleepAnalyzer {

// logind's blocking inhibitor locks ("sleep" as PreventSystemSleep, "idle" as PreventUserIdleDisplaySleep,
// named from /proc/<pid>/comm, dated by logind's state files) and the GNOME session's inhibitors (flag 4
// suspend, 8 idle) where a session manager answers; each call has a time-out. None when logind does not
// answer: what keeps the machine awake is then unknown.
std::optional<std::vector<SleepBlocker>> blockers();
std::vector<SleepBlocker> blockers(const std::vector<platform::LogindInhibitor>& logind,
                                   const std::vector<platform::SessionInhibitor>& session);
// A per-process assertion listing (the other platform's power tool), read from the lines after
// "Listed by owning process:" up to "Kernel Assertions:" or "PM ASL"; `now` dates the ages.
std::vector<SleepBlocker> parseAssertions(std::string_view text, double now);
// "hh:mm:ss" as seconds; none unless exactly three numbers.
std::optional<double> parseAge(std::string_view text);

// The power log's sleeps and wakes from the later of `since` and seven days ago, oldest first, each with the
// battery charge `power` gives. None, with the reason, when the journal cannot be read (which is not a week
// without sleep).
platform::JournalRead<std::vector<PowerEvent>> events(double since,
                                                      const platform::PowerSourceAt& power = {});
std::vector<PowerEvent> events(const std::vector<std::string>& lines, double since, double now);
// One plain sentence for a wake reason: the other platform's words and the wake sources this one records
// ("lid", "hid", "wlan", "acattach", ...).
std::string explain(std::string_view reason);

}  // namespace SleepAnalyzer

}  // namespace korvista
