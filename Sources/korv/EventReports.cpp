/*
 * Reads this machine's journal for sleep wakes and app stops and prints a short text summary of
 * either or both. eventReports() drives it: for a requested report it reads from the given
 * EventSources, times that read, turns the result into lines and hands them to a callback. A read
 * without a value goes to the unread variant, so a failed read and an empty log give different
 * texts. The functions that build the lines do no reading or printing themselves, which lets a
 * caller supply its own sources and clock.
 */
#include "korv/EventReports.hpp"

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Events/JournalProblem.hpp"
#include "KorvistaCore/Events/SleepWakes.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/FileInfo.hpp"

namespace korvista::korv {

namespace {

// Both windows are in seconds and are subtracted from `now`: 7 × 86,400 = 604,800.
constexpr double kWeek = 604'800;
constexpr double kDay = 86'400;
constexpr double kStopsTimeLimit = 180;
constexpr std::size_t kNightsShown = 7;

// The abbreviated date of the process's locale, in the local time zone ("Mar 3, 2025").
std::string shortDate(double date) {
    // ICU hands over ownership of the raw pointer it returns, so the unique_ptr takes it at once.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    // Without a formatter the date still appears, as whole seconds.
    if (!format) return fmt::format("{:.0f}", date);
    icu::UnicodeString text;
    // ICU dates count milliseconds from the epoch while `date` counts seconds, hence the factor of
    // 1000.
    format->format(date * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

void print(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        // Written by length, so percent signs or zero bytes in a line come out as they are.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    // Flushed after each report, so the wakes are visible while the stops, which may take minutes,
    // are still being read.
    std::fflush(stdout);
}

// The steady clock keeps the figure right when the wall clock is set during a read.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::vector<std::string> wakesReport(const std::vector<std::string>& logLines, double now,
                                     double readSeconds) {
    // The cut-off is the one eventReports() asks the power log for, so both must use the same
    // `now`.
    const auto parsed = SleepWakes::parse(logLines, now - kWeek);
    std::vector<std::string> out;
    out.push_back(fmt::format(
        "journal: {}, {} in 7 days, read in {:.1f} s",
        Format::counted(static_cast<std::int64_t>(logLines.size()), "relevant line", "relevant lines"),
        Format::counted(static_cast<std::int64_t>(parsed.wakes.size()), "dark wake", "dark wakes"),
        readSeconds));
    const auto nights = SleepWakes::nights(parsed.wakes, parsed.sleeps);
    for (std::size_t i = 0; i < nights.size() && i < kNightsShown; ++i) {
        const auto& night = nights[i];
        // The count for a new cause starts at 0. The map orders by enum value, so the finished
        // texts are sorted afterwards to list causes by name: counts of 2 for b and 3 for a give
        // "a 3, b 2".
        std::map<SleepWakes::Cause, int> counts;
        for (const auto& wake : night.wakes) ++counts[wake.cause];
        std::vector<std::string> causes;
        for (const auto& [cause, n] : counts)
            causes.push_back(fmt::format("{} {}", SleepWakes::toString(cause), n));
        std::sort(causes.begin(), causes.end());
        out.push_back(
            fmt::format("{}: {}, {} asleep \u2014 {}", shortDate(night.evening),
                        Format::counted(static_cast<std::int64_t>(night.wakes.size()), "wake", "wakes"),
                        Format::duration(night.asleep), fmt::join(causes, ", ")));
    }
    // These two counts run over all parsed wakes, not just those of the nights listed above, and a
    // wake with both a requester and holders adds to both.
    const auto requested = std::count_if(parsed.wakes.begin(), parsed.wakes.end(),
                                         [](const SleepWakes::Wake& w) { return w.requester.has_value(); });
    const auto held = std::count_if(parsed.wakes.begin(), parsed.wakes.end(),
                                    [](const SleepWakes::Wake& w) { return !w.holders.empty(); });
    out.push_back(
        fmt::format("scheduled wakes with a requester: {}, with assertion holders: {}", requested, held));
    return out;
}

std::vector<std::string> stopsReport(const std::vector<AppStop>& stops, double readSeconds) {
    std::vector<std::string> out;
    out.push_back(fmt::format("journal, 24 h: {}, read in {:.1f} s",
                              Format::counted(static_cast<std::int64_t>(stops.size()), "stop", "stops"),
                              readSeconds));
    // A vector with a linear search keeps the order of first appearance, which a map would lose:
    // phrases x, y, x give x 2, then y 1.
    std::vector<std::pair<std::string, int>> groups;
    for (const auto& stop : stops) {
        const std::string phrase = AppStops::reasonPhrase(stop);
        const auto it =
            std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == phrase; });
        if (it == groups.end())
            groups.emplace_back(phrase, 1);
        else
            ++it->second;
    }
    for (const auto& [phrase, n] : groups) out.push_back(fmt::format("  {}\u00d7 {}", n, phrase));
    return out;
}

std::vector<std::string> unreadWakesReport(platform::JournalReadStatus status, double readSeconds) {
    return {fmt::format("journal: the power log could not be read, tried for {:.1f} s", readSeconds),
            "  " + JournalProblem::why(status)};
}

std::vector<std::string> unreadStopsReport(platform::JournalReadStatus status, double readSeconds) {
    return {fmt::format("journal, 24 h: the system log could not be read, tried for {:.1f} s", readSeconds),
            "  " + JournalProblem::why(status)};
}

EventSources EventSources::system() {
    return {[](double since) {
                // The history only when the app made one: a report does not create it.
                if (!platform::fileInfo(Paths::historyDatabase())) return SleepWakes::readLog(since);
                // The store is opened after the check that its file exists. Power states are asked
                // for from 600 s before the log starts, so that records just ahead of the first
                // wake are included.
                HistoryStore history;
                return SleepWakes::readLog(since, SleepWakes::powerSources(history.reader().powerStates(
                                                      since - 600, HistoryStore::distantFuture)));
            },
            [](double since, double timeLimit) { return AppStops::read(since, timeLimit); }};
}

void eventReports(bool wakes, bool stops, const EventSources& sources, double now,
                  const std::function<void(const std::vector<std::string>&)>& print) {
    if (wakes) {
        const auto start = std::chrono::steady_clock::now();
        const auto log = sources.powerLog(now - kWeek);
        // The elapsed time is taken as an argument, before the report is built, so it covers the
        // read and not the formatting. A log that was read but is empty has a value and reports
        // zero lines.
        print(log.value ? wakesReport(*log.value, now, secondsSince(start))
                        : unreadWakesReport(log.status, secondsSince(start)));
    }
    if (stops) {
        const auto start = std::chrono::steady_clock::now();
        // The limit is in seconds and bounds the read of one day of stops.
        const auto found = sources.appStops(now - kDay, kStopsTimeLimit);
        print(found.value ? stopsReport(*found.value, secondsSince(start))
                          : unreadStopsReport(found.status, secondsSince(start)));
    }
}

int runEventReports(bool wakes, bool stops) {
    eventReports(wakes, stops, EventSources::system(), Clock::system().now(), print);
    return 0;
}

}  // namespace korvista::korv
