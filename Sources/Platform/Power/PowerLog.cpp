#include "Platform/Power/PowerLog.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvista::platform {

namespace {

constexpr std::string_view kSleepStart = "6bbd95ee977941e497c48be27c254128";
constexpr std::string_view kSleepStop = "8811e6df2a8e40f58a94cea26f8ebf14";

struct Event {
    enum Kind { start, stop, source } kind;
    double date = 0;
    std::string operation;  // "suspend", "hibernate", ... (SLEEP_OPERATION)
    std::string wakeSource;
    double resumeDate = 0;  // for own entries
};

std::optional<double> micros(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text->c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return static_cast<double>(v) / 1e6;
}

std::string secondsText(double seconds) {
    return std::to_string(static_cast<long long>(std::llround(std::max(seconds, 0.0)))) + " secs";
}

}  // namespace

std::string powerLogLine(double date, std::string_view type, std::string_view message) {
    const auto t = static_cast<time_t>(std::floor(date));
    tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long minutes = std::labs(offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    std::string type20(type);
    if (type20.size() < 20) type20.resize(20, ' ');
    return std::string(stamp) + " " + zone + " " + type20 + "\t" + std::string(message);
}

std::optional<std::vector<std::string>> powerLogLines(JournalSource& journal, double since) {
    std::vector<Event> events;
    JournalQuery query;
    // A sleep that began shortly before `since` still explains the resume after it.
    query.since = since - 86'400;
    query.matches = {"MESSAGE_ID=" + std::string(kSleepStart), "MESSAGE_ID=" + std::string(kSleepStop),
                     "MESSAGE_ID=" + std::string(kWakeSourceMessageId)};
    query.timeoutSeconds = 120;
    const auto status = journal.read(query, [&](const JournalRecord& r) {
        const double date = static_cast<double>(r.realtimeMicros()) / 1e6;
        const auto id = r.field("MESSAGE_ID");
        if (id == kSleepStart || id == kSleepStop) {
            events.push_back({id == kSleepStart ? Event::start : Event::stop,
                              date,
                              r.field("SLEEP_OPERATION").value_or("suspend"),
                              {},
                              0});
        } else if (id == kWakeSourceMessageId) {
            const auto source = r.field("WAKE_SOURCE");
            const auto resume = micros(r.field("RESUME_USEC"));
            if (source && !source->empty())
                events.push_back({Event::source, date, {}, *source, resume.value_or(date)});
        }
        return true;
    });
    if (status == JournalReadStatus::cannotOpen) return std::nullopt;

    std::vector<const Event*> sources;
    std::vector<const Event*> marks;
    for (const auto& e : events) (e.kind == Event::source ? sources : marks).push_back(&e);
    std::stable_sort(marks.begin(), marks.end(),
                     [](const Event* a, const Event* b) { return a->date < b->date; });

    std::vector<std::string> lines;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const Event& e = *marks[i];
        const Event* next = nullptr;
        for (std::size_t k = i + 1; k < marks.size(); ++k)
            if (marks[k]->kind != e.kind) {
                next = marks[k];
                break;
            }
        if (e.date < since) continue;
        if (e.kind == Event::start) {
            std::string message = "Entering Sleep state due to '" + e.operation + "'";
            if (next != nullptr) message += " " + secondsText(next->date - e.date);
            lines.push_back(powerLogLine(e.date, "Sleep", message));
            continue;
        }
        // A resume: its source is the program's own entry for it, if any.
        std::string source;
        for (const auto* s : sources)
            if (std::fabs(s->resumeDate - e.date) <= 120) source = s->wakeSource;
        const bool dark = next != nullptr && next->date - e.date <= kDarkWakeSeconds;
        std::string message = std::string(dark ? "DarkWake" : "Wake") + " from " + e.operation;
        if (!source.empty()) message += " due to " + source;
        if (dark) message += " " + secondsText(next->date - e.date);
        lines.push_back(powerLogLine(e.date, dark ? "DarkWake" : "Wake", message));
    }
    return lines;
}

}  // namespace korvista::platform
