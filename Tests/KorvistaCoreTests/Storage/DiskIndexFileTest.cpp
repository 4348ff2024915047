// The cache file: exact round trip, the layout, and refusal of every foreign, cut or damaged file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "StorageTestSupport.hpp"

namespace korvista {
namespace {

using test::fileSpec;
using test::folderSpec;
using test::makeIndex;
namespace fs = std::filesystem;

// Seven records: the root is 0, its children src, movie.mkv and a.cpp are 1 to 3, and what src
// holds is 4 to 6. The damage cases below patch records by these numbers, so a change of the tree
// changes what they hit.
std::shared_ptr<DiskIndex> sample(const std::string& root = "/home/u") {
    return makeIndex(
        root,
        {folderSpec("src", {fileSpec("a.cpp", 4096, 4), fileSpec("b.cpp", 8192, 4), folderSpec("empty", {})}),
         fileSpec("movie.mkv", 1 << 20, 0, 1700000000, 1700000100), fileSpec("a.cpp", 10, 4)});
}

// Field positions of an image with R records and S name starts.
struct Layout {
    // The offset of the first record, the number of records and the number of name starts. There
    // is one start more than there are names, since the last one marks the end of the name bytes.
    std::size_t a, r, s;
    // The field is a byte offset inside the 40-byte record: 0 total bytes, 8 parent, 12 first
    // child, 16 child count, 20 name id, 36 kind, 37 flags, 38 padding.
    std::size_t record(std::size_t i, std::size_t field = 0) const { return a + 40 * i + field; }
    std::size_t order(std::size_t i) const { return a + 40 * r + 4 * i; }
    // The 44 is a 40-byte record plus its 4-byte entry in the child order, so this skips both
    // tables at once.
    std::size_t start(std::size_t i) const { return a + 44 * r + 4 * i; }
    std::size_t names() const { return a + 44 * r + 4 * s; }
};

Layout layoutOf(const std::vector<uint8_t>& bytes) {
    uint32_t r, s, p;
    std::memcpy(&r, &bytes[12], 4);
    std::memcpy(&s, &bytes[16], 4);
    std::memcpy(&p, &bytes[24], 4);
    // The records start at the next multiple of 8 after the 40-byte header and the root path. For
    // "/home/u" that is (40 + 7 + 7) / 8 * 8 = 48.
    return Layout{(40 + p + 7) / 8 * 8, r, s};
}

template <class T>
void poke(std::vector<uint8_t>& bytes, std::size_t at, T value) {
    // The type T sets how many bytes are overwritten, which is why callers name it. The position
    // is not checked against the size, so it must lie inside the image.
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(DiskIndexFile, RoundTripIsExact) {
    test::ScratchDir dir;
    const auto index = sample();
    // A node is forgotten before saving so that the file has to carry that state too; otherwise a
    // deleted file would come back with the next load.
    index->forget({"/home/u/src/b.cpp"});
    const auto file = dir / "caches/deeper/diskindex.bin";
    index->save(file);  // makes the missing folders
    // Only the owner may read or write the file, since it lists the names of everything under the
    // root.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto loaded = DiskIndex::load(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->root(), index->root());
    EXPECT_EQ(loaded->builtAt(), index->builtAt());
    EXPECT_EQ(loaded->records(), index->records());
    EXPECT_EQ(loaded->childOrder(), index->childOrder());
    EXPECT_EQ(loaded->nameStarts(), index->nameStarts());
    EXPECT_EQ(loaded->nameBytes(), index->nameBytes());
    EXPECT_FALSE(loaded->id("/home/u/src/b.cpp"));  // still forgotten
    // Encoding the loaded index again must give the same bytes, which also covers header fields
    // that the comparisons above do not name.
    EXPECT_EQ(test::fileImage(*loaded), test::fileImage(*index));
}

TEST(DiskIndexFile, HeaderAndPaddingLayout) {
    struct Case {
        std::string root;
        std::size_t padding;
    };
    // Header, path and padding come to 48 in each case: 40 + 5 + 3, 40 + 8 + 0 and 40 + 1 + 7.
    const Case cases[] = {{"/abcd", 3}, {"/abcdefg", 0}, {"/", 7}};
    for (const auto& c : cases) {
        const auto index = makeIndex(c.root, {fileSpec("f", 1)});
        const auto bytes = test::fileImage(*index);
        ASSERT_GE(bytes.size(), 48u);
        EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)),
                  (std::vector<uint8_t>{0x58, 0x44, 0x56, 0x4B}));
        // Seven 32-bit words fill bytes 4 to 31, between the magic and the build time at 32.
        uint32_t header[7];
        std::memcpy(header, bytes.data() + 4, sizeof header);
        EXPECT_EQ(header[0], 1u);
        EXPECT_EQ(header[1], 40u);
        EXPECT_EQ(header[2], 2u);  // records
        EXPECT_EQ(header[5], c.root.size());
        EXPECT_EQ(header[6], 0u);
        double builtAt;
        std::memcpy(&builtAt, bytes.data() + 32, 8);
        EXPECT_EQ(builtAt, index->builtAt());
        EXPECT_EQ(std::string(bytes.begin() + 40, bytes.begin() + 40 + static_cast<long>(c.root.size())),
                  c.root);
        for (std::size_t i = 0; i < c.padding; ++i) EXPECT_EQ(bytes[40 + c.root.size() + i], 0) << c.root;
        const auto layout = layoutOf(bytes);
        EXPECT_EQ(layout.a, 48u) << c.root;
        EXPECT_EQ(bytes.size(), layout.names() + index->nameBytes().size());
        DiskIndex::Record first;
        // A record is stored as its plain 40 bytes in memory, so a change to the struct's layout
        // changes the file format and needs another version number.
        std::memcpy(&first, bytes.data() + 48, 40);
        EXPECT_EQ(first, index->records()[0]);
    }
}

