/*
 * Checks which snapshots the source reports for a volume, from snapper over D-Bus, LVM in a
 * fixture tree and btrfs subvolumes behind a fake. The first test puts FakeSnapper on a private
 * bus and hands the source that bus's address; snapper's entries are expected ahead of the LVM
 * one. The second uses an address where nothing answers, so the result rests on the subvolume
 * tree. Bus and service are asserted ready before the source asks, as it would otherwise find no
 * snapper.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "Platform/Storage/Snapshots.hpp"
#include "Support/Fakes/FakeSnapshotSource.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::BusService;
using korvista::test::fixtureRoot;
using korvista::test::PrivateBus;

namespace {

// snapper's service as it answers on the system bus, with the configurations and snapshots a test gives.
class FakeSnapper {
public:
    struct Snapshot {
        uint32_t number = 0;
        uint16_t type = 0;  // 0 single, 1 pre, 2 post
        int64_t date = 0;
        std::string cleanup;
    };
    struct Config {
        std::string name;
        std::string subvolume;
        std::vector<Snapshot> snapshots;
    };

    // The handlers get this as their void pointer, so the object must stay where it was built
    // while the bus serves it. configs_ is filled and the object registered before serve() is
    // called, so the first request already finds both.
    FakeSnapper(const std::string& address, std::vector<Config> configs)
        : service_(address), configs_(std::move(configs)) {
        sd_bus_add_object_vtable(service_.bus(), nullptr, "/org/opensuse/Snapper", "org.opensuse.Snapper",
                                 vtable, this);
        ok_ = service_.serve("org.opensuse.Snapper");
    }
    bool ok() const { return ok_; }

private:
    static FakeSnapper* self(void* p) { return static_cast<FakeSnapper*>(p); }

    static int listConfigs(sd_bus_message* m, void* p, sd_bus_error*) {
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        sd_bus_message_open_container(reply, 'a', "(ssa{ss})");
        // For a{ss}, sd-bus takes the number of entries and then the pairs: here 1, then FSTYPE
        // and btrfs.
        for (const auto& c : self(p)->configs_)
            sd_bus_message_append(reply, "(ssa{ss})", c.name.c_str(), c.subvolume.c_str(), 1, "FSTYPE",
                                  "btrfs");
        sd_bus_message_close_container(reply);
        // A null bus means the one the reply belongs to. The result goes back to sd-bus, which
        // answers the caller with an error if it is negative.
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int listSnapshots(sd_bus_message* m, void* p, sd_bus_error* error) {
        const char* name = nullptr;
        sd_bus_message_read(m, "s", &name);
        for (const auto& c : self(p)->configs_) {
            if (c.name != name) continue;
            sd_bus_message* reply = nullptr;
            sd_bus_message_new_method_return(m, &reply);
            sd_bus_message_open_container(reply, 'a', "(uquxussa{ss})");
            // The arguments must match the signature in order and width: date is 64 bits for x,
            // and the last 0 is the count of an empty a{ss}.
            for (const auto& s : c.snapshots)
                sd_bus_message_append(reply, "(uquxussa{ss})", s.number, s.type, 0u, s.date, 0u, "desc",
                                      s.cleanup.c_str(), 0);
            sd_bus_message_close_container(reply);
            const int r = sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return r;
        }
        // Fills error and returns a negative errno, so the caller gets an error reply; a known
        // configuration without snapshots gets an empty array.
        return sd_bus_error_set(error, "error.unknown_config", "unknown config");
    }

    // sd-bus keeps a pointer to this table, so it is static and outlives the registration.
    static inline const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("ListConfigs", "", "a(ssa{ss})", listConfigs, 0),
        SD_BUS_METHOD("ListSnapshots", "s", "a(uquxussa{ss})", listSnapshots, 0), SD_BUS_VTABLE_END};

    BusService service_;
    std::vector<Config> configs_;
    bool ok_ = false;
};

}  // namespace

TEST(SnapshotSource, SnapperSnapshotsOfTheVolumeThenItsLvmSnapshots) {
    if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    FakeSnapper snapper(bus.address(), {{"root",
                                         "/",
                                         {{0, 0, -1, ""},
                                          {1, 0, 1700000000, "timeline"},
                                          {2, 1, 1700000100, "number"},
                                          {3, 2, 1700000200, "number"},
                                          {4, 0, 1700000300, ""}}},
                                        {"home", "/home", {{1, 0, 1700000000, "timeline"}}}});
    ASSERT_TRUE(snapper.ok());
    const auto btrfs = std::make_shared<FakeBtrfsSubvolumes>();
    const auto source = makeLinuxSnapshotSource(fixtureRoot("volumes"), bus.address(), btrfs);

    const auto found = source->snapshots("/");
    // Snapshot n of / becomes /.snapshots/n/snapshot. Number 0 gives no entry, and home's snapshot
    // 1 stays out though its number and date equal those of root's. The cleanup text picks the
    // origin: number gives packageManager, an empty one gives other and a false flag. Types 1 and
    // 2 (pre and post) make no difference.
    const std::vector<VolumeSnapshot> expected{
        {"/.snapshots/1/snapshot", SnapshotOrigin::timeline, true, 1700000000.0},
        {"/.snapshots/2/snapshot", SnapshotOrigin::packageManager, true, 1700000100.0},
        {"/.snapshots/3/snapshot", SnapshotOrigin::packageManager, true, 1700000200.0},
        {"/.snapshots/4/snapshot", SnapshotOrigin::other, false, 1700000300.0},
        // The LVM snapshot shares the root volume's "-real" device and holds its own "-cow".
        {"vg-root_snap", SnapshotOrigin::other, false, std::nullopt},
    };
    EXPECT_EQ(found, expected);
    // The USB stick is no btrfs, LVM or snapper volume.
    EXPECT_TRUE(source->snapshots("/media/al/USB Stick").empty());
}

TEST(SnapshotSource, ReadOnlyBtrfsSnapshotsBelowTheVolumeThatSnapperDoesNotList) {
    korvista::test::TempTree tree;
    tree.file("/proc/self/mountinfo", "22 1 0:31 /@ / rw,relatime - btrfs /dev/vda2 rw,subvol=/@\n");
    const std::string base = tree.root().path("/").string();
    const auto join = [](std::string a, const std::string& b) {
        if (a.back() != '/') a += '/';
        return a + b;
    };
    const auto btrfs = std::make_shared<FakeBtrfsSubvolumes>();
    // Children are named relative to their parent, so 2/snapshot is found only by descending from
    // the volume into .snapshots.
    btrfs->childrenOf[base] = {{256, ".snapshots"}, {257, "var/lib/machines"}};
    btrfs->childrenOf[join(base, ".snapshots")] = {{258, "2/snapshot"}, {259, "3/snapshot"}};
    btrfs->infos[join(base, ".snapshots")] = {256, false, false, std::nullopt};
    btrfs->infos[join(base, "var/lib/machines")] = {257, false, false, std::nullopt};
    btrfs->infos[join(base, ".snapshots/2/snapshot")] = {258, true, true, 1700000000.0};
    btrfs->infos[join(base, ".snapshots/3/snapshot")] = {259, true, false, std::nullopt};  // not a snapshot

    // No snapper answers on this bus address: only the ioctls speak.
    const auto source = makeLinuxSnapshotSource(tree.root(), "unix:path=/nonexistent/bus", btrfs);
    // Paths come back as seen inside the root, without the temporary folder in front. Without
    // snapper there is no cleanup text, hence other.
    const std::vector<VolumeSnapshot> expected{
        {"/.snapshots/2/snapshot", SnapshotOrigin::other, false, 1700000000.0}};
    EXPECT_EQ(source->snapshots("/"), expected);
}
