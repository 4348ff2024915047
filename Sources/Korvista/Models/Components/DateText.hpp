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

// How far `date` lies from `now`, in the largest unit that is not zero, as the user's language says it: named
// where the language has a name ("yesterday", "in 2 hours"), or numeric ("1 day ago").
std::string relative(double date, double now, bool numeric = false);

}  // namespace korvista::DateText
