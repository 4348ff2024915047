/*
 * Rebuilds a text log of sleeps, resumes, wake requests and sleep-blocking locks from journal
 * records. `wakeTimers` asks systemd which timers may wake the machine, and its result is meant as
 * the `timers` argument of `powerLogLines`. That function reads the journal in one pass into
 * events and holds, then walks the sleep and resume marks in date order and slips the lock lines
 * in between by date. `powerLogLine` gives each entry its stamp and column layout. The bus query
 * and the journal read do not depend on each other, so an empty timer list only costs the wake
 * request lines.
 */
#include "Platform/Power/PowerLog.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "Platform/Base/Bus.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kSleepStart = "6bbd95ee977941e497c48be27c254128";
constexpr std::string_view kSleepStop = "8811e6df2a8e40f58a94cea26f8ebf14";
// The query selects timer units by UNIT, which says nothing about the kind of message, so the
// journal callback picks out the starts by this id.
constexpr std::string_view kUnitStarted = "39f53479d3a045ac8e11786248231fbf";
// A timer's unit that starts this soon after a resume was what the machine woke for.
constexpr double kWakeRequestSeconds = 90;

// One journal record of interest. `start` and `stop` carry the operation, `source` and `started`
// carry `wakeSource`, and only `source` carries `resumeDate`.
struct Event {
    enum Kind { start, stop, source, started } kind;
    double date = 0;
    std::string operation;   // "suspend", "hibernate", ... (SLEEP_OPERATION)
    std::string wakeSource;  // for own entries; the unit for a unit start
    double resumeDate = 0;   // for own entries
};

// A lock that blocked sleep or idle, as the program noted it.
struct Hold {
    // First on purpose: the defaulted comparison starts with it, so sorted holds are in order of
    // time, which the merging of assertions relies on.
    double since = 0;
    std::string pid;
    std::string process;
    std::string what;
    std::string why;
    friend auto operator<=>(const Hold&, const Hold&) = default;
};

// The name as the assertion layout can carry it: "PID <pid>(<name>) Created ...".
std::string assertionName(std::string name) {
    for (auto& c : name)
        if (c == ')' || c == '(' || c == '\n' || c == '\t') c = ' ';
    // Keeps the parentheses of the layout from being empty.
    return name.empty() ? std::string("?") : name;
}

// A reason on one line of the layout: no tab, line feed or closing quote inside.
std::string assertionReason(std::string why) {
    for (auto& c : why)
        if (c == '"' || c == '\n' || c == '\t') c = ' ';
    return why;
}

// An empty callback and a callback without an answer both give the unknown text. On battery at 57
// percent the result is `Using BATT (Charge:57%)`; without a percentage the bracket is left out.
std::string powerField(const PowerSourceAt& power, double date) {
    const auto source = power ? power(date) : std::nullopt;
    if (!source) return "Using an unknown power source";
    std::string text = source->onBattery ? "Using BATT" : "Using AC";
    if (source->percent) text += " (Charge:" + std::to_string(*source->percent) + "%)";
    return text;
}

// Microseconds as text to seconds: "1500000" gives 1.5. Text with anything after the digits, such
// as "12x", is refused as a whole.
std::optional<double> micros(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text->c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return static_cast<double>(v) / 1e6;
}

// Rounds to the nearest second and lifts a negative span to zero: 89.6 gives `90 secs`.
std::string secondsText(double seconds) {
    return std::to_string(static_cast<long long>(std::llround(std::max(seconds, 0.0)))) + " secs";
}

}  // namespace

namespace {

// "yyyy-MM-dd HH:mm:ss" in the local time zone, and that zone's offset from GMT in seconds.
std::pair<std::string, long> localStamp(double date) {
    // Rounds down, so a fraction never moves the stamp into the next second.
    const auto t = static_cast<time_t>(std::floor(date));
    tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return {stamp, local.tm_gmtoff};
}

}  // namespace

