// The in-memory index: queries, forgetting nodes, and the finishing step that sums and orders a build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/FileQuery.hpp"
#include "StorageTestSupport.hpp"

namespace korvista {
namespace {

using test::fileSpec;
using test::folderSpec;
using test::makeIndex;
namespace fs = std::filesystem;

// Kinds are stored in a record as numbers. The trees below also use 2 for audio and 5 for
// documents directly.
constexpr uint8_t kVideo = 0, kImage = 1, kCode = 4;

// Keeps the order of the nodes, so a comparison checks sorting and contents at once.
std::vector<std::string> names(const std::vector<DiskIndex::Node>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
}

// /Users/a
//   Docs/            (report.pdf 300, notes.txt 0)
//   Music/           (song.mp3 500, live/ (set.mp3 200))
//   big.mov 1000
std::shared_ptr<DiskIndex> sample() {
    // Docs comes to 300, Music to 500 + 200 = 700, and with big.mov the root to 2000.
    return makeIndex("/Users/a",
                     {folderSpec("Docs", {fileSpec("report.pdf", 300, 5), fileSpec("notes.txt", 0, 5)}),
                      folderSpec("Music", {fileSpec("song.mp3", 500, 2),
                                           folderSpec("live", {fileSpec("set.mp3", 200, 2)})}),
                      fileSpec("big.mov", 1000, kVideo)});
}

TEST(DiskIndex, SumsSizesAndCountsAndListsChildrenLargestFirst) {
    const auto index = sample();
    const auto root = index->node(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->bytes, 2000u);
    // Empty files count too: notes.txt is the fifth.
    EXPECT_EQ(root->fileCount, 5);
    EXPECT_EQ(root->name, "a");
    EXPECT_EQ(names(index->children(0)), (std::vector<std::string>{"big.mov", "Music", "Docs"}));
    EXPECT_EQ(names(index->children(0, 2)), (std::vector<std::string>{"big.mov", "Music"}));
    EXPECT_TRUE(index->children(0, 0).empty());
    EXPECT_EQ(index->childCount(0), 3);
    const auto music = index->id("/Users/a/Music");
    ASSERT_TRUE(music);
    EXPECT_EQ(index->node(*music)->bytes, 700u);
    // A folder takes the kind with the most bytes beneath it; everything in Music is audio.
    EXPECT_EQ(index->node(*music)->kind, FileKind::audio);
    // Not a node: negative, too large, or a file's children.
    EXPECT_FALSE(index->node(-1));
    EXPECT_FALSE(index->node(static_cast<int32_t>(index->nodeCount())));
    EXPECT_TRUE(index->children(*index->id("/Users/a/big.mov")).empty());
    EXPECT_EQ(index->childCount(99), 0);
}

TEST(DiskIndex, UrlsAncestryAndLookup) {
    const auto index = sample();
    const auto set = index->id("/Users/a/Music/live/set.mp3");
    ASSERT_TRUE(set);
    EXPECT_EQ(index->url(*set), fs::path("/Users/a/Music/live/set.mp3"));
    EXPECT_EQ(index->url(0), fs::path("/Users/a"));
    // An id that is no node gives the root's path, not an empty one, so a caller that must tell
    // them apart has to ask node() first.
    EXPECT_EQ(index->url(12345), fs::path("/Users/a"));
    EXPECT_EQ(names(index->ancestry(*set)), (std::vector<std::string>{"a", "Music", "live", "set.mp3"}));
    EXPECT_TRUE(index->ancestry(-3).empty());

    struct Case {
        const char* path;
        bool found;
    };
    // Paths are tidied before the lookup, so doubled slashes, dots and a trailing slash do not
    // matter. The match goes by whole components and by case: "/Users/ab" shares only letters with
    // the root, and "music" is not "Music".
    const Case cases[] = {
        {"/Users/a", true},
        {"/Users/a/", true},
        {"/Users/a/./Music//live/", true},
        {"/Users/ab", false},
        {"/Users", false},
        {"/Users/a/music", false},
        {"/Users/a/big.mov/x", false},
        {"/Users/a/Music/../Docs", true},
    };
    for (const auto& c : cases) EXPECT_EQ(index->id(c.path).has_value(), c.found) << c.path;
    EXPECT_EQ(index->id("/Users/a/"), 0);
}

TEST(DiskIndex, ForgetRemovesSubtreesAndLowersAncestors) {
    const auto index = sample();
    // The ids are taken beforehand, because a forgotten path can no longer be looked up.
    const auto music = *index->id("/Users/a/Music");
    const auto live = *index->id("/Users/a/Music/live");
    const auto set = *index->id("/Users/a/Music/live/set.mp3");
    index->forget({"/Users/a/Music/live"});
    EXPECT_FALSE(index->node(live));
    EXPECT_FALSE(index->node(set));
    EXPECT_FALSE(index->id("/Users/a/Music/live"));
    EXPECT_EQ(index->childCount(music), 1);
    EXPECT_EQ(index->node(music)->bytes, 500u);
    // Every ancestor gives up the 200 bytes and the one file of live: the root goes from 2000 to
    // 1800 and from 5 files to 4.
    EXPECT_EQ(index->node(0)->bytes, 1800u);
    EXPECT_EQ(index->node(0)->fileCount, 4);
    EXPECT_EQ(index->url(set), fs::path("/Users/a"));
    // Again, the root, and paths outside: nothing changes.
    index->forget({"/Users/a/Music/live", "/Users/a", "/elsewhere", "/Users/a/nothing"});
    // The subtree must not be taken off twice, and the root can never be forgotten.
    EXPECT_EQ(index->node(0)->bytes, 1800u);
    EXPECT_TRUE(index->node(0));
}

TEST(DiskIndex, ForgetNeverWrapsBelowZero) {
    // A folder total smaller than its contents (sizes changed under a cached index) stops at 0.
    const auto built = makeIndex("/r", {folderSpec("d", {fileSpec("f", 100)})});
    // The index is edited in its file form, since finishing a build would always compute matching
    // totals.
    auto bytes = test::fileImage(*built);
    const std::size_t records = 48;  // "/r" pads to 48
    uint64_t small = 10;
    // The byte total is the first field of a record, and the folder "d" is record 1.
    std::memcpy(bytes.data() + records + 40 * 1, &small, 8);  // "d"
    std::memcpy(bytes.data() + records, &small, 8);           // the root
    // Decoding checks structure, not sums, so totals that disagree with the files get through and
    // the queries have to cope with them.
    const auto index = DiskIndex::decode(bytes);
    ASSERT_TRUE(index);
    const auto f = *index->id("/r/d/f");
    // Taking 100 from an unsigned 10 would wrap to a number near 2^64 and put the folder first in
    // every list.
    index->forget({"/r/d/f"});
    EXPECT_EQ(index->node(1)->bytes, 0u);
    EXPECT_EQ(index->node(0)->bytes, 0u);
    EXPECT_EQ(index->node(0)->fileCount, 0);
    EXPECT_FALSE(index->node(f));
}

TEST(DiskIndex, EqualSizesInIdOrderAndResortAfterForget) {
    // The folder x sums to 100 and ties with z; the lower id goes first. Without that rule, equal
    // entries could change places between two runs.
    const auto index = makeIndex("/r", {folderSpec("x", {fileSpec("x1", 50), fileSpec("x2", 50)}),
                                        folderSpec("y", {fileSpec("y1", 80)}), fileSpec("z", 100)});
    EXPECT_EQ(names(index->children(0)), (std::vector<std::string>{"x", "z", "y"}));
    EXPECT_EQ(names(index->children(*index->id("/r/x"))), (std::vector<std::string>{"x1", "x2"}));
    // This leaves x with 50 bytes, so it falls behind y with 80. The order made when the index was
    // built cannot be used unchanged after a forget.
    index->forget({"/r/x/x1"});
    EXPECT_EQ(names(index->children(0)), (std::vector<std::string>{"z", "y", "x"}));
}

TEST(DiskIndex, FilesMatchingLargestFirstWithinLimit) {
    const auto index =
        makeIndex("/r", {fileSpec("a.mov", 10, kVideo), fileSpec("empty", 0),
                         folderSpec("d", {fileSpec("b.mov", 30, kVideo), fileSpec("c.txt", 10, 5)}),
                         fileSpec("e.mov", 10, kVideo)});
    const auto all = index->files(FileQuery(), 10);
    // The empty file is left out. The three files of 10 bytes come by id, and e.mov precedes c.txt
    // because the root's children are numbered before those of d.
    EXPECT_EQ(names(all), (std::vector<std::string>{"b.mov", "a.mov", "e.mov", "c.txt"}));
    EXPECT_EQ(names(index->files(FileQuery(), 2)), (std::vector<std::string>{"b.mov", "a.mov"}));
    EXPECT_TRUE(index->files(FileQuery(), 0).empty());
    // The minus turns the condition round: files over 20 bytes are excluded, which leaves out
    // b.mov with 30.
    EXPECT_EQ(names(index->files(FileQuery::parse("ext:mov -size:>20"), 10)),
              (std::vector<std::string>{"a.mov", "e.mov"}));
    index->forget({"/r/d/b.mov"});
    EXPECT_EQ(names(index->files(FileQuery::parse("kind:video"), 10)),
              (std::vector<std::string>{"a.mov", "e.mov"}));
}

TEST(DiskIndex, KindTotals) {
    const auto index = sample();
    const auto totals = index->kindTotals(0);
    EXPECT_EQ(totals, (std::map<FileKind, uint64_t>{
                          {FileKind::video, 1000}, {FileKind::audio, 700}, {FileKind::document, 300}}));
    EXPECT_EQ(index->kindTotals(*index->id("/Users/a/big.mov")),
              (std::map<FileKind, uint64_t>{{FileKind::video, 1000}}));
    // Kinds without bytes get no entry at all, so a folder of empty files gives an empty map, just
    // as an invalid id does.
    const auto empty = makeIndex("/r", {folderSpec("d", {fileSpec("e1", 0, kCode), fileSpec("e2", 0)})});
    EXPECT_TRUE(empty->kindTotals(0).empty());
    EXPECT_TRUE(empty->kindTotals(-1).empty());
}

TEST(DiskIndexFinish, FolderKindsFollowTheBytesBeneath) {
    struct Case {
        const char* what;
        std::vector<test::TreeSpec> tree;
        FileKind kind;
    };
    // The folder f is given kind 5, document, which stays only when nothing beneath has bytes. In
    // the last case 600 bytes of code one level down beat 500 bytes of video directly inside.
    const Case cases[] = {
        {"tie goes to the earlier kind",
         {fileSpec("v", 10, kVideo), fileSpec("i", 10, kImage)},
         FileKind::video},
        {"no bytes keeps the given kind", {fileSpec("v", 0, kVideo)}, FileKind::document},
        {"nested code outweighs own video",
         {fileSpec("v", 500, kVideo), folderSpec("src", {fileSpec("a.c", 600, kCode)})},
         FileKind::code},
    };
    for (const auto& c : cases) {
        const auto index = makeIndex("/r", {folderSpec("f", c.tree, 5)});
        EXPECT_EQ(index->node(1)->kind, c.kind) << c.what;
    }
}

TEST(DiskIndexFinish, EmptyAndSingleRecordInputs) {
    // Even without names there is one name start, the end marker 0. Finishing accepts an index
    // with no records, while decoding a file refuses one.
    const auto none = DiskIndex::finish("/r", {}, {0}, {});
    EXPECT_EQ(none->nodeCount(), 0u);
    EXPECT_TRUE(none->childOrder().empty());
    EXPECT_FALSE(none->node(0));
    EXPECT_EQ(none->url(0), fs::path("/r"));

    DiskIndex::Record root;
    root.flags = DiskIndex::flagDirectory;
    // One name takes two starts: 0 for where it begins and 2 for the end, after the letter and its
    // closing zero byte.
    const auto one = DiskIndex::finish("/r", {root}, {0, 2}, {'r', 0});
    EXPECT_EQ(one->node(0)->bytes, 0u);
    EXPECT_EQ(one->node(0)->kind, FileKind::other);
    EXPECT_EQ(one->childOrder(), DiskIndex::ChildOrder{0});
}

// Big enough that ordering children, sorting the files and the kind totals are shared among threads.
TEST(DiskIndexFinish, BigIndexOrdersAndTotalsEveryBlockAndEveryFile) {
    auto tree = test::bigTree(300, 500);
    // The last argument is 5 here and 1 in the comparison below: the result must not depend on how
    // the work is split.
    const auto index = DiskIndex::finish("/r", tree.records, tree.starts, tree.bytes, 5);
    const auto records = index->records();
    const auto order = index->childOrder();
    EXPECT_EQ(order, DiskIndex::finish("/r", tree.records, tree.starts, tree.bytes, 1)->childOrder());
    // Larger first, then the lower id. No two ids are equal, so this leaves exactly one valid
    // order, and a plain unstable sort can serve as the reference.
    const auto largestFirst = [&](int32_t a, int32_t b) {
        const uint64_t ba = records[static_cast<std::size_t>(a)].bytes;
        const uint64_t bb = records[static_cast<std::size_t>(b)].bytes;
        return ba != bb ? ba > bb : a < b;
    };
    uint64_t allBytes = 0;
    for (const auto& r : tree.records) allBytes += r.bytes;
    EXPECT_EQ(records[0].bytes, allBytes);
    EXPECT_EQ(records[0].fileCount, 150'000u);
    for (const auto& r : records) {
        if (r.childCount == 0) continue;
        // A folder's sums, and a folder of files takes the kind that holds most of their bytes.
        uint64_t bytes = 0, files = 0, byKind[9] = {};
        for (int32_t c = r.firstChild; c < r.firstChild + r.childCount; ++c) {
            bytes += records[static_cast<std::size_t>(c)].bytes;
            files += records[static_cast<std::size_t>(c)].fileCount;
            byKind[records[static_cast<std::size_t>(c)].kind] += records[static_cast<std::size_t>(c)].bytes;
        }
        ASSERT_EQ(r.bytes, bytes);
        ASSERT_EQ(r.fileCount, files);
        // The root is skipped because its children are folders: their whole size would be credited
        // to the kind of each folder, not to the kinds of the files inside.
        if (r.parent >= 0) {  // the root holds folders
            // max_element returns the first of equal maxima, which matches the rule that a tie
            // goes to the earlier kind.
            ASSERT_EQ(r.kind, std::max_element(std::begin(byKind), std::end(byKind)) - std::begin(byKind));
        }
        std::vector<int32_t> expected(static_cast<std::size_t>(r.childCount));
        std::iota(expected.begin(), expected.end(), r.firstChild);
        std::sort(expected.begin(), expected.end(), largestFirst);
        // A folder's block starts at the same position in the child order as in the records, so
        // firstChild serves for both.
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), order.begin() + r.firstChild));
    }

