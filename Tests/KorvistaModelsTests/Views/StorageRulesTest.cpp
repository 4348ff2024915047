/*
 * Checks the arithmetic and wording behind the storage pages: tabs, disk header, folder map, lists
 * of large files and moves to the Trash. Small made-up trees go through makeIndex into a disk
 * index; ExploreRules turns one of its folders into map items, and TreemapScene lays such items
 * out as rectangles with labels and hit areas. Expected sizes are built with Format itself, so
 * these tests fix the words around a size and not its spelling. The locale is global: tests that
 * choose one put the default back at the end.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Storage/BiggestRules.hpp"
#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "Korvista/Models/Storage/FileKindStyle.hpp"
#include "Korvista/Models/Storage/StorageRules.hpp"
#include "Korvista/Models/Storage/TreemapScene.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCoreTests/Storage/StorageTestSupport.hpp"

using namespace korvista;
using namespace korvista::test;
namespace ER = korvista::ExploreRules;

namespace {

// Builds `count` files of equal size. The running number after the prefix keeps the names within a
// folder apart.
std::vector<TreeSpec> files(const std::string& prefix, int count, uint64_t bytes) {
    std::vector<TreeSpec> out;
    for (int i = 0; i < count; ++i) out.push_back(fileSpec(prefix + std::to_string(i), bytes));
    return out;
}

// Each item claims 3 files, the count that the folder tooltip prints later. The name is "n" plus
// the id, so the reserved id of the rest shows as "n-1".
ER::TreemapItem item(int32_t id, uint64_t bytes, bool folder = false,
                     std::vector<ER::TreemapItem> children = {}) {
    return ER::TreemapItem{id,     "n" + std::to_string(id), bytes, 3, FileKind::other,
                           folder, std::move(children)};
}

}  // namespace

TEST(StorageRules, TabsHeaderAndTheForcedTab) {
    std::vector<std::string> raws;
    for (auto t : StorageRules::tabs()) raws.emplace_back(StorageRules::raw(t));
    // Fixes the order of the tabs together with their raw names, the same names that forcedTab
    // accepts.
    EXPECT_EQ(raws, (std::vector<std::string>{"explore", "systemData", "biggest", "duplicates", "cleanup",
                                              "apps"}));
    EXPECT_EQ(StorageRules::title(StorageRules::Tab::cleanup), "Clean up");
    struct Case {
        const char* value;
        std::optional<StorageRules::Tab> tab;
    };
    // Only an exact raw name forces a tab. A null pointer is valid input and gives no tab, just
    // like an empty string.
    for (const auto& c :
         {Case{"apps", StorageRules::Tab::apps}, Case{"systemData", StorageRules::Tab::systemData},
          Case{"Apps", std::nullopt}, Case{" apps", std::nullopt}, Case{"apps ", std::nullopt},
          Case{"", std::nullopt}, Case{nullptr, std::nullopt}})
        EXPECT_EQ(StorageRules::forcedTab(c.value), c.tab) << (c.value ? c.value : "(unset)");

    Format::setLocale(std::nullopt);
    DiskStats disk;
    disk.volumeName = "root";
    disk.total = 500'000'000'000;
    disk.free = 125'000'000'000;
    const auto h = StorageRules::header(disk);
    EXPECT_EQ(h.freeText, Format::storage(125'000'000'000) + " free");
    // (500 − 125) ÷ 500 = 0.75.
    EXPECT_DOUBLE_EQ(h.usedFraction, 0.75);
    // No volume reading: divided by 1, the bar is full.
    EXPECT_DOUBLE_EQ(StorageRules::header(DiskStats{}).usedFraction, 1.0);
}

// The blocks kept for root are said, never counted as used: the share is df's Use%.
TEST(StorageRules, HeaderSaysTheReserveAndCountsItNeitherWay) {
    Format::setLocale(std::nullopt);
    DiskStats disk;
    struct Case {
        const char* what;
        std::uint64_t total, free, reserved;
        double used;
        std::string freeText;
    };
    // The used share is (total − free − reserved) ÷ (total − reserved): 271 − 69.7 − 167 = 34.3
    // over 104, and 1000 − 400 − 50 = 550 over 950. A reserve beyond the size must end at a full
    // bar, although the fields are unsigned and a plain subtraction would wrap around.
    const Case cases[] = {
        {"a large reserve", 271'000'000'000, 69'700'000'000, 167'000'000'000, 34.3 / 104.0,
         Format::storage(69'700'000'000) + " free, " + Format::storage(167'000'000'000) +
             " reserved for root"},
        {"ext4's five percent", 1000, 400, 50, 550.0 / 950,
         Format::storage(400) + " free, " + Format::storage(50) + " reserved for root"},
        {"no reserve", 1000, 400, 0, 0.6, Format::storage(400) + " free"},
        {"a reserve beyond the size", 1000, 0, 2000, 1.0,
         Format::storage(0) + " free, " + Format::storage(2000) + " reserved for root"},
    };
    for (const auto& c : cases) {
        // One record serves all cases, so each of the three fields is set every time; a skipped
        // one would keep the value of the case before.
        disk.total = c.total;
        disk.free = c.free;
        disk.reserved = c.reserved;
        const auto with = StorageRules::header(disk);
        EXPECT_NEAR(with.usedFraction, c.used, 1e-9) << c.what;
        EXPECT_EQ(with.freeText, c.freeText) << c.what;
    }
}

TEST(ExploreRules, TilesPreviewLargeFoldersAndTheRestAboveOneTwoHundredth) {
    // 10,000 bytes: "big" holds 4,000 (40 %), "edge" exactly 600 (6 %), 30 small files hold the rest.
    auto big = folderSpec("big", files("b", 30, 100));
    big.children.push_back(fileSpec("b-large", 1000));
    big.children.push_back(fileSpec("b-empty", 0));
    const auto index = makeIndex("/r", {big, folderSpec("edge", files("e", 6, 100)), fileSpec("empty", 0),
                                        folderSpec("rest", files("r", 54, 100))});
    // 4,000 + 600 + 5,400 = 10,000. The percentages below rest on this sum, so the test stops here
    // if it is off.
    ASSERT_EQ(index->node(0)->bytes, 10'000u);
    const auto tiles = ER::tiles(*index, 0);
    ASSERT_EQ(tiles.size(), 3u);  // the empty file gets no tile; nothing is left over
    // Tiles come largest first, whatever the order of the children: 5,400, then 4,000, then 600.
    EXPECT_EQ(tiles[0].name, "rest");
    EXPECT_EQ(tiles[0].children.size(), 24u);  // 54 % of the folder: 24 of its 54 children
    EXPECT_EQ(tiles[1].name, "big");
    // A preview stops at 24 children; "big" has 31 that hold bytes.
    EXPECT_EQ(tiles[1].children.size(), 24u);
    // Added after the thirty small files, yet first, because the preview is sorted by size as
    // well.
    EXPECT_EQ(tiles[1].children.front().name, "b-large");
    EXPECT_EQ(tiles[2].name, "edge");
    EXPECT_TRUE(tiles[2].children.empty());  // exactly 6 %: no preview

    // The 61st child is left off the map; what it holds shows as the rest when above folder ÷ 200.
    auto many = files("f", 60, 165);
    many.push_back(fileSpec("tail", 50));
    const auto atEdge = makeIndex("/a", many);  // 9,950 bytes: 9,900 on the map, 50 left, 9,950 ÷ 200 = 49
    ASSERT_EQ(atEdge->node(0)->bytes, 9'950u);
    auto tilesAtEdge = ER::tiles(*atEdge, 0);
    // Sixty real children and one tile for the rest.
    ASSERT_EQ(tilesAtEdge.size(), 61u);
    // The rest has no node in the index, so it carries a reserved id that cannot be mistaken for
    // one; the root's id is 0.
    EXPECT_EQ(tilesAtEdge.back().id, ER::everythingElseID);
    EXPECT_EQ(tilesAtEdge.back().name, "Everything else");
    EXPECT_EQ(tilesAtEdge.back().bytes, 50u);
    EXPECT_EQ(tilesAtEdge.back().kind, FileKind::other);

    auto exact = files("f", 60, 165);
    exact.push_back(fileSpec("tail", 49));  // 9,949 ÷ 200 = 49: a rest of 49 shows nothing
    EXPECT_EQ(ER::tiles(*makeIndex("/x", exact), 0).size(), 60u);

    // A folder whose children are all empty has an empty map.
    EXPECT_TRUE(ER::tiles(*makeIndex("/z", files("z", 3, 0)), 0).empty());
}

TEST(ExploreRules, ListButtonArrangementAndFolders) {
    struct Case {
        int shown, total;
        bool showAll;
        std::optional<std::string> text;
    };
    // There is a button only if pressing it would change something, so 25 of 25 gives none in
    // either state. With everything shown, 26 of 26 can be folded again, while 300 of 301 has to
    // say that the list is still cut.
    for (const auto& c :
         {Case{25, 25, false, std::nullopt}, Case{25, 25, true, std::nullopt},
          Case{25, 26, false, "Show more (26 items)"}, Case{26, 26, true, "Show fewer"},
          Case{25, 301, false, "Show more (301 items)"}, Case{300, 301, true, "Show the 300 largest of 301"},
          Case{3, 3, false, std::nullopt}})
        EXPECT_EQ(ER::listButton(c.shown, c.total, c.showAll), c.text) << c.shown << "/" << c.total;
    EXPECT_EQ(ER::listLimit(false), 25);
    EXPECT_EQ(ER::listLimit(true), 300);

    EXPECT_FALSE(ER::arrangement(899).sideBySide);
    EXPECT_FALSE(ER::arrangement(860).sideBySide);
    // The map takes 42 % of the width: 900 × 0.42 = 378 and 1000 × 0.42 = 420. At 2000 that would
    // be 840, so the cap of 520 applies.
    EXPECT_EQ(ER::arrangement(900), (ER::Arrangement{true, 378}));
    EXPECT_EQ(ER::arrangement(1000).mapWidth, 420);
    EXPECT_EQ(ER::arrangement(2000).mapWidth, 520);

    const auto index = makeIndex("/r", {folderSpec("a", {folderSpec("b", {fileSpec("f", 10)})})});
    // No path stands for the root.
    EXPECT_EQ(ER::currentFolder(*index, std::nullopt)->id, 0);
    EXPECT_EQ(ER::currentFolder(*index, "/r/a/b")->name, "b");
    EXPECT_EQ(ER::currentFolder(*index, "/r/gone")->id, 0);  // a path that leads nowhere shows the root
    // The path may also lead to a file, which is why emptyFolderText has a wording for that case.
    EXPECT_EQ(ER::currentFolder(*index, "/r/a/b/f")->name, "f");
    // After the shown folder went to the Trash: its parent, or the root when that is the parent.
    EXPECT_EQ(ER::folderAfterTrash(*index, "/r/a/b"), std::optional<std::string>("/r/a"));
    // The root is returned as "no path", the same form that currentFolder reads as the root.
    EXPECT_EQ(ER::folderAfterTrash(*index, "/r/a"), std::nullopt);
    EXPECT_EQ(ER::emptyFolderText(false), "This is a file.");
}

TEST(ExploreRules, RowTextsTooltipsAndTrashOutcomes) {
    // Month names and phrases such as "yesterday" depend on the language, so it is fixed before
    // the texts are compared.
    Format::setLocale("en_US");
    DiskIndex::Node folder;
    folder.isDirectory = true;
    folder.fileCount = 0;
    DiskIndex::Node file;
    // Noon UTC falls on the same calendar day in zones from UTC−12 to UTC+11, so the expected date
    // does not hinge on the local zone there.
    file.modified = 1'741'780'800;  // 12 March 2025, noon UTC
    // The first flag outweighs the second: with both set the text speaks of protection, with the
    // second alone of a folder that may not be opened, and with neither the file count appears.
    EXPECT_EQ(ER::rowNote(folder, true, true), "Not read: Linux protects other apps' data");
    EXPECT_EQ(ER::rowNote(folder, false, true), "Not read: Korvista may not open this folder");
    EXPECT_EQ(ER::rowNote(folder, false, false), "0 files");
    EXPECT_EQ(ER::rowNote(file, false, false), "Modified Mar 12, 2025");
    // 1300 − 1000 = 300 seconds, or 5 minutes.
    EXPECT_EQ(ER::scannedText(1000, 1300), "Scanned 5 minutes ago");
    EXPECT_EQ(ER::scannedText(0, 86400 + 5), "Scanned yesterday");
    // Switches the language in mid-test to show that shortDate follows the locale at the time of
    // the call.
    Format::setLocale("de_DE");
    EXPECT_EQ(ER::shortDate(1'741'780'800), "12. März 2025");
    // Puts the default back, so that later tests in the same process do not get German or English
    // texts by surprise.
    Format::setLocale(std::nullopt);

    // The home folder is shortened only as a whole leading part of the path. "/home/alice" merely
    // begins with the same letters, and "/srv/home/al" has it in the middle, so both stay as they
    // are.
    EXPECT_EQ(ER::rowTooltip("/home/al/x", "/home/al"), "~/x");
    EXPECT_EQ(ER::rowTooltip("/home/alice/x", "/home/al"), "/home/alice/x");
    EXPECT_EQ(ER::rowTooltip("/srv/home/al/x", "/home/al"), "/srv/home/al/x");

    const auto sizeOf = Format::storage(2'000'000);
    EXPECT_EQ(ER::tooltip(item(4, 2'000'000, true)), "n4: " + sizeOf + " in 3 files");
    EXPECT_EQ(ER::tooltip(item(4, 2'000'000, false)), "n4: " + sizeOf);
    // The folder flag is set here too, but the reserved id wins and no file count is added.
    EXPECT_EQ(ER::tooltip(item(ER::everythingElseID, 2'000'000, true)), "n-1: " + sizeOf);

    EXPECT_EQ(ER::confirmTitle("Old"), "Move \u201COld\u201D to the Trash?");
    DiskIndexModel::TrashResult moved;
    moved.freed = 2'000'000;
    EXPECT_EQ(ER::trashOutcome("Old", moved),
              "Moved " + sizeOf + " to the Trash. Empty the Trash to actually free the space.");
    DiskIndexModel::TrashResult refused;
    // Failures map a path to its reason. The message takes the name from the caller and only the
    // reason from this map.
    refused.failures["/r/Old"] = "Outside the scanned folder.";
    EXPECT_EQ(ER::trashOutcome("Old", refused),
              "\u201COld\u201D could not be moved to the Trash: Outside the scanned folder.");
}

TEST(ExploreRules, KindBarSegments) {
    EXPECT_TRUE(ER::kindParts({}, 300).empty());
    // A kind with 0 bytes counts as absent, so the total is 0 and no share has to be divided by
    // it.
    EXPECT_TRUE(ER::kindParts({{FileKind::video, 0}}, 300).empty());
    // The empty kind is dropped before the gaps are counted, so the only segment left gets the
    // full 300 points.
    const auto one = ER::kindParts({{FileKind::audio, 5}, {FileKind::code, 0}}, 300);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].width, 300);
    // Largest first, shares of the bar less its gaps, none narrower than 2 points (the capsule cuts the
    // excess).
    const auto three =
        ER::kindParts({{FileKind::video, 100}, {FileKind::image, 899'900}, {FileKind::code, 100'000}}, 103);
    // Three segments have two gaps, which together take 3 of the 103 points.
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].kind, FileKind::image);
    EXPECT_EQ(three[1].kind, FileKind::code);
    EXPECT_NEAR(three[0].width, 89.99, 1e-9);  // 100 points left after the gaps
    EXPECT_NEAR(three[1].width, 10, 1e-9);
    // Its true share is 100 ÷ 1,000,000 of 100 points, or 0.01, and is raised to the minimum. The
    // other two are not shrunk to make up for it.
    EXPECT_DOUBLE_EQ(three[2].width, 2);
    EXPECT_EQ(FileKindStyle::color(FileKind::other), NamedColor::gray);
    EXPECT_EQ(FileKindStyle::title(FileKind::dataCache), "Data & caches");
}

TEST(TreemapScene, InsetsThresholdsAndHits) {
    const auto kids = std::vector<ER::TreemapItem>{item(11, 3), item(12, 1)};
    struct Case {
        double width, height;
        bool tile, inner, label, compact;
    };
    // One item fills the map; its tile is the map less 1 point on every side.
    for (const auto& c : {Case{2, 50, false, false, false, false}, Case{112, 82, true, false, true, false},
                          Case{113, 83, true, true, true, false}, Case{56, 30, true, false, false, true},
                          Case{57, 31, true, false, true, true}, Case{200, 46, true, false, true, false},
                          Case{200, 45.9, true, false, true, true}}) {
        // The thresholds apply to the tile after its inset. A 112 × 82 map leaves 110 × 80, too
        // small for a preview, while 113 × 83 leaves 111 × 81 and has one. Labels begin between 54
        // × 28 and 55 × 29. A height of 44 gives the full label and 43.9 the compact one. The
        // compact flag is set even on a tile too small for any label.
        const auto scene = TreemapScene::build({item(1, 10, true, kids)}, c.width, c.height);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(scene.tiles.size(), c.tile ? 1u : 0u);
        // A map 2 points wide has nothing left after the inset, so there is no tile to look at.
        if (!c.tile) continue;
        const auto& t = scene.tiles[0];
        EXPECT_EQ(t.rect, (Treemap::Rect{1, 1, c.width - 2, c.height - 2}));
        EXPECT_EQ(t.showsInner, c.inner);
        EXPECT_EQ(t.hasLabel, c.label);
        EXPECT_EQ(t.compactLabel, c.compact);
        // A previewing tile stays at 0.55; any other brightens under the pointer.
        EXPECT_DOUBLE_EQ(TreemapScene::tileOpacity(t, 1), c.inner ? 0.55 : 1.0);
        EXPECT_DOUBLE_EQ(TreemapScene::tileOpacity(t, std::nullopt), c.inner ? 0.55 : 0.82);
    }

    // A large folder with its preview, a file and the rest: the pointer finds inner tiles first.
    const auto scene = TreemapScene::build(
        {item(1, 600, true, kids), item(2, 300), item(ER::everythingElseID, 100)}, 400, 300);
    // 600, 300 and 100 are already in falling order, so index 0 below is the folder.
    ASSERT_EQ(scene.tiles.size(), 3u);
    const auto& folderTile = scene.tiles[0];
    ASSERT_EQ(folderTile.inner.size(), 2u);
    const auto& first = folderTile.inner[0];
    EXPECT_GE(first.rect.y, folderTile.rect.y + 30);  // under the label band
    EXPECT_TRUE(first.hasLabel);
    // One point inside the corner, so the probe hits the inner tile itself and not its edge.
    const auto* hit = scene.itemAt(first.rect.x + 1, first.rect.y + 1);
    // Stops the test before the pointer is read, since itemAt returns null where no tile lies.
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->id, 11);
    // Two points below the top edge is well above the inner tiles, which start at least 30 points
    // down, so the folder itself is hit.
    EXPECT_EQ(scene.itemAt(folderTile.rect.x + 2, folderTile.rect.y + 2)->id, 1);  // the label band
    EXPECT_EQ(scene.itemAt(0.5, 0.5), nullptr);                                    // the gap at the edge
    EXPECT_DOUBLE_EQ(TreemapScene::innerOpacity(first, 11), 1.0);
    // Pointing at the surrounding folder does not light up its inner tiles; only their own id
    // does.
    EXPECT_DOUBLE_EQ(TreemapScene::innerOpacity(first, 1), 0.85);
    EXPECT_TRUE(scene.tiles[0].item.children.empty());  // the tile's own record carries no preview

    // An empty list, or sizes of 0, give nothing to draw.
    EXPECT_TRUE(TreemapScene::build({}, 400, 300).tiles.empty());
    EXPECT_TRUE(TreemapScene::build({item(1, 0)}, 400, 300).tiles.empty());
}

TEST(TreemapScene, LabelsTakeTheColourThatReadsOnTheTile) {
    using Rgb = TreemapScene::Rgb;
    // The ratio is (lighter + 0.05) ÷ (darker + 0.05) in luminance: 1.05 ÷ 0.05 = 21. Equal
    // colours give 1, the lowest value possible.
    EXPECT_NEAR(TreemapScene::contrast({1, 1, 1}, {0, 0, 0}), 21.0, 1e-9);
    EXPECT_NEAR(TreemapScene::contrast({0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}), 1.0, 1e-9);
    // A mid grey that just misses 4.5 on white, so a slip in the luminance curve would show here
    // although the extremes still came out right.
    EXPECT_NEAR(TreemapScene::contrast({1, 1, 1}, {119 / 255.0, 119 / 255.0, 119 / 255.0}), 4.48, 0.01);
    // Each channel is mixed by the opacity: red is 0 × 0.5 + 1 × 0.5 = 0.5, and blue is 1 in both
    // layers and stays 1.
    EXPECT_EQ(TreemapScene::over({0, 0, 1}, 0.5, {1, 1, 1}), (Rgb{0.5, 0.5, 1}));

    struct Case {
        const char* what;
        // Several shades can be given for one label, and a single colour is chosen for all of them
        // together.
        std::vector<Rgb> shades;
        Rgb label;
    };
    const Case cases[] = {
        {"light grey tile on a white card", {{0.64, 0.64, 0.66}, {0.7, 0.7, 0.72}}, TreemapScene::darkLabel},
        {"yellow", {{1, 0.84, 0.04}}, TreemapScene::darkLabel},
        {"deep blue", {{0, 0.3, 0.8}, {0.05, 0.35, 0.85}}, TreemapScene::lightLabel},
        {"grey on a dark card", {{0.4, 0.4, 0.42}}, TreemapScene::lightLabel},
    };
    for (const auto& c : cases) EXPECT_EQ(TreemapScene::labelColor(c.shades), c.label) << c.what;
    // Whatever the tile's shade, the chosen label keeps a contrast of at least 4.5 with it.
    for (int r = 0; r <= 255; r += 15)
        for (int g = 0; g <= 255; g += 15)
            for (int b = 0; b <= 255; b += 15) {
                // Steps of 15 give 18 values per channel, 0 and 255 included, so 18 × 18 × 18 =
                // 5,832 shades are tried.
                const Rgb shade{r / 255.0, g / 255.0, b / 255.0};
                // There is little slack: for pure black and white the better of the two drops to
                // √21, about 4.58, at the worst mid tone. A dark label visibly lighter than black
                // would fail here.
                EXPECT_GE(TreemapScene::contrast(TreemapScene::labelColor({shade}), shade), 4.5)
                    << r << "," << g << "," << b;
            }
}

TEST(ExploreRules, WhatGrewComparesTheNewestScanWithAnOlderOne) {
    Format::setLocale("en_US");
    // The present state of the tree decides which rows can be opened: "Videos" is a folder, "Gone"
    // is now a file, and "Old" does not exist.
    const auto index = makeIndex("/r", {folderSpec("Videos", {fileSpec("a", 10)}), fileSpec("Gone", 5)});
    const auto summary = [](double date, uint64_t total, std::map<std::string, uint64_t> folders) {
        DiskGrowth::Summary s;
        s.date = date;
        s.root = "/r";
        s.totalBytes = total;
        s.folders = std::move(folders);
        // The size under which a scan records no figure for a folder. It is the 50 MB quoted in
        // the rows where one of the two scans has no entry.
        s.minBytes = DiskGrowth::defaultMinBytes;
        return s;
    };
    // The three scans lie one day, 86,400 seconds, apart, from oldest to newest.
    const auto a = summary(1'700'000'000, 5'000'000'000, {{"Videos", 1'000'000'000}, {"Old", 300'000'000}});
    const auto b = summary(1'700'086'400, 3'000'000'000, {{"Videos", 950'000'000}, {"Gone", 200'000'000}});
    const auto c = summary(1'700'172'800, 3'000'000'000, {{"Videos", 1'400'000'000}, {"New", 150'000'000}});
    EXPECT_FALSE(ER::whatGrew({}, std::nullopt, *index));
    // One scan has nothing to be compared with, so there is no result at all, not an empty one.
    EXPECT_FALSE(ER::whatGrew({a}, std::nullopt, *index));

    // Two scans: no choice to make; a root that shrank shows the minus sign and the larger total first.
    const auto two = ER::whatGrew({a, b}, std::nullopt, *index);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->olderDates.size(), 1u);
    EXPECT_EQ(two->totalLine, "In total \u2212" + Format::storage(2'000'000'000) + ", from " +
                                  Format::storage(5'000'000'000) + " to " + Format::storage(3'000'000'000) +
                                  ".");
    // "Videos" lost only 50 MB and is left out. "Old" lost 300 MB and "Gone" gained 200 MB, so the
    // order follows the size of the change and not its sign.
    ASSERT_EQ(two->rows.size(), 2u);
    EXPECT_EQ(two->rows[0].path, "Old");
    // The newer scan has no entry for "Old". That can mean deleted or merely shrunk below the
    // recording limit, so the text leaves both open.
    EXPECT_EQ(two->rows[0].detail, "No longer there, or now under " + Format::storage(50'000'000));
    EXPECT_FALSE(two->rows[0].grew);
    EXPECT_FALSE(two->rows[0].openURL);  // deleted: nothing to open
    EXPECT_EQ(two->rows[1].path, "Gone");
    EXPECT_EQ(two->rows[1].detail, "New, or was under " + Format::storage(50'000'000));
    EXPECT_EQ(two->rows[1].change, "+" + Format::storage(200'000'000));
    EXPECT_FALSE(two->rows[1].openURL);  // a file now, not a folder

    // Three scans: the one before the newest unless another is chosen; an unknown choice falls back.
    const auto three = ER::whatGrew({a, b, c}, std::nullopt, *index);
    // The newest scan is not offered as a baseline; the others are listed from the most recent
    // back.
    EXPECT_EQ(three->olderDates, (std::vector<double>{b.date, a.date}));
    EXPECT_EQ(three->baselineDate, b.date);
    EXPECT_EQ(three->title, "What grew since " + ER::scanDate(b.date));
    // Equal totals count as growth of zero and take the plus sign.
    EXPECT_EQ(three->totalLine, "In total +" + Format::storage(0) + ", from " +
                                    Format::storage(3'000'000'000) + " to " + Format::storage(3'000'000'000) +
                                    ".");
    ASSERT_FALSE(three->rows.empty());
    // "Videos" grew by 450 MB, more than the 200 MB that "Gone" lost and the 150 MB of "New".
    EXPECT_EQ(three->rows[0].path, "Videos");
    // Both scans hold a figure, so the row can show before and after.
    EXPECT_EQ(three->rows[0].detail,
              Format::storage(950'000'000) + " \u2192 " + Format::storage(1'400'000'000));
    EXPECT_EQ(three->rows[0].openURL, std::optional<std::string>("/r/Videos"));
    EXPECT_EQ(ER::whatGrew({a, b, c}, a.date, *index)->baselineDate, a.date);
    // No scan has the date 42, so the default baseline is used, just as if nothing had been
    // chosen.
    EXPECT_EQ(ER::whatGrew({a, b, c}, 42.0, *index)->baselineDate, b.date);
    // Below 100 MB of change nothing is listed.
    EXPECT_TRUE(
        ER::whatGrew({b, summary(b.date + 1, 3'000'000'000, b.folders)}, std::nullopt, *index)->rows.empty());
    // Only the year is looked for, so the layout of the date may change without breaking this
    // check.
    EXPECT_NE(ER::scanDate(1'700'000'000).find("2023"), std::string::npos);
    Format::setLocale(std::nullopt);
}

TEST(BiggestRules, SearchLimitsTicksAndTexts) {
    Format::setLocale("en_US");
    namespace BR = korvista::BiggestRules;
    // 150 files are more than the limit of 100 without terms and fewer than the 300 with terms, so
    // the two limits can be told apart.
    std::vector<TreeSpec> top = files("clip", 150, 1000);
    for (auto& f : top) f.name += ".mov";
    top.push_back(folderSpec("home", {fileSpec("big.iso", 5000), fileSpec("empty.iso", 0)}));
    const auto index = makeIndex("/r", top);
    // Without terms the 100 largest files, with terms up to 300; never empty files or folders.
    const auto all = BR::search(*index, "   ", "/r/home");
    // A search of spaces only counts as no terms: 151 files hold bytes, and 100 are listed.
    ASSERT_EQ(all.rows.size(), 100u);
    EXPECT_EQ(all.rows[0].name, "big.iso");
    // The folder is shown relative to the home path in the third argument, here the home folder
    // itself.
    EXPECT_EQ(all.rows[0].folder, "~");
    EXPECT_EQ(all.rows[1].folder, "/r");
    EXPECT_EQ(BR::search(*index, "ext:mov", "/r/home").rows.size(), 150u);
    // "big.iso" is over 1 kB. "empty.iso" would fit the size term but is left out for being empty.
    EXPECT_TRUE(BR::search(*index, "ext:iso size:<1kb", "/r/home").rows.empty());

    // A tick survives a new result only on a row of the same id and path.
    const std::vector<BR::Row> before{{1, "a", "~", "/h/a", FileKind::other, 10, 0, {}},
                                      {2, "b", "~", "/h/b", FileKind::other, 5, 0, {}}};
    const std::vector<BR::Row> after{{1, "a", "~", "/h/a", FileKind::other, 10, 0, {}},
                                     {2, "c", "~", "/h/c", FileKind::other, 5, 0, {}}};
    // Id 2 now belongs to "/h/c". Keeping its tick would mark a file for the Trash that nobody
    // chose. Id 3 is in neither list and is dropped.
    EXPECT_EQ(BR::keptTicks({1, 2, 3}, before, after), (std::set<int32_t>{1}));

    EXPECT_EQ(BR::summary(0, 0), "0 files \u00B7 <1 ms");
    // The time is given in seconds: 0.0123 s is 12.3 ms, shown as 12.
    EXPECT_EQ(BR::summary(100, 0.0123), "100 files \u00B7 12 ms");
    EXPECT_EQ(BR::title(" \t "), "Largest files");
    // A lone "-" is text, unlike the blanks above, so the title speaks of matches.
    EXPECT_EQ(BR::title("-"), "Matches");
    EXPECT_EQ(BR::selectionLine(0, 0), "Select files to move them to the Trash.");
    EXPECT_EQ(BR::selectionLine(3, 1'820'000'000), "3 selected \u00B7 " + Format::storage(1'820'000'000));
    EXPECT_EQ(BR::moveButton(3, 1'820'000'000),
              "Move 3 items (" + Format::storage(1'820'000'000) + ") to Trash\u2026");
    EXPECT_EQ(BR::confirmTitle(1), "Move 1 item to the Trash?");
    // The verb and the pronoun agree with the count.
    EXPECT_EQ(BR::confirmMessage(1, 120'000'000),
              Format::storage(120'000'000) +
                  " in 1 item moves to the Trash. You can put it back from the Trash until you empty it.");
    EXPECT_EQ(BR::confirmMessage(2, 120'000'000),
              Format::storage(120'000'000) +
                  " in 2 items move to the Trash. You can put them back from the Trash until you empty it.");

    BR::Row row{1, "a", "~", "/h/a", FileKind::video, 10, 1'000'000, 1'000'000 + 3 * 86400.0};
    // 21 days after the change and 18 days after the last opening; 18 days count as 2 whole weeks.
    const double now = 1'000'000 + 21 * 86400.0;
    // A term about opening switches the row to the opening date, even when it is negated.
    EXPECT_EQ(BR::dateText(row, "-opened:>1y", now), "opened 2 weeks ago");
    EXPECT_EQ(BR::dateText(row, "kind:video", now), "modified 3 weeks ago");
    // Without an opening time the row falls back to the change date, although the query asks about
    // opening.
    row.accessed.reset();
    EXPECT_EQ(BR::dateText(row, "opened:>1y", now), "modified 3 weeks ago");
    EXPECT_EQ(BR::kindTitle(FileKind::dataCache), "Data");

    DiskIndexModel::TrashResult refused;
    refused.failures["/a/z/b.txt"] = "Outside the scanned folder.";
    refused.failures["/a/c/d.txt"] = "Permission denied";
    // Every file refused: the refusal is the outcome, not a move of nothing.
    const auto none = BR::trashOutcome(refused, 2);
    EXPECT_EQ(none.headline, "Nothing was moved to the Trash");
    EXPECT_TRUE(none.refused);
    // The lines follow the full paths, "/a/c/d.txt" before "/a/z/b.txt", although only the file
    // names are shown.
    EXPECT_EQ(none.lines,
              (std::vector<std::string>{"d.txt: Permission denied", "b.txt: Outside the scanned folder."}));
    // Now some bytes were freed and only two of three files failed, so the headline reports the
    // move and the failures stay listed under it.
    refused.freed = 2048;
    const auto some = BR::trashOutcome(refused, 3);
    EXPECT_EQ(some.headline, "Moved " + Format::storage(2048) + " to the Trash");
    EXPECT_FALSE(some.refused);
    EXPECT_EQ(some.lines.size(), 2u);
    DiskIndexModel::TrashResult one;
    one.failures["/a/x"] = "Permission denied";
    // For a single file the headline is shorter, as there is no group to speak of.
    EXPECT_EQ(BR::trashOutcome(one, 1).headline, "Not moved to the Trash");
    Format::setLocale(std::nullopt);
}
