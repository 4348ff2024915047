#include "Platform/Processes/OpenFiles.hpp"

#include <algorithm>
#include <string_view>

#include "Platform/Base/ProcText.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista::platform {

namespace {

std::string fileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A link's target when it names a path: sockets, pipes and anonymous descriptors ("socket:[123]",
// "anon_inode:[eventfd]") do not.
std::optional<std::string> pathTarget(const std::optional<std::string>& target) {
    if (!target || !target->starts_with('/')) return std::nullopt;
    std::string path = *target;
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

void addOnce(std::vector<std::string>& list, std::string value) {
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(std::move(value));
}

}  // namespace

std::vector<RunningProgram> runningPrograms(const FsRoot& root) {
    std::vector<RunningProgram> out;
    for (const auto pid : procPids(root)) {
        const std::string folder = "/proc/" + std::to_string(pid);
        const auto cmdline = root.read(folder + "/cmdline", 1 << 16);
        // A kernel thread has no command line; a process that is gone has no file at all.
        if (!cmdline || cmdline->empty()) continue;
        RunningProgram p;
        p.pid = pid;
        if (const auto comm = root.readLine(folder + "/comm")) addOnce(p.names, *comm);
        if (const auto exe = pathTarget(root.readLink(folder + "/exe"))) addOnce(p.names, fileNameOf(*exe));
        addOnce(p.names, fileNameOf(std::string_view(cmdline->c_str())));
        for (const auto& fd : root.list(folder + "/fd"))
            if (auto path = pathTarget(root.readLink(folder + "/fd/" + fd)))
                addOnce(p.openPaths, std::move(*path));
        if (auto cwd = pathTarget(root.readLink(folder + "/cwd"))) addOnce(p.openPaths, std::move(*cwd));
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace korvista::platform
