#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"

namespace korvista {

namespace platform {
class AppEntries;
class ProcessSource;
struct DesktopEntry;
}  // namespace platform

// Groups the process samples of one tick into apps. An app is a desktop entry: a process belongs to it
// through the systemd unit the desktop launched it into, through the entry's Exec= program, or through its
// parent chain. The system's own processes form one group: kernel threads, system services (by their cgroup)
// and system users' daemons outside any session. What a person started (in a user's session, on a terminal,
// below a shell, or left running by a session that has ended) is an app or a tool, whoever runs it; a tool
// is named after its executable.
// The sentence that tells ended processes' time no app could take (`unattributedCpuPercent`, percent of
// one core; none below a twentieth of a percent), and that their time is estimated where exit records were
// lost (`exitLoss`).
std::optional<std::string> unattributedTimeNote(double percentOfOneCore, const platform::ExitLoss& lost = {});

class AppGrouper {
public:
    // An app found for a process: its desktop entry.
    struct Bundle {
        std::string path;                       // the .desktop file: the group's id
        std::string name;                       // Name=
        std::optional<std::string> identifier;  // the desktop id
        bool isSystem = false;                  // desktop entries are all user-facing apps
        std::optional<std::string> icon;        // Icon=
        std::string executable;                 // the program Exec= runs, resolved; empty when unknown
        friend bool operator==(const Bundle&, const Bundle&) = default;
    };

    // This machine's processes and desktop entries.
    AppGrouper();
    AppGrouper(platform::ProcessSource& processes, std::shared_ptr<platform::AppEntries> entries);
    ~AppGrouper();

    AppGrouper(const AppGrouper&) = delete;
    AppGrouper& operator=(const AppGrouper&) = delete;

    // The samples end up in the groups: a caller done with its list hands it over with std::move. `ended`:
    // the processor time of ended processes (ProcessSampler::Result::ended), each owner's part counted to
    // the app the last calls placed it in, the rest to the running process's app. A part whose owner no
    // call placed goes to none. An app may so have time and no member left. `endedDisk`: what ended
    // processes read and wrote after their last readings, each to the app the last calls placed it in.
    std::vector<AppGroup> group(std::vector<ProcessSample> samples,
                                const std::vector<ProcessSampler::EndedTime>& ended = {},
                                const std::vector<ProcessSampler::EndedDisk>& endedDisk = {});
    // What the last call's ended time held that no app could take, percent of one core: told beside the
    // apps, never spread over them.
    double unattributedCpuPercent() const { return unattributed_; }

    // The app whose Exec= runs this executable; absent without a path or a matching entry.
    std::optional<Bundle> bundleForExecutable(const std::optional<std::string>& executable);
    // The app that an app unit in a cgroup path names; absent when it names none.
    std::optional<Bundle> bundleForUnit(std::string_view cgroupPath);
    // Shells by program name: one started by something other than init begins someone's session.
    static bool isShell(std::string_view program);

    // Users below this id, and from kLastUserUID on, are the system's own accounts.
    static constexpr std::uint32_t kFirstUserUID = 1000;
    static constexpr std::uint32_t kLastUserUID = 60000;

    // Whether the unit resolver can work here: this process's own cgroup can be read.
    static bool resolverAvailable();

private:
    using Key = std::pair<std::int32_t, double>;  // pid and start time

    double unattributed_ = 0;

    struct Assignment {
        std::string key;
        std::string name;
        AppGroup::Kind kind = AppGroup::Kind::app;
        std::optional<Bundle> bundle;
        // The name and path it was made for: a process that runs another program (exec keeps its pid and
        // start) is placed again.
        std::string processName;
        std::optional<std::string> processPath;
        std::uint64_t call = 0;  // the last group() call that met the process
    };

    // The samples of one call by pid, the first of each pid: a sorted list whose storage serves the next
    // call, as every call looks up parents among thousands of processes.
    class ByPID {
    public:
        void assign(const std::vector<ProcessSample>& samples);
        const ProcessSample* find(std::int32_t pid) const;

    private:
        std::vector<std::pair<std::int32_t, const ProcessSample*>> entries_;
    };

    bool isSystemProcess(const ProcessSample& sample, const std::optional<std::string>& cgroup,
                         const ByPID& byPID, std::map<std::int32_t, bool>& shells);
    bool belowSessionShell(const ProcessSample& sample, const ByPID& byPID,
                           std::map<std::int32_t, bool>& shells);
    bool inPersonsSession(const ProcessSample& sample, std::int32_t session, const ByPID& byPID,
                          std::map<std::int32_t, bool>& shells);
    bool isSessionShell(const ProcessSample& sample);

    std::optional<Bundle> owningBundle(const ProcessSample& sample, const std::optional<std::string>& cgroup,
                                       const ByPID& byPID);
    static std::optional<std::int32_t> mainProcess(const std::vector<ProcessSample>& members,
                                                   const std::optional<Bundle>& bundle);
    Bundle bundleOf(const platform::DesktopEntry& entry);
    // The desktop entries, read again if they changed, once per call to group() and only when asked.
    platform::AppEntries& currentEntries();

    platform::ProcessSource& processes_;
    std::shared_ptr<platform::AppEntries> entries_;
    bool entriesChecked_ = false;
    std::map<std::string, Bundle> bundleCache_;
    std::map<Key, Assignment> resolved_;
    // Whether a process's first argument marks a login shell, kept while it runs the same program: the
    // parent walks ask about the same ancestors on every call.
    struct LoginCheck {
        std::string name;
        std::optional<std::string> path;
        bool login = false;
        std::uint64_t call = 0;  // the last group() call that asked
    };
    std::map<Key, LoginCheck> logins_;
    std::uint64_t calls_ = 0;
    ByPID byPID_;
};

}  // namespace korvista