TEST(DiskIndexFile, RefusesForeignCutAndDamagedFiles) {
    const auto good = test::fileImage(*sample());
    const auto L = layoutOf(good);
    // The unpatched image must decode, or the refusals below would prove nothing about the
    // patches.
    ASSERT_TRUE(DiskIndex::decode(good));
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Patch patch;
    };
    // Each patch breaks one rule. The first group covers the header, sizes and single values out
    // of range, the second links between records that are in range but contradict each other.
    const Case cases[] = {
        {"other magic", [](auto& b) { b[0] = 'K'; }},
        {"version 2", [](auto& b) { poke<uint32_t>(b, 4, 2); }},
        {"header size 48", [](auto& b) { poke<uint32_t>(b, 8, 48); }},
        {"no records", [](auto& b) { poke<uint32_t>(b, 12, 0); }},
        {"no name starts", [](auto& b) { poke<uint32_t>(b, 16, 0); }},
        {"root path past the end", [](auto& b) { poke<uint32_t>(b, 24, 0xFFFFFFF0u); }},
        {"more records than bytes", [](auto& b) { poke<uint32_t>(b, 12, 1000000); }},
        {"last name start one short",
         [&](auto& b) { poke<uint32_t>(b, L.start(L.s - 1), good.size() - L.names() - 1); }},
        {"cut by one byte", [](auto& b) { b.pop_back(); }},
        {"cut inside the header", [](auto& b) { b.resize(20); }},
        {"empty file", [](auto& b) { b.clear(); }},
        {"kind 9", [&](auto& b) { b[L.record(2, 36)] = 9; }},
        {"name id S - 1",
         [&](auto& b) { poke<uint32_t>(b, L.record(2, 20), static_cast<uint32_t>(L.s - 1)); }},
        {"parent R", [&](auto& b) { poke<int32_t>(b, L.record(2, 8), static_cast<int32_t>(L.r)); }},
        {"block past the end",
         [&](auto& b) { poke<int32_t>(b, L.record(0, 16), static_cast<int32_t>(L.r)); }},
        // Structure the queries rely on.
        {"root with a parent", [&](auto& b) { poke<int32_t>(b, L.record(0, 8), 0); }},
        {"parent after the child", [&](auto& b) { poke<int32_t>(b, L.record(1, 8), 3); }},
        {"child outside its parent's block", [&](auto& b) { poke<int32_t>(b, L.record(2, 8), 1); }},
        {"negative child count", [&](auto& b) { poke<int32_t>(b, L.record(1, 16), -1); }},
        {"negative first child", [&](auto& b) { poke<int32_t>(b, L.record(1, 12), -5); }},
        {"file with children", [&](auto& b) { b[L.record(1, 37)] = 0; }},
        {"blocks overlap", [&](auto& b) { poke<int32_t>(b, L.record(1, 12), 1); }},
        {"child order out of its block", [&](auto& b) { poke<int32_t>(b, L.order(1), 5); }},
        {"child order repeats an id",
         [&](auto& b) {
             // Both ids lie in the root's block of 1 to 3, so a range check alone would pass them.
             // Setting both entries makes the repeat certain whatever order the sizes gave.
             poke<int32_t>(b, L.order(2), 1);
             poke<int32_t>(b, L.order(1), 1);
         }},
        {"child order at 0 not 0", [&](auto& b) { poke<int32_t>(b, L.order(0), 1); }},
        {"name starts fall", [&](auto& b) { poke<uint32_t>(b, L.start(1), 0); }},
        {"a name start past the bytes", [&](auto& b) { poke<uint32_t>(b, L.start(1), 0x7FFFFFF0u); }},
        {"first name start not 0", [&](auto& b) { poke<uint32_t>(b, L.start(0), 1); }},
        {"name not ended by 0", [&](auto& b) { b[L.names() + 1] = 'x'; }},  // the root's "u"
    };
    for (const auto& c : cases) {
        // Each case starts from a new copy; otherwise the damage of an earlier case could cause
        // the refusal of a later one.
        auto bytes = good;
        c.patch(bytes);
        EXPECT_FALSE(DiskIndex::decode(bytes)) << c.what;
    }
}

