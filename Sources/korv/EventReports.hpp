#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Events/AppStop.hpp"
#include "Platform/Journal/Journal.hpp"

namespace korvista::korv {

// "--wakes": the power log's wakes of the 7 days before `now`, night by night (the 7 newest nights), with the
// count of lines read and how long reading took. Dates in the process's locale and time zone.
std::vector<std::string> wakesReport(const std::vector<std::string>& logLines, double now,
                                     double readSeconds);

// "--stops": the stops of the last 24 hours grouped by their reason phrase, in the order each phrase first
// appears.
std::vector<std::string> stopsReport(const std::vector<AppStop>& stops, double readSeconds);
// Either report when its log could not be read: that, and why. Never "0", which would say nothing happened.
std::vector<std::string> unreadWakesReport(platform::JournalReadStatus status, double readSeconds);
std::vector<std::string> unreadStopsReport(platform::JournalReadStatus status, double readSeconds);

// Where the two reports read: the power log's relevant lines from a date on, and the app stops from a date on
// within a time limit in seconds; each with why it could not be read.
struct EventSources {
    std::function<platform::JournalRead<std::vector<std::string>>(double since)> powerLog;
    std::function<platform::JournalRead<std::vector<AppStop>>(double since, double timeLimit)> appStops;
    // The journal of this machine, and the power source of each wake from the history when it exists.
    static EventSources system();
};

// The wakes report, the app-stops report, or both (wakes first), each handed to `print` as soon as it is
// made.
void eventReports(bool wakes, bool stops, const EventSources& sources, double now,
                  const std::function<void(const std::vector<std::string>&)>& print);

// "--wakes" and "--stops" on this machine's journal, to standard output. Always 0.
int runEventReports(bool wakes, bool stops);

}  // namespace korvista::korv
