#pragma once

#include <map>
#include <string>

#include "Platform/Storage/Volumes.hpp"

namespace korvista::platform {

// Mounted volumes as a test sets them: the list, and each path's capacity and root times.
class FakeVolumeSource final : public VolumeSource {
public:
    std::vector<MountedVolume> list;
    std::map<std::string, VolumeCapacity, std::less<>> capacities;
    std::map<std::string, FileTimes, std::less<>> rootTimes;
    int reads = 0;

    std::vector<MountedVolume> volumes() override {
        ++reads;
        return list;
    }
    std::optional<VolumeCapacity> capacity(std::string_view path) override {
        const auto it = capacities.find(path);
        if (it == capacities.end()) return std::nullopt;
        return it->second;
    }
    std::optional<FileTimes> times(std::string_view path) override {
        const auto it = rootTimes.find(path);
        if (it == rootTimes.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace korvista::platform
