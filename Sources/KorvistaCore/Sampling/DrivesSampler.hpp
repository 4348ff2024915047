#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Sampling/DiskSampler.hpp"
#include "KorvistaCore/Sampling/DriveHealth.hpp"
#include "KorvistaCore/Storage/DiskSpace.hpp"
#include "Platform/Storage/BlockDevices.hpp"

namespace korvista {

class Clock;

// The drives a snapshot carries: every physical drive and every mounted disk image the user can see, with
// its volumes, capacity, health and its own read and write rates. The inventory is rebuilt at most every
// 10 seconds; the rates come from the byte counters, read on every call.
//
// Not thread-safe: called from the system sampler's serial context only.
class DrivesSampler {
public:
    explicit DrivesSampler(platform::BlockDeviceSource* source = nullptr, const Clock* clock = nullptr);

    // The drives in inventory order: internal ones first, then by id. Never fails; empty when nothing can be
    // read.
    std::vector<DriveInfo> sample();

    // Asks the privileged helper for the NVMe log pages this user may not read; asked at most once per
    // inventory, and only when a page was refused. Empty: no helper.
    using HelperLogsFn = std::function<DriveHealth::HelperLogs()>;
    void setHelperLogs(HelperLogsFn fn) { helperLogs_ = std::move(fn); }
    void setPrivilegedForTests(bool privileged) { privileged_ = privileged; }

    // The drives as the same tick's disk reading has them, so a page showing both says one figure for one
    // disk: a whole disk that reading measured takes its rates, and the drive holding "/" the startup
    // volume's size and free space (when that volume was measured).
    static void takeFigures(std::vector<DriveInfo>& drives, const DiskStats& disk,
                            const std::map<std::string, DiskSampler::Rates>& rates);

    // A mount the user sees as a volume of their own: "/", "/home", and anything under "/media/",
    // "/run/media/" or "/mnt/".
    static bool isUserMount(std::string_view path);
    // Volume names that never appear in a drive's display name.
    static const std::set<std::string>& hiddenNames();

private:
    struct DriveMeta {
        DriveInfo info;  // rates left at 0
        std::string counterKey;
    };
    struct Previous {
        std::uint64_t read = 0;
        std::uint64_t write = 0;
        std::uint64_t time = 0;
    };

    std::vector<DriveMeta> inventory();
    DriveMeta makeDrive(const platform::BlockMedium& medium, std::vector<platform::BlockMount> userMounts,
                        bool image, const std::function<const DriveHealth::HelperLogs&()>& helperLogs);
    std::vector<std::string> volumeNames(const std::vector<platform::BlockMount>& mounts);
    DiskSpace::Figures capacity(const std::vector<platform::BlockMount>& mounts, std::uint64_t fallback);

    platform::BlockDeviceSource& source_;
    const Clock& clock_;
    std::vector<DriveMeta> cached_;
    std::optional<double> refreshedAt_;  // wall clock of the last inventory; absent: never built
    std::map<std::string, Previous> previous_;
    HelperLogsFn helperLogs_;
    bool privileged_ = false;  // running as root: the kernel hands out the log pages itself
};

}  // namespace korvista
