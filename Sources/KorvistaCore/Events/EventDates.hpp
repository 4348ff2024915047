#pragma once

#include <optional>
#include <string_view>

// Time stamps as the event sources write them, read without the C locale. Results are seconds since 1970.
namespace korvista::eventdates {

// "yyyy-MM-dd HH:mm:ss" as a wall-clock time: in the fixed offset `offsetSeconds` east of UTC when given,
// else in the local time zone (TZ). Absent when the text is not exactly that form or names no real time.
std::optional<double> civil(std::string_view text, std::optional<int> offsetSeconds = std::nullopt);

// A numeric zone offset: "+hhmm", "-hhmm", "+hh:mm", "-hh:mm" or "Z"; seconds east of UTC.
std::optional<int> zoneOffset(std::string_view text);

// "yyyy-MM-dd HH:mm:ss" with an optional fraction (".123456") and a zone as zoneOffset reads it, with "T"
// or a blank between date and time: the time stamp forms of the system log's JSON output.
std::optional<double> stamp(std::string_view text);

}  // namespace korvista::eventdates
