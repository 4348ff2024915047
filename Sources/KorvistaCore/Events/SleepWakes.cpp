/*
 * Turns power-log lines into wake and sleep records, names their causes and totals them. readLog
 * fetches lines from the journal and drops those isRelevant refuses; parse splits lines with
 * layout and makes wakes of the DarkWake ones, each with a cause, a likely requester and the
 * processes that took locks nearby. nights, processes and busyAfter work on those records, while
 * title, explanation, advice and describe supply the wording. Lines must reach parse in log order,
 * because a wake takes the request list that was last read before it. Text that does not fit the
 * expected form gives an empty optional or a skipped line, not an error.
 */
#include "KorvistaCore/Events/SleepWakes.hpp"

#include <time.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>

#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Journal/Journal.hpp"
#include "Platform/Power/PowerLog.hpp"

namespace korvista::SleepWakes {

namespace {

// The one list of raw names: toString searches it and allCausesForTests copies its order. A cause
// added to the enum needs a row here too, or toString returns an empty view for it.
constexpr std::array kCauseNames{
    std::pair{Cause::backgroundTask, std::string_view("backgroundTask")},
    std::pair{Cause::maintenance, std::string_view("maintenance")},
    std::pair{Cause::timer, std::string_view("timer")},
    std::pair{Cause::networkPacket, std::string_view("networkPacket")},
    std::pair{Cause::keepAlive, std::string_view("keepAlive")},
    std::pair{Cause::wifiFound, std::string_view("wifiFound")},
    std::pair{Cause::wifiChange, std::string_view("wifiChange")},
    std::pair{Cause::network, std::string_view("network")},
    std::pair{Cause::bluetooth, std::string_view("bluetooth")},
    std::pair{Cause::usb, std::string_view("usb")},
    std::pair{Cause::power, std::string_view("power")},
    std::pair{Cause::lid, std::string_view("lid")},
    std::pair{Cause::user, std::string_view("user")},
    std::pair{Cause::notification, std::string_view("notification")},
    std::pair{Cause::unknown, std::string_view("unknown")},
};

const char* kNetworkAdvice =
    "Turn off wake on LAN and wake on wireless LAN for the network adapter (in the connection's settings, or "
    "with ethtool and iw). Other devices then reach the computer less while it sleeps.";

// Groups of every match of a pattern, left to right.
std::vector<std::vector<std::optional<std::string>>> matches(const icu::RegexPattern* pattern,
                                                             std::string_view text, bool all) {
    // Each result holds group 0, the whole match, and then the capture groups, so index 1 is the
    // first capture. A null pattern gives an empty list; an ICU error ends the search with what
    // was found so far.
    std::vector<std::vector<std::optional<std::string>>> out;
    if (pattern == nullptr) return out;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so u has to live as long as m.
    const icu::UnicodeString u = icutext::unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
    if (U_FAILURE(status)) return out;
    while (m->find(status) && U_SUCCESS(status)) {
        std::vector<std::optional<std::string>> groups;
        for (int32_t g = 0; g <= m->groupCount(); ++g) {
            // ICU reports a start of -1 for a group that took no part in the match. Storing an
            // empty optional keeps that apart from a group that matched an empty text.
            if (m->start(g, status) < 0) {
                groups.emplace_back();
            } else {
                groups.emplace_back(icutext::utf8(m->group(g, status)));
            }
        }
        out.push_back(std::move(groups));
        if (!all) break;
    }
    return out;
}

// Groups: 1 the star of a chosen request, 2 process, 3 request, 4 wakeAt, 5 the optional info.
// requests() reads them by number, so a new group in the middle would shift its indexes. The
// pattern is compiled on the first call and then shared.
const icu::RegexPattern* requestRegex() {
    static const auto p = icutext::compile(
        R"re(\[(\*?)process=(\S+) request=(\S+) deltaSecs=\d+ wakeAt=(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(?: info="([^"]*)")?)re");
    return p.get();
}
const icu::RegexPattern* assertionRegex() {
    static const auto p = icutext::compile(R"(PID \d+\(([^)]+)\) Created (\w+) )");
    return p.get();
}
// The $ ties the number to the end of the line: "... 30 secs" gives 30, while a count of seconds
// earlier in the message is passed over.
const icu::RegexPattern* secondsRegex() {
    static const auto p = icutext::compile(R"((\d+) secs\s*$)");
    return p.get();
}
const icu::RegexPattern* batteryRegex() {
    static const auto p = icutext::compile(R"((?i)\(Charge:\s*(\d+)%\))");
    return p.get();
}

// An empty result means no match, a pattern without a capture group, or a first group that took no
// part; callers cannot tell these apart.
std::optional<std::string> firstGroup(const icu::RegexPattern* pattern, std::string_view text) {
    const auto m = matches(pattern, text, false);
    if (m.empty() || m[0].size() < 2) return std::nullopt;
    return m[0][1];
}

// Code point offsets: the layout counts characters of the decoded text.
std::vector<std::int32_t> characterStarts(std::string_view line) {
    // For "aé b" the starts are 0, 1, 3 and 4, as é takes two bytes. U8_NEXT also moves past
    // malformed bytes, so the loop ends on broken text and such bytes still count as characters.
    std::vector<std::int32_t> starts;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(line.size());
    while (i < n) {
        starts.push_back(i);
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(line.data()), i, n, c);
    }
    return starts;
}

// A first sieve for lines that begin with a stamp. It accepts whatever Unicode gives a numeric
// value, not just 0 to 9. A malformed first character makes c negative and is refused before the
// lookup.
bool startsNumeric(std::string_view line) {
    if (line.empty()) return false;
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(line.data()), i, static_cast<std::int32_t>(line.size()), c);
    return c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

// The two views point into the line given to layout, so a Layout must not outlive that line. type
// is a copy of its own.
struct Layout {
    std::string_view stamp;  // the first 25 characters
    std::string_view rest;   // from character 26
    std::string type;
};

// Needs at least 31 characters, a numeric first one and a tab at or after character 26. Searching
// from there keeps a tab inside the stamp from ending the type. Character 25, between stamp and
// type, belongs to neither view. In "<stamp> DarkWake \tmessage" the type is "DarkWake", and rest
// still begins with that word.
std::optional<Layout> layout(std::string_view line) {
    const auto starts = characterStarts(line);
    if (starts.size() <= 30 || !startsNumeric(line)) return std::nullopt;
    const auto at26 = static_cast<std::size_t>(starts[26]);
    const auto tab = line.find('\t', at26);
    if (tab == std::string_view::npos) return std::nullopt;
    Layout l;
    l.stamp = line.substr(0, static_cast<std::size_t>(starts[25]));
    l.rest = line.substr(at26);
    l.type = std::string(ascii::trimmed(line.substr(at26, tab - at26)));
    return l;
}

// A stamp of 25 characters that also has 25 bytes is plain ASCII or malformed, so positions 19 and
// 20 can be used as byte offsets. Bytes 0 to 18 are the civil time and bytes 20 to 24 the offset.
std::optional<double> stampDate(std::string_view stamp) {
    // "yyyy-MM-dd HH:mm:ss Z"
    if (stamp.size() != 25 || stamp[19] != ' ') return std::nullopt;
    const auto offset = eventdates::zoneOffset(stamp.substr(20));
    // An offset with a colon is refused even if zoneOffset can read it, which keeps to the sign
    // and four digits that zone() expects.
    if (!offset || stamp.substr(20).find(':') != std::string_view::npos) return std::nullopt;
    return eventdates::civil(stamp.substr(0, 19), offset);
}

}  // namespace

const std::vector<Cause>& allCausesForTests() {
    static const std::vector<Cause> all = [] {
        std::vector<Cause> v;
        for (const auto& [c, n] : kCauseNames) v.push_back(c);
        return v;
    }();
    return all;
}

std::string_view toString(Cause cause) {
    for (const auto& [c, n] : kCauseNames)
        if (c == cause) return n;
    return {};
}

// There is no default case here or in explanation, so a compiler that warns about unhandled enum
// values can point at a cause without text. The return after the switch is for values outside the
// enum.
std::string title(Cause cause) {
    switch (cause) {
        case Cause::backgroundTask: return "Scheduled background tasks";
        case Cause::maintenance: return "Network upkeep";
        case Cause::timer: return "A timer";
        case Cause::networkPacket: return "Network traffic for this computer";
        case Cause::keepAlive: return "A kept-alive connection stopped answering";
        case Cause::wifiFound: return "A known Wi-Fi network came in range";
        case Cause::wifiChange: return "The Wi-Fi connection dropped";
        case Cause::network: return "Wi-Fi or network";
        case Cause::bluetooth: return "A Bluetooth device";
        case Cause::usb: return "A USB device";
        case Cause::power: return "Power adapter or cable plugged in or out";
        case Cause::lid: return "The lid";
        case Cause::user: return "Keyboard, touchpad or mouse";
        case Cause::notification: return "A system notification";
        case Cause::unknown: return "Another reason";
    }
    return {};
}

std::string explanation(Cause cause) {
    switch (cause) {
        case Cause::backgroundTask:
            return "Linux wakes for a few seconds to run background work: cloud sync, mail, file indexing "
                   "and updates. Each wake is short and cheap.";
        case Cause::maintenance:
            return "About every two hours the computer wakes to tell the local network it can still be "
                   "reached and to renew its address.";
        case Cause::timer: return "An app or Linux asked to be woken at a set time.";
        case Cause::networkPacket:
            return "Wi-Fi received something for this computer, for example a push notification or another "
                   "device looking for shared folders or screens.";
        case Cause::keepAlive:
            return "While asleep the Wi-Fi chip keeps connections to online services alive; when one stops "
                   "answering, the computer wakes to repair it.";
        case Cause::wifiFound:
            return "The computer noticed a saved Wi-Fi network and woke to join it. Harmless.";
        case Cause::wifiChange:
            return "The Wi-Fi connection was lost and the computer woke to deal with it. A weak signal or a "
                   "router "
                   "that restarts at night causes this.";
        case Cause::network: return "The Wi-Fi or network chip woke the computer.";
        case Cause::bluetooth: return "A paired keyboard, mouse or headphones sent something.";
        case Cause::usb: return "A connected USB device or hub sent a wake signal.";
        case Cause::power: return "Plugging or unplugging power wakes the computer briefly. Normal.";
        case Cause::lid: return "The lid was opened or closed.";
        case Cause::user: return "Someone pressed a key or touched the touchpad or mouse.";
        case Cause::notification: return "Linux woke to deliver or handle a notification.";
        case Cause::unknown: return "The power log names a hardware reason that Korvista does not know.";
    }
    return {};
}

// Timer, wifiFound, network, power, lid, user, notification and unknown fall to the default and
// have no advice, so callers must handle an empty result. A new cause lands there as well, without
// a compiler warning.
std::optional<std::string> advice(Cause cause) {
    switch (cause) {
        case Cause::backgroundTask:
            return "Fewer timers allowed to wake the computer (WakeSystem= in systemd timers) reduce them.";
        case Cause::maintenance:
        case Cause::networkPacket:
        case Cause::keepAlive: return kNetworkAdvice;
        case Cause::wifiChange:
            return "Moving closer to the router, or a router that does not restart at night, helps.";
        case Cause::bluetooth:
            return "Switch off Bluetooth devices at night, or stop them from waking the computer in "
                   "Bluetooth "
                   "settings.";
        case Cause::usb: return "Unplug USB devices or hubs at night, or try another hub.";
        default: return std::nullopt;
    }
}

// Cuts info at its colons and keeps the last piece that is not empty: "a:b:backup:" gives "dasd
// (backup)". That piece alone is judged, so "backup:42" gives plain "dasd", because 42 has fewer
// than three characters.
std::string Request::label() const {
    if (process == "dasd" && info) {
        std::string_view last;
        std::size_t start = 0;
        const std::string_view text = *info;
        for (;;) {
            const auto colon = text.find(':', start);
            const auto piece =
                text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            if (!piece.empty()) last = piece;
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (characterStarts(last).size() >= 3) return "dasd (" + std::string(last) + ")";
    }
    return process;
}

// A wake of zero length still lasts 1 s and one of unknown length 5 s. busyAfter accepts only app
// windows that end after this moment.
double Wake::end() const {
    return date + std::max(duration.value_or(5), 1.0);
}

std::optional<std::string> lineType(std::string_view line) {
    const auto l = layout(line);
    if (!l) return std::nullopt;
    return l->type;
}

// Assertion lines pass only with ") Created ", which assertionRegex needs to find a process, so
// other lock events are dropped early. Wake lines stay in the list, but parse takes its wakes from
// DarkWake lines.
bool isRelevant(std::string_view line) {
    const auto type = lineType(line);
    if (!type) return false;
    if (*type == "DarkWake" || *type == "Wake" || *type == "Sleep" || *type == "Wake Requests") return true;
    return *type == "Assertions" && line.find(") Created ") != std::string_view::npos;
}

// The sign covers hours and minutes together: "+0530" gives 5 * 3600 + 30 * 60 = 19800, and
// "-0330" gives -12600.
std::optional<int> zone(std::string_view line) {
    const auto starts = characterStarts(line);
    if (starts.size() < 25) return std::nullopt;
    // A line of exactly 25 characters has no starts[25], so the end of the line closes the part
    // instead.
    const auto part = line.substr(
        static_cast<std::size_t>(starts[20]),
        static_cast<std::size_t>((starts.size() > 25 ? starts[25] : static_cast<std::int32_t>(line.size())) -
                                 starts[20]));
    if (part.size() != 5 || (part[0] != '+' && part[0] != '-')) return std::nullopt;
    const auto h = parseInteger<int>(part.substr(1, 2));
    const auto m = parseInteger<int>(part.substr(3, 2));
    if (!h || !m) return std::nullopt;
    return (part[0] == '-' ? -1 : 1) * (*h * 3600 + *m * 60);
}

// The wakeAt text carries no zone, so the caller passes the offset from the stamp of the same
// line. A request whose time cannot be converted is left out and the others are kept.
std::vector<Request> requests(std::string_view text, std::optional<int> zoneOffset) {
    std::vector<Request> out;
    for (const auto& g : matches(requestRegex(), text, true)) {
        if (g.size() < 6 || !g[2] || !g[3] || !g[4]) continue;
        const auto at = eventdates::civil(*g[4], zoneOffset);
        if (!at) continue;
        // Group 1 matches an empty text when there is no star, so chosen is true only for a marked
        // request. info stays empty when the text has no info field.
        out.push_back({*g[2], *g[3], *at, g[5], g[1] == "*"});
    }
    return out;
}

// Looks at requests due within 90 s before or after the wake, both ends included. The first chosen
// one wins even if another is closer: for a wake at 1000, a chosen request at 1080 beats an
// unmarked one at 1010. Without a chosen one the nearest is taken.
std::optional<Request> requester(double date, const std::vector<Request>& list) {
    std::vector<const Request*> near;
    for (const auto& r : list)
        if (std::fabs(r.wakeAt - date) <= 90) near.push_back(&r);
    if (near.empty()) return std::nullopt;
    for (const auto* r : near)
        if (r->chosen) return *r;
    const Request* best = near.front();
    // The strict comparison keeps the request that comes first in the list when two are equally
    // near.
    for (const auto* r : near)
        if (std::fabs(r->wakeAt - date) < std::fabs(best->wakeAt - date)) best = r;
    return *best;
}

// Looks for each text inside the lower-cased reason and takes the first row that fits, so the
// order of rows decides. "RTC/Maintenance" gives maintenance because that row stands above "rtc",
// and "usb-c_plug" gives power because it stands above "usb".
Cause cause(std::string_view raw) {
    // Only the reason is converted, so new texts must be in lower case. Put a longer text above a
    // shorter one that it contains, or its row is never reached.
    static const std::pair<std::string_view, Cause> rules[] = {
        {"rtc/sleepservice", Cause::backgroundTask},
        {"sleepservice", Cause::backgroundTask},
        {"rtc/maintenance", Cause::maintenance},
        {"maintenance", Cause::maintenance},
        {"rtc", Cause::timer},
        {"alarm", Cause::timer},
        {"e_rx_ip_packet", Cause::networkPacket},
        {"magic packet", Cause::networkPacket},
        {"e_tko", Cause::keepAlive},
        {"tcpkeepalive", Cause::keepAlive},
        {"e_pfn_net_found", Cause::wifiFound},
        {"e_connection_loss", Cause::wifiChange},
        {"e_disassoc", Cause::wifiChange},
        {"e_deauth", Cause::wifiChange},
        {"e_link", Cause::wifiChange},
        {"bluetooth", Cause::bluetooth},
        {"btstack", Cause::bluetooth},
        {"acattach", Cause::power},
        {"acdetach", Cause::power},
        {"usb-c_plug", Cause::power},
        {"usb", Cause::usb},
        {"xhc", Cause::usb},
        {"lid", Cause::lid},
        {"pnp0c0d", Cause::lid},
        {"wifibt", Cause::network},
        {"arpt", Cause::network},
        {"network", Cause::network},
        {"en0", Cause::network},
        {"wlan", Cause::network},
        {"hid", Cause::user},
        {"useractivity", Cause::user},
        {"keyboard", Cause::user},
        {"powerbutton", Cause::user},
        // The kernel's wakeup sources by name or driver: the power and sleep buttons, the keyboard
        // controller, and wired network cards that wake on LAN.
        {"pnp0c0c", Cause::user},
        {"pnp0c0e", Cause::user},
        {"lnxpwrbn", Cause::user},
        {"lnxslpbn", Cause::user},
        {"pwrb", Cause::user},
        {"slpb", Cause::user},
        {"button", Cause::user},
        {"i8042", Cause::user},
        {"atkbd", Cause::user},
        {"e1000", Cause::network},
        {"igb", Cause::network},
        {"igc", Cause::network},
        {"r8169", Cause::network},
        {"r8168", Cause::network},
        {"tg3", Cause::network},
        {"alx", Cause::network},
        {"atl1c", Cause::network},
        {"atlantic", Cause::network},
        {"bnx2", Cause::network},
        {"ixgbe", Cause::network},
        {"wol", Cause::network},
        {"notification", Cause::notification},
    };
    const std::string lower = commandtext::lowercased(raw);
    for (const auto& [text, c] : rules)
        if (lower.find(text) != std::string::npos) return c;
    // An empty reason ends here too, since no row has an empty text.
    return Cause::unknown;
}

// Collects assertions and raw wakes in one loop and joins them in a second. The join has to wait,
// because a process may take its lock some seconds after the wake, in a line further down. Lines
// that layout or stampDate refuses are skipped.
Parsed parse(const std::vector<std::string>& lines, double since) {
    struct Assertion {
        double date;
        std::string process;
    };
    // What one DarkWake line says, with a copy of the request list in force at that point. It must
    // be a copy, because a later Wake Requests line replaces the list.
    struct RawWake {
        double date;
        std::optional<double> duration;
        std::string reason;
        std::vector<Request> requests;
        std::optional<std::int64_t> battery;
    };
    std::vector<Request> current;
    std::vector<Assertion> assertions;
    std::vector<RawWake> raws;
    Parsed out;
    for (const auto& line : lines) {
        const auto l = layout(line);
        if (!l) continue;
        const auto date = stampDate(l->stamp);
        if (!date) continue;
        const std::string_view rest = l->rest;
        if (l->type == "Wake Requests") {
            // There is no check against since: a list logged before it can still explain the first
            // wake after it. The new list replaces the old one entirely, even when it is empty.
            current = requests(rest, zone(line));
        } else if (l->type == "Assertions") {
            // The margin of 60 s keeps locks from just before since, because a wake right at since
            // looks back 10 s for its holders.
            if (*date < since - 60) continue;
            const auto process = firstGroup(assertionRegex(), rest);
            if (process && *process != "powerd") assertions.push_back({*date, *process});
        } else if (l->type == "Sleep") {
            if (*date < since) continue;
            const auto secs = firstGroup(secondsRegex(), rest);
            const auto seconds = secs ? parseDouble(*secs) : std::nullopt;
            // A sleep without a readable length is dropped, as nights() could not add it up. A
            // wake without one is kept with an empty duration.
            if (seconds) out.sleeps.push_back({*date, *seconds});
        } else if (l->type == "DarkWake") {
            if (*date < since) continue;
            std::string reason;
            // From "due to rtc/Maintenance Using BATT" the reason is "rtc/Maintenance"; the 7
            // skips "due to ". A missing " Using " or tab leaves the text whole, since find then
            // returns npos. Without "due to " the reason stays empty and the cause becomes
            // unknown.
            if (const auto due = rest.find("due to "); due != std::string_view::npos) {
                std::string_view after = rest.substr(due + 7);
                after = after.substr(0, after.find(" Using "));
                // The reason ends where the line's own fields (power source, seconds) begin.
                after = after.substr(0, after.find('\t'));
                reason = std::string(ascii::trimmed(after));
            }
            const auto secs = firstGroup(secondsRegex(), rest);
            const auto battery = firstGroup(batteryRegex(), rest);
            raws.push_back({*date, secs ? parseDouble(*secs) : std::nullopt, reason, current,
                            battery ? parseInteger<std::int64_t>(*battery) : std::nullopt});
        }
    }
    for (const auto& r : raws) {
        Wake w;
        w.date = r.date;
        w.duration = r.duration;
        w.rawReason = r.reason;
        w.cause = cause(r.reason);
        // Only these causes stem from a scheduled wake. For the others, a request that happens to
        // lie near the wake is not credited with it.
        if (w.cause == Cause::backgroundTask || w.cause == Cause::maintenance || w.cause == Cause::timer)
            w.requester = requester(r.date, r.requests);
        // A wake of 20 s is searched for locks from 10 s before its date to 21 s after it. With an
        // unknown length the search ends after 6 s: the 5 s that Wake::end assumes and the same
        // extra second.
        const double t = r.duration ? std::max(*r.duration, 1.0) + 1 : 6;
        // holders counts lock lines, so a process that took three locks around one wake has 3
        // here; processes() reduces that to one wake.
        for (const auto& a : assertions)
            if (a.date >= r.date - 10 && a.date <= r.date + t) ++w.holders[a.process];
        w.batteryPercent = r.battery;
        out.wakes.push_back(std::move(w));
    }
    // Stable, so wakes with equal dates keep their log order. The sleeps are not sorted and stay
    // in the order of the lines.
    std::stable_sort(out.wakes.begin(), out.wakes.end(),
                     [](const Wake& a, const Wake& b) { return a.date < b.date; });
    return out;
}

std::vector<Night> nights(const std::vector<Wake>& wakes, const std::vector<Sleep>& sleeps) {
    std::map<double, Night> byEvening;
    // Going back 43,200 s, or 12 hours, before taking the start of the day makes a night run from
    // noon to noon. A wake at 03:00 becomes 15:00 of the day before and counts there; one at 13:00
    // becomes 01:00 and stays on its own day.
    const auto evening = [](double t) { return startOfLocalDay(t - 43'200); };
    for (const auto& w : wakes) {
        auto& n = byEvening[evening(w.date)];
        n.evening = evening(w.date);
        n.wakes.push_back(w);
    }
    // A sleep may open a night that has no wakes, and a night with wakes but no sleeps keeps
    // asleep at 0. The whole length goes to the night in which the sleep's date falls, with no
    // split at noon.
    for (const auto& s : sleeps) {
        auto& n = byEvening[evening(s.date)];
        n.evening = evening(s.date);
        n.asleep += s.seconds;
    }
    std::vector<Night> out;
    // The map is ordered by evening, so walking it backwards puts the newest night first.
    for (auto it = byEvening.rbegin(); it != byEvening.rend(); ++it) out.push_back(std::move(it->second));
    return out;
}

// Counts wakes, not locks: the set joins a wake's holders with its requester's label, so a name
// found in both adds 1. mDNSResponder is skipped as a holder only.
std::vector<ProcessCount> processes(const std::vector<Wake>& wakes) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& w : wakes) {
        std::set<std::string> names;
        for (const auto& [name, n] : w.holders)
            if (name != "mDNSResponder") names.insert(name);
        if (w.requester) names.insert(w.requester->label());
        for (const auto& n : names) ++counts[n];
    }
    std::vector<ProcessCount> out;
    for (const auto& [name, n] : counts) out.push_back({name, n});
    // The map delivers names in alphabetical order and the sort is stable, so equal counts stay
    // alphabetical.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.wakes > b.wakes; });
    return out;
}

// Gives each wake at most one app window, the first to end after the wake did, and credits the
// apps in it. It sorts copies of both lists, because the limit needs the next wake by date and the
// search needs the earliest window first.
std::vector<BusyApp> busyAfter(const std::vector<Wake>& given,
                               const std::vector<FanSpinUps::AppWindow>& givenWindows,
                               const std::set<std::string>& ignoring, double minimumCPU) {
    auto wakes = given;
    auto windows = givenWindows;
    std::stable_sort(wakes.begin(), wakes.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    std::stable_sort(windows.begin(), windows.end(),
                     [](const auto& a, const auto& b) { return a.end < b.end; });
    struct Sum {
        std::int64_t wakes = 0;
        double cpu = 0;
    };
    std::map<std::string, Sum> sums;
    for (std::size_t i = 0; i < wakes.size(); ++i) {
        const auto& w = wakes[i];
        const double next = i + 1 < wakes.size() ? wakes[i + 1].date : w.date + 1800;
        // The window must end within 30 minutes of the wake and at most 2 minutes into the next
        // one. With wakes at 0 and 600 the limit is 720, so a window ending at 660 can count for
        // both.
        const double limit = std::min(w.date + 1800, next + 120);
        const auto window = std::find_if(windows.begin(), windows.end(), [&](const auto& win) {
            return win.end > w.end() && win.end <= limit;
        });
        if (window == windows.end()) continue;
        for (const auto& app : window->apps) {
            // Written as a negated >= so that a NaN load is skipped too, which a plain < would let
            // through into the sum.
            if (!(app.cpu >= minimumCPU) || ignoring.count(app.name) > 0) continue;
            auto& s = sums[app.name];
            ++s.wakes;
            s.cpu += app.cpu;
        }
    }
    std::vector<BusyApp> out;
    // An entry in sums exists only after an app was credited, so wakes is at least 1 and the
    // division is defined.
    for (const auto& [name, s] : sums) out.push_back({name, s.wakes, s.cpu / static_cast<double>(s.wakes)});
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.wakes != b.wakes) return a.wakes > b.wakes;
        return a.averageCPU > b.averageCPU;
    });
    return out;
}

