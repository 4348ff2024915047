#pragma once

#include <map>
#include <string>

#include "Platform/Storage/Snapshots.hpp"

namespace korvista::platform {

// Snapshots per volume as a test sets them.
class FakeSnapshotSource final : public SnapshotSource {
public:
    std::map<std::string, std::vector<VolumeSnapshot>, std::less<>> byVolume;
    std::vector<std::string> asked;

    std::vector<VolumeSnapshot> snapshots(std::string_view volume) override {
        asked.emplace_back(volume);
        const auto it = byVolume.find(volume);
        return it == byVolume.end() ? std::vector<VolumeSnapshot>{} : it->second;
    }
};

// A btrfs file system as a test scripts it: the subvolume holding each path, and the children of each.
class FakeBtrfsSubvolumes final : public BtrfsSubvolumes {
public:
    std::map<std::string, SubvolumeInfo> infos;
    std::map<std::string, std::vector<SubvolumeChild>> childrenOf;

    std::optional<SubvolumeInfo> info(const std::string& path) override {
        const auto it = infos.find(path);
        if (it == infos.end()) return std::nullopt;
        return it->second;
    }
    std::vector<SubvolumeChild> children(const std::string& path) override {
        const auto it = childrenOf.find(path);
        return it == childrenOf.end() ? std::vector<SubvolumeChild>{} : it->second;
    }
};

}  // namespace korvista::platform
