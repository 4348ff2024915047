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

namespace korvista {

namespace platform {
class AppEntries;
class ProcessSource;
struct DesktopEntry;
}  // namespace platform

// Groups the process samples of one tick into apps. An app is a desktop entry: a process belongs to it
// through the systemd unit the desktop launched it into, through the entry's Exec= program, or through its
// parent chain. The system's own processes (system users, kernel threads, system services) form one group;
// every other process is a tool named after its executable.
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

    std::vector<AppGroup> group(const std::vector<ProcessSample>& samples);

    // The app whose Exec= runs this executable; absent without a path or a matching entry.
    std::optional<Bundle> bundleForExecutable(const std::optional<std::string>& executable);
    // The app that an app unit in a cgroup path names; absent when it names none.
    std::optional<Bundle> bundleForUnit(std::string_view cgroupPath);
    // Whether a process is one of the system's own: a system user's, a kernel thread, or a system service.
    static bool isSystemProcess(const ProcessSample& sample, const std::optional<std::string>& cgroup);

    // Users below this id, and from kLastUserUID on, are the system's own accounts.
    static constexpr std::uint32_t kFirstUserUID = 1000;
    static constexpr std::uint32_t kLastUserUID = 60000;

    // Whether the unit resolver can work here: this process's own cgroup can be read.
    static bool resolverAvailable();

private:
    using Key = std::pair<std::int32_t, double>;  // pid and start time

    struct Assignment {
        std::string key;
        std::string name;
        AppGroup::Kind kind = AppGroup::Kind::app;
        std::optional<Bundle> bundle;
    };

    std::optional<Bundle> owningBundle(const ProcessSample& sample, const std::optional<std::string>& cgroup,
                                       const std::map<std::int32_t, const ProcessSample*>& byPID);
    static std::optional<std::int32_t> mainProcess(const std::vector<ProcessSample>& members,
                                                   const std::optional<Bundle>& bundle);
    Bundle bundleOf(const platform::DesktopEntry& entry);

    platform::ProcessSource& processes_;
    std::shared_ptr<platform::AppEntries> entries_;
    std::map<std::string, Bundle> bundleCache_;
    std::map<Key, Assignment> resolved_;
};

}  // namespace korvista