// Names are compared whole, so a program with a longer name has to be entered in its cut form, as
// "unattended-upgr" is.
std::optional<std::string> describe(std::string_view name) {
    // The names behind a wake: the units that timers with WakeSystem= start (the requesters) and the
    // programs that held a sleep or idle lock around it, by their kernel names (cut to 15 characters).
    static const std::pair<std::string_view, const char*> table[] = {
        {"NetworkManager", "network connections"},
        {"ModemManager", "mobile broadband"},
        {"wpa_supplicant", "Wi-Fi connection"},
        {"iwd", "Wi-Fi connection"},
        {"bluetoothd", "Bluetooth"},
        {"avahi-daemon", "local network discovery"},
        {"systemd-logind", "login and power management"},
        {"upowerd", "power management"},
        {"gsd-power", "desktop power settings"},
        {"org_kde_powerde", "desktop power settings"},
        {"xfce4-power-man", "desktop power settings"},
        {"gnome-session-b", "desktop session"},
        {"ksmserver", "desktop session"},
        {"gnome-shell", "desktop shell"},
        {"rtcwake", "a wake set for a time with rtcwake"},
        {"unattended-upgr", "software updates"},
        {"packagekitd", "software updates"},
        {"gnome-software", "software updates"},
        {"cupsd", "printing"},
        {"tracker-miner-f", "file indexing"},
        {"baloo_file", "file indexing"},
        {"fstrim.service", "drive trimming"},
        {"apt-daily.service", "software updates"},
        {"apt-daily-upgrade.service", "software updates"},
        {"dnf-makecache.service", "software updates"},
        {"packagekit.service", "software updates"},
        {"logrotate.service", "log rotation"},
        {"man-db.service", "manual page index"},
        {"anacron.service", "scheduled jobs"},
        {"systemd-tmpfiles-clean.service", "temporary file clean-up"},
        {"snapper-timeline.service", "file system snapshots"},
        {"snapper-cleanup.service", "file system snapshots"},
    };
    // The table goes before the suffix test, so "fstrim.service" gets its own words and not the
    // general ones for units.
    for (const auto& [n, d] : table)
        if (n == name) return std::string(d);
    // Any other unit asked for the wake through its timer.
    if (name.ends_with(".service") || name.ends_with(".target"))
        return std::string("started by a timer allowed to wake the computer");
    return std::nullopt;
}

}  // namespace korvista::SleepWakes

