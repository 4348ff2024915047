#include "Platform/Devices/Cameras.hpp"

#include <algorithm>
#include <map>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

std::vector<CameraUse> camerasInUse(const FsRoot& root) {
    std::map<int, CameraUse> byNumber;
    for (const auto& entry : root.list("/proc")) {
        const auto pid = text::integer<std::int32_t>(entry);
        if (!pid) continue;
        const auto fdFolder = "/proc/" + entry + "/fd";
        for (const auto& fd : root.list(fdFolder)) {
            const auto target = root.readLink(fdFolder + "/" + fd);
            if (!target || !target->starts_with("/dev/video")) continue;
            const auto number = text::integer<int>(std::string_view(*target).substr(10));
            if (!number) continue;
            auto& use = byNumber[*number];
            use.device = *target;
            if (std::find(use.pids.begin(), use.pids.end(), *pid) == use.pids.end()) use.pids.push_back(*pid);
        }
    }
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
