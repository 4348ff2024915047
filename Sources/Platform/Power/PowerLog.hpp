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

// The lines of the journal's sleeps from `since` on, oldest first: a "Sleep" line with the length of the
// sleep ("<n> secs"), then a "Wake" or "DarkWake" line for the resume ("due to <source>" when known; a dark
// wake with "<n> secs" to the next sleep). None when the journal cannot be opened.
std::optional<std::vector<std::string>> powerLogLines(JournalSource& journal, double since);

// One line in the layout, the stamp in the local time zone (TZ).
std::string powerLogLine(double date, std::string_view type, std::string_view message);

}  // namespace korvista::platform
