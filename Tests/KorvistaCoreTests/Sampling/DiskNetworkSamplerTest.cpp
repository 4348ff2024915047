// Disk and network rate samplers on scripted counters and a manual clock.
#include <gtest/gtest.h>

#include "KorvistaCore/Sampling/DiskSampler.hpp"
#include "KorvistaCore/Sampling/NetworkSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/Fakes/FakeDiskSource.hpp"
#include "Support/Fakes/FakeNetworkSource.hpp"

namespace korvista {
namespace {

using platform::DiskCounters;
using platform::InterfaceCounters;

DiskCounters disk(std::uint64_t id, std::uint64_t read, std::uint64_t written) {
    return DiskCounters{"sd" + std::to_string(id), id, read, written, 0, 0};
}

TEST(DiskSampler, RatesAndTotalsFromWholeDiskCounters) {
    platform::FakeDiskSource source;
    source.disks().push({disk(1, 1000, 500)});
    source.disks().push({disk(1, 4'001'000, 500), disk(2, 9'000'000, 9'000'000)});  // disk 2 attached
    source.disks().push(
        {disk(1, 4'000'000, 1'500), disk(2, 9'000'100, 9'000'000)});  // disk 1's read went down
    source.disks().push({disk(2, 9'000'200, 9'000'000)});             // disk 1 removed
    ManualClock clock;
    DiskSampler sampler(source, clock);

    const auto first = sampler.sample();
    EXPECT_EQ(first.readRate, 0);
    EXPECT_EQ(first.readSinceLaunch, 0u);

    clock.advance(2);
    const auto second = sampler.sample();
    EXPECT_DOUBLE_EQ(second.readRate, 2'000'000);  // the new disk adds nothing on its first reading
    EXPECT_DOUBLE_EQ(second.writeRate, 0);
    EXPECT_EQ(second.readSinceLaunch, 4'000'000u);

    clock.advance(2);
    const auto third = sampler.sample();
    EXPECT_DOUBLE_EQ(third.readRate, 50);  // only disk 2: disk 1 is skipped whole for this call
    EXPECT_DOUBLE_EQ(third.writeRate, 0);
    EXPECT_EQ(third.readSinceLaunch, 4'000'100u);

    clock.advance(1);
    const auto fourth = sampler.sample();
    EXPECT_DOUBLE_EQ(fourth.readRate, 100);
    EXPECT_EQ(fourth.readSinceLaunch, 4'000'200u);
}

TEST(DiskSampler, FailedReadIsSkippedNotCountedAsZero) {
    platform::FakeDiskSource source;
    source.disks().push({disk(1, 1000, 0)});
    source.disks().push({});
    source.disks().push({disk(1, 5000, 0)});
    ManualClock clock;
    DiskSampler sampler(source, clock);
    sampler.sample();
    clock.advance(2);
    const auto failed = sampler.sample();
    EXPECT_EQ(failed.readRate, 0);
    EXPECT_EQ(failed.readSinceLaunch, 0u);
    clock.advance(2);
    const auto after = sampler.sample();
    EXPECT_DOUBLE_EQ(after.readRate, 1000);  // 4000 bytes over the 4 s since the last good reading
    EXPECT_EQ(after.readSinceLaunch, 4000u);
}

TEST(DiskSampler, StartupVolumeCachedForTenSeconds) {
    platform::FakeDiskSource source;
    source.setStartupVolume(platform::VolumeInfo{"root-label", "/dev/sda2", "ext4", 1000, 400, 450});
    ManualClock clock(1'700'000'000, 5'000'000'000);
    DiskSampler sampler(source, clock);
    const auto s = sampler.sample();
    EXPECT_EQ(s.volumeName, "root-label");
    // df's size is every block, the 50 reserved for the superuser included.
    EXPECT_EQ(s.total, 1000u);
    EXPECT_EQ(s.free, 400u);  // what an ordinary user may still use
    EXPECT_EQ(s.reserved, 50u);
    EXPECT_DOUBLE_EQ(s.usedFraction(), 550.0 / 950) << "df's Use%: used of used + available";
    EXPECT_EQ(source.volumeReads(), 1);
    clock.setMonotonicNanos(15'000'000'000);  // exactly 10 s later
    sampler.sample();
    EXPECT_EQ(source.volumeReads(), 1);
    clock.setMonotonicNanos(15'000'000'001);
    sampler.sample();
    EXPECT_EQ(source.volumeReads(), 2);
}

TEST(DiskSampler, VolumeFailureIsRetriedOnEveryCall) {
    platform::FakeDiskSource source;
    ManualClock clock;
    DiskSampler sampler(source, clock);
    const auto s = sampler.sample();
    EXPECT_EQ(s.volumeName, DiskStats{}.volumeName);
    EXPECT_EQ(s.total, 0u);
    sampler.sample();
    EXPECT_EQ(source.volumeReads(), 2);
    source.setStartupVolume(platform::VolumeInfo{"", "overlay", "overlay", 10, 5, 5});
    EXPECT_EQ(sampler.sample().volumeName, DiskStats{}.volumeName);  // no name given: the default stays
}

InterfaceCounters nic(const char* name, std::uint64_t in, std::uint64_t out, bool own) {
    return InterfaceCounters{name, in, out, 0, 0, own};
}

TEST(NetworkSampler, CountsOnlyTheMachinesOwnTraffic) {
    platform::FakeNetworkSource source;
    source.readings().push({nic("lo", 0, 0, false), nic("eth0", 1000, 100, true), nic("wlan0", 0, 0, true),
                            nic("docker0", 0, 0, false)});
    source.readings().push({nic("lo", 9'000'000'000, 9'000'000'000, false), nic("eth0", 3000, 300, true),
                            nic("wlan0", 1000, 100, true), nic("docker0", 5'000'000, 5'000'000, false)});
    ManualClock clock;
    NetworkSampler sampler(source, clock);
    const auto first = sampler.sample();
    EXPECT_EQ(first.inRate, 0);
    EXPECT_EQ(first.receivedSinceLaunch, 0u);
    clock.advance(2);
    const auto second = sampler.sample();
    EXPECT_DOUBLE_EQ(second.inRate, 1500);
    EXPECT_DOUBLE_EQ(second.outRate, 150);
    EXPECT_EQ(second.receivedSinceLaunch, 3000u);
    EXPECT_EQ(second.sentSinceLaunch, 300u);
}

TEST(NetworkSampler, InterfaceGoneKeepsTheTotals) {
    platform::FakeNetworkSource source;
    for (std::uint64_t in : {1000u, 5000u, 3000u, 4000u})
        source.readings().push({nic("lo", 0, 0, false), nic("eth0", in, in, true)});
    ManualClock clock;
    NetworkSampler sampler(source, clock);
    sampler.sample();
    clock.advance(2);
    EXPECT_EQ(sampler.sample().receivedSinceLaunch, 4000u);
    clock.advance(2);
    const auto dropped = sampler.sample();
    EXPECT_EQ(dropped.inRate, 0);
    EXPECT_EQ(dropped.outRate, 0);
    EXPECT_EQ(dropped.receivedSinceLaunch, 4000u);
    EXPECT_EQ(dropped.sentSinceLaunch, 4000u);
    clock.advance(2);
    const auto after = sampler.sample();
    EXPECT_DOUBLE_EQ(after.inRate, 500);
    EXPECT_EQ(after.receivedSinceLaunch, 5000u);
}

// An interface seen for the first time (plugged in, brought up, or counted as the machine's own from now on)
// brings its counters from before: that is where its counting starts, not traffic of the interval. Nor does
// one that went away and returns measure against its old counters.
TEST(NetworkSampler, InterfaceThatTurnsUpStartsItsCounting) {
    platform::FakeNetworkSource source;
    source.readings().push({nic("lo", 0, 0, false), nic("eth0", 1000, 100, true)});
    source.readings().push(
        {nic("lo", 0, 0, false), nic("eth0", 3000, 300, true), nic("wlan0", 99'400'000, 99'300'000, true)});
    source.readings().push(
        {nic("lo", 0, 0, false), nic("eth0", 3000, 300, true), nic("wlan0", 99'402'000, 99'300'400, true)});
    source.readings().push({nic("lo", 0, 0, false), nic("eth0", 3000, 300, true)});
    source.readings().push(
        {nic("lo", 0, 0, false), nic("eth0", 3000, 300, true), nic("wlan0", 99'500'000, 99'400'000, true)});
    ManualClock clock;
    NetworkSampler sampler(source, clock);
    sampler.sample();
    clock.advance(2);
    const auto appeared = sampler.sample();
    EXPECT_DOUBLE_EQ(appeared.inRate, 1000);
    EXPECT_DOUBLE_EQ(appeared.outRate, 100);
    EXPECT_EQ(appeared.sentSinceLaunch, 200u);
    clock.advance(2);
    const auto next = sampler.sample();
    EXPECT_DOUBLE_EQ(next.inRate, 1000);
    EXPECT_DOUBLE_EQ(next.outRate, 200);
    EXPECT_EQ(next.receivedSinceLaunch, 4000u);
    EXPECT_EQ(next.sentSinceLaunch, 600u);
    clock.advance(2);
    EXPECT_EQ(sampler.sample().inRate, 0);  // gone: nothing moved
    clock.advance(2);
    const auto back = sampler.sample();
    EXPECT_EQ(back.inRate, 0);
    EXPECT_EQ(back.outRate, 0);
    EXPECT_EQ(back.sentSinceLaunch, 600u);
}

// A failed read must not count as zeros: that would report all traffic since boot as one interval.
TEST(NetworkSampler, FailedReadIsSkippedNotCountedAsZero) {
    platform::FakeNetworkSource source;
    source.readings().push({nic("eth0", 50'000'000'000, 1'000'000, true)});
    source.readings().push({});
    source.readings().push({nic("eth0", 50'000'008'000, 1'000'800, true)});
    ManualClock clock;
    NetworkSampler sampler(source, clock);
    sampler.sample();
    clock.advance(2);
    const auto failed = sampler.sample();
    EXPECT_EQ(failed.inRate, 0);
    EXPECT_EQ(failed.receivedSinceLaunch, 0u);
    clock.advance(2);
    const auto after = sampler.sample();
    EXPECT_DOUBLE_EQ(after.inRate, 2000);  // 8000 bytes over the 4 s since the last good reading
    EXPECT_DOUBLE_EQ(after.outRate, 200);
    EXPECT_EQ(after.receivedSinceLaunch, 8000u);
}

TEST(NetworkSampler, WallClockChangeDoesNotBendRates) {
    platform::FakeNetworkSource source;
    source.readings().push({nic("eth0", 0, 0, true)});
    source.readings().push({nic("eth0", 4000, 0, true)});
    ManualClock clock;
    NetworkSampler sampler(source, clock);
    sampler.sample();
    clock.advance(2);
    clock.setNow(clock.now() - 3600);  // the date went back an hour in between
    EXPECT_DOUBLE_EQ(sampler.sample().inRate, 2000);
}

}  // namespace
}  // namespace korvista
