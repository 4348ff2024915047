// Hidden space: the snapshots of a volume from snapper, btrfs, LVM and Timeshift, the file system's reserve
// for the superuser, and the Trash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KorvistaCore/Storage/HiddenSpace.hpp"
#include "Platform/Base/Files.hpp"
#include "Support/Fakes/FakeSnapshotSource.hpp"
#include "Support/Fakes/FakeVolumeSource.hpp"
#include "Support/TempTree.hpp"

using namespace korvista;
using HiddenSpace::Snapshot;
using Kind = HiddenSpace::Snapshot::Kind;

namespace {

namespace fs = std::filesystem;

// Names the link that machine() puts under /dev/disk/by-uuid, so the backup device in the settings
// leads to whichever device a test picks.
const char* kTimeshiftUUID = "7d1c3b9a-5e2f-4c8d-a1b3-9f8e7d6c5b4a";

// A fixture that cannot be read gives an empty text and no failure here.
std::string timeshiftSettings() {
    return platform::readFile(fs::path(KORVISTA_FIXTURES) / "Backups/timeshift.json", 1 << 20).value_or("");
}

// A machine whose root file system is nvme0n1p2; Timeshift backs up to the device with kTimeshiftUUID,
// `device`, mounted at `mountPoint`.
void machine(test::TempTree& t, const std::string& device, const std::string& majorMinor,
             const std::string& mountPoint) {
    t.file("/etc/timeshift/timeshift.json", timeshiftSettings());
    // The target is relative: from /dev/disk/by-uuid, "../../sdc1" leads to /dev/sdc1 inside the
    // temporary tree, not on the real machine.
    t.link(std::string("/dev/disk/by-uuid/") + kTimeshiftUUID, "../../" + device);
    // The same major:minor pair has to stand in the mount table below, which ties the device to
    // its mount point.
    t.file("/sys/class/block/" + device + "/dev", majorMinor + "\n");
    std::string table = "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
    // For "/" the first line already describes the mount. Another disk gets its own line, with
    // mount 22, the root, as its parent.
    if (mountPoint != "/")
        table += "41 22 " + majorMinor + " / " + mountPoint + " rw - ext4 /dev/" + device + " rw\n";
    t.file("/proc/self/mountinfo", table);
    // "/" already ends in a slash, so a separator is added only for other mount points. The
    // creation time is text in Unix seconds and comes back as 1709287200.0.
    t.file(mountPoint + (mountPoint == "/" ? "" : "/") + "timeshift/snapshots/2024-03-01_10-00-00/info.json",
           "{\"created\": \"1709287200\"}");
    // A folder without info.json is no snapshot: the expected list holds one Timeshift entry, not
    // two.
    t.folder(mountPoint + (mountPoint == "/" ? "" : "/") + "timeshift/snapshots/notes");
}

HiddenSpace::Summary readOver(test::TempTree& t, platform::SnapshotSource& snapshots,
                              platform::VolumeSource& volumes, std::vector<fs::path> trash = {}) {
    Backups::Sources backups;
    backups.root = t.root();
    return HiddenSpace::read("/", HiddenSpace::Sources{snapshots, volumes, backups, std::move(trash)});
}

}  // namespace

TEST(HiddenSpace, SnapshotsOfEveryToolWithTheirKinds) {
    platform::FakeSnapshotSource sources;
    sources.byVolume["/"] = {
        {"/.snapshots/7/snapshot", platform::SnapshotOrigin::timeline, true, 1.7e9},
        {"/.snapshots/8/snapshot", platform::SnapshotOrigin::packageManager, true, 1.7e9},
        {"vg-root_snap", platform::SnapshotOrigin::other, false, std::nullopt}};
    platform::FakeVolumeSource volumes;
    {
        // Timeshift keeps its snapshots on the system disk: they hold its space.
        test::TempTree t;
        machine(t, "nvme0n1p2", "259:2", "/");
        const auto summary = readOver(t, sources, volumes);
        // The fake's entries come first, in their order, then Timeshift's. The package manager's
        // snapshot loses its date, 1.7e9 going in and none coming out, and Timeshift's path is
        // given as seen from the tree's root.
        const std::vector<Snapshot> expected{
            {"/.snapshots/7/snapshot", Kind::timeMachine, true, 1.7e9, "snapper"},
            {"/.snapshots/8/snapshot", Kind::macOSUpdate, true, std::nullopt, "snapper"},
            {"vg-root_snap", Kind::other, false, std::nullopt, ""},
            {"/timeshift/snapshots/2024-03-01_10-00-00", Kind::timeMachine, true, 1709287200.0, "Timeshift"}};
        EXPECT_EQ(summary.snapshots, expected);
        EXPECT_EQ(summary.purgeableBytes, 0u) << "Linux frees no space by itself";
        // One query for "/" is enough for the whole summary.
        EXPECT_EQ(sources.asked, (std::vector<std::string>{"/"}));
    }
    {
        // Timeshift backs up to a USB disk: nothing of it lies on "/".
        test::TempTree t;
        // The three entries of the fake source remain and the fourth, Timeshift's, drops out,
        // because sdc1 is not the device mounted at "/".
        machine(t, "sdc1", "8:33", "/media/anna/Backup");
        EXPECT_EQ(readOver(t, sources, volumes).snapshots.size(), 3u);
    }
}

TEST(HiddenSpace, ReserveForTheSuperuserAndTheTrash) {
    platform::FakeSnapshotSource sources;
    platform::FakeVolumeSource volumes;
    test::TempTree t;
    const fs::path trash = t.root().path("/home/anna/.local/share/Trash");
    {
        const auto nothing = readOver(t, sources, volumes, {trash});
        EXPECT_EQ(nothing.reservedBytes, std::nullopt) << "a volume that cannot be measured is not 0";
        EXPECT_EQ(nothing.trashBytes, 0u) << "no Trash folder yet: an empty Trash";
    }
    // 450,000 bytes are free but only 400,000 are available to ordinary users; the difference is
    // the reserve of 50,000 checked below.
    volumes.capacities["/"] = {1'000'000, 400'000, std::nullopt, 450'000};
    fs::create_directories(trash / "files/old-photos");
    fs::create_directories(trash / "info");
    std::ofstream(trash / "files/old-photos/a.jpg") << std::string(100'000, 'x');
    std::ofstream(trash / "info/old-photos.trashinfo") << "[Trash Info]\nPath=/home/anna/old-photos\n";
    // The second Trash folder does not exist; it must not turn the sum into an unknown value.
    const auto summary = readOver(t, sources, volumes, {trash, t.root().path("/.Trash-1000")});
    EXPECT_EQ(summary.reservedBytes, 50'000u) << "free blocks an ordinary user may not write";
    ASSERT_TRUE(summary.trashBytes);
    EXPECT_GE(*summary.trashBytes, 100'000u);
}

TEST(HiddenSpace, ThisMachineFreesNoSpaceByItself) {
    // Whatever snapshots this machine keeps, none of its space counts as purgeable, each snapshot has a name,
    // and "/" can be measured.
    const auto summary = HiddenSpace::read("/");
    EXPECT_EQ(summary.purgeableBytes, 0u);
    EXPECT_TRUE(summary.reservedBytes);
    for (const auto& s : summary.snapshots) EXPECT_FALSE(s.name.empty());
}
