/*
 * Looks up what a process holds by reading its descriptor links and memory map from /proc below
 * the given root, and gets its start time by running ps. Each lookup starts from the pid alone and
 * keeps nothing between calls, so two calls for one pid may describe different processes if it is
 * reused in between. The link text gathered for each descriptor is the form that socketInode takes
 * apart. The ps call takes no root.
 */
#include "Platform/Processes/ProcessTools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <utility>

#include "Platform/Base/DirEntries.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista::platform {

namespace {

// The exit status is not looked at: once the tool has started, its output is returned, even when
// that is empty.
std::optional<std::string> run(std::string_view systemPath, const std::vector<std::string>& arguments,
                               std::vector<std::pair<std::string, std::string>> environment = {}) {
    const auto tool = resolveTool(systemPath);
    if (tool.empty()) return std::nullopt;
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnOptions options;
    options.timeoutSeconds = 0;
    options.environment = std::move(environment);
    auto result = spawn(argv, options);
    if (!result.started) return std::nullopt;
    return std::move(result.output);
}

}  // namespace

std::optional<std::vector<OpenDescriptor>> processDescriptors(std::int32_t pid, const FsRoot& root) {
    const auto folder = root.path("/proc/" + std::to_string(pid) + "/fd");
    const FileDescriptor listing(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return std::nullopt;
    const int dir = listing.get();
    std::vector<OpenDescriptor> out;
    bool denied = false;
    char target[4096];
    const bool listed = forEachName(dir, [&](const char* name) {
        const auto fd = text::integer<int>(name);
        if (!fd) return true;
        const ssize_t n = ::readlinkat(dir, name, target, sizeof target);
        // One refused link makes the whole result absent, so a caller never takes a partial list
        // for a complete one.
        if (n < 0 && (errno == EACCES || errno == EPERM)) {
            denied = true;
            return false;
        }
        // Closed meanwhile, or a name longer than a path may be.
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return true;
        OpenDescriptor d{*fd, std::string(target, static_cast<std::size_t>(n)), false};
        // Through the link to the open file itself, which is not opened nor touched (no access time).
        struct stat st {};
        // Targets such as "socket:[4711]" have no leading slash and skip the stat; when the stat
        // fails, regularFile stays false.
        if (!d.target.empty() && d.target.front() == '/' && ::fstatat(dir, name, &st, 0) == 0)
            d.regularFile = S_ISREG(st.st_mode);
        out.push_back(std::move(d));
        return true;
    });
    if (!listed || denied) return std::nullopt;
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.fd < b.fd; });
    return out;
}

// A map that cannot be read gives an empty list, the same as a process with no mapped files.
std::vector<std::string> processMappedFiles(std::int32_t pid, const FsRoot& root) {
    const auto maps = root.read("/proc/" + std::to_string(pid) + "/maps");
    if (!maps) return {};
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    std::string_view rest = *maps;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // address perms offset device inode path; the path starts at the first '/' after the inode.
        const auto f = text::fields(line);
        // Inode 0 means no file lies behind the mapping, as for the heap or stack.
        if (f.size() < 6 || f[4] == "0") continue;
        const auto slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        // Cut from the line, not taken from the split fields, so a path with spaces stays whole.
        std::string_view path = line.substr(slash);
        if (path.ends_with(" (deleted)")) path.remove_suffix(10);
        // Shared memory and memory files are mapped under names that are no path to open.
        if (path.starts_with("/dev/") || path.starts_with("/memfd:") || path.starts_with("/SYSV")) continue;
        // One library usually has several mappings; only its first adds a path.
        if (seen.emplace(path).second) out.emplace_back(path);
    }
    return out;
}

std::optional<std::uint64_t> socketInode(std::string_view target) {
    if (!target.starts_with("socket:[") || !target.ends_with("]")) return std::nullopt;
    // For "socket:[4711]", 13 characters long, this takes 4 from position 8: "4711". Both checks
    // passing means at least 9 characters, so the subtraction cannot wrap.
    return text::integer<std::uint64_t>(target.substr(8, target.size() - 9));
}

std::optional<std::string> processStartText(std::int32_t pid) {
    // The "=" with nothing after it leaves the column heading empty, so ps prints no header line.
    return run("/bin/ps", {"-p", std::to_string(pid), "-o", "lstart="}, {{"LC_ALL", "C"}});
}

}  // namespace korvista::platform
