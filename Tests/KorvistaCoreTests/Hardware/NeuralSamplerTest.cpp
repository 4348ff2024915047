// Neural processors: the devices Linux lists under /sys/class/accel and the memory their clients hold.
#include <gtest/gtest.h>

#include "KorvistaCore/Sampling/NeuralSampler.hpp"
#include "KorvistaCoreTests/Hardware/HardwareFixtures.hpp"
#include "Platform/Graphics/Drm.hpp"

namespace korvista {
namespace {

TEST(NeuralSampler, MemoryPerProcessFromACapturedAccelTree) {
    const auto root = test::hardwareFixture("accel");
    const auto devices = platform::accelDevices(root);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "accel0");
    EXPECT_EQ(devices[0].driver, "intel_vpu");
    EXPECT_EQ(devices[0].vendorId, 0x8086);

    const auto reading = readNeuralProcessor(root);
    EXPECT_TRUE(reading.present);
    // 2100 holds client 1 in two descriptors and 2300 was passed it: counted once, under the lower pid, by
    // its resident size. 2200's driver gives only the total. 2100's graphics client is not the neural
    // processor's.
    const std::map<std::int32_t, std::uint64_t> expected{{2100, 512ull << 20}, {2200, 64ull << 20}};
    EXPECT_EQ(reading.memory, expected);
}

TEST(NeuralSampler, MachineWithoutOneReportsNoneAndReadsNoDescriptors) {
    // The graphics capture has DRM clients with memory, but no accelerator.
    const auto reading = readNeuralProcessor(test::hardwareFixture("gpu"));
    EXPECT_FALSE(reading.present);
    EXPECT_TRUE(reading.memory.empty());
}

TEST(NeuralSampler, FdinfoMemoryKeysAndUnits) {
    struct Case {
        const char* what;
        std::string lines;
        bool hasMemory;
        std::uint64_t bytes;
    };
    for (const auto& c : std::vector<Case>{
             {"resident over regions, before the total",
              "drm-total-a:\t9 MiB\ndrm-resident-a:\t1 MiB\n"
              "drm-resident-b:\t2048\n",
              true, (1u << 20) + 2048},
             {"the older drm-memory key is resident", "drm-memory-vram:\t3 KiB\ndrm-total-vram:\t9 KiB\n",
              true, 3072},
             {"total alone", "drm-total-memory:\t2 GiB\n", true, 2ull << 30},
             {"malformed amounts are left out", "drm-resident-a:\t1 TiB\ndrm-total-a:\tmany\n", false, 0},
             {"none", "drm-engine-npu:\t5 ns\n", false, 0},
         }) {
        const auto info = platform::parseDrmFdinfo("drm-driver:\tamdxdna\n" + c.lines);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->hasMemory, c.hasMemory) << c.what;
        EXPECT_EQ(info->memoryBytes, c.bytes) << c.what;
    }
}

}  // namespace
}  // namespace korvista
