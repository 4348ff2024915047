#include <gtest/gtest.h>

#include <vector>

#include "Platform/Graphics/Drm.hpp"
#include "Support/PipeReaders.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::TempTree;

// A client whose descriptor information is a pipe in a captured tree is left out, and the others come at
// once.
TEST(Drm, AnAccelClientWhoseInformationIsAPipeIsLeftOut) {
    TempTree tree;
    tree.link("/proc/100/fd/3", "/dev/accel/accel0").pipe("/proc/100/fdinfo/3");
    tree.link("/proc/101/fd/4", "/dev/accel/accel0")
        .file("/proc/101/fdinfo/4",
              "pos:\t0\nflags:\t02100002\ndrm-driver:\tintel_vpu\ndrm-pdev:\t0000:00:0b.0\n"
              "drm-client-id:\t7\ndrm-resident-memory:\t2048 KiB\n");
    const auto [clients, prompt] = korvista::test::readWithoutWaiting(
        [&] { return accelClients(tree.root()); },
        [&] { korvista::test::passWriters({tree.root().path("/proc/100/fdinfo/3")}); });
    EXPECT_TRUE(prompt) << "the reader waited on the pipe";
    EXPECT_EQ(clients, (std::vector<AccelClientMemory>{{101, "0000:00:0b.0/7", 2048u << 10}}));
}
