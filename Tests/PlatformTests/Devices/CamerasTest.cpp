/*
 * Builds small /proc and /sys trees and checks which camera nodes are reported as in use, under
 * what name and by which processes. Open descriptors give the holders, and the video4linux class
 * folder gives the names.
 */
#include <gtest/gtest.h>

#include "Platform/Devices/Cameras.hpp"
#include "Support/TempTree.hpp"

namespace korvista::platform {
namespace {

TEST(Cameras, HeldVideoNodesWithTheirNamesAndHolders) {
    test::TempTree t;
    t.link("/proc/300/fd/7", "/dev/video2");
    // A second descriptor of the same process must not list that process twice.
    t.link("/proc/300/fd/8", "/dev/video2");
    t.link("/proc/120/fd/3", "/dev/video0");
    // Starts like a camera node but has no number, so it is not reported.
    t.link("/proc/120/fd/4", "/dev/videofoo");
    t.link("/proc/121/fd/0", "/dev/null");
    t.link("/proc/122/fd/5", "/dev/video0");
    t.folder("/proc/self/fd");
    t.file("/sys/class/video4linux/video0/name", "Integrated Camera: Integrated C\n");
    // A blank name falls back to "Camera".
    t.file("/sys/class/video4linux/video2/name", "\n");
    EXPECT_EQ(camerasInUse(t.root()),
              (std::vector<CameraUse>{{"/dev/video0", "Integrated Camera: Integrated C", {120, 122}},
                                      {"/dev/video2", "Camera", {300}}}));
    test::TempTree none;
    EXPECT_TRUE(camerasInUse(none.root()).empty());
    // A node held open on a machine that lists no capture device is not looked for.
    test::TempTree noDevice;
    noDevice.link("/proc/300/fd/7", "/dev/video2");
    EXPECT_TRUE(camerasInUse(noDevice.root()).empty());
}

}  // namespace
}  // namespace korvista::platform
