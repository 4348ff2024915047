// Growth summaries: what a summary records, how two compare, which pair is compared, and the growth file.
#include <gtest/gtest.h>

#include <fstream>

#include "KorvistaCore/Storage/DiskGrowth.hpp"
#include "StorageTestSupport.hpp"

namespace korvista {
namespace {

using test::fileSpec;
using test::folderSpec;
using test::makeIndex;
// Checks how an index is boiled down to a growth summary, and how summaries are compared, paired
// and stored. Two tests summarize an index, one built from specs and one whose root does not
// exist; the others feed hand-made summaries straight to changes, pair and History. Lists of
// changes are mostly reduced to their paths, which pins both the folders chosen and their order.
constexpr uint64_t GB = 1'000'000'000;

TEST(DiskGrowth, SummaryRecordsLargeFoldersToTheDepth) {
    // a/b is exactly the threshold, a/c one byte under it (and its later, smaller sibling is never looked
    // at).
    const auto index = makeIndex(
        "/home/u",
        {folderSpec(
             "a", {folderSpec("b", {fileSpec("f", 50'000'000)}), folderSpec("c", {fileSpec("f", 49'999'999)}),
                   folderSpec("d", {fileSpec("f", 10)})}),
         folderSpec(
             "l1",
             {folderSpec(
                 "l2",
                 {folderSpec("l3", {folderSpec("l4", {folderSpec("l5", {fileSpec("huge", 1000 * GB)})})})})}),
         fileSpec("big.file", 5 * GB)});
    // The default depth stops at four levels: l4 is recorded and l5 is not, though its bytes count
    // in every folder above it. big.file passes the threshold but is no folder.
    const auto s =
        DiskGrowth::summarize(*index, std::nullopt, DiskGrowth::defaultDepth, DiskGrowth::defaultMinBytes);
    EXPECT_EQ(s.date, index->builtAt());
    EXPECT_EQ(s.root, "/home/u");
    // Neither depth nor threshold trims the total: 50,000,000 + 49,999,999 + 10 under a, then 1000
    // GB and 5 GB.
    EXPECT_EQ(s.totalBytes, 1005 * GB + 100'000'009);
    EXPECT_EQ(s.fileCount, 5);
    EXPECT_EQ(s.minBytes, DiskGrowth::defaultMinBytes);
    const std::map<std::string, uint64_t> expected{{"a", 100'000'009},      {"a/b", 50'000'000},
                                                   {"l1", 1000 * GB},       {"l1/l2", 1000 * GB},
                                                   {"l1/l2/l3", 1000 * GB}, {"l1/l2/l3/l4", 1000 * GB}};
    EXPECT_EQ(s.folders, expected);
    EXPECT_EQ(DiskGrowth::summarize(*index, 42.0, 4, 1).date, 42.0);
}

TEST(DiskGrowth, SummaryOfAnUnreadableRootIsEmpty) {
    const auto index = DiskIndex::build("/definitely/not/here");
    const auto s = DiskGrowth::summarize(*index, 1.0, 4, 1);
    EXPECT_EQ(s.totalBytes, 0u);
    EXPECT_EQ(s.fileCount, 0);
    EXPECT_TRUE(s.folders.empty());
}

DiskGrowth::Summary summary(std::map<std::string, uint64_t> folders, double date = 0) {
    DiskGrowth::Summary s;
    s.date = date;
    s.folders = std::move(folders);
    return s;
}

std::vector<std::string> paths(const std::vector<DiskGrowth::Change>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(c.path);
    return out;
}

TEST(DiskGrowth, ChangesFoldNestedFolders) {
    struct Case {
        const char* what;
        std::map<std::string, uint64_t> before, after;
        std::vector<std::string> listed;
    };
    // A child stands in for its parent when it changed in the same direction by at least three
    // quarters as much. With p up 10 GB, a child up 8 GB replaces it, while one up 7 GB is dropped
    // and p stays. A child that shrank by 8 GB explains none of that growth, so both are listed.
    const Case cases[] = {
        {"child explains the parent",
         {{"p", 20 * GB}, {"p/c", 10 * GB}},
         {{"p", 30 * GB}, {"p/c", 18 * GB}},
         {"p/c"}},
        {"child explains too little",
         {{"p", 20 * GB}, {"p/c", 10 * GB}},
         {{"p", 30 * GB}, {"p/c", 17 * GB}},
         {"p"}},
        {"opposite directions",
         {{"p", 20 * GB}, {"p/c", 10 * GB}},
         {{"p", 30 * GB}, {"p/c", 2 * GB}},
         {"p", "p/c"}},
        {"child larger than parent",
         {{"p", 20 * GB}, {"p/c", 10 * GB}, {"p/s", 10 * GB}},
         {{"p", 25 * GB}, {"p/c", 20 * GB}, {"p/s", 5 * GB}},
         {"p/c", "p/s"}},
        {"exactly three quarters replaces",
         {{"p", 0}, {"p/c", 0}},
         {{"p", 4 * GB}, {"p/c", 3 * GB}},
         {"p/c"}},
        {"sibling prefix is not inside", {{"ab", 0}, {"a", 0}}, {{"ab", 2 * GB}, {"a", GB}}, {"ab", "a"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths(DiskGrowth::changes(summary(c.before), summary(c.after), 1, 10)), c.listed) << c.what;
}

TEST(DiskGrowth, ChangesSortLimitAndThreshold) {
    // A folder missing on one side counts as zero bytes there, so new is +3 GB and shrunk is
    // -60,000,000. a and b both gain 1 GB and come out in path order.
    const auto before = summary({{"a", 5 * GB}, {"b", 5 * GB}, {"shrunk", 60'000'000}, {"same", GB}});
    const auto after = summary({{"a", 6 * GB}, {"b", 6 * GB}, {"new", 3 * GB}, {"same", GB}});
    const auto all = DiskGrowth::changes(before, after, 1, 10);
    EXPECT_EQ(paths(all), (std::vector<std::string>{"new", "a", "b", "shrunk"}));
    EXPECT_TRUE(all[0].isNew());
    EXPECT_TRUE(all[3].isGone());
    EXPECT_EQ(all[3].delta(), -60'000'000);
    EXPECT_FALSE(all[3].grew());
    EXPECT_EQ(paths(DiskGrowth::changes(before, after, 1, 2)), (std::vector<std::string>{"new", "a"}));
    EXPECT_EQ(DiskGrowth::changes(before, before, 1, 10).size(), 0u);
    // With a threshold of 0 even unchanged folders qualify; the threshold of 1 above drops all
    // four.
    EXPECT_EQ(DiskGrowth::changes(before, before, 0, 10).size(), 4u);
    std::map<std::string, uint64_t> many;
    for (int i = 0; i < 8; ++i) many["f" + std::to_string(i)] = GB;
    EXPECT_EQ(DiskGrowth::changes(summary({}), summary(many), 1, 5).size(), 5u);
}

TEST(DiskGrowth, ChangeMembers) {
    // A change of 2^64 - 1 bytes does not fit a signed number, so delta stops at INT64_MAX, or at
    // -INT64_MAX when shrinking. name ignores a trailing slash unless the path is nothing else.
    DiskGrowth::Change c{"Library/Caches/", std::nullopt, UINT64_MAX};
    EXPECT_EQ(c.name(), "Caches");
    EXPECT_EQ(c.id(), "Library/Caches/");
    EXPECT_EQ(c.delta(), INT64_MAX);
    EXPECT_EQ((DiskGrowth::Change{"/", 5, std::nullopt}.name()), "/");
    EXPECT_EQ((DiskGrowth::Change{"x", UINT64_MAX, 0}.delta()), -INT64_MAX);
}

TEST(DiskGrowth, PairPicksTheScansToCompare) {
    const double jan1 = 1704067200, day = 86400;
    const std::vector<DiskGrowth::Summary> list{summary({}, jan1 + 19 * day), summary({}, jan1),
                                                summary({}, jan1 + 9 * day)};
    struct Case {
        std::optional<double> comparedTo;
        double old;
    };
    // Day 14 picks day 9, the last scan before it. A date before every scan falls back to the
    // oldest, and no date picks the scan just before the newest.
    const Case cases[] = {
        {jan1 + 14 * day, jan1 + 9 * day}, {jan1 - 31 * day, jan1}, {std::nullopt, jan1 + 9 * day}};
    for (const auto& c : cases) {
        const auto p = DiskGrowth::pair(list, c.comparedTo);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->old.date, c.old);
        EXPECT_EQ(p->current.date, jan1 + 19 * day);
    }
    EXPECT_FALSE(DiskGrowth::pair({summary({}, 1)}, std::nullopt));
}

TEST(DiskGrowth, HistoryReplacesNearDuplicatesAndKeepsTwelve) {
    DiskGrowth::History h;
    h.add(summary({}, 100));
    // Scans half a second apart count as one and the later replaces the earlier; 101.5, a full
    // second after 100.5, is kept beside it.
    h.add(summary({{"x", 1}}, 100.5));
    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].date, 100.5);
    h.add(summary({}, 101.5));
    EXPECT_EQ(h.summaries.size(), 2u);
    EXPECT_TRUE(h.contains(101.9));
    EXPECT_FALSE(h.contains(103));
    // Two plus eleven is thirteen, one over the limit, so the oldest, 100.5, falls off.
    for (int i = 0; i < 11; ++i) h.add(summary({}, 1000 + i * 10));
    ASSERT_EQ(h.summaries.size(), 12u);
    EXPECT_EQ(h.summaries.front().date, 101.5);
    EXPECT_TRUE(std::is_sorted(h.summaries.begin(), h.summaries.end(),
                               [](const auto& a, const auto& b) { return a.date < b.date; }));
}

TEST(DiskGrowth, GrowthFileRoundTripAndDamage) {
    test::ScratchDir dir;
    DiskGrowth::History h;
    // A quarter of a second is exact in binary, so the date survives the trip through text
    // unchanged.
    auto s = summary({{"Library/Caches", 123456789012}, {"Movies", 60'000'000}}, 1700000000.25);
    s.root = "/home/u";
    s.totalBytes = 999;
    s.fileCount = 12;
    s.minBytes = 50'000'000;
    h.add(s);
    const auto file = dir / "caches/growth.json";
    h.save(file);
    EXPECT_EQ(DiskGrowth::History::load(file), h);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Pins the written bytes: keys in alphabetical order, slashes escaped, no spaces between
    // tokens.
    EXPECT_EQ(text,
              "{\"summaries\":[{\"date\":1700000000.25,\"fileCount\":12,\"folders\":{\"Library\\/"
              "Caches\":123456789012,"
              "\"Movies\":60000000},\"minBytes\":50000000,\"root\":\"\\/home\\/u\",\"totalBytes\":999}]}");

    // Among these are a summary without minBytes, a negative folder size and an object where the
    // list belongs. Each must load as an empty history rather than throw.
    const std::string damaged[] = {
        "{\"summaries\":[{\"date\":1,\"fileCount\":1,\"folders\":{},\"root\":\"/\",\"totalBytes\":1}]}",
        "{\"summaries\":[{\"date\":1,\"fileCount\":1,\"folders\":{\"a\":-5},\"minBytes\":1,\"root\":\"/"
        "\",\"totalBytes\":1}]}",
        "{\"summaries\":{}}",
        "not json",
        "",
    };
    for (const auto& text : damaged) {
        // The temporary stream closes at the end of this statement, so load sees the complete
        // text.
        std::ofstream(dir / "bad.json") << text;
        EXPECT_TRUE(DiskGrowth::History::load(dir / "bad.json").summaries.empty()) << text;
    }
    EXPECT_TRUE(DiskGrowth::History::load(dir / "absent.json").summaries.empty());
    // Other keys are ignored.
    std::ofstream(dir / "extra.json") << "{\"v\":2,\"summaries\":[{\"x\":0,\"date\":1,\"fileCount\":1,"
                                         "\"folders\":{},\"minBytes\":1,\"root\":\"/\",\"totalBytes\":1}]}";
    EXPECT_EQ(DiskGrowth::History::load(dir / "extra.json").summaries.size(), 1u);
}

}  // namespace
}  // namespace korvista
