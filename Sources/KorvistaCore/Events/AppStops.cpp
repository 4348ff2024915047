/*
 * Finds processes ended by the system in two kinds of input and explains them. `parse` and
 * `parseNdjson` take log messages that carry a termination tuple; `JournalMapper` takes journal
 * records and assigns them a namespace and code of the same scheme. Both yield `AppStop` values,
 * from which `reason` derives the case that the phrases, explanations and grouping rest on. `read`
 * feeds each record to the mapper's `add` and asks for `stops` only after the journal has been
 * read, because a later record can make an earlier one redundant.
 */
#include "KorvistaCore/Events/AppStops.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Journal/Journal.hpp"

namespace korvista::AppStops {

namespace {

using Case = Reason::Case;

// `parse` uses the first two of the three captured numbers, as namespace and code; the third only
// has to be there.
const icu::RegexPattern* tupleRegex() {
    static const auto p = icutext::compile(R"(\] termination reported by launchd \((\d+), (\d+), (\d+)\))");
    return p.get();
}

// Captures the number after a colon, with or without a second one before the bracket: ":512]" and
// ":512:77]" both give 512.
const icu::RegexPattern* pidRegex() {
    static const auto p = icutext::compile(R"(:(\d+)(?::\d+)?\] termination reported)");
    return p.get();
}

// Groups of the first match of `pattern` in `text`; empty when nothing matches.
std::vector<std::optional<std::string>> firstMatch(const icu::RegexPattern* pattern, std::string_view text) {
    // Index 0 is the whole match, so a pattern with three groups yields four entries. A group that
    // took no part becomes an empty optional, which keeps the later indexes in place.
    std::vector<std::optional<std::string>> groups;
    if (pattern == nullptr) return groups;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString u = icutext::unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return groups;
    for (int32_t g = 0; g <= m->groupCount(); ++g) {
        if (m->start(g, status) < 0) {
            groups.emplace_back();
        } else {
            groups.emplace_back(icutext::utf8(m->group(g, status)));
        }
    }
    return groups;
}

// Accepts every character to which Unicode gives a numeric value, not just 0 to 9. Ill-formed
// UTF-8 makes `c` negative and the piece non-numeric.
bool isNumeric(std::string_view piece) {
    if (piece.empty()) return false;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(piece.size());
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(piece.data()), i, n, c);
        if (c < 0 || u_getNumericValue(c) == U_NO_NUMERIC_VALUE) return false;
    }
    return true;
}

// "a..b" gives "a", "" and "b", and an empty text gives one empty piece, so the result has at
// least one element. The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto p = text.find(sep, start);
        out.push_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return out;
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

constexpr std::string_view kOomId = "fe6faa94e7774663a0da52717891d8ef";      // unit out of memory
constexpr std::string_view kOomdId = "d989611b15e44c9dbf31e3c81256e4ed";     // systemd-oomd kill
constexpr std::string_view kFailureId = "d9b373ed55a64feb8242e02dbe79a49c";  // unit failure result

}  // namespace

