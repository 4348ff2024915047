#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Base/KeptFile.hpp"
#include "Support/PipeReaders.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;

// A folder's names, sorted, without "." and ".."; a link to a folder is listed as the folder; a missing
// folder or a file gives nothing.
TEST(FsRoot, ListGivesTheSortedNamesOfAFolder) {
    korvista::test::TempTree tree;
    tree.file("/sys/block/vda/size", "1\n").file("/sys/block/loop0/size", "0\n").folder("/sys/block/zram0");
    tree.link("/sys/class/block", "../block");
    const auto root = tree.root();
    const std::vector<std::string> names{"loop0", "vda", "zram0"};
    EXPECT_EQ(root.list("/sys/block"), names);
    EXPECT_EQ(root.list("/sys/class/block"), names);
    EXPECT_TRUE(root.list("/sys/missing").empty());
    EXPECT_TRUE(root.list("/sys/block/vda/size").empty());
}

// What is no regular file where a file of /proc or /sys should be reads as absent at once, through every
// reader: a pipe with no writer, one whose writer sends nothing, a device that never ends, a folder.
TEST(FsRoot, WhatIsNoRegularFileReadsAsAbsentWithoutWaiting) {
    korvista::test::TempTree tree;
    tree.pipe("/sys/class/thermal/thermal_zone0/temp").pipe("/proc/1/stat").folder("/sys/power/state");
    tree.file("/sys/class/thermal/thermal_zone1/temp", "42000\n");
    const auto root = tree.root();
    const auto silent = root.path("/proc/1/stat");
    const std::vector<std::filesystem::path> pipes{root.path("/sys/class/thermal/thermal_zone0/temp"),
                                                   silent};
    // A writer that holds the pipe open and writes nothing.
    FileDescriptor writer(::open(silent.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer);

    const auto [read, prompt] = korvista::test::readWithoutWaiting(
        [&] {
            return std::vector<std::optional<std::string>>{
                root.readLine("/sys/class/thermal/thermal_zone0/temp"),
                root.read("/proc/1/stat"),
                root.read("/sys/power/state"),
                FsRoot::system().read("/dev/zero", 16),
                KeptFile(FsRoot::system(), root.path("/proc/1/stat").string()).read(),
                KeptFile(FsRoot::system(), root.path("/sys/class/thermal/thermal_zone0/temp").string())
                    .read(),
                root.readLine("/sys/class/thermal/thermal_zone1/temp"),
            };
        },
        [&] {
            writer.reset();
            korvista::test::passWriters(pipes);
        });
    EXPECT_TRUE(prompt) << "a reader waited on a pipe";
    const std::vector<std::optional<std::string>> expected{
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "42000"};
    EXPECT_EQ(read, expected);
}
