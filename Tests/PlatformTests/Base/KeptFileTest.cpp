// A kernel file kept open: each reading shows the file as it is now, whole, also when the kernel hands it
// out over several reads; under a copied tree a replaced file shows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Platform/Base/KeptFile.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::TempTree;

namespace {

std::vector<std::string> firstWords(const std::string& text) {
    std::vector<std::string> out;
    for (const auto line : text::lines(text)) out.emplace_back(line.substr(0, line.find(' ')));
    return out;
}

}  // namespace

TEST(KeptFile, ReadsTheKernelsFileAsItIsNow) {
    const KeptFile uptime(FsRoot::system(), "/proc/uptime");
    const auto first = uptime.readLine();
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto second = uptime.readLine();
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second) << "read again from its start, not from where the last reading ended";

    // The kernel hands these out a page at a time; the longest of them on this machine shows that a reading
    // goes on to the end (how long each is depends on the kernel and the hardware, and counters change the
    // length between two reads, so the longest one is taken rather than the first over a page).
    std::string multiPage;
    std::size_t longest = 0;
    for (const char* path : {"/proc/vmstat", "/proc/zoneinfo", "/proc/cpuinfo"}) {
        const auto text = FsRoot::system().read(path);
        if (text && text->size() > longest) {
            longest = text->size();
            multiPage = path;
        }
    }
    ASSERT_GT(longest, 4096u) << "no kernel file longer than a page here";
    const KeptFile kept(FsRoot::system(), multiPage);
    const auto whole = kept.read();
    const auto opened = FsRoot::system().read(multiPage);
    ASSERT_TRUE(whole && opened) << multiPage;
    EXPECT_GT(whole->size(), 4096u) << multiPage;
    EXPECT_EQ(firstWords(*whole), firstWords(*opened)) << multiPage;
    EXPECT_EQ(firstWords(*kept.read()), firstWords(*opened)) << multiPage;

    EXPECT_FALSE(KeptFile(FsRoot::system(), "/proc/no-such-file").read());
}

TEST(KeptFile, UnderACopiedTreeAReplacedFileShows) {
    TempTree tree;
    tree.file("/proc/loadavg", "0.10 0.20 0.30 1/90 500\n");
    const KeptFile loadavg(tree.root(), "/proc/loadavg");
    EXPECT_EQ(loadavg.readLine(), "0.10 0.20 0.30 1/90 500");
    tree.file("/proc/loadavg", "0.50 0.20 0.30 1/91 501\n");
    EXPECT_EQ(loadavg.readLine(), "0.50 0.20 0.30 1/91 501");
}
