/*
 * Gathers what keeps the machine awake and its history of sleeps and wakes, and words wake reasons
 * for people. For both subjects a live function fetches the data and hands it to an overload that
 * works on its arguments. Blockers come from inhibitor locks or from a parsed assertion listing,
 * and both end in the same record. Power log lines are matched by regular expression, dated, given
 * a reason and battery charge where present, and sorted by time.
 */
#include "KorvistaCore/Events/SleepAnalyzer.hpp"

#include <unicode/regex.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Journal/Journal.hpp"
#include "Platform/Power/Inhibitors.hpp"
#include "Platform/Power/PowerLog.hpp"

namespace korvista {

namespace {

// These names become part of PowerEvent::id through toString, so changing one changes the ids.
constexpr std::array kPowerEventKindNames{
    std::pair{PowerEvent::Kind::sleep, std::string_view("sleep")},
    std::pair{PowerEvent::Kind::wake, std::string_view("wake")},
    std::pair{PowerEvent::Kind::darkWake, std::string_view("darkWake")},
};

// Returns the whole match at index 0 and the capture groups after it, with none for a group that
// took no part. The result is empty when the pattern is null or nothing matches, so callers check
// the size before indexing.
std::vector<std::optional<std::string>> firstMatch(const icu::RegexPattern* pattern, std::string_view text) {
    std::vector<std::optional<std::string>> groups;
    if (pattern == nullptr) return groups;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString u = icutext::unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return groups;
    for (int32_t g = 0; g <= m->groupCount(); ++g)
        groups.push_back(m->start(g, status) < 0 ? std::nullopt
                                                 : std::optional(icutext::utf8(m->group(g, status))));
    return groups;
}

bool containsFolded(std::string_view text, std::string_view part) {
    return commandtext::lowercased(text).find(commandtext::lowercased(part)) != std::string::npos;
}

}  // namespace

std::string SleepBlocker::id() const {
    return std::to_string(pid) + ":" + kind + ":" + reason;
}

std::string PowerEvent::id() const {
    // Casting an infinite or NaN date to an integer is undefined in C++, so such a date counts as
    // 0. A date of 12.9 gives 12.
    const auto whole = std::isfinite(date) ? static_cast<long long>(std::trunc(date)) : 0;
    return std::to_string(whole) + ":" + std::string(toString(kind)) + ":" + reason;
}

std::string_view toString(PowerEvent::Kind kind) {
    for (const auto& [k, n] : kPowerEventKindNames)
        if (k == kind) return n;
    return {};
}

namespace SleepAnalyzer {

std::vector<SleepBlocker> blockers(const std::vector<platform::LogindInhibitor>& logind,
                                   const std::vector<platform::SessionInhibitor>& session) {
    std::vector<SleepBlocker> out;
    const auto add = [&](std::int32_t pid, std::string name, std::string kind, std::string reason,
                         std::optional<double> since = std::nullopt) {
        SleepBlocker b;
        b.pid = pid;
        b.since = since;
        b.processName = std::move(name);
        // The kind is read here before the next line moves it away.
        b.preventsDisplaySleep = containsFolded(kind, "DisplaySleep");
        b.kind = std::move(kind);
        b.reason = std::move(reason);
        out.push_back(std::move(b));
    };
    for (const auto& i : logind) {
        // Locks in other modes, such as "delay", only postpone a sleep and are left out.
        if (i.mode != "block") continue;
        const auto pid = static_cast<std::int32_t>(i.pid);
        auto name = platform::FsRoot::system().readLine("/proc/" + std::to_string(i.pid) + "/comm");
        // The lock's own name for its holder is the fallback when the process name is missing or
        // empty.
        const std::string who = name && !name->empty() ? *name : i.who;
        std::string_view what = i.what;
        // One lock can name several things: "sleep:idle" yields two blockers with the same pid,
        // name and reason. Other words, such as "shutdown", yield none.
        for (std::size_t start = 0; start <= what.size();) {
            const auto colon = what.find(':', start);
            const auto word =
                what.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            if (word == "sleep") add(pid, who, "PreventSystemSleep", i.why, i.since);
            if (word == "idle") add(pid, who, "PreventUserIdleDisplaySleep", i.why, i.since);
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
    }
    for (const auto& i : session) {
        // The flags are bits tested separately, so 12 (4 + 8) adds two blockers. These entries
        // carry pid 0 and no start time.
        if (i.flags & 4u) add(0, i.appId, "PreventSystemSleep", i.reason);
        if (i.flags & 8u) add(0, i.appId, "PreventUserIdleDisplaySleep", i.reason);
    }
    return out;
}

std::optional<std::vector<SleepBlocker>> blockers() {
    const auto logind = platform::logindInhibitors();
    if (!logind) return std::nullopt;
    return blockers(*logind, platform::sessionInhibitors());
}

// Pieces that are empty or not numbers are not counted. "01:02:03" gives 3600 + 120 + 3 = 3723,
// while "01:30" has two numbers and gives none.
std::optional<double> parseAge(std::string_view text) {
    std::vector<double> numbers;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        const auto piece =
            text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!piece.empty())
            if (const auto v = parseDouble(piece)) numbers.push_back(*v);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (numbers.size() != 3) return std::nullopt;
    return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
}

// Walks the text line by line with a flag that is on only inside the per-process section. Lines
// there that do not fit the pattern are skipped without ending the section.
std::vector<SleepBlocker> parseAssertions(std::string_view text, double now) {
    static const auto pattern = icutext::compile(
        R"re(^\s*pid\s+(\d+)\(([^)]+)\):\s+\[[^]]+\]\s+(\S+)\s+([A-Za-z0-9_]+)\s+named:\s+\"([^\"]*)\")re");
    std::vector<SleepBlocker> out;
    bool inside = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto nl = text.find('\n', start);
        const auto line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Going one past the end stops the loop after the last line, since a start equal to the
        // size still counts as a line.
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (line.find("Listed by owning process:") != std::string_view::npos) {
            inside = true;
            continue;
        }
        if (line.substr(0, 18) == "Kernel Assertions:" || line.substr(0, 6) == "PM ASL") {
            inside = false;
            continue;
        }
        if (!inside) continue;
        const auto g = firstMatch(pattern.get(), line);
        if (g.size() < 6 || !g[1] || !g[2] || !g[3] || !g[4] || !g[5]) continue;
        const auto pid = parseInteger<std::int32_t>(*g[1]);
        // This test keeps the rule that a blocker's kind contains "Sleep"; it is case-sensitive.
        if (!pid || g[4]->find("Sleep") == std::string::npos) continue;
        SleepBlocker b;
        b.pid = *pid;
        b.processName = *g[2];
        b.kind = *g[4];
        b.reason = *g[5];
        // The listing gives an age, not a start: with now at 10000, "00:01:00" becomes 9940. An
        // unreadable age leaves the start time absent but keeps the blocker.
        if (const auto age = parseAge(*g[3])) b.since = now - *age;
        b.preventsDisplaySleep = containsFolded(b.kind, "DisplaySleep");
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<PowerEvent> events(const std::vector<std::string>& lines, double since, double now) {
    static const auto eventLine = icutext::compile(R"(^.{25}\s+(Sleep|Wake|DarkWake)\s)");
    static const auto battery = icutext::compile(R"((?i)Using BATT \(Charge:\s*(\d+)%\))");
    // 604,800 seconds are seven days, so an older `since` is moved up to a week before now.
    const double cutoff = std::max(since, now - 604'800);
    std::vector<PowerEvent> out;
    for (const auto& line : lines) {
        const auto g = firstMatch(eventLine.get(), line);
        if (g.size() < 2 || !g[1]) continue;
        PowerEvent e;
        e.kind = *g[1] == "Sleep"  ? PowerEvent::Kind::sleep
                 : *g[1] == "Wake" ? PowerEvent::Kind::wake
                                   : PowerEvent::Kind::darkWake;
        if (line.size() < 25) continue;
        const auto stamp = ascii::trimmed(std::string_view(line).substr(0, 25));
        // The stamp has a fixed layout, as in "2024-05-01 08:11:12 +0200": 19 characters of local
        // time, a space at index 19 and the zone offset from index 20. If trimming shortens it,
        // these positions no longer hold and the line is dropped.
        if (stamp.size() != 25 || stamp[19] != ' ') continue;
        const auto offset = eventdates::zoneOffset(stamp.substr(20));
        const auto date = offset ? eventdates::civil(stamp.substr(0, 19), offset) : std::nullopt;
        if (!date || *date < cutoff) continue;
        e.date = *date;
        const std::string_view l = line;
        // The reason is sought in order of precision. Text after "due to " wins and runs to the
        // next tab.
        if (const auto due = l.find("due to "); due != std::string_view::npos) {
            const auto after = ascii::trimmed(l.substr(due + 7));
            e.reason = std::string(after.substr(0, after.find('\t')));
        } else if (const auto tab = l.find('\t'); tab != std::string_view::npos) {
            // Without "due to ", the text after the first tab serves, cut before "Using " so the
            // power source and charge stay out of the reason.
            auto after = ascii::trimmed(l.substr(tab + 1));
            after = ascii::trimmed(after.substr(0, after.find("Using ")));
            e.reason = std::string(after);
        } else if (l.find(" Wake ") == std::string_view::npos &&
                   l.find(" DarkWake ") == std::string_view::npos) {
            // Reached only without a tab. A wake line in that form keeps an empty reason.
            e.reason = "Sleep";
        }
        if (const auto b = firstMatch(battery.get(), line); b.size() >= 2 && b[1])
            e.batteryPercent = parseInteger<std::int64_t>(*b[1]);
        out.push_back(std::move(e));
    }
    // Stable, so events stamped with the same second keep their order in the log.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    return out;
}

platform::JournalRead<std::vector<PowerEvent>> events(double since, const platform::PowerSourceAt& power) {
    using Read = platform::JournalRead<std::vector<PowerEvent>>;
    // The sleeps are in the system journal (systemd-sleep's entries).
    if (platform::systemJournalUnreadable()) return Read::failed(platform::JournalReadStatus::unreadable);
    auto journal = platform::makeLocalJournal();
    // One clock reading serves both the journal query and the later filter, so the two use the
    // same seven-day limit.
    const double now = Clock::system().now();
    const auto lines = platform::powerLogLines(*journal, std::max(since, now - 604'800), {}, power);
    if (!lines.value) return Read::failed(lines.status);
    return {events(*lines.value, since, now), lines.status};
}

// The tests run from specific to general and the first hit wins, so their order matters. The
// reason is compared in lower case, but text quoted back to the reader keeps its original case.
std::string explain(std::string_view reason) {
    const auto trimmed = ascii::trimmed(reason, " \t\n");
    const std::string lower = commandtext::lowercased(trimmed);
    const auto has = [&](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (lower.find(w) != std::string::npos) return true;
        return false;
    };
    // The wake sources this machine records are single words (platform::wakeSourceWord).
    if (lower == "lid") return "The lid was opened.";
    if (lower == "hid") return "User input woke the computer.";
    if (lower == "wlan") return "Network activity or a network wake request woke the computer.";
    if (lower == "acattach") return "The power adapter was plugged in or out.";
    if (has({"lidopen", "lid open"})) return "The lid was opened.";
    if (has({"powerbutton", "power button"})) return "The power button was pressed.";
    if (has({"rtc", "maintenance", "alarm"}))
        return "The computer woke for a scheduled timer or maintenance task.";
    if (has({"network", "tcpkeepalive", "magic packet"}))
        return "Network activity or a network wake request woke the computer.";
    if (has({"usb"})) return "A USB device or USB activity woke the computer.";
    if (has({"bluetooth", "btstack"}))
        return "Bluetooth activity, often a paired input device, woke the computer.";
    // This comes after the lid and button tests, so "EC.LidOpen" is explained as the lid and only
    // other controller reasons are quoted.
    if (has({"ec."}))
        return "The embedded controller reported the wake reason: " + std::string(trimmed) + ".";
    if (has({"user", "keyboard", "touchpad", "trackpad"})) return "User input woke the computer.";
    // An unknown reason is returned trimmed, and an empty one stays empty.
    return std::string(trimmed);
}

}  // namespace SleepAnalyzer

}  // namespace korvista
