// The hardware readers are what the system sampler reads on this machine.
#include <gtest/gtest.h>

#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "Platform/Graphics/Drm.hpp"

namespace korvista {
namespace {

TEST(HardwareReaders, PluggedIntoTheSystemSampler) {
    auto readers = SystemSampler::machineReaders();
    ASSERT_TRUE(readers.drives && readers.interfaces && readers.wifi && readers.primaryGateway &&
                readers.gpu && readers.processNetwork);
    // A machine without a graphics card has no graphics reading, and no error either.
    const auto gpu = readers.gpu(true);
    if (platform::drmCards().empty()) {
        EXPECT_FALSE(gpu.gpuReading);
        EXPECT_TRUE(gpu.processPercent.empty());
    }
    EXPECT_TRUE(readers.processNetwork().empty()) << "the first reading only records counters";
    for (const auto& drive : readers.drives()) EXPECT_FALSE(drive.id.empty());
}

}  // namespace
}  // namespace korvista
