// The big-array helpers of the disk index: sorting and sizing on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/LargeArray.hpp"

namespace korvista {
namespace {

TEST(LargeArray, MergedRunsGiveTheOrderOfOneSort) {
    // Sizes from a small set, so most keys tie on size and only the id tells them apart.
    const auto largestFirst = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    using Key = std::pair<uint64_t, int32_t>;
    for (const std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{200003}}) {
        std::mt19937 random(static_cast<unsigned>(n));
        std::vector<Key> keys(n);
        for (std::size_t i = 0; i < n; ++i) keys[i] = {random() % 50 * 4096, static_cast<int32_t>(i)};
        std::shuffle(keys.begin(), keys.end(), random);
        auto expected = keys;
        std::sort(expected.begin(), expected.end(), largestFirst);
        for (const unsigned runCount : {1u, 3u, 8u})
            for (const unsigned threads : {1u, 2u, 7u}) {
                // Runs of unequal length, one of them empty.
                std::vector<LargeVector<Key>> runs(runCount + 1);
                for (std::size_t i = 0; i < n; ++i) runs[(i * i) % runCount].push_back(keys[i]);
                for (auto& run : runs) std::sort(run.begin(), run.end(), largestFirst);
                std::vector<Key> merged(n);
                std::vector<int> written(n, 0);
                mergeSortedRuns(runs, largestFirst, threads, [&](std::size_t at, const Key& key) {
                    merged[at] = key;
                    ++written[at];
                });
                EXPECT_TRUE(merged == expected)
                    << n << " keys, " << runCount << " runs, " << threads << " threads";
                EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](int w) { return w == 1; }));
            }
    }
}

TEST(LargeArray, ResizingOnSeveralThreadsKeepsOldElementsAndMakesNewOnesAsResizeWould) {
    DiskIndex::Records records(3);
    records[1].bytes = 77;
    records[2].name = 5;
    resizeTouchingInParallel(records, 400'000, 4);
    ASSERT_EQ(records.size(), 400'000u);
    EXPECT_EQ(records[1].bytes, 77u);
    EXPECT_EQ(records[2].name, 5u);
    EXPECT_EQ(records[3], DiskIndex::Record());
    EXPECT_EQ(records.back(), DiskIndex::Record());
    EXPECT_EQ(records.back().kind, 8);

    // Later resizes on this thread construct again: elements left in the capacity do not come back.
    LargeVector<int32_t> values(3'000'000, 7);
    values.resize(1);
    values.resize(3'000'000);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values.back(), 0);

    // Sized to be overwritten: a fresh array holds zeros, and the size is right.
    LargeVector<uint64_t> fresh;
    resizeTouchingInParallel(fresh, 3'000'000, 3, true);
    ASSERT_EQ(fresh.size(), 3'000'000u);
    EXPECT_EQ(fresh[1'234'567], 0u);
}

}  // namespace
}  // namespace korvista
