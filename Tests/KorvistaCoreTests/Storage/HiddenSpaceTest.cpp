#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <memory>

#include "KorvistaCore/Storage/HiddenSpace.hpp"
#include "Support/Fakes/FakeSnapshotSource.hpp"
#include "Support/Fakes/FakeVolumeSource.hpp"

using namespace korvista;
using HiddenSpace::Snapshot;
using Kind = HiddenSpace::Snapshot::Kind;

namespace {

// Runs a test body with another default time zone, restoring the one before.
class ZoneScope {
public:
    explicit ZoneScope(const char* id) : previous_(icu::TimeZone::createDefault()) {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
    }
    ~ZoneScope() { icu::TimeZone::adoptDefault(previous_); }

private:
    icu::TimeZone* previous_;
};

}  // namespace

TEST(HiddenSpace, ParsesListingsRecordByRecord) {
    struct Case {
        const char* what;
        const char* listing;
        std::vector<Snapshot> expected;
    };
    const Case cases[] = {
        {"scheduled, purgeable, with a suffix after the stamp",
         "Snapshots for disk3s5 (2 found)\n|\n+-- 5E5D2A8C\n|   Name:        "
         "com.apple.TimeMachine.2024-03-01-101500.local\n|   XID:         123\n|   Purgeable:   Yes\n",
         {{"com.apple.TimeMachine.2024-03-01-101500.local", Kind::timeMachine, true, 1709288100.0}}},
        {"update and other names have no date",
         "Name: com.apple.os.update-ABCDEF\nPurgeable: No\nName: my-own\nPurgeable: NO\n",
         {{"com.apple.os.update-ABCDEF", Kind::macOSUpdate, false, std::nullopt},
          {"my-own", Kind::other, false, std::nullopt}}},
        {"two names in a row: the first is not purgeable",
         "Name: a\nName: b\nPurgeable: yes\n",
         {{"a", Kind::other, false, std::nullopt}, {"b", Kind::other, true, std::nullopt}}},
        {"names without purgeable lines",
         "Name: a\nName: b",
         {{"a", Kind::other, false, std::nullopt}, {"b", Kind::other, false, std::nullopt}}},
        {"any case of yes, but the label exactly",
         "Name: a\npurgeable: yes\nName: b\nPurgeable: YES\n",
         {{"a", Kind::other, false, std::nullopt}, {"b", Kind::other, true, std::nullopt}}},
        {"a purgeable line without a name does nothing", "Purgeable: Yes\n", {}},
        {"empty output", "", {}},
        {"decoration cut from both ends, a dash at a name's end too",
         "  +-| Name:\tsnap-+\t \n",
         {{"snap", Kind::other, false, std::nullopt}}},
        {"a scheduled name whose stamp does not parse keeps its kind",
         "Name: com.apple.TimeMachine.2024-13-01-101500.local\n",
         {{"com.apple.TimeMachine.2024-13-01-101500.local", Kind::timeMachine, false, std::nullopt}}},
    };
    for (const auto& c : cases) EXPECT_EQ(HiddenSpace::snapshots(c.listing), c.expected) << c.what;
}

TEST(HiddenSpace, StampsReadInTheCurrentTimeZone) {
    EXPECT_EQ(HiddenSpace::date("com.apple.TimeMachine.2024-03-01-101500"), 1709288100.0);  // TZ=UTC
    {
        ZoneScope berlin("Europe/Berlin");
        EXPECT_EQ(HiddenSpace::date("com.apple.TimeMachine.2024-03-01-101500.local"), 1709288100.0 - 3600);
        EXPECT_EQ(HiddenSpace::date("com.apple.TimeMachine.2024-07-01-000000"), 1719784800.0);  // summer time
    }
    EXPECT_FALSE(HiddenSpace::date("com.apple.TimeMachine.2024-03-01"));
    EXPECT_FALSE(HiddenSpace::date("com.apple.os.update-2024-03-01-101500"));
    EXPECT_FALSE(HiddenSpace::date("com.apple.TimeMachine.yesterday-noon"));
}

TEST(HiddenSpace, LinuxSourcesGiveTheKindsAndNoPurgeableSpace) {
    platform::FakeSnapshotSource sources;
    sources.byVolume["/"] = {
        {"/.snapshots/7/snapshot", platform::SnapshotOrigin::timeline, true, 1.7e9},
        {"/.snapshots/8/snapshot", platform::SnapshotOrigin::packageManager, true, 1.7e9},
        {"vg-root_snap", platform::SnapshotOrigin::other, false, std::nullopt}};
    platform::FakeVolumeSource volumes;
    volumes.capacities["/"] = {1'000'000, 250'000, std::nullopt};
    const auto summary = HiddenSpace::read("/", sources, volumes);
    const std::vector<Snapshot> expected{{"/.snapshots/7/snapshot", Kind::timeMachine, true, 1.7e9},
                                         {"/.snapshots/8/snapshot", Kind::macOSUpdate, true, std::nullopt},
                                         {"vg-root_snap", Kind::other, false, std::nullopt}};
    EXPECT_EQ(summary.snapshots, expected);
    EXPECT_EQ(summary.purgeableBytes, 0u);
    EXPECT_EQ(sources.asked, (std::vector<std::string>{"/"}));
}

TEST(HiddenSpace, ThisMachineFreesNoSpaceByItself) {
    // Whatever snapshots this machine keeps (snapper, btrfs, LVM), none of its space counts as purgeable, and
    // each snapshot has a name.
    const auto summary = HiddenSpace::read("/");
    EXPECT_EQ(summary.purgeableBytes, 0u);
    for (const auto& s : summary.snapshots) EXPECT_FALSE(s.name.empty());
}
