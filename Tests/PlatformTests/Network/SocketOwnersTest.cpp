// Which process holds which socket, from call to call over a captured /proc tree: a socket handed to another
// process, one that closes, and one left to a child after a fork are placed where they are now, although no
// new socket turns up to prompt a search.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Platform/Network/SockDiag.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::TempTree;

namespace {

std::string ownerStat(std::int32_t pid) {
    return std::to_string(pid) +
           " (proc) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 500 1048576 100"
           " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

std::string ownerStatus(std::uint32_t uid) {
    return "Name:\tproc\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) +
           "\t0\t0\nGid:\t5\t5\t5\t5\n";
}

TcpSocketBytes ownedSocket(std::uint64_t inode) {
    TcpSocketBytes s;
    s.inode = inode;
    s.uid = 1000;
    return s;
}

}  // namespace

TEST(SocketOwners, ASocketIsPlacedWhereItIsNowAfterAHandOverACloseAndAFork) {
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n");
    const auto process = [&](std::int32_t pid) {
        tree.file("/proc/" + std::to_string(pid) + "/stat", ownerStat(pid))
            .file("/proc/" + std::to_string(pid) + "/status", ownerStatus(1000))
            .link("/proc/" + std::to_string(pid) + "/fd/0", "/dev/null");
    };
    const auto fd = [&](std::int32_t pid, int n) {
        return "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(n);
    };
    process(60);
    process(61);
    tree.link(fd(60, 3), "socket:[555]");
    auto table = makeLinuxProcessTable(tree.root());
    SocketOwners owners(*table, 3600);
    using Held = std::map<std::int32_t, std::vector<std::uint64_t>>;
    const auto holders = [&](const std::vector<std::uint64_t>& inodes) {
        std::vector<TcpSocketBytes> sockets;
        for (const auto i : inodes) sockets.push_back(ownedSocket(i));
        table->allPids();
        Held out;
        for (const auto& p : owners.owners(sockets))
            if (!p.inodes.empty()) out[p.pid] = p.inodes;
        return out;
    };

    EXPECT_EQ(holders({555}), (Held{{60, {555}}}));
    EXPECT_EQ(holders({555}), (Held{{60, {555}}})) << "nothing moved";

    // Handed over (passed on a local socket, then closed by its first holder): the same sockets as before.
    std::filesystem::remove(tree.root().path(fd(60, 3)));
    tree.link(fd(61, 5), "socket:[555]");
    EXPECT_EQ(holders({555}), (Held{{61, {555}}})) << "handed over";

    // One of two closes: its holder's count moves, and what it still holds is read again.
    tree.link(fd(61, 6), "socket:[556]");
    EXPECT_EQ(holders({555, 556}), (Held{{61, {555, 556}}}));
    std::filesystem::remove(tree.root().path(fd(61, 6)));
    EXPECT_EQ(holders({555}), (Held{{61, {555}}})) << "closed";

    // A fork whose parent then lets go of the connection (a server that hands each one to a child).
    process(62);
    tree.link(fd(62, 5), "socket:[555]");
    std::filesystem::remove(tree.root().path(fd(61, 5)));
    EXPECT_EQ(holders({555}), (Held{{62, {555}}})) << "left to a child";

    // The child ends with it.
    std::filesystem::remove_all(tree.root().path("/proc/62"));
    EXPECT_EQ(holders({}), Held{}) << "ended";
}

// A search reads the processes with few descriptors first: a socket one of them holds is found without
// reading the descriptors of a process that holds thousands, which is read only for a socket still unfound.
TEST(SocketOwners, ProcessesWithFewDescriptorsAreSearchedFirst) {
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n");
    for (const std::int32_t pid : {60, 61}) {
        tree.file("/proc/" + std::to_string(pid) + "/stat", ownerStat(pid))
            .file("/proc/" + std::to_string(pid) + "/status", ownerStatus(1000));
    }
    constexpr int kMany = 300;
    for (int i = 0; i < kMany; ++i)
        tree.link("/proc/60/fd/" + std::to_string(i), "socket:[" + std::to_string(1000 + i) + "]");
    tree.link("/proc/61/fd/3", "socket:[555]");
    auto table = makeLinuxProcessTable(tree.root());
    SocketOwners owners(*table, 3600);
    using Held = std::map<std::int32_t, std::vector<std::uint64_t>>;
    const auto holders = [&](const std::vector<std::uint64_t>& inodes) {
        std::vector<TcpSocketBytes> sockets;
        for (const auto i : inodes) sockets.push_back(ownedSocket(i));
        table->allPids();
        Held out;
        for (const auto& p : owners.owners(sockets))
            if (!p.inodes.empty()) out[p.pid] = p.inodes;
        return out;
    };

    EXPECT_EQ(holders({555}), (Held{{61, {555}}})) << "the process with many descriptors is not read";
    const auto many = holders({555, 1007});
    ASSERT_TRUE(many.contains(60)) << "read once a socket is not found among the others";
    EXPECT_EQ(many.at(60).size(), static_cast<std::size_t>(kMany));
    EXPECT_EQ(many.at(61), (std::vector<std::uint64_t>{555}));
}