// Works in two steps: list the timer units, then ask each one's object for its properties. A
// failed connection or listing gives an empty list, and a timer whose properties cannot be read is
// left out.
std::vector<WakeTimer> wakeTimers(const std::string& busAddress, double timeoutSeconds) {
    std::vector<WakeTimer> out;
    sd_bus* bus = connectBus(busAddress, true, timeoutSeconds);
    if (bus == nullptr) return out;
    constexpr const char* service = "org.freedesktop.systemd1";
    std::vector<std::pair<std::string, std::string>> timers;  // name, object path
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    sd_bus_message* call = nullptr;
    // The method takes two string arrays, states and patterns. The null list appends an empty
    // array, so no state is filtered out, and the second array holds one pattern. The chain stops
    // at the first failure, leaving `timers` empty.
    if (lib::sd_bus_message_new_method_call(bus, &call, service, "/org/freedesktop/systemd1",
                                            "org.freedesktop.systemd1.Manager", "ListUnitsByPatterns") >= 0 &&
        lib::sd_bus_message_append_strv(call, nullptr) >= 0 &&
        lib::sd_bus_message_append(call, "as", 1, "*.timer") >= 0 &&
        lib::sd_bus_call(bus, call, 0, &error, &reply) >= 0 &&
        lib::sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssssouso)") >= 0) {
        // These point into `reply`; the name and path are copied before it is released.
        const char *name, *description, *load, *active, *sub, *following, *path, *jobType, *jobPath;
        std::uint32_t job = 0;
        while (lib::sd_bus_message_read(reply, "(ssssssouso)", &name, &description, &load, &active, &sub,
                                        &following, &path, &job, &jobType, &jobPath) > 0)
            timers.emplace_back(name, path);
    }
    lib::sd_bus_error_free(&error);
    lib::sd_bus_message_unref(call);
    lib::sd_bus_message_unref(reply);
    constexpr const char* timerInterface = "org.freedesktop.systemd1.Timer";
    for (const auto& [name, path] : timers) {
        sd_bus_error e{};
        // sd-bus writes a boolean as an int, so a `bool` here would be too small.
        int wakes = 0;
        const bool read = lib::sd_bus_get_property_trivial(bus, service, path.c_str(), timerInterface,
                                                           "WakeSystem", &e, 'b', &wakes) >= 0;
        lib::sd_bus_error_free(&e);
        if (!read || wakes == 0) continue;
        char* unit = nullptr;
        e = {};
        if (lib::sd_bus_get_property_string(bus, service, path.c_str(), timerInterface, "Unit", &e, &unit) >=
                0 &&
            unit != nullptr && *unit != '\0')
            out.push_back({name, unit});
        // sd-bus hands over a string that the caller must free; on failure it is still null, which
        // `free` accepts.
        std::free(unit);
        lib::sd_bus_error_free(&e);
    }
    lib::sd_bus_flush_close_unref(bus);
    return out;
}

