/*
 * Finds which processes hold a camera open by following the descriptor links of each process in
 * /proc and grouping the pids under the number of the video node they point to. The walk only
 * gathers nodes and pids. Once it has finished, each node found gets its name from sysfs and its
 * pids are sorted, so the result runs by node number.
 */
#include "Platform/Devices/Cameras.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "Platform/Base/DirEntries.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kVideo = "/dev/video";

}  // namespace

std::vector<CameraUse> camerasInUse(const FsRoot& root) {
    // Only a machine with a capture device can have one held open; most have none, and the walk below reads
    // every descriptor of every process.
    if (root.list("/sys/class/video4linux").empty()) return {};
    const FileDescriptor proc(::open(root.path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return {};
    // Keyed by number rather than path, so video2 comes before video10, which text order would
    // reverse.
    std::map<int, CameraUse> byNumber;
    char target[64];  // longer targets are no video node
    forEachName(proc.get(), [&](const char* entry) {
        const auto pid = text::integer<std::int32_t>(entry);
        if (!pid) return true;
        const FileDescriptor fds(
            ::openat(proc.get(), (std::string(entry) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The process may have ended since it was listed, or its descriptors may be closed to this
        // user; either way the walk goes on with the next one.
        if (!fds) return true;
        forEachName(fds.get(), [&](const char* fd) {
            const ssize_t n = ::readlinkat(fds.get(), fd, target, sizeof target);
            // readlinkat cuts a long target short without an error and adds no terminator, so a
            // result that fills the buffer may be incomplete and is not used.
            if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return true;
            const std::string_view link(target, static_cast<std::size_t>(n));
            if (!link.starts_with(kVideo)) return true;
            const auto number = text::integer<int>(link.substr(kVideo.size()));
            if (!number) return true;
            auto& use = byNumber[*number];
            use.device = std::string(link);
            // One process can hold the same node through several descriptors but is listed once.
            if (std::find(use.pids.begin(), use.pids.end(), *pid) == use.pids.end()) use.pids.push_back(*pid);
            return true;
        });
        return true;
    });
    std::vector<CameraUse> out;
    for (auto& [number, use] : byNumber) {
        const auto name = root.readLine("/sys/class/video4linux/video" + std::to_string(number) + "/name");
        use.name = name && !text::trim(*name).empty() ? std::string(text::trim(*name)) : "Camera";
        std::sort(use.pids.begin(), use.pids.end());
        out.push_back(std::move(use));
    }
    return out;
}

}  // namespace korvista::platform
