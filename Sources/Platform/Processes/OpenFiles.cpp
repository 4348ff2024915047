#include "Platform/Processes/OpenFiles.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "Platform/Base/DirEntries.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

std::string fileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A link's target when it names a path: sockets, pipes and anonymous descriptors ("socket:[123]",
// "anon_inode:[eventfd]") do not.
std::optional<std::string> linkedPath(int dir, const char* name) {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlinkat(dir, name, buffer, sizeof buffer);
    // A target that fills the buffer may be cut short: a part of a path is no path.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer) || buffer[0] != '/') return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

void addOnce(std::vector<std::string>& list, std::string value) {
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(std::move(value));
}

std::optional<std::string> readSmall(int dir, const char* name, std::size_t limit) {
    const FileDescriptor file(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
        const ssize_t n = ::read(file.get(), buffer, std::min(sizeof buffer, limit - out.size()));
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// The names of the process whose /proc folder is open as `dir`: none for a kernel thread, which has no
// command line, or for a process that is gone.
std::vector<std::string> namesOf(int dir) {
    std::vector<std::string> names;
    const auto cmdline = readSmall(dir, "cmdline", 1 << 16);
    if (!cmdline || cmdline->empty()) return names;
    if (auto comm = readSmall(dir, "comm", 64)) {
        while (!comm->empty() && comm->back() == '\n') comm->pop_back();
        addOnce(names, std::move(*comm));
    }
    if (const auto exe = linkedPath(dir, "exe")) addOnce(names, fileNameOf(*exe));
    addOnce(names, fileNameOf(std::string_view(cmdline->c_str())));
    return names;
}

bool atOrBelow(std::string_view path, std::string_view top) {
    return path == top || (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

}  // namespace

std::optional<RunningProgram> programUsing(const std::vector<std::string>& places,
                                           const std::function<bool(const std::string& name)>& named,
                                           const FsRoot& root) {
    const FileDescriptor proc(::open(root.path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return std::nullopt;
    std::vector<std::int32_t> pids;
    forEachName(proc.get(), [&](const char* name) {
        if (const auto pid = text::integer<std::int32_t>(name); pid && *pid > 0) pids.push_back(*pid);
        return true;
    });
    std::sort(pids.begin(), pids.end());
    const auto held = [&](const std::string& path) {
        return std::any_of(places.begin(), places.end(),
                           [&](const std::string& place) { return atOrBelow(path, place); });
    };
    for (const auto pid : pids) {
        const FileDescriptor dir(
            ::openat(proc.get(), std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) continue;  // gone since the listing
        RunningProgram found;
        found.pid = pid;
        if (named) {
            found.names = namesOf(dir.get());
            if (found.names.empty()) continue;
            if (std::any_of(found.names.begin(), found.names.end(), named)) return found;
        }
        std::optional<std::string> path;
        // Another user's descriptors cannot be listed: that process shows nothing here.
        if (const FileDescriptor fds(::openat(dir.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fds)
            forEachName(fds.get(), [&](const char* fd) {
                if (auto target = linkedPath(fds.get(), fd); target && held(*target))
                    path = std::move(target);
                return !path;
            });
        if (!path)
            if (auto cwd = linkedPath(dir.get(), "cwd"); cwd && held(*cwd)) path = std::move(cwd);
        if (!path) continue;
        if (!named) found.names = namesOf(dir.get());
        if (found.names.empty()) continue;  // a kernel thread, or gone meanwhile
        found.openPaths = {std::move(*path)};
        return found;
    }
    return std::nullopt;
}

}  // namespace korvista::platform
