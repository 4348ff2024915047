#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Events/AppStop.hpp"
#include "Platform/Journal/Journal.hpp"

namespace korvista {

class Clock;
namespace platform {
class AppEntries;
}  // namespace platform

// Processes the system ended on its own initiative: the reasons, their texts, grouping per app, and the
// readers. On this machine the source is the journal: the kernel's OOM killer, systemd's out-of-memory and
// systemd-oomd notices, and units failed by their watchdog or a time-out; the parsers of the other platform's
// system-log output are kept for recorded logs.
namespace AppStops {

// Why a process was stopped. `other` carries the numbers no named reason covers.
struct Reason {
    enum class Case {
        memoryLimit,
        memoryPressure,
        diskSpace,
        hang,
        codeSigning,
        privacy,
        securityRule,
        missingLibrary,
        other
    };
    Case kind = Case::other;
    std::int64_t namespace_ = 0;  // for `other` only
    std::uint64_t code = 0;       // for `other` only
    friend bool operator==(const Reason&, const Reason&) = default;
};

// The stops of one app for one reason, newest first.
struct Group {
    std::string key;
    std::string name;
    std::vector<AppStop> stops;

    const std::string& id() const { return key; }
    // The newest stop's date; the distant past without stops.
    double latest() const;
    friend bool operator==(const Group&, const Group&) = default;
};

// Who was stopped, as read from a description.
struct Identity {
    AppStop::Kind kind = AppStop::Kind::process;
    std::string identifier;
    std::string name;
    std::optional<std::string> host;
    friend bool operator==(const Identity&, const Identity&) = default;
};

Reason reason(std::int64_t namespace_, std::uint64_t code);
Reason reason(const AppStop& stop);
bool isMemory(const AppStop& stop);
// Worded to follow a sentence that names the stopped app: "for using too much memory".
std::string reasonPhrase(const AppStop& stop);
std::string explanation(const AppStop& stop);

// Drops at most two trailing all-numeric pieces of a dotted identifier, never the only piece.
std::string bundleID(std::string_view application);
// The last non-empty dotted piece; the text itself when there is none.
std::string shortName(std::string_view identifier);
// The process described at the start of a termination message: "[kind<label>...".
std::optional<Identity> identity(std::string_view message);
// One termination message of the system log; none unless it carries a known reason.
std::optional<AppStop> parse(std::string_view message, double date);
// The system log tool's line-delimited JSON output; lines that give no stop are skipped.
std::vector<AppStop> parseNdjson(std::string_view ndjson);
// The predicate the system log is filtered with on the other platform.
extern const std::string_view logPredicate;

// Groups by app (a hosted service under its host) and reason; each group's stops newest first; groups
// with more stops first, then the one stopped last.
std::vector<Group> grouped(const std::vector<AppStop>& stops,
                           const std::function<std::string(const AppStop&)>& name);

// Turns journal entries into stops. Feed the entries oldest first, then take the stops.
class JournalMapper {
public:
    // `entries` names apps by their desktop ids; none: the machine's.
    explicit JournalMapper(platform::AppEntries* entries = nullptr);
    void add(const platform::JournalRecord& record);
    // In journal order; a unit's out-of-memory notice is dropped when the kernel's line for a process of
    // that unit lies within 2 s of it.
    std::vector<AppStop> stops() const;

    // The "FIELD=value" matches that select the entries this mapper reads.
    static std::vector<std::string> matches();

private:
    struct Pending {
        AppStop stop;
        std::string unit;    // for unit notices
        std::string cgroup;  // for kernel lines
        bool unitNotice = false;
    };
    Identity identityFor(std::string_view cgroup, std::optional<std::string_view> task);

    platform::AppEntries* entries_;
    std::vector<Pending> pending_;
};

// The kernel's "oom-kill:" line: constraint, cgroup of the task, task name and pid.
struct OomKill {
    std::string constraint;
    std::string taskCgroup;
    std::string task;
    std::int32_t pid = 0;
    friend bool operator==(const OomKill&, const OomKill&) = default;
};
std::optional<OomKill> parseOomKill(std::string_view message);

// The stops of the journal from the later of `since` and 24 hours ago. None, with the reason, when no
// journal file can be opened, the system's journal files exist but none may be read, or `timeout` seconds
// pass first: the caller then knows nothing, which is not "nothing stopped".
platform::JournalRead<std::vector<AppStop>> read(double since, double timeout);
platform::JournalRead<std::vector<AppStop>> read(double since, double timeout,
                                                 platform::JournalSource& journal,
                                                 platform::AppEntries* entries, const Clock& clock);

}  // namespace AppStops

}  // namespace korvista
