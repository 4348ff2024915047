// One volume, one set of figures: the Overview's disk tile and the Disk page's drive card read the same
// size and free space, those df gives.
#include <gtest/gtest.h>

#include "Korvista/Models/Overview/MetricDetailCards.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Sampling/DiskSampler.hpp"
#include "KorvistaCore/Sampling/DrivesSampler.hpp"
#include "KorvistaCore/Storage/DiskSpace.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Storage/BlockDevices.hpp"
#include "Support/Fakes/FakeDiskSource.hpp"

namespace korvista {
namespace {

// statvfs of a root file system whose superuser reserve is large: 270.6 GB of blocks, 245.4 GB free,
// 77.6 GB of it for ordinary users.
constexpr std::uint64_t kBlocks = 270'553'174'016;
constexpr std::uint64_t kFree = 245'437'128'704;
constexpr std::uint64_t kAvailable = 77'629'235'200;

// One disk, "vda", with the root file system on it.
class OneDisk final : public platform::BlockDeviceSource {
public:
    std::vector<platform::BlockMedium> media() override {
        platform::BlockMedium m;
        m.name = "vda";
        m.size = kBlocks + 1'000'000;
        m.interconnect = "Internal";
        return {m};
    }
    std::optional<std::string> physicalDisk(std::string_view device) override {
        if (device == "vda") return std::string("vda");
        return std::nullopt;
    }
    std::vector<platform::BlockMount> mounts() override { return {{"vda", "/"}}; }
    std::optional<std::string> volumeLabel(std::string_view) override { return std::nullopt; }
    std::optional<platform::VolumeCapacity> capacity(std::string_view path) override {
        if (path != "/") return std::nullopt;
        return platform::VolumeCapacity{kBlocks, kAvailable, std::nullopt, kFree};
    }
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> byteCounters() override { return {}; }
    std::optional<std::vector<std::uint8_t>> nvmeSmartLog(std::string_view) override { return std::nullopt; }
    std::optional<double> compositeTemperature(std::string_view) override { return std::nullopt; }
};

TEST(DiskFigures, OverviewTileAndDriveCardAgreeWithDf) {
    Format::setLocale(std::nullopt);
    ManualClock clock;
    platform::FakeDiskSource disks;
    disks.setStartupVolume(platform::VolumeInfo{"vda", "/dev/vda", "ext4", kBlocks, kAvailable, kFree});
    DiskSampler diskSampler(disks, clock);
    OneDisk blocks;
    DrivesSampler drivesSampler(&blocks, &clock);

    SystemSnapshot snapshot;
    snapshot.disk = diskSampler.sample();
    LiveHistory history;
    const auto tiles = OverviewRules::tiles({OverviewCard::disk}, {&snapshot, &history, {}, {}});
    ASSERT_EQ(tiles.size(), 1u);
    const auto drives = drivesSampler.sample();
    ASSERT_EQ(drives.size(), 1u);
    const auto card = MetricDetailCards::driveTexts(drives.front());

    EXPECT_EQ(tiles[0].trailing, "Free of 271 GB") << "every block, the superuser's reserve included";
    EXPECT_EQ(tiles[0].bigNumber, "77.6 GB") << "what an ordinary user can still write";
    ASSERT_FALSE(card.bottom.empty());
    EXPECT_EQ(card.bottom.front(), tiles[0].bigNumber + " free of 271 GB");
    // Used as df counts it: the superuser's reserve is neither used nor free.
    const double used = static_cast<double>(kBlocks - kFree);
    EXPECT_DOUBLE_EQ(card.usedFraction, used / (used + static_cast<double>(kAvailable)));
}

TEST(DiskFigures, ReserveIsWhatIsFreeButNotAvailable) {
    struct Case {
        std::uint64_t blocks, free, available;
        DiskSpace::Figures expected;
    };
    const Case cases[] = {
        {1000, 450, 400, {1000, 400, 50}},
        {1000, 400, 400, {1000, 400, 0}},     // no reserve (btrfs, xfs)
        {1000, 300, 400, {1000, 400, 0}},     // more available than free: some FUSE file systems
        {1000, 2000, 1500, {1000, 1000, 0}},  // counts beyond the size do not wrap
        {0, 0, 0, {0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskSpace::figures(c.blocks, c.free, c.available), c.expected)
            << c.blocks << " " << c.free << " " << c.available;
}

}  // namespace
}  // namespace korvista
