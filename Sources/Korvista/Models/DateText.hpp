#pragma once

#include <string>

// Dates for people: fields named by an ICU skeleton, put in the order and words of the number locale's
// language (Format::locale), in the local time zone.
namespace korvista::DateText {

std::string format(double seconds, const char* skeleton);
// A time of day in the short style ("14:05", "2:05 PM").
inline std::string shortTime(double seconds) {
    return format(seconds, "jmm");
}

}  // namespace korvista::DateText