namespace korvista::SleepWakes {

// Sorted once, because the lookup is a binary search and needs the dates in order. The returned
// function owns the list and so does not depend on the caller's data.
platform::PowerSourceAt powerSources(std::vector<HistoryStore::PowerState> states) {
    std::stable_sort(states.begin(), states.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    return [states = std::move(states)](double date) -> std::optional<platform::PowerSource> {
        constexpr double kNear = 300;
        // The first state at or after the date; the nearest one is either this or the one just
        // before it, so no others are looked at.
        const auto after = std::lower_bound(states.begin(), states.end(), date,
                                            [](const auto& s, double d) { return s.date < d; });
        const HistoryStore::PowerState* best = nullptr;
        if (after != states.end() && after->date - date <= kNear) best = &*after;
        if (after != states.begin()) {
            // With states at 1000 and 1060, a date of 1025 takes the earlier one, 25 s away
            // against 35 s. At equal distance the later state stays, because the comparison is
            // strict.
            const auto& before = *std::prev(after);
            if (date - before.date <= kNear && (best == nullptr || date - before.date < best->date - date))
                best = &before;
        }
        if (best == nullptr) return std::nullopt;
        platform::PowerSource source;
        source.onBattery = best->onBattery;
        // A missing or non-finite charge leaves percent unset by this code, while onBattery is
        // still given. Clamping before rounding keeps the result from 0 to 100.
        if (best->battery && std::isfinite(*best->battery))
            source.percent = static_cast<int>(std::lround(std::clamp(*best->battery, 0.0, 100.0)));
        return source;
    };
}

platform::JournalRead<std::vector<std::string>> readLog(double since, const platform::PowerSourceAt& power) {
    // The sleeps are systemd-sleep's entries in the system journal; the user's own journal alone would give
    // a week without sleeps.
    if (platform::systemJournalUnreadable())
        return platform::JournalRead<std::vector<std::string>>::failed(
            platform::JournalReadStatus::unreadable);
    auto journal = platform::makeLocalJournal();
    auto lines = platform::powerLogLines(*journal, since, platform::wakeTimers(), power);
    // After a failed read value is empty, so the filter is skipped and the caller gets the status
    // from powerLogLines unchanged.
    if (lines.value) std::erase_if(*lines.value, [](const std::string& l) { return !isRelevant(l); });
    return lines;
}

}  // namespace korvista::SleepWakes
