#pragma once

#include "Platform/Storage/Disks.hpp"
#include "Support/Fakes/FakeScript.hpp"

namespace korvista::platform {

// Scripted disks: each call of wholeDisks() takes the next scripted list (the last repeats), so counters can
// grow, go down, or disks come and go between calls. The startup volume is a plain setting.
class FakeDiskSource final : public DiskSource {
public:
    FakeScript<std::vector<DiskCounters>>& disks() { return disks_; }
    void setStartupVolume(std::optional<VolumeInfo> volume) { volume_ = std::move(volume); }
    int volumeReads() const { return volumeReads_; }

    std::vector<DiskCounters> wholeDisks() override { return disks_.next(); }
    std::optional<VolumeInfo> startupVolume() override {
        ++volumeReads_;
        return volume_;
    }

private:
    FakeScript<std::vector<DiskCounters>> disks_;
    std::optional<VolumeInfo> volume_;
    int volumeReads_ = 0;
};

}  // namespace korvista::platform