    std::vector<int32_t> expected;
    for (std::size_t i = 0; i < records.size(); ++i)
        if ((records[i].flags & DiskIndex::flagDirectory) == 0 && records[i].bytes != 0)
            expected.push_back(static_cast<int32_t>(i));
    std::sort(expected.begin(), expected.end(), largestFirst);
    // A few with no conditions are picked before the whole order is made, and the same ones come first in it.
    const auto firstIds = [](const std::vector<DiskIndex::Node>& nodes) {
        std::vector<int32_t> ids;
        for (const auto& node : nodes) ids.push_back(node.id);
        return ids;
    };
    const auto fresh = DiskIndex::finish("/r", tree.records, tree.starts, tree.bytes, 5);
    EXPECT_EQ(firstIds(fresh->files(FileQuery(), 7)),
              std::vector<int32_t>(expected.begin(), expected.begin() + 7));
    // With the first and fourth files gone, the three largest left are those at places 1, 2 and 4
    // of the full order.
    fresh->forget({fresh->url(expected[0]), fresh->url(expected[3])});
    EXPECT_EQ(firstIds(fresh->files(FileQuery(), 3)),
              (std::vector<int32_t>{expected[1], expected[2], expected[4]}));
    // The limit equals the number of records, so it cannot cut the list and every file is
    // compared.
    const auto files = index->files(FileQuery(), static_cast<int>(records.size()));
    std::vector<int32_t> got;
    for (const auto& f : files) got.push_back(f.id);
    EXPECT_TRUE(got == expected);

