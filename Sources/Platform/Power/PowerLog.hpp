#pragma once

#include <functional>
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
// The MESSAGE_ID of the program's own entries for a logind lock that blocked sleep or idle around a wake
// (fields INHIBITOR_WHAT, INHIBITOR_WHO, INHIBITOR_WHY, INHIBITOR_PID, INHIBITOR_PROCESS, SINCE_USEC).
inline constexpr std::string_view kInhibitorMessageId = "7d1c5b0e3a9f4c62b8e0f3a1d6c2e954";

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

// The power source at a moment, as the caller knows it (the history's battery rows).
struct PowerSource {
    bool onBattery = false;
    std::optional<int> percent;  // the battery's charge; absent without a battery
    friend bool operator==(const PowerSource&, const PowerSource&) = default;
};
// The power source at a date; none when it is not known.
using PowerSourceAt = std::function<std::optional<PowerSource>(double date)>;

// The lines of the journal's sleeps from `since` on, oldest first. Each line's message ends with its own
// fields, each after a tab: the power source ("Using BATT (Charge:80%)", "Using AC", "Using an unknown power
// source") and, where there is one, the length ("<n> secs"), so the wake's reason before them stays the
// same from wake to wake. A "Sleep" line carries the length of the sleep; a "Wake" or "DarkWake" line ("due
// to <source>" when known) follows at the resume, a dark wake with the seconds to the next sleep. A resume
// after which the unit of one of `timers` started within 90 s is preceded by a "Wake Requests" line naming
// those units; each lock the program saw blocking sleep or idle is an "Assertions" line at its start. None,
// with the reason, when no journal file can be opened or the read times out.
JournalRead<std::vector<std::string>> powerLogLines(JournalSource& journal, double since,
                                                    const std::vector<WakeTimer>& timers = {},
                                                    const PowerSourceAt& power = {});

// One line in the layout, the stamp in the local time zone (TZ).
std::string powerLogLine(double date, std::string_view type, std::string_view message);

}  // namespace korvista::platform