// The comma after 2 matters: without it namespaces 20, 23, 25 and 28, which `parse` accepts, would
// be filtered out too.
const std::string_view logPredicate =
    R"p(process == "runningboardd" AND eventMessage CONTAINS "termination reported by launchd (" AND NOT )p"
    R"p(eventMessage CONTAINS "(0, 0, 0)" AND NOT eventMessage CONTAINS "launchd (2, " AND NOT )p"
    R"p(eventMessage CONTAINS "launchd (15, ")p";

// In namespace 1 every code other than 2, 7 and 8 counts as memory pressure, so codes that mean
// something else must be sorted out earlier, as `parse` does. Only the fallback case carries the
// numbers along, because its phrase prints them.
Reason reason(std::int64_t ns, std::uint64_t code) {
    switch (ns) {
        case 1:
            if (code == 2 || code == 7) return {Case::memoryLimit};
            if (code == 8) return {Case::diskSpace};
            return {Case::memoryPressure};
        case 3: return {Case::codeSigning};
        case 4:
        case 20: return {Case::hang};
        case 6: return {Case::missingLibrary};
        case 11: return {Case::privacy};
        case 23:
        case 25:
        case 28: return {Case::securityRule};
        default: return {Case::other, ns, code};
    }
}

Reason reason(const AppStop& stop) {
    return reason(stop.namespace_, stop.code);
}

// Disk space shares namespace 1 with the memory cases, so the test goes by the case and not by the
// namespace.
bool isMemory(const AppStop& stop) {
    const auto r = reason(stop).kind;
    return r == Case::memoryLimit || r == Case::memoryPressure;
}

// `grouped` uses this text as part of its key: giving two cases the same wording would merge their
// groups.
std::string reasonPhrase(const AppStop& stop) {
    const auto r = reason(stop);
    switch (r.kind) {
        case Case::memoryLimit: return "for using too much memory";
        case Case::memoryPressure: return "because the computer ran short of memory";
        case Case::diskSpace: return "because the disk was almost full";
        case Case::hang: return "because it stopped responding";
        case Case::codeSigning: return "because its code signature was not valid";
        case Case::privacy: return "for accessing private data without permission";
        case Case::securityRule: return "for breaking a system security rule";
        case Case::missingLibrary: return "because a part it needs is missing";
        case Case::other:
            return "for system reason " + std::to_string(r.namespace_) + "/" + std::to_string(r.code);
    }
    return {};
}

std::string explanation(const AppStop& stop) {
    switch (reason(stop).kind) {
        case Case::memoryLimit:
            return "Linux gives every app and background service a memory limit. Going over it usually means "
                   "a "
                   "leak or a very large document, tab or project. Updating the app, or restarting it now "
                   "and "
                   "then, helps.";
        case Case::memoryPressure:
            return "The computer as a whole ran out of memory, so Linux ended processes to keep it usable. "
                   "Quitting apps you do not need, or closing tabs, prevents it.";
        case Case::diskSpace:
            return "With the disk almost full, Linux has no room for swap and ends processes. Free up space.";
        case Case::hang:
            return "It did not respond for so long that Linux ended it. An update often fixes it.";
        case Case::codeSigning:
            return "Its signature did not match, often after a damaged or half-finished update. Reinstalling "
                   "it "
                   "helps.";
        case Case::privacy:
            return "It tried to use something protected, like the camera or your files, without permission.";
        case Case::securityRule:
        case Case::missingLibrary:
        case Case::other:
            return "Linux ended it on purpose. If it keeps happening, update or reinstall the app.";
    }
    return {};
}

// Removes at most two numeric pieces from the end: "com.example.Editor.12.34" becomes
// "com.example.Editor", while "a.1.2.3" keeps "a.1". The size check leaves at least one piece, so
// "42" stays "42".
std::string bundleID(std::string_view application) {
    auto pieces = splitKeepingEmpty(application, '.');
    for (int i = 0; i < 2; ++i)
        if (pieces.size() >= 2 && isNumeric(pieces.back())) pieces.pop_back();
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += '.';
        out += pieces[i];
    }
    return out;
}

// Empty pieces are passed over, so "org.example.Viewer." gives "Viewer". A text of dots alone is
// returned whole.
std::string shortName(std::string_view identifier) {
    std::string_view last;
    for (const auto piece : splitKeepingEmpty(identifier, '.'))
        if (!piece.empty()) last = piece;
    return last.empty() ? std::string(identifier) : std::string(last);
}

// "[app<application.com.example.Editor.12.34(501)>:512]" has the kind word "app" and the label
// "application.com.example.Editor.12.34", which gives the identifier "com.example.Editor" and the
// name "Editor". Without a leading bracket, a "<" or a label there is no identity.
std::optional<Identity> identity(std::string_view message) {
    if (message.empty() || message.front() != '[') return std::nullopt;
    const auto lt = message.find('<');
    if (lt == std::string_view::npos) return std::nullopt;
    const std::string_view kindWord = message.substr(1, lt - 1);
    const std::string_view rest = message.substr(lt + 1);
    const auto labelEnd = rest.find_first_of("([{>");
    const std::string_view label = rest.substr(0, labelEnd);
    if (label.empty()) return std::nullopt;

    std::optional<std::string> host;
    constexpr std::string_view hostMark = "[app<application.";
    // The search begins after the first "<", so the opening of an app's own message cannot be
    // taken for its host.
    if (const auto h = rest.find(hostMark); h != std::string_view::npos) {
        const std::string_view after = rest.substr(h + hostMark.size());
        host = bundleID(after.substr(0, after.find_first_of("(>")));
    }

    Identity id;
    if (kindWord == "app") {
        std::string_view l = label;
        if (l.substr(0, 12) == "application.") l.remove_prefix(12);
        id.kind = AppStop::Kind::app;
        id.identifier = bundleID(l);
        id.name = shortName(id.identifier);
    } else if (kindWord == "xpcservice" || kindWord == "extension") {
        // The host decides the kind here: the same service is an app's service inside an app and a
        // plain service without one.
        id.kind = host ? AppStop::Kind::appService : AppStop::Kind::service;
        id.identifier = std::string(label);
        id.name = shortName(label);
        id.host = host;
    } else if (kindWord == "osservice") {
        id.kind = AppStop::Kind::service;
        id.identifier = std::string(label);
        id.name = shortName(label);
    } else {
        // An unknown kind word still yields an identity, with the full label as its name because
        // nothing says that it is dotted.
        id.kind = AppStop::Kind::process;
        id.identifier = std::string(label);
        id.name = std::string(label);
        id.host = host;
    }
    return id;
}

// None unless the message has a tuple, an accepted namespace and code, and a readable identity; a
// missing pid alone does not reject it.
std::optional<AppStop> parse(std::string_view message, double date) {
    const auto tuple = firstMatch(tupleRegex(), message);
    if (tuple.size() < 4 || !tuple[1] || !tuple[2]) return std::nullopt;
    const auto ns = parseInteger<std::int64_t>(*tuple[1]);
    const auto code = parseInteger<std::uint64_t>(*tuple[2]);
    if (!ns || !code) return std::nullopt;
    // Each of these namespaces has a case of its own in `reason`, so stops made here do not end up
    // as `Case::other`. A namespace newly handled there has to be added here as well.
    static constexpr std::int64_t known[] = {1, 3, 4, 6, 11, 20, 23, 25, 28};
    if (std::find(std::begin(known), std::end(known), *ns) == std::end(known)) return std::nullopt;
    // `reason` would call these three codes memory pressure, so they have to be dropped before a
    // stop is made.
    if (*ns == 1 && (*code == 0 || *code == 9 || *code == 17)) return std::nullopt;

    // Stays 0 when the message has no pid or it does not fit 32 bits.
    std::int32_t pid = 0;
    const auto p = firstMatch(pidRegex(), message);
    if (p.size() >= 2 && p[1])
        if (const auto v = parseInteger<std::int32_t>(*p[1])) pid = *v;

    const auto who = identity(message);
    if (!who) return std::nullopt;
    // Only the name goes through `printable`; the identifier is kept as read.
    return AppStop{date, pid, utf8::printable(who->name), who->identifier, who->host, who->kind, *ns, *code};
}

// Each line stands alone: one that is damaged or lacks a usable message or date is skipped, and
// the rest keep their order.
std::vector<AppStop> parseNdjson(std::string_view ndjson) {
    std::vector<AppStop> out;
    for (const auto piece : splitKeepingEmpty(ndjson, '\n')) {
        if (piece.empty()) continue;
        const auto j = nlohmann::json::parse(piece, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        const auto m = j.find("eventMessage");
        const auto t = j.find("timestamp");
        if (m == j.end() || t == j.end() || !m->is_string() || !t->is_string()) continue;
        const auto date = eventdates::stamp(t->get_ref<const std::string&>());
        if (!date) continue;
        if (auto stop = parse(m->get_ref<const std::string&>(), *date)) out.push_back(std::move(*stop));
    }
    return out;
}

double Group::latest() const {
    // Lies before any real date, so a group without stops ranks as the oldest.
    double latest = -63113904000.0;  // the distant past: year 1
    for (const auto& s : stops) latest = std::max(latest, s.date);
    return latest;
}

// The key prefers the host, so a helper's stop joins those of its app when the reason phrase is
// the same; another reason makes another group. `name` is asked only for the stop that opens a
// group.
std::vector<Group> grouped(const std::vector<AppStop>& stops,
                           const std::function<std::string(const AppStop&)>& name) {
    std::vector<Group> groups;
    std::map<std::string, std::size_t> index;
    for (const auto& s : stops) {
        const std::string key = s.hostBundleID.value_or(s.identifier) + "|" + reasonPhrase(s);
        // `groups.size()` is the index the new group is about to get. For a known key `emplace`
        // changes nothing and returns the existing index.
        const auto [it, fresh] = index.emplace(key, groups.size());
        if (fresh) groups.push_back(Group{key, name(s), {}});
        groups[it->second].stops.push_back(s);
    }
    for (auto& g : groups)
        std::stable_sort(g.stops.begin(), g.stops.end(),
                         [](const auto& a, const auto& b) { return a.date > b.date; });
    // Size comes before date: three stops last week rank above one today. Equal sizes go by the
    // latest stop, and full ties keep the order of first appearance.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.stops.size() != b.stops.size()) return a.stops.size() > b.stops.size();
        return a.latest() > b.latest();
    });
    return groups;
}

// "oom-kill:constraint=CONSTRAINT_MEMCG,task_memcg=/a.scope,task=my,app,pid=77,uid=1000" gives the
// task "my,app", pid 77 and the cgroup "/a.scope". ",task=" cannot match inside ",task_memcg=", as
// an underscore follows there.
std::optional<OomKill> parseOomKill(std::string_view message) {
    constexpr std::string_view head = "oom-kill:";
    if (message.substr(0, head.size()) != head) return std::nullopt;
    const std::string_view body = message.substr(head.size());
    OomKill k;
    // The task name may hold commas, so it runs from its key to the last ",pid=".
    const auto taskAt = body.find(",task=");
    const auto pidAt = body.rfind(",pid=");
    if (taskAt == std::string_view::npos || pidAt == std::string_view::npos || pidAt < taskAt)
        return std::nullopt;
    k.task = std::string(body.substr(taskAt + 6, pidAt - taskAt - 6));
    std::string_view pidText = body.substr(pidAt + 5);
    pidText = pidText.substr(0, pidText.find(','));
    const auto pid = parseInteger<std::int32_t>(pidText);
    if (!pid) return std::nullopt;
    k.pid = *pid;
    // Only the part before the task is split, so a task name with commas cannot pass for a
    // constraint or cgroup.
    for (const auto item : splitKeepingEmpty(body.substr(0, taskAt), ',')) {
        if (item.substr(0, 11) == "constraint=") k.constraint = std::string(item.substr(11));
        if (item.substr(0, 11) == "task_memcg=") k.taskCgroup = std::string(item.substr(11));
    }
    return k;
}

// The mapper keeps the bare pointer, so the entries must outlive it. Null is allowed and means
// that no desktop entry is looked up.
JournalMapper::JournalMapper(platform::AppEntries* entries) : entries_(entries) {}

// `add` tests every record again, so one that does not belong is ignored even if the journal
// delivers it. A new message id needs a change in both places.
std::vector<std::string> JournalMapper::matches() {
    return {"MESSAGE_ID=" + std::string(kOomId), "MESSAGE_ID=" + std::string(kOomdId),
            "MESSAGE_ID=" + std::string(kFailureId), "_TRANSPORT=kernel"};
}

// Tries three readings in turn: an app's scope, then a unit ending in ".service", then a plain
// process. The order matters because the first that fits returns.
Identity JournalMapper::identityFor(std::string_view cgroup, std::optional<std::string_view> task) {
    Identity id;
    const auto ids = platform::scopeDesktopIds(cgroup);
    if (!ids.empty()) {
        // The first id stands unless some candidate has a desktop entry, which then wins.
        std::string desktopId = ids.front();
        const platform::DesktopEntry* entry = nullptr;
        if (entries_ != nullptr) {
            for (const auto& candidate : ids)
                if ((entry = entries_->byId(candidate)) != nullptr) {
                    desktopId = candidate;
                    break;
                }
        }
        // The kernel cuts a task's name to 15 bytes.
        const auto sameProgram = [&](std::string_view t) {
            // With no entry or executable there is nothing to compare, so the task counts as the
            // app itself.
            if (entry == nullptr || entry->executable.empty()) return true;
            const std::string exe = platform::baseName(entry->executable);
            // Both sides are cut alike: "gnome-terminal-server" is compared as "gnome-terminal-".
            return exe.substr(0, 15) == t.substr(0, 15);
        };
        // A different program in the app's scope is recorded as its service, with the app as host,
        // which is how `grouped` brings the two together.
        if (task && !task->empty() && !sameProgram(*task)) {
            id.kind = AppStop::Kind::appService;
            id.identifier = std::string(*task);
            id.name = shortName(*task);
            id.host = desktopId;
        } else {
            id.kind = AppStop::Kind::app;
            id.identifier = desktopId;
            // Without a desktop entry the scope's name is the launcher's ("gnome-firefox-77"); the
            // program's own name says more.
            id.name = entry == nullptr && task && !task->empty() ? std::string(*task) : shortName(desktopId);
        }
        return id;
    }
    const std::string unit = platform::baseName(cgroup);
    if (hasSuffix(unit, ".service")) {
        id.kind = AppStop::Kind::service;
        // 8 is the length of ".service", so "foo.service" becomes "foo".
        id.identifier = unit.substr(0, unit.size() - 8);
        id.name = shortName(id.identifier);
        return id;
    }
    id.kind = AppStop::Kind::process;
    id.identifier = task ? std::string(*task) : unit;
    id.name = id.identifier;
    return id;
}

// Kernel lines without a message id are searched for an out-of-memory kill; records with one of
// the three ids become stops of a whole unit. Everything goes into `pending_`, since only `stops`
// can tell which notices repeat a kill.
void JournalMapper::add(const platform::JournalRecord& record) {
    const double date = static_cast<double>(record.realtimeMicros()) / 1e6;
    const auto messageId = record.field("MESSAGE_ID");
    if (!messageId) {
        if (record.field("_TRANSPORT") != "kernel") return;
        const auto message = record.field("MESSAGE");
        if (!message) return;
        const auto kill = parseOomKill(*message);
        if (!kill) return;
        const auto who = identityFor(kill->taskCgroup, kill->task);
        // `reason` reads 2 as the memory limit and 3 as memory pressure, so a kill inside a
        // limited cgroup is blamed on the process and any other on the whole computer.
        const std::uint64_t code = kill->constraint == "CONSTRAINT_MEMCG" ? 2 : 3;
        pending_.push_back(
            {AppStop{date, kill->pid, utf8::printable(who.name), who.identifier, who.host, who.kind, 1, code},
             {},
             kill->taskCgroup,
             false});
        return;
    }
    const bool memory = *messageId == kOomId || *messageId == kOomdId;
    if (!memory && *messageId != kFailureId) return;
    // A failure notice counts only when the unit ran into its watchdog or a timeout; units that
    // failed with another result are no stops.
    if (!memory) {
        const auto result = record.field("UNIT_RESULT");
        if (result != "watchdog" && result != "timeout") return;
    }
    auto unit = record.field("UNIT");
    if (!unit || unit->empty()) unit = record.field("USER_UNIT");
    if (!unit || unit->empty()) return;
    // The slash turns the bare unit name into a one-piece cgroup path, the form `identityFor` also
    // gets from the kernel line.
    const auto who = identityFor("/" + *unit, std::nullopt);
    // Memory notices get 1/3, memory pressure, and the others 20/0, a hang. The pid stays 0, as
    // the notice is about a unit.
    AppStop stop{date,     0,        utf8::printable(who.name), who.identifier,
                 who.host, who.kind, memory ? 1 : 20,           memory ? 3u : 0u};
    // The last value marks memory notices only, so `stops` never drops a watchdog or timeout
    // entry.
    pending_.push_back({std::move(stop), *unit, {}, memory});
}

// Leaves out a unit's memory notice when a kernel kill in that unit is at most two seconds away,
// before or after. A kill at 100.0 and a notice at 101.5 give one stop, the kill with its pid; a
// notice at 103.0 would stay. `pending_` is not changed, so the call can be repeated.
std::vector<AppStop> JournalMapper::stops() const {
    const auto inUnit = [](std::string_view cgroup, std::string_view unit) {
        // Whole path pieces are compared, so "app.service" is not found in
        // "/system.slice/myapp.service".
        for (const auto piece : splitKeepingEmpty(cgroup, '/'))
            if (piece == unit) return true;
        return false;
    };
    std::vector<AppStop> out;
    for (const auto& p : pending_) {
        if (p.unitNotice) {
            // Watchdog and timeout entries are not memory notices either, so the empty `unit` is
            // what singles out the kernel kills.
            const bool told = std::any_of(pending_.begin(), pending_.end(), [&](const Pending& k) {
                return !k.unitNotice && k.unit.empty() && std::fabs(k.stop.date - p.stop.date) <= 2.0 &&
                       inUnit(k.cgroup, p.unit);
            });
            if (told) continue;
        }
        out.push_back(p.stop);
    }
    return out;
}

platform::JournalRead<std::vector<AppStop>> read(double since, double timeout,
                                                 platform::JournalSource& journal,
                                                 platform::AppEntries* entries, const Clock& clock) {
    platform::JournalQuery query;
    // Reaches back one day at most: a `since` of a week ago is moved up to 86400 seconds before
    // now.
    query.since = std::max(since, clock.now() - 86'400);
    query.matches = JournalMapper::matches();
    query.timeoutSeconds = timeout;
    JournalMapper mapper(entries);
    const auto status = journal.read(query, [&](const platform::JournalRecord& r) {
        mapper.add(r);
        return true;
    });
    // Any other status drops what the mapper gathered so far, so a partial list is not passed off
    // as a full one.
    if (status != platform::JournalReadStatus::ok)
        return platform::JournalRead<std::vector<AppStop>>::failed(status);
    return {mapper.stops(), status};
}

// The check comes first, so an unreadable system journal is reported as such and not as a read
// that found no stops.
platform::JournalRead<std::vector<AppStop>> read(double since, double timeout) {
    if (platform::systemJournalUnreadable())
        return platform::JournalRead<std::vector<AppStop>>::failed(platform::JournalReadStatus::unreadable);
    auto journal = platform::makeLocalJournal();
    platform::AppEntries entries;
    return read(since, timeout, *journal, &entries, Clock::system());
}

}  // namespace korvista::AppStops