    // Kind totals with and without a forgotten folder.
    const auto kindsOfFiles = [&](int32_t except) {
        std::map<FileKind, uint64_t> sums;
        for (const auto& r : records)
            if ((r.flags & DiskIndex::flagDirectory) == 0 && r.parent != except && r.bytes != 0)
                sums[fileKindAt(r.kind)] += r.bytes;
        return sums;
    };
    EXPECT_EQ(index->kindTotals(0), kindsOfFiles(-1));
    index->forget({"/r/n7"});
    // The root is record 0 and n0 is record 1, so n7 is record 8.
    EXPECT_EQ(index->kindTotals(0), kindsOfFiles(8));
}

TEST(DiskIndexNode, EqualityCoversEveryField) {
    const auto index = sample();
    const auto a = *index->node(1);
    auto b = a;
    EXPECT_EQ(a, b);
    b.accessed = 5;
    EXPECT_NE(a, b);
    // Starts again from the equal copy, so that only the next change can make the two differ.
    b = a;
    // The flag is turned round rather than set, so the nodes differ whatever value the sample has.
    b.isUnread = !a.isUnread;
    EXPECT_NE(a, b);
}

TEST(DiskIndex, NamesThatAreNotUTF8ShowReplacedButPathsKeepTheBytes) {
    // The byte E9 opens a multi-byte sequence in UTF-8 but is followed by a dot, so it is invalid
    // there. Linux file names may hold such bytes.
    const std::string raw = "caf\xE9.txt";  // Latin-1 é
    const auto index = makeIndex("/r", {fileSpec(raw, 10)});
    EXPECT_EQ(index->node(1)->name, "caf\xEF\xBF\xBD.txt");
    // Paths for opening or moving a file must come from url(); one built from the shown name would
    // point to a file that does not exist.
    EXPECT_EQ(index->url(1).string(), "/r/" + raw);
    EXPECT_EQ(index->id("/r/" + raw), 1);
}

TEST(ValidUTF8, ReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string in, out;
    };
    // A sequence that begins correctly but is cut short is replaced once. A byte that can never
    // start or continue at its place is replaced by itself: C0 is no valid lead byte, and after ED
    // the byte A0 is not allowed, so those inputs give two and three replacements.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut three-byte sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(validUTF8(c.in), c.out);
}

}  // namespace
}  // namespace korvista
