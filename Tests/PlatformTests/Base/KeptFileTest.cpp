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

    // /proc/vmstat is handed out a page at a time.
    const KeptFile vmstat(FsRoot::system(), "/proc/vmstat");
    const auto kept = vmstat.read();
    const auto opened = FsRoot::system().read("/proc/vmstat");
    ASSERT_TRUE(kept && opened);
    EXPECT_GT(kept->size(), 4096u);
    EXPECT_EQ(firstWords(*kept), firstWords(*opened));
    EXPECT_EQ(firstWords(*vmstat.read()), firstWords(*opened));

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
