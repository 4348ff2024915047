#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Journal/Journal.hpp"

// The machine's sleeps and resumes as power-log lines: "<yyyy-MM-dd HH:mm:ss +hhmm> <type
// padded>\t<message>", written from the journal: systemd-sleep's start and stop entries, and the program's
// own entries that name what woke the machine.
namespace korvista::platform {

// The MESSAGE_ID of the program's own wake-source entries (fields WAKE_SOURCE, SLEEP_USEC, RESUME_USEC).
inline constexpr std::string_view kWakeSourceMessageId = "2f6e3c1a9b7d4e58a0c4d19e7b3f5a26";

// A resume followed by another sleep within this many seconds was a dark wake (a lid-closed wake, a
// suspend-then-hibernate battery check).
inline constexpr double kDarkWakeSeconds = 120;

// A systemd timer that wakes the machine to start its unit (WakeSystem=yes).
struct WakeTimer {
    std::string timer;  // "backup.timer"
    std::string unit;   // the unit it starts, "backup.service"
    friend bool operator==(const WakeTimer&, const WakeTimer&) = default;
};

// The system manager's loaded timers with WakeSystem=yes, asked over D-Bus (an empty address: the system
// bus); empty when systemd does not answer within `timeoutSeconds`.
std::vector<WakeTimer> wakeTimers(const std::string& busAddress = {}, double timeoutSeconds = 2);

// The lines of the journal's sleeps from `since` on, oldest first: a "Sleep" line with the length of the
// sleep ("<n> secs"), then a "Wake" or "DarkWake" line for the resume ("due to <source>" when known; a dark
// wake with "<n> secs" to the next sleep). A resume after which the unit of one of `timers` started within
// 90 s is preceded by a "Wake Requests" line naming those units. None when the journal cannot be opened.
std::optional<std::vector<std::string>> powerLogLines(JournalSource& journal, double since,
                                                      const std::vector<WakeTimer>& timers = {});

// One line in the layout, the stamp in the local time zone (TZ).
std::string powerLogLine(double date, std::string_view type, std::string_view message);

}  // namespace korvista::platform