std::string powerLogLine(double date, std::string_view type, std::string_view message) {
    const auto [stamp, offset] = localStamp(date);
    // The sign is printed apart from the digits, so the remainder must come from a positive
    // number: an offset of -12600 s is 210 minutes and prints as `-0330`.
    const long minutes = std::labs(offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    std::string type20(type);
    // Only pads: without the test, `resize` would cut a longer type short.
    if (type20.size() < 20) type20.resize(20, ' ');
    return stamp + " " + zone + " " + type20 + "\t" + std::string(message);
}

// Returns either the complete log or the failed status, never a part of the lines.
JournalRead<std::vector<std::string>> powerLogLines(JournalSource& journal, double since,
                                                    const std::vector<WakeTimer>& timers,
                                                    const PowerSourceAt& power) {
    std::vector<Event> events;
    std::vector<Hold> holds;
    JournalQuery query;
    // A sleep that began shortly before `since` still explains the resume after it.
    query.since = since - 86'400;
    query.matches = {"MESSAGE_ID=" + std::string(kSleepStart), "MESSAGE_ID=" + std::string(kSleepStop),
                     "MESSAGE_ID=" + std::string(kWakeSourceMessageId),
                     "MESSAGE_ID=" + std::string(kInhibitorMessageId)};
    std::map<std::string, std::string> timerOf;  // unit, its timer
    // When two timers start the same unit, the first one keeps it and the unit is queried once.
    for (const auto& t : timers)
        if (timerOf.emplace(t.unit, t.timer).second) query.matches.push_back("UNIT=" + t.unit);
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
        } else if (id == kUnitStarted) {
            const auto unit = r.field("UNIT");
            if (unit && timerOf.count(*unit) != 0) events.push_back({Event::started, date, {}, *unit, 0});
        } else if (id == kWakeSourceMessageId) {
            const auto source = r.field("WAKE_SOURCE");
            // Without a usable resume time, the record's own date stands in for it.
            const auto resume = micros(r.field("RESUME_USEC"));
            if (source && !source->empty())
                events.push_back({Event::source, date, {}, *source, resume.value_or(date)});
        } else if (id == kInhibitorMessageId) {
            // A hold needs its start and its pid. The process name falls back to INHIBITOR_WHO and
            // then to empty text, which is later shown as "?".
            const auto started = micros(r.field("SINCE_USEC"));
            const auto pid = r.field("INHIBITOR_PID");
            if (started && pid)
                holds.push_back({*started, *pid,
                                 r.field("INHIBITOR_PROCESS").value_or(r.field("INHIBITOR_WHO").value_or("")),
                                 r.field("INHIBITOR_WHAT").value_or(""),
                                 r.field("INHIBITOR_WHY").value_or("")});
        }
        return true;
    });
    // A read cut short would pass for a week with fewer sleeps.
    if (status != JournalReadStatus::ok) return JournalRead<std::vector<std::string>>::failed(status);

    // These lists point into `events`, which must not grow from here on.
    std::vector<const Event*> sources;
    std::vector<const Event*> starts;
    std::vector<const Event*> marks;
    for (const auto& e : events)
        (e.kind == Event::source ? sources : e.kind == Event::started ? starts : marks).push_back(&e);
    // The walk below needs ascending dates; the stable sort leaves marks of equal date in the
    // order they were read.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const Event* a, const Event* b) { return a->date < b->date; });

    std::vector<std::string> lines;
    // The same lock noted after several resumes is one assertion.
    std::sort(holds.begin(), holds.end());
    // `unique` drops only neighbouring duplicates, hence the sort before it.
    holds.erase(std::unique(holds.begin(), holds.end()), holds.end());
    std::vector<std::pair<double, std::string>> assertions;
    for (const auto& h : holds) {
        // Tests when the lock was taken, not when it was noted, with a minute of slack before
        // `since`.
        if (h.since < since - 60) continue;
        // One assertion for each known word: `sleep:idle` gives two with the same date, `shutdown`
        // gives none.
        for (std::string_view what = h.what; !what.empty();) {
            const auto colon = what.find(':');
            const auto word = what.substr(0, colon);
            const char* kind = word == "sleep"  ? "PreventSystemSleep"
                               : word == "idle" ? "PreventUserIdleDisplaySleep"
                                                : nullptr;
            if (kind != nullptr)
                assertions.emplace_back(h.since, "PID " + h.pid + "(" + assertionName(h.process) +
                                                     ") Created " + kind + " \"" + assertionReason(h.why) +
                                                     "\"");
            what = colon == std::string_view::npos ? std::string_view() : what.substr(colon + 1);
        }
    }
    std::size_t nextAssertion = 0;
    // The position only moves forward, so calls must come with ascending dates. A lock taken at
    // the very time of a mark is printed before it.
    const auto assertionsUntil = [&](double date) {
        for (; nextAssertion < assertions.size() && assertions[nextAssertion].first <= date; ++nextAssertion)
            lines.push_back(powerLogLine(assertions[nextAssertion].first, "Assertions",
                                         assertions[nextAssertion].second));
    };
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const Event& e = *marks[i];
        const Event* next = nullptr;
        // The next mark of the other kind ends this one; repeats of the same kind are passed over.
        // For start, start, stop, both starts are measured to that stop.
        for (std::size_t k = i + 1; k < marks.size(); ++k)
            if (marks[k]->kind != e.kind) {
                next = marks[k];
                break;
            }
        // Marks from the extra day that the query covers print no line.
        if (e.date < since) continue;
        assertionsUntil(e.date);
        if (e.kind == Event::start) {
            std::string message =
                "Entering Sleep state due to '" + e.operation + "'\t" + powerField(power, e.date);
            // A sleep at 1000 with a resume at 4600 ends in `3600 secs`; without a later resume
            // the field is left out.
            if (next != nullptr) message += "\t" + secondsText(next->date - e.date);
            lines.push_back(powerLogLine(e.date, "Sleep", message));
            continue;
        }
        // A resume: the wake timers whose units started right after it asked for it.
        std::string requests;
        // Both ends of the window count, and the first match alone gets the asterisk. A unit that
        // starts 12.7 s after the resume shows `deltaSecs=12`. The lookup in `timerOf` finds its
        // entry, since starts of other units were dropped while reading.
        for (const auto* s : starts) {
            const double delta = s->date - e.date;
            if (delta < 0 || delta > kWakeRequestSeconds) continue;
            requests += std::string(requests.empty() ? "" : " ") + "[" + (requests.empty() ? "*" : "") +
                        "process=" + s->wakeSource + " request=WakeSystem deltaSecs=" +
                        std::to_string(static_cast<long long>(std::floor(delta))) +
                        " wakeAt=" + localStamp(s->date).first + " info=\"" + timerOf[s->wakeSource] + "\"]";
        }
        if (!requests.empty()) lines.push_back(powerLogLine(e.date, "Wake Requests", requests));
        // Its source is the program's own entry for it, if any.
        std::string source;
        // There is no early exit, so of several sources within 120 s the last one read wins.
        for (const auto* s : sources)
            if (std::fabs(s->resumeDate - e.date) <= 120) source = s->wakeSource;
        // A resume soon followed by another sleep is a dark wake. The latest resume, with no sleep
        // after it, counts as a full wake. `dark` also implies that `next` is set, which the
        // duration below relies on.
        const bool dark = next != nullptr && next->date - e.date <= kDarkWakeSeconds;
        std::string message = std::string(dark ? "DarkWake" : "Wake") + " from " + e.operation;
        if (!source.empty()) message += " due to " + source;
        message += "\t" + powerField(power, e.date);
        if (dark) message += "\t" + secondsText(next->date - e.date);
        lines.push_back(powerLogLine(e.date, dark ? "DarkWake" : "Wake", message));
    }
    // Prints the locks taken after the last mark, or all of them when there was no mark.
    assertionsUntil(std::numeric_limits<double>::infinity());
    return {std::move(lines), status};
}

}  // namespace korvista::platform
