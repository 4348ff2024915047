// Graphics: the load and video memory that drivers publish, and per-process shares from DRM fdinfo.
#include <gtest/gtest.h>

#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Sampling/GPUSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCoreTests/Hardware/HardwareFixtures.hpp"
#include "Platform/Graphics/Drm.hpp"

namespace korvista {
namespace {

std::string fdinfo(std::uint64_t gfx, std::uint64_t compute, int client) {
    return "pos:\t0\ndrm-driver:\tamdgpu\ndrm-client-id:\t" + std::to_string(client) +
           "\ndrm-pdev:\t0000:03:00.0\ndrm-engine-gfx:\t" + std::to_string(gfx) +
           " ns\ndrm-engine-compute:\t" + std::to_string(compute) + " ns\ndrm-engine-capacity-gfx:\t1\n";
}

TEST(GPUSampler, ReadsTheCardThatPublishesStatistics) {
    ManualClock clock;
    GPUSampler sampler(test::hardwareFixture("gpu"), &clock);
    const auto result = sampler.sample(false);
    ASSERT_TRUE(result.gpuReading);
    // The Intel card publishes neither load nor memory, so the AMD card alone names the reading.
    EXPECT_EQ(result.gpuReading->name, "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
    EXPECT_DOUBLE_EQ(result.gpuReading->utilization, 37);
    EXPECT_EQ(result.gpuReading->memoryInUse, 1073741824u);
    EXPECT_TRUE(result.processPercent.empty());
}

TEST(GPUSampler, MachineWithoutGraphicsHasNoReadingAndNoShares) {
    test::HardwareTree empty;
    ManualClock clock;
    GPUSampler sampler(empty.root(), &clock);
    for (int i = 0; i < 2; ++i) {
        const auto result = sampler.sample(true);
        EXPECT_FALSE(result.gpuReading);
        EXPECT_TRUE(result.processPercent.empty());
        EXPECT_FALSE(result.processesMeasured) << "no card: every share is unknown";
        clock.advance(1);
    }

    // A card whose driver keeps no engine time per client: a reading, but the shares stay unknown.
    test::HardwareTree cardOnly;
    cardOnly.write("/sys/class/drm/card0/device/gpu_busy_percent", "40\n");
    GPUSampler withCard(cardOnly.root(), &clock);
    for (int i = 0; i < 2; ++i) {
        const auto result = withCard.sample(true);
        EXPECT_TRUE(result.gpuReading);
        EXPECT_FALSE(result.processesMeasured);
        clock.advance(1);
    }
}

TEST(GPUSampler, LargestLoadAndSummedMemoryNamedAfterTheLastCard) {
    test::HardwareTree tree;
    tree.write("/sys/class/drm/card0/device/gpu_busy_percent", "30\n")
        .write("/sys/class/drm/card0/device/mem_info_vram_used", "1000\n")
        .link("/sys/class/drm/card0/device/driver", "../../../../bus/pci/drivers/first")
        .write("/sys/class/drm/card1/device/gpu_busy_percent", "55\n")
        .write("/sys/class/drm/card1/device/mem_info_vram_used", "2000\n")
        .link("/sys/class/drm/card1/device/driver", "../../../../bus/pci/drivers/second")
        .write("/sys/class/drm/card1-HDMI-A-1/status", "connected\n");
    GPUSampler sampler(tree.root());
    const auto reading = sampler.sample(false).gpuReading;
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->utilization, 55);
    EXPECT_EQ(reading->memoryInUse, 3000u);
    EXPECT_EQ(reading->name, "second") << "without the PCI id database, the driver names the card";

    // Neither a database entry nor a driver: the processor's brand, or "Computer".
    test::HardwareTree bare;
    bare.write("/sys/class/drm/card0/device/gpu_busy_percent", "5\n");
    EXPECT_EQ(GPUSampler(bare.root()).sample(false).gpuReading->name,
              Sys::sysctlString("machdep.cpu.brand_string").value_or("Computer"));
}

TEST(GPUSampler, ProcessSharesFromEngineTimeCountEachClientOnce) {
    test::HardwareTree tree("gpu");
    ManualClock clock;
    GPUSampler sampler(tree.root(), &clock);
    const auto first = sampler.sample(true);
    EXPECT_TRUE(first.processPercent.empty()) << "the first call only records totals";
    EXPECT_FALSE(first.processesMeasured) << "without a baseline no share is known yet";

    // One second later the game's client (open twice, and handed to pid 1400) used 1.5 ms more; the
    // compositor used more than the interval.
    clock.advance(1);
    for (const char* path : {"/proc/1234/fdinfo/5", "/proc/1234/fdinfo/6", "/proc/1400/fdinfo/9"})
        tree.write(path, fdinfo(4'000'000, 1'500'000, 7));
    tree.write("/proc/1300/fdinfo/3", fdinfo(2'500'000'000, 0, 3));
    const auto second = sampler.sample(true);
    EXPECT_TRUE(second.processesMeasured);
    const auto& shares = second.processPercent;
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_NEAR(shares.at(1234), 0.15, 1e-9);
    EXPECT_DOUBLE_EQ(shares.at(1300), 100) << "capped at 100";

    // Switching shares off for one call clears the history: the next call only records again.
    clock.advance(1);
    const auto off = sampler.sample(false);
    EXPECT_TRUE(off.processPercent.empty());
    EXPECT_FALSE(off.processesMeasured);
    clock.advance(1);
    tree.write("/proc/1300/fdinfo/3", fdinfo(3'000'000'000, 0, 3));
    const auto again = sampler.sample(true);
    EXPECT_TRUE(again.processPercent.empty());
    EXPECT_FALSE(again.processesMeasured);

    // From then on a client whose time did not grow is measured idle: known, and absent from the shares.
    clock.advance(1);
    const auto idle = sampler.sample(true);
    EXPECT_TRUE(idle.processesMeasured);
    EXPECT_FALSE(idle.processPercent.contains(1300));
}

TEST(Drm, FdinfoParsingAndClientsOnTheCapturedTree) {
    const auto info =
        platform::parseDrmFdinfo(fdinfo(3, 4, 11) + "drm-engine-video:\t12 ns\ndrm-engine-x:\tbad ns\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->driver, "amdgpu");
    EXPECT_EQ(info->clientId, "11");
    EXPECT_EQ(info->engineNanos, 19u) << "every engine summed; capacities and malformed lines left out";
    EXPECT_FALSE(platform::parseDrmFdinfo("pos:\t0\nflags:\t02\n")) << "not a DRM client";

    const auto clients = platform::drmClients(test::hardwareFixture("gpu"));
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].pid, 1234);
    EXPECT_EQ(clients[0].engineNanos, 4'000'000u);
    EXPECT_EQ(clients[1].pid, 1300);

    const auto cards = platform::drmCards(test::hardwareFixture("gpu"));
    ASSERT_EQ(cards.size(), 2u) << "connectors and render nodes are not cards";
    EXPECT_EQ(cards[0].driver, "amdgpu");
    EXPECT_EQ(cards[0].vendorId, 0x1002);
    EXPECT_EQ(cards[0].deviceId, 0x73bf);
    EXPECT_EQ(cards[1].driver, "i915");
    EXPECT_FALSE(cards[1].busyPercent);
    EXPECT_EQ(platform::pciDeviceName(test::hardwareFixture("gpu"), 0x8086, 0x73bf), "Not this one");
    EXPECT_FALSE(platform::pciDeviceName(test::hardwareFixture("gpu"), 0x10de, 0x1111));
}

}  // namespace
}  // namespace korvista