// A big index is checked in runs side by side: damage in any run is found.
TEST(DiskIndexFile, BigIndexRoundTripsAndDamageInAnyPartIsRefused) {
    // 300 folders of 500 files and the root make 150,301 records.
    auto tree = test::bigTree(300, 500);
    const auto index = DiskIndex::finish("/r", tree.records, tree.starts, tree.bytes);
    const auto good = test::fileImage(*index);
    const auto L = layoutOf(good);
    const auto loaded = DiskIndex::decode(good);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->records() == index->records());
    EXPECT_TRUE(loaded->childOrder() == index->childOrder());
    const std::size_t last = L.r - 1;
    // Reads from the undamaged image, so the swap below still finds the old id after its first
    // write.
    const auto orderAt = [&](std::size_t i) {
        int32_t id;
        std::memcpy(&id, &good[L.order(i)], 4);
        return id;
    };
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Patch patch;
    };
    const Case cases[] = {
        {"the last record's parent after it",
         [&](auto& b) { poke<int32_t>(b, L.record(last, 8), static_cast<int32_t>(last)); }},
        {"a late record outside its parent's block",
         [&](auto& b) { poke<int32_t>(b, L.record(last, 8), 1); }},
        {"a late kind 9", [&](auto& b) { b[L.record(last - 300, 36)] = 9; }},
        {"a late block's id repeated", [&](auto& b) { poke<int32_t>(b, L.order(last), orderAt(last - 1)); }},
        {"two late blocks swap an id",
         [&](auto& b) {
             // Folder blocks are 500 entries long, so these two entries belong to neighbouring
             // folders. Every id still occurs exactly once in the whole list; only a check of each
             // block against its own range finds the swap.
             poke<int32_t>(b, L.order(last), orderAt(last - 500));
             poke<int32_t>(b, L.order(last - 500), orderAt(last));
         }},
        {"the last name start falls", [&](auto& b) { poke<uint32_t>(b, L.start(L.s - 2), 0); }},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.patch(bytes);
        EXPECT_FALSE(DiskIndex::decode(bytes)) << c.what;
    }
}

TEST(DiskIndexFile, AcceptsTrailingBytesAndABlockEndingAtTheLastRecord) {
    auto bytes = test::fileImage(*sample());
    const auto L = layoutOf(bytes);
    // The last folder's block ends exactly at R in a built index.
    int32_t lastEnd = 0;
    // The folder src holds records 4, 5 and 6, so its block ends at 4 + 3 = 7, which is R. A
    // bounds check must therefore refuse only an end beyond R. Records without children are
    // skipped, as they have no block.
    for (std::size_t i = 0; i < L.r; ++i) {
        int32_t fc, cc;
        std::memcpy(&fc, &bytes[L.record(i, 12)], 4);
        std::memcpy(&cc, &bytes[L.record(i, 16)], 4);
        if (cc > 0) lastEnd = std::max(lastEnd, fc + cc);
    }
    EXPECT_EQ(static_cast<std::size_t>(lastEnd), L.r);
    // The reader finds the end of the names from the name starts, not from the file's length, so
    // extra bytes do no harm.
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    EXPECT_TRUE(DiskIndex::decode(bytes));
    // Padding and the reserved word are not looked at.
    poke<uint32_t>(bytes, 28, 77);
    // Bytes 38 and 39 of a record are padding. Decoding sets them to 0 again, so stray values
    // there cannot make two equal records compare unequal.
    poke<uint16_t>(bytes, L.record(1, 38), 0xBEEF);
    const auto index = DiskIndex::decode(bytes);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->records()[1].padding, 0);
}

// Loading reports every failure as no index instead of throwing, so a caller can treat a damaged
// cache like a missing one.
TEST(DiskIndexFile, MissingUnreadableOrFolderGivesNothing) {
    test::ScratchDir dir;
    EXPECT_FALSE(DiskIndex::load(dir / "absent.bin"));
    EXPECT_FALSE(DiskIndex::load(dir.path()));
    std::ofstream(dir / "junk.bin") << "not an index";
    EXPECT_FALSE(DiskIndex::load(dir / "junk.bin"));
}

// A plain file stands where a folder is needed. Unlike loading, saving throws, so the caller has
// to handle the error.
TEST(DiskIndexFile, SaveFailsWhenTheFolderCannotBeMade) {
    test::ScratchDir dir;
    std::ofstream(dir / "plain") << "x";
    EXPECT_THROW(sample()->save(dir / "plain/sub/index.bin"), std::system_error);
}

}  // namespace
}  // namespace korvista
