// The MCP server's storage, event and history tools on fixtures: maps and growth files saved by the core in a
// private cache folder under a private home, crash reports handed in, and history databases written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "KorvistaCore/Storage/DiskGrowth.hpp"
#include "KorvistaCore/Storage/SystemDataBreakdown.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Desktop/Trash.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"
#include "korv/Mcp/McpOwnTools.hpp"
#include "korv/Mcp/McpProtocol.hpp"
#include "korv/Mcp/McpTools.hpp"

namespace korvista {
namespace {

using nlohmann::json;
namespace McpTools = korv::McpTools;
namespace McpOwnTools = korv::McpOwnTools;
using korv::McpProtocol;
namespace fs = std::filesystem;

// Checks the storage, crash, fan, history, diagnosis and dev-server answers against data each test
// makes itself. Storage tests build a small home folder, save a map of it into the cache slot the
// tools read, then call a tool. History tests write rows with plain SQL into a database whose
// schema a HistoryStore made first, then read them back through a store. A ManualClock set to this
// moment fixes what counts as now, so ages, ranges and printed dates are exact. Much of the
// checking concerns limits, unusable arguments, and the difference between null for unmeasured and
// 0 for measured.
constexpr double kNow = 1'750'000'000;  // 2025-06-15T15:06:40Z

// A home of its own (HOME points at it while the fixture lives) and a cache folder beside it.
class MapTools : public ::testing::Test {
protected:
    fs::path base;
    fs::path home;
    // Read when the fixture object is constructed, which is before SetUp changes HOME, so TearDown
    // can put the old value back.
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ManualClock clock{kNow};
    // Holds a pointer to the clock above, so moving that clock changes what the tools take as now.
    McpTools::Sources sources;

    void SetUp() override {
        // Gives each test in the process a folder of its own, so maps and caches of one test are
        // not found by the next.
        static int counter = 0;
        base = fs::path(test::homeDir()) / ("maptools-" + std::to_string(counter++));
        home = base / "home";
        fs::create_directories(home / "Documents");
        fs::create_directories(home / "Music");
        // Sizes differ so that the order of largest first is fixed: Documents holds 69632 bytes in
        // three files, Music 12288 and notes.txt 4096. StorageMapOfTheHomeMap relies on these five
        // files and three top-level entries.
        write(home / "Documents/a.bin", 40960);
        write(home / "Documents/b.bin", 20480);
        write(home / "Documents/c.bin", 8192);
        write(home / "Music/song.mp3", 12288);
        write(home / "notes.txt", 4096);
        ::setenv("HOME", home.c_str(), 1);
        // The cache lies beside home and not in it, so saving a map does not add files to the
        // folder being mapped.
        sources.cacheFolder = base / "cache";
        sources.clock = &clock;
    }
    void TearDown() override {
        ::setenv("HOME", savedHome.c_str(), 1);
        // With an error code, a folder that cannot be removed does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    static void write(const fs::path& file, std::size_t bytes) {
        std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
    }
    // Stores the map of any folder in the slot kept for home. Passing something other than home is
    // how a test gets a map whose root does not match.
    void saveHomeMap(const fs::path& of) {
        auto index = DiskIndex::build(of);
        index->save(DiskIndexCache::home(sources.cacheFolder).cacheURL);
    }
    // Starts from an empty history each time, so the file holds exactly the summaries passed in
    // and not those of an earlier call.
    void saveGrowth(const std::vector<DiskGrowth::Summary>& summaries) {
        DiskGrowth::History history;
        history.summaries = summaries;
        history.save(DiskIndexCache::home(sources.cacheFolder).growthURL);
    }
    // Dereferences the optional result unchecked, so it is meant for names of tools that exist.
    // The sampling state passed is empty, which suits tools that read just the sources.
    json call(const std::string& tool, const json& args = json::object()) {
        return McpTools::call(tool, args, {}, sources)->value;
    }
};

TEST(McpCatalogue, ListsBuiltToolsInOrderWithTheSharedRootSchema) {
    const auto all = McpTools::definitions();
    ASSERT_EQ(all.size(), 19u);
    for (const auto& d : all) {
        EXPECT_EQ(d.size(), 3u);
        EXPECT_EQ(d["inputSchema"]["type"], "object");
        // Braces around one string make a one-element array, so app_processes must require exactly
        // ["app"], while each other tool must carry an empty array rather than leave the key out.
        EXPECT_EQ(d["inputSchema"]["required"], d["name"] == "app_processes" ? json{"app"} : json::array())
            << d["name"];
    }
    // The storage and system catalogue follows the seven own tools.
    const std::vector<json> definitions(all.begin() + 7, all.end());
    const auto& root = definitions[0]["inputSchema"]["properties"]["root"];
    EXPECT_EQ(definitions[0]["name"], "storage_map");
    // The three storage tools that take a root must describe it with the same schema, so a client
    // can reuse one value for all of them.
    EXPECT_EQ(definitions[1]["inputSchema"]["properties"]["root"], root);
    EXPECT_EQ(definitions[4]["inputSchema"]["properties"]["root"], root);
    EXPECT_EQ(definitions[0]["inputSchema"]["properties"]["root"]["default"], "home");
    EXPECT_EQ(
        definitions[0]["inputSchema"]["properties"]["limit"],
        (json{{"type", "integer"}, {"default", 20}, {"description", "Largest children to list (1-100)."}}));
    EXPECT_EQ(definitions[7]["inputSchema"]["properties"],
              (json{{"range", {{"type", "string"}, {"enum", {"24h", "7d"}}}},
                    {"limit", {{"type", "integer"}, {"default", 20}}}}))
        << "no description and no default for range, no description for limit";
    EXPECT_EQ(all[5]["name"], "history");
    EXPECT_EQ(all[5]["inputSchema"]["properties"]["around"],
              (json{{"type", "string"}, {"description", "ISO 8601 date-time, optional"}}));
}

TEST_F(MapTools, RootResolution) {
    const auto homeLoc = DiskIndexCache::home(sources.cacheFolder);
    const auto startup = DiskIndexCache::startupDisk(sources.cacheFolder);
    struct Case {
        std::optional<std::string> root;
        std::optional<DiskIndexCache::Location> expected;
    };
    // Absent, empty, "home", "~" and the home path itself all mean the home map. Spaces and tabs
    // around a word are trimmed and a trailing slash is accepted, but case matters, and a file's
    // path is no root.
    const Case cases[] = {
        {std::nullopt, homeLoc},
        {"", homeLoc},
        {" home\t", homeLoc},
        {"~", homeLoc},
        {home.string() + "/", homeLoc},
        {"/", startup},
        {"startup", startup},
        {"Home", std::nullopt},  // a folder of the working folder, not a volume
        {"Startup", std::nullopt},
        {(home / "notes.txt").string(), std::nullopt},
        {"\nhome", std::nullopt},  // line breaks are not trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(McpTools::location(c.root, sources), c.expected) << c.root.value_or("(none)");

    // Volumes come from the mount table: only a mount point resolves.
    fs::create_directories(base / "fs/proc/self");
    // The inner folder really exists in the made-up tree, so its refusal below comes from not
    // being a mount point and not from being missing.
    fs::create_directories(base / "fs/media/usb/inside");
    std::ofstream(base / "fs/proc/self/mountinfo") << "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                                      "40 27 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n";
    // From here on the mount table is read from the made-up tree, so the result does not depend on
    // the drives of the computer running the test.
    sources.fs = platform::FsRoot(base / "fs");
    EXPECT_EQ(McpTools::location("/media/usb", sources),
              DiskIndexCache::volume("/media/usb", std::nullopt, sources.cacheFolder));
    EXPECT_FALSE(McpTools::location("/media/usb/inside", sources));
    EXPECT_EQ(
        call("storage_map", {{"root", "/media/usb/inside"}})["message"],
        "\"/media/usb/inside\" is not a mounted volume. Use \"home\", \"startup\" or the mount point of a "
        "connected drive.");
}

// Goes through the states in order: no map, a bad root, a map of the wrong folder, then a real
// map, then paths and limits inside it.
TEST_F(MapTools, StorageMapOfTheHomeMap) {
    const std::string noMap = "No map yet: open Korvista \u2192 Storage \u2192 Explore and scan once.";
    EXPECT_EQ(call("storage_map"), (json{{"available", false}, {"message", noMap}}));
    EXPECT_EQ(
        call("storage_map", {{"root", " Home "}})["message"],
        "\" Home \" is not a mounted volume. Use \"home\", \"startup\" or the mount point of a connected "
        "drive.")
        << "quoted as sent";
    // The file sits in the home slot and is readable, but its root is Documents. The tool compares
    // the root and reports no map rather than showing one folder's figures as those of home.
    saveHomeMap(home / "Documents");
    EXPECT_EQ(call("storage_map")["message"], noMap) << "a map of another folder is no map of home";

    saveHomeMap(home);
    clock.setNow(clock.now() + 2 * 3600 + 180);
    const auto root = call("storage_map");
    ASSERT_EQ(root["available"], true) << root;
    // Pins the number of keys, so a field added to the answer has to be added here knowingly.
    EXPECT_EQ(root.size(), 13u);
    EXPECT_EQ(root["root"], home.string());
    EXPECT_EQ(root["path"], home.string());
    EXPECT_EQ(root["is_directory"], true);
    EXPECT_EQ(root["file_count"], 5);
    EXPECT_EQ(root["children_total"], 3);
    EXPECT_EQ(root["children_truncated"], false);
    ASSERT_EQ(root["children"].size(), 3u);
    const auto& docs = root["children"][0];
    EXPECT_EQ(docs["name"], "Documents");
    EXPECT_EQ(docs["kind"], "folder");
    EXPECT_EQ(docs["file_count"], 3);
    EXPECT_TRUE(docs.contains("modified") && docs.contains("dominant_kind") && !docs.contains("unread"))
        << docs;
    // Children come largest first, so the 4096-byte file is last. dominant_kind describes a
    // folder's content and is left out for a plain file.
    EXPECT_EQ(root["children"][2]["name"], "notes.txt");
    EXPECT_FALSE(root["children"][2].contains("dominant_kind"));
    const uint64_t total = root["total_bytes"];
    double shares = 0;
    for (const auto& k : root["kinds"]) shares += k["share"].get<double>();
    EXPECT_NEAR(shares, 1.0, 1e-9) << "every byte of the root has a kind";
    EXPECT_EQ(root["formatted_total"], Format::storage(total));

    // One folder, by every way of naming it.
    for (const std::string& path :
         std::vector<std::string>{"Documents", " Documents ", "~/Documents", (home / "Documents").string()}) {
        const auto r = call("storage_map", {{"path", path}});
        EXPECT_EQ(r["path"], (home / "Documents").string()) << path;
        EXPECT_EQ(r["children_total"], 3) << path;
    }
    // A path to a file is answered too, with is_directory false and an empty list of children,
    // instead of being refused.
    const auto file = call("storage_map", {{"path", "Documents/a.bin"}});
    EXPECT_EQ(file["is_directory"], false);
    EXPECT_EQ(file["children"], json::array());
    EXPECT_EQ(file["children_total"], 0);
    EXPECT_EQ(file["children_truncated"], false);
    EXPECT_EQ(
        call("storage_map", {{"path", "Pictures"}})["message"],
        "That folder is not in the map (it may be new since the last scan, below a folder the scan skips, or "
        "outside the root " +
            home.string() + ").");

    struct Limit {
        json limit;
        std::size_t listed;
    };
    // Whole numbers are clamped, so 0 and -3 list one child. Text and fractions are not converted
    // but replaced by the default of 20, so "5" and 2.5 list all three. Truncation is reported
    // only when fewer than three are listed.
    for (const auto& c :
         {Limit{0, 1}, Limit{-3, 1}, Limit{2, 2}, Limit{"5", 3}, Limit{2.5, 3}, Limit{1000, 3}}) {
        const auto r = call("storage_map", {{"path", "Documents"}, {"limit", c.limit}});
        EXPECT_EQ(r["children"].size(), c.listed) << c.limit;
        EXPECT_EQ(r["children_truncated"], c.listed < 3) << c.limit;
    }
}

TEST_F(MapTools, WhatGrewBetweenScans) {
    // The last value is the smallest folder size that the scan tracked, and it returns in the
    // answer's note as 50.0 MB.
    const auto summary = [&](double date, uint64_t total, std::map<std::string, uint64_t> folders) {
        return DiskGrowth::Summary{date, home.string(), total, 10, std::move(folders), 50'000'000};
    };
    const auto first = summary(kNow - 20 * 86'400, 1'000'000'000, {{"A", 200'000'000}, {"B", 300'000'000}});
    // Against the first scan, A grows by 500 MB, B shrinks by 200 MB, and A/x and C have no
    // earlier size. The total rises by 500 MB, which need not equal the sum of the folder changes,
    // since a nested folder is also part of its parent.
    const auto second =
        summary(kNow - 10 * 86'400, 1'500'000'000,
                {{"A", 700'000'000}, {"B", 100'000'000}, {"A/x", 60'000'000}, {"C", 150'000'000}});
    // Same total and folders as the second scan, so a comparison starting at the second gives 0
    // and one starting at the first gives 500 MB. That lets the change alone show which scan was
    // picked.
    const auto third = summary(kNow - 86'400, 1'500'000'000, second.folders);

    saveHomeMap(home);
    EXPECT_EQ(call("what_grew")["message"],
              "No map yet: open Korvista \u2192 Storage \u2192 Explore and scan once.")
        << "an index without growth file";
    saveGrowth({first});
    EXPECT_EQ(call("what_grew"),
              (json{{"available", false},
                    {"message",
                     "Only one scan of this root so far (2025-05-26T15:06:40Z). Scan again in Korvista "
                     "\u2192 Storage \u2192 Explore later, then this shows what changed."}}));

    saveGrowth({first, second});
    const auto r = call("what_grew");
    ASSERT_EQ(r["available"], true) << r;
    EXPECT_EQ(r.size(), 9u);
    EXPECT_EQ(r["from"]["date"], "2025-05-26T15:06:40Z");
    EXPECT_EQ(r["total_change_bytes"], 500'000'000);
    EXPECT_EQ(r["formatted_total_change"], "+500 MB");
    EXPECT_EQ(r["scans_available"], 2);
    EXPECT_EQ(r["note"],
              "Paths are relative to the root and only folders of at least 50.0 MB down to 4 levels are "
              "tracked.");
    ASSERT_EQ(r["changes"].size(), 3u) << r;
    EXPECT_EQ(r["changes"][0], (json{{"path", "A"},
                                     {"name", "A"},
                                     {"direction", "grew"},
                                     {"old_bytes", 200'000'000},
                                     {"new_bytes", 700'000'000},
                                     {"delta_bytes", 500'000'000},
                                     {"formatted_delta", "+500 MB"},
                                     {"status", "changed"}}));
    // Rows are ordered by the size of the change regardless of sign, so a loss of 200 MB stands
    // before a smaller gain.
    EXPECT_EQ(r["changes"][1]["formatted_delta"], "-200 MB");
    EXPECT_EQ(r["changes"][1]["direction"], "shrank");
    // A folder absent from the older scan may have existed below the tracked size, so its old size
    // is null and not 0, and its status says as much.
    EXPECT_EQ(r["changes"][2]["old_bytes"], nullptr);
    EXPECT_EQ(r["changes"][2]["status"], "new_or_previously_small");
    EXPECT_EQ(r["changes"][2]["direction"], "grew");
    EXPECT_EQ(call("what_grew", {{"min_mb", 250}})["changes"].size(), 1u);
    EXPECT_EQ(call("what_grew", {{"limit", 0}})["changes"].size(), 1u);

    saveGrowth({first, second, third});
    struct Since {
        json since;
        const char* from;
        int64_t change;
    };
    // A usable since picks the newest scan not after it: midnight on 1 June at +02:00 is 22:00 UTC
    // on 31 May, between the scans of 26 May and 5 June, so the first is taken. A value that
    // cannot be used falls back to the previous scan, the same as sending none.
    for (const auto& c :
         {Since{nullptr, "2025-06-05T15:06:40Z", 0},                           // the previous scan
          Since{"2025-01-01T00:00:00Z", "2025-05-26T15:06:40Z", 500'000'000},  // older than all: oldest
          Since{"2025-06-01T00:00:00+02:00", "2025-05-26T15:06:40Z", 500'000'000},
          Since{"2025-06-01", "2025-06-05T15:06:40Z", 0},  // no time: not parsed
          Since{"2025-06-10T00:00:00.5Z", "2025-06-05T15:06:40Z", 0}, Since{7, "2025-06-05T15:06:40Z", 0}}) {
        json args = json::object();
        // The null case tests a missing argument, so the key is left out instead of being sent as
        // null.
        if (!c.since.is_null()) args["since"] = c.since;
        const auto grown = call("what_grew", args);
        EXPECT_EQ(grown["from"]["date"], c.from) << c.since;
        EXPECT_EQ(grown["total_change_bytes"], c.change) << c.since;
    }
    EXPECT_EQ(call("what_grew")["formatted_total_change"], "+" + Format::storage(0));
}

// Title and reason are built from the id, so a mismatch in an expected row shows which item it
// came from.
ReclaimableItem item(const std::string& id, uint64_t bytes, Safety safety, std::vector<fs::path> urls = {},
                     std::optional<std::string> bundleID = std::nullopt) {
    return {id,    "Title " + id, "~/.cache",     std::move(urls),
            bytes, safety,        "Reason " + id, std::move(bundleID)};
}

std::vector<SystemDataBreakdown::Group> systemDataFixture() {
    std::vector<SystemDataBreakdown::Group> groups(3);
    groups[0] = {"logs", "Logs", Safety::lookFirst, {}};  // nothing found: left out
    // The group adds up to 1000 MB, of which 900 MB is purgeable space. Only the 100 MB swap file
    // enters the grand total.
    groups[1] = {"macos",
                 "Managed by Linux",
                 Safety::managedByMacOS,
                 {item(std::string(SystemDataBreakdown::purgeableID), 900'000'000, Safety::managedByMacOS),
                  item("sd:swap", 100'000'000, Safety::managedByMacOS, {"/swapfile"})}};
    // Listed out of size order, so the tools have to sort. The three add up to 505 MB. One item
    // has two paths and a bundle id, another an empty bundle id, which covers the optional keys.
    groups[2] = {"caches",
                 "Caches",
                 Safety::safeToClear,
                 {item("sd:a", 5'000'000, Safety::safeToClear, {"/home/u/.cache/a"}),
                  item("sd:editor", 300'000'000, Safety::safeToClear,
                       {"/home/u/.cache/editor", "/home/u/.cache/ed2"}, "org.example.Editor"),
                  item("sd:b", 200'000'000, Safety::safeToClear, {"/home/u/.cache/b"}, "")}};
    return groups;
}

TEST(McpSystemData, GroupsLargestFirstWithThePurgeableSpaceOutsideTheTotal) {
    McpTools::Sources sources;
    sources.measureSystemData = systemDataFixture;
    const auto r = McpTools::call("system_data", json::object(), {}, sources)->value;
    EXPECT_EQ(r.size(), 6u);
    // The swap file's 100 MB and the caches' 505 MB make 605 MB, so the total is less than the sum
    // of the groups shown.
    EXPECT_EQ(r["total_bytes"], 605'000'000) << "the purgeable 900 MB is not counted";
    EXPECT_LT(r["measured_in_seconds"].get<double>(), 5.0);
    ASSERT_EQ(r["groups"].size(), 2u) << "the empty group is left out";
    const auto& macos = r["groups"][0];
    EXPECT_EQ(macos["bytes"], 1'000'000'000) << "the group counts its purgeable item";
    EXPECT_EQ(macos["safety"], "managed_by_macos");
    const auto& caches = r["groups"][1];
    EXPECT_EQ(caches["item_count"], 3);
    // With two places the first is given as path and the number as path_count. Items with one
    // place have no path_count, and the purgeable item, which has no place, has no path.
    EXPECT_EQ(caches["items"][0], (json{{"id", "sd:editor"},
                                        {"title", "Title sd:editor"},
                                        {"location", "~/.cache"},
                                        {"bytes", 300'000'000},
                                        {"formatted_bytes", "300 MB"},
                                        {"safety", "safe_to_clear"},
                                        {"reason", "Reason sd:editor"},
                                        {"path", "/home/u/.cache/editor"},
                                        {"path_count", 2},
                                        {"bundle_id", "org.example.Editor"}}));
    EXPECT_FALSE(caches["items"][1].contains("bundle_id")) << "an empty bundle id is left out";
    EXPECT_FALSE(caches["items"][1].contains("path_count"));
    EXPECT_FALSE(macos["items"][0].contains("path"));
    struct Case {
        json perGroup;
        std::size_t listed;
    };
    // The number of items per group is clamped to at least one, and text is replaced by the
    // default, which shows all three here.
    for (const auto& c : {Case{0, 1}, Case{2, 2}, Case{100, 3}, Case{"2", 3}})
        EXPECT_EQ((McpTools::call("system_data", {{"items_per_group", c.perGroup}}, {}, sources)
                       ->value)["groups"][1]["items"]
                      .size(),
                  c.listed)
            << c.perGroup;
}

// The fixture's places moved into `home`, where the clean-up may take them.
std::vector<SystemDataBreakdown::Group> underHome(std::vector<SystemDataBreakdown::Group> groups,
                                                  const fs::path& home) {
    // Rewrites paths below the made-up user's folder and leaves others, such as the swap file,
    // where they are.
    for (auto& g : groups)
        for (auto& i : g.items)
            for (auto& u : i.urls)
                if (u.string().starts_with("/home/u/")) u = home / u.lexically_relative("/home/u");
    return groups;
}

TEST_F(MapTools, CleanupCandidatesWithAndWithoutAHomeMap) {
    sources.measureSystemData = [&] { return underHome(systemDataFixture(), home); };
    std::set<std::string> running;
    // Captured by reference, so filling the set later makes the app appear to be running in the
    // next call.
    sources.runningBundleIDs = [&] { return running; };
    const auto r = call("cleanup_candidates");
    EXPECT_EQ(r.size(), 9u);
    EXPECT_EQ(r["notes"],
              (json{"No home map yet, so large and old files are missing. No map yet: open Korvista "
                    "\u2192 Storage \u2192 Explore and scan once.",
                    "App caches are only listed after the app's own app scan and are not included "
                    "here."}));
    const auto count = r["entry_count"].get<std::size_t>();
    ASSERT_GE(count, 3u) << r;
    // Ids from system data get the prefix "sys:", and files from the home map get "file:", as the
    // test on the Trash shows.
    EXPECT_EQ(r["entries"][0]["id"], "sys:sd:editor") << "largest first";
    EXPECT_EQ(r["entries"][0]["section"], "Caches");
    EXPECT_EQ(r["entries"][0]["ticked_by_default"], true);
    EXPECT_EQ(r["entries"][0]["app_running"], false);
    const uint64_t total = r["total_bytes"];
    // All three caches are ticked: 5, 300 and 200 MB. The total of all entries may be larger,
    // hence the looser check after it.
    EXPECT_EQ(r["ticked_by_default_bytes"], 505'000'000);
    EXPECT_GE(total, 505'000'000u);

    running = {"org.example.Editor.beta"};  // a running app whose id extends the entry's
    const auto blocked = call("cleanup_candidates");
    EXPECT_EQ(blocked["entries"][0]["app_running"], true);
    EXPECT_EQ(blocked["entries"][0]["ticked_by_default"], false) << "never ticked while its app runs";
    // The 300 MB entry drops out of the ticked sum, leaving 205 MB, although it is still listed.
    EXPECT_EQ(blocked["ticked_by_default_bytes"], 205'000'000);

    // The size filter and the limit act separately. Entries below 100 MB, such as the 5 MB cache,
    // leave the count and the total, while the limit merely shortens the list and sets truncated.
    const auto big = call("cleanup_candidates", {{"min_mb", 100}, {"limit", 1}});
    for (const auto& e : big["entries"]) EXPECT_GE(e["bytes"].get<uint64_t>(), 100'000'000u);
    EXPECT_EQ(big["entries"].size(), 1u);
    EXPECT_EQ(big["truncated"], true);
    EXPECT_LT(big["entry_count"].get<std::size_t>(), count);
    EXPECT_LT(big["total_bytes"].get<uint64_t>(), total);

    // With a map saved, the first note changes from the missing map to the map's date. The date is
    // read back from the file because the build was not given the test's clock.
    saveHomeMap(home);
    EXPECT_EQ(call("cleanup_candidates")["notes"][0],
              "Large and old files come from the home map of " +
                  McpTools::isoDate(
                      DiskIndex::load(DiskIndexCache::home(sources.cacheFolder).cacheURL)->builtAt()) +
                  ".");
}

// A child that holds `file` open under the kernel name `name` until it is destroyed.
class FileHolder {
public:
    // Forks a child that opens the file and reports through a pipe, so the constructor returns
    // once the file is really held or the wait has run out. Callers must check ready() before
    // relying on it.
    FileHolder(const char* name, const fs::path& file) {
        int fds[2];
        // On failure the pid stays at -1, so ready() is false and the destructor does nothing.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here: other threads may have held locks at the fork.
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            // The descriptor is kept open on purpose by never closing it: the child's hold on the
            // file lasts as long as the child does.
            const char ok = ::open(file.c_str(), O_RDONLY) >= 0 ? 1 : 0;
            (void)!::write(fds[1], &ok, 1);
            // pause() returns after a handled signal, so it is called in a loop to keep the child
            // from running on into the test's own code.
            for (;;) ::pause();
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(test::kPatience);
        // If the child dies early, the closed pipe ends the wait, the read returns nothing and
        // ready_ stays 0. For this the parent must have closed its own writing end first.
        if (pid_ > 0 && ::poll(&p, 1, static_cast<int>(patience.count())) == 1)
            (void)!::read(fds[0], &ready_, 1);
        ::close(fds[0]);
    }
    ~FileHolder() {
        // The check matters because kill with -1 would signal every process the user may signal.
        // Waiting after the kill reaps the child, so no zombie is left.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and wait for the same pid a second time, when it could already belong to
    // another process.
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    bool ready() const { return pid_ > 0 && ready_ == 1; }

private:
    pid_t pid_ = -1;
    char ready_ = 0;
};

// The list says of each entry what the app's Move to Trash then does: a cache a running program holds is in
// use, left alone and not ticked, a cache outside the home folder (XDG_CACHE_HOME elsewhere) is refused and
// not ticked; the ticked total is what the move frees.
TEST_F(MapTools, CleanupCandidatesSayWhatTheMoveWillDo) {
    const auto held = home / ".cache/held-cache";
    const auto spare = home / ".cache/spare-cache";
    // Lies beside the private home, so it stands for a cache folder configured elsewhere.
    const auto outside = base / "elsewhere/.cache/thumbs";
    for (const auto& f : {held, spare, outside}) {
        fs::create_directories(f);
        write(f / "index.db", 8192);
    }
    FileHolder holder("korv-holder", held / "index.db");
    // Without a confirmed open file, the checks for a cache in use would test nothing, so the test
    // stops here.
    ASSERT_TRUE(holder.ready());
    std::vector<SystemDataBreakdown::Group> groups(1);
    // Sizes of 3, 2 and 1 MB fix the order of the entries, which lets the lines below take them by
    // position: held, spare, outside.
    groups[0] = {"caches",
                 "Caches",
                 Safety::safeToClear,
                 {item("sd:held", 3'000'000, Safety::safeToClear, {held}),
                  item("sd:spare", 2'000'000, Safety::safeToClear, {spare}),
                  item("sd:outside", 1'000'000, Safety::safeToClear, {outside})}};
    sources.measureSystemData = [&] { return groups; };

    const auto r = call("cleanup_candidates");
    ASSERT_EQ(r["entries"].size(), 3u) << r;
    const json& h = r["entries"][0];
    const json& s = r["entries"][1];
    const json& o = r["entries"][2];
    EXPECT_EQ(h["app_running"], true);
    // The holder is named by its kernel name, followed by the cache's path with home shortened to
    // a tilde. This exact text must match what the move reports as skipped.
    EXPECT_EQ(h["in_use_by"], json{"korv-holder (~/.cache/held-cache)"});
    EXPECT_EQ(h["ticked_by_default"], false);
    EXPECT_EQ(o["refused"], "Outside your home folder or protected.");
    EXPECT_EQ(o["ticked_by_default"], false);
    EXPECT_EQ(o["app_running"], false);
    EXPECT_EQ(s["ticked_by_default"], true);
    EXPECT_FALSE(s.contains("in_use_by") || s.contains("refused") || h.contains("refused")) << r;
    // The 3 MB cache is in use and the 1 MB one refused, so 2 MB is all that the move would free.
    EXPECT_EQ(r["ticked_by_default_bytes"], 2'000'000);

    // The app's move on the same entries does what the list said.
    const auto moved = CleanupPlan::trash(CleanupPlan::entries(groups), home, {}, {});
    // Compares the move's outcome with the strings of the list itself, so the wording of the two
    // cannot drift apart without failing here.
    EXPECT_EQ(moved.skippedRunning, h["in_use_by"].get<std::vector<std::string>>());
    EXPECT_EQ(
        moved.failures,
        (std::vector<CleanupTrashOutcome::Failure>{{"Title sd:outside", o["refused"].get<std::string>()}}));
    EXPECT_EQ(moved.movedPaths, (std::set<std::string>{spare.string()}));
    // The skipped and the refused folder must be untouched on disk, not merely reported as such.
    EXPECT_TRUE(fs::exists(held / "index.db"));
    EXPECT_TRUE(fs::exists(outside / "index.db"));
}

TEST_F(MapTools, CleanupCandidatesLeaveOutWhatWentToTheTrashSinceTheMap) {
    // No system data, so each id in the answer comes from the saved map.
    sources.measureSystemData = [] { return std::vector<SystemDataBreakdown::Group>{}; };
    fs::create_directories(home / "Downloads");
    write(home / "Downloads/setup.iso", 8192);
    write(home / "Downloads/other.deb", 8192);
    saveHomeMap(home);
    // Returns a set of ids, so the checks do not depend on the order of two files of equal size.
    const auto listed = [&] {
        std::set<std::string> ids;
        const auto r = call("cleanup_candidates");
        for (const auto& e : r["entries"]) ids.insert(e["id"].get<std::string>());
        return ids;
    };
    const std::string iso = "file:" + (home / "Downloads/setup.iso").string();
    const std::string deb = "file:" + (home / "Downloads/other.deb").string();
    ASSERT_EQ(listed(), (std::set<std::string>{iso, deb}));
    // Moved to the Trash after the map was made: the map still holds it, the list does not.
    ASSERT_TRUE(platform::moveToTrash(home / "Downloads/setup.iso").moved);
    // The map was not rebuilt in between, so the missing entry shows that the tool looks at the
    // disk as well as at the map.
    EXPECT_EQ(listed(), (std::set<std::string>{deb}));
}

TEST_F(MapTools, FindDuplicatesInTheHomeMap) {
    fs::create_directories(home / "Documents/dups");
    const std::string copy(1'500'000, 'x');
    for (int i = 1; i <= 8; ++i)
        std::ofstream(home / ("Documents/dups/f" + std::to_string(i) + ".bin")) << copy;
    // Same size as the eight copies but different bytes: matching on size alone would make nine
    // copies and fail the count below.
    std::ofstream(home / "Documents/dups/other.bin") << std::string(1'500'000, 'z');
    std::ofstream(home / "Music/one.flac") << std::string(2'000'000, 'y');
    std::ofstream(home / "Music/two.flac") << std::string(2'000'000, 'y');
    EXPECT_EQ(call("find_duplicates")["message"],
              "No map yet: open Korvista \u2192 Storage \u2192 Explore and scan once.");
    saveHomeMap(home);

    const auto r = call("find_duplicates", {{"min_mb", 0}});
    EXPECT_EQ(r.size(), 11u) << r;
    EXPECT_EQ(r["min_bytes"], 1'000'000) << "0 counts as 1 MB";
    EXPECT_EQ(r["partial"], false);
    EXPECT_EQ(r["group_count"], 2);
    // One copy of each group is worth keeping, so eight files of 1.5 MB waste seven times that,
    // and two of 2 MB waste 2 MB: 12.5 MB in all.
    EXPECT_EQ(r["wasted_bytes"], 7 * 1'500'000 + 2'000'000);
    ASSERT_EQ(r["groups"].size(), 2u);
    const auto& eight = r["groups"][0];
    EXPECT_EQ(eight["copies"], 8);
    EXPECT_EQ(eight["size_bytes"], 1'500'000);
    EXPECT_EQ(eight["wasted_bytes"], 10'500'000);
    ASSERT_EQ(eight["files"].size(), 6u) << "six listed";
    EXPECT_EQ(eight["more_copies"], 2);
    // Exactly one file of a group is suggested to keep, the first. The two copies not listed are
    // counted in more_copies.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(eight["files"][i]["suggested_keep"], i == 0);
    EXPECT_EQ(r["groups"][1]["more_copies"], 0);

    // The default minimum is 10 MB, larger than any file here, so an answer with no groups is
    // correct and not an error.
    EXPECT_EQ(call("find_duplicates")["group_count"], 0) << "10 MB by default";
    EXPECT_EQ(call("find_duplicates", {{"min_mb", 1}, {"path", "Music"}})["group_count"], 1);
    EXPECT_EQ(call("find_duplicates", {{"min_mb", 1}, {"limit", 0}})["groups"].size(), 1u);
    // A path to a file and a path missing from the map get the same answer, because the tool
    // searches folders.
    for (const char* notFolder : {"Documents/dups/f1.bin", "Pictures"})
        EXPECT_EQ(call("find_duplicates", {{"path", notFolder}}),
                  (json{{"available", false}, {"message", "That folder is not in the map."}}))
            << notFolder;

    // The time budget, through the test's deadline: before the first band, and after the largest band.
    sources.pastDeadline = [](int) { return true; };
    // With the time used up before any band was done, the answer is partial and its covered size
    // is null, since no size can be named from which the search was complete.
    const auto none = call("find_duplicates", {{"min_mb", 1}});
    EXPECT_EQ(none["partial"], true);
    EXPECT_EQ(none["groups"], json::array());
    EXPECT_EQ(none["complete_for_files_from_bytes"], nullptr);
    EXPECT_EQ(none["message"],
              "Stopped after about 60 seconds. Files of no size are covered; raise min_mb or pass "
              "a smaller path for the rest.");
    // The number passed is the count of finished bands, so the search stops once the first is
    // done. Bands go from large files to small, and that one covers files from 1 GB up.
    sources.pastDeadline = [](int finished) { return finished >= 1; };
    const auto first = call("find_duplicates", {{"min_mb", 1}});
    EXPECT_EQ(first["complete_for_files_from_bytes"], 1'000'000'000);
    EXPECT_EQ(first["message"],
              "Stopped after about 60 seconds. Files of 1.00 GB and larger are covered; raise "
              "min_mb or pass a smaller path for the rest.");
}

CrashReport report(const std::string& app, double date, CrashReport::Kind kind) {
    CrashReport r;
    // App and date together make each path distinct.
    r.path = "/reports/" + app + std::to_string(date);
    r.appName = app;
    r.date = date;
    r.kind = kind;
    return r;
}

TEST(McpCrashes, CountsPerAppWithLimits) {
    ManualClock clock(kNow);
    McpTools::Sources sources;
    sources.clock = &clock;
    std::vector<CrashReport> reports;
    // App 0 crashed one hour ago and each next app an hour earlier, down to 20 hours ago. That
    // fixes the order with the newest first and puts all 20 in the last week.
    for (int i = 0; i < 20; ++i)
        reports.push_back(report("App" + std::to_string(i), kNow - 3600 * (i + 1), CrashReport::Kind::crash));
    reports[0].bundleID = "org.example.App0";
    // Ten days old, so it counts in the 30-day figure of App0 but not in a 7-day one, and the
    // newer crash stays its last event.
    reports.push_back(report("App0", kNow - 10 * 86'400, CrashReport::Kind::hang));
    auto coreDumps = platform::JournalReadStatus::ok;
    // Also checks that the tool hands its own clock's time to the reader, which decides the range
    // of reports.
    sources.crashReports = [&](double now) {
        EXPECT_EQ(now, kNow);
        return CrashReports::Scan{reports, coreDumps};
    };
    const auto all = McpTools::call("crashes", json::object(), {}, sources)->value;
    EXPECT_EQ(all["app_count"], 20);
    EXPECT_EQ(all["apps"].size(), 15u);
    EXPECT_EQ(all["truncated"], true);
    EXPECT_EQ(all["note"], "Reports of one app written within seconds of each other count as one incident.");
    const auto& first = all["apps"][0];
    EXPECT_EQ(first["app"], "App0");
    EXPECT_EQ(first["bundle_id"], "org.example.App0");
    EXPECT_EQ(first["crashes_7d"], 1);
    EXPECT_EQ(first["hangs_30d"], 1);
    EXPECT_EQ(first["last_kind"], "crash");
    EXPECT_EQ(first["last_date"], "2025-06-15T14:06:40Z");
    EXPECT_EQ(all["apps"][1]["bundle_id"], nullptr);

    struct Case {
        json limit;
        std::size_t listed;
    };
    // The default is 15 apps. A whole number is clamped to at least 1, and 80 simply lists all 20.
    // Text, a fraction and a boolean are not read as numbers and give the default.
    for (const auto& c : {Case{0, 1}, Case{80, 20}, Case{"5", 15}, Case{5.5, 15}, Case{true, 15}, Case{3, 3}})
        EXPECT_EQ(McpTools::call("crashes", {{"limit", c.limit}}, {}, sources)->value.at("apps").size(),
                  c.listed)
            << c.limit;

    reports.clear();
    EXPECT_EQ(McpTools::call("crashes", json::object(), {}, sources)->value,
              (json{{"available", true},
                    {"app_count", 0},
                    {"apps", json::array()},
                    {"truncated", false},
                    {"note", "No crash or hang reports in the last 30 days."}}));

    // Without the journal, where Linux records its crashes, none found is not none happened.
    coreDumps = platform::JournalReadStatus::cannotOpen;
    // The empty scan is the same as before and only the journal's status differs, yet available
    // turns false, and the note speaks of the report folders alone rather than of the last 30
    // days.
    EXPECT_EQ(McpTools::call("crashes", json::object(), {}, sources)->value,
              (json{{"available", false},
                    {"app_count", 0},
                    {"apps", json::array()},
                    {"truncated", false},
                    {"note", "No crash or hang reports in the report folders."},
                    {"message",
                     "Crashes in the system journal could not be read. No journal files could be "
                     "opened on this computer."}}));
}

// A history database at a path of its own, filled with plain statements after the store made its schema.
struct HistoryFile {
    fs::path path;
    // Removes a file left by an earlier run, then opens a store so that the tables exist. The
    // store is closed again when the constructor ends, before any statement is run.
    explicit HistoryFile(const std::string& name) : path(fs::path(test::homeDir()) / name) {
        fs::remove(path);
        HistoryStore store(path);
    }
    // Writes through its own connection, past the store's code, so a test can enter rows the store
    // itself might not write.
    void run(const std::string& sql) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
};

TEST(McpFanSpinUps, FromRecordedFanSpeeds) {
    HistoryFile file("fans-tool.sqlite");
    ManualClock clock(kNow);
    McpTools::Sources sources;
    sources.clock = &clock;
    sources.cores = 8;
    // Opens a fresh store for each call, so rows added between calls are seen.
    sources.openHistory = [&] { return std::make_unique<HistoryStore>(file.path, clock); };

    const auto empty = McpTools::call("fan_spinups", {{"range", "7d"}}, {}, sources)->value;
    EXPECT_EQ(empty, (json{{"available", false},
                           {"range", "7d"},
                           {"spinups", json::array()},
                           {"message",
                            "No fan readings in this range: the computer has no fans, or Korvista was "
                            "not recording."}}));

    // Two days of minutes at rest; five 10-minute spin-ups in the last day, 3 hours apart, and one 40 hours
    // ago.
    std::string sql = "BEGIN;";
    // Sets the speed for a minute inside a spin-up and leaves it alone otherwise. Spin-up k starts
    // 1 + 3k hours ago and turns at 3000.5 + 100k, so the newest peaks at 3000.5 and the fifth, 13
    // hours ago, at 3400.5.
    const auto spinning = [](double t, double& rpm) {
        for (int k = 0; k < 5; ++k) {
            const double start = kNow - 3600 - k * 3 * 3600;
            if (t >= start && t < start + 600) return rpm = 3000 + 100 * k + 0.5, true;
        }
        if (t >= kNow - 40 * 3600 && t < kNow - 40 * 3600 + 600) return rpm = 4000, true;
        return false;
    };
    for (double t = kNow - 48 * 3600; t <= kNow; t += 60) {
        // The rest speed, which the lambda overwrites during a spin-up.
        double rpm = 1200;
        spinning(t, rpm);
        sql += "INSERT INTO system (ts, secs, cpu, fan_rpm) VALUES (" +
               std::to_string(static_cast<int64_t>(t)) + ", 60, 5, " + std::to_string(rpm) + ");";
    }
    // Before the newest spin-up: a busy app whose graphics share was not measured, and one drawing 12 %.
    const auto before = std::to_string(static_cast<int64_t>(kNow - 3600));
    sql += "INSERT INTO apps (ts, app_id, name, cpu, gpu) VALUES (" + before +
           ", 'tool:a', 'A', 800, NULL), (" + before + ", 'tool:b', 'B', 0, 12);";
    file.run(sql + "COMMIT;");

    const auto day = McpTools::call("fan_spinups", {{"limit", 3}}, {}, sources)->value;
    ASSERT_EQ(day["available"], true) << day;
    EXPECT_EQ(day.size(), 8u);
    EXPECT_EQ(day["range"], "24h");
    EXPECT_EQ(day["since"], "2025-06-14T15:06:40Z");
    EXPECT_EQ(day["spinup_count"], 5);
    EXPECT_EQ(day["truncated"], true);
    // Belongs to the fifth spin-up, which the limit of 3 leaves off the list: the highest speed is
    // taken over the whole range and not from the rows shown.
    EXPECT_EQ(day["highest_rpm"], 3400.5);
    EXPECT_EQ(day["spinups"][0]["top_apps"],
              (json{{{"app", "A"}, {"cpu_percent", 800}, {"gpu_percent", nullptr}},
                    {{"app", "B"}, {"cpu_percent", 0}, {"gpu_percent", 12}}}))
        << "an unmeasured share is null, not 0";
    ASSERT_EQ(day["spinups"].size(), 3u);
    EXPECT_EQ(day["spinups"][0]["peak_rpm"], 3001) << "the newest first; 3000.5 rounds away from zero";
    // Dates in this fixed UTC form sort as text in the order of time.
    EXPECT_LT(day["spinups"][1]["start"].get<std::string>(), day["spinups"][0]["start"].get<std::string>());
    EXPECT_EQ(day["note"], "Top apps are the busiest ones in the 10 minutes before the fans rose.");

    // The spin-up of 40 hours ago is outside one day but inside seven, which makes six.
    EXPECT_EQ((McpTools::call("fan_spinups", {{"range", "7d"}}, {}, sources)->value)["spinup_count"], 6);
    const auto unknown = McpTools::call("fan_spinups", {{"range", "30d"}, {"limit", 0}}, {}, sources)->value;
    EXPECT_EQ(unknown["range"], "30d") << "echoed as sent";
    EXPECT_EQ(unknown["spinup_count"], 5) << "any other range is the last 24 hours";
    EXPECT_EQ(unknown["spinups"].size(), 1u);

    clock.setNow(kNow - 14 * 3600);  // the day before holds only the rest speed
    // The day now runs from 38 to 14 hours before the original moment. The older spin-up ended
    // before it and the five newer ones lie after it, so readings exist but no rise: available is
    // true with an empty list.
    const auto calm = McpTools::call("fan_spinups", json::object(), {}, sources)->value;
    EXPECT_EQ(calm["available"], true);
    EXPECT_EQ(calm["spinup_count"], 0);
    EXPECT_EQ(calm["spinups"], json::array());
    EXPECT_EQ(calm["truncated"], false);
    EXPECT_EQ(calm["note"], "The fans stayed at rest speed in this range.");

    // A damaged row's speed past any fan's (here past every integer) is left out: the spin-up keeps the
    // speeds its fans turned at.
    clock.setNow(kNow);
    const auto sound = McpTools::call("fan_spinups", {{"limit", 1}}, {}, sources)->value;
    // This minute is five minutes into the newest spin-up, which lasts ten, so the damaged value
    // sits where it would become the peak if it were used.
    file.run("UPDATE system SET fan_rpm = 3e19 WHERE ts = " +
             std::to_string(static_cast<int64_t>(kNow - 3300)));
    const auto damaged = McpTools::call("fan_spinups", {{"limit", 1}}, {}, sources)->value;
    ASSERT_EQ(damaged["spinups"].size(), 1u) << damaged;
    EXPECT_EQ(damaged["spinups"][0]["peak_rpm"], sound["spinups"][0]["peak_rpm"]) << damaged;
    EXPECT_EQ(damaged["highest_rpm"], sound["highest_rpm"]) << damaged;
}

TEST(McpHistory, AppTotalsAndTheMomentResult) {
    HistoryFile file("history-tool.sqlite");
    ManualClock clock(kNow);
    {
        // The inner block closes this store before the rows are written by another connection.
        HistoryStore store(file.path, clock);
        const auto empty = McpOwnTools::history(json::object(), store, kNow);
        EXPECT_EQ(empty["range"], "24h");
        EXPECT_EQ(empty["apps"], json::array());
        // No minute recorded: nothing measured, so null rather than 0.
        EXPECT_EQ(empty["today_totals"], (json{{"disk_written", nullptr},
                                               {"disk_read", nullptr},
                                               {"received", nullptr},
                                               {"sent", nullptr},
                                               {"energy_wh", nullptr},
                                               {"average_cpu", nullptr}}));
    }
    // Six apps an hour ago, with rising energy and falling processor use; processes behind each.
    std::string sql = "BEGIN;";
    const auto window = static_cast<int64_t>(kNow - 3600);
    // Use of the processor falls from 60 to 55 while energy rises from 1 to 6, so the two metrics
    // give opposite orders and a wrong sort shows at once.
    for (int i = 0; i < 6; ++i) {
        const std::string id = "tool:app" + std::to_string(i);
        sql += "INSERT INTO apps (ts, app_id, name, cpu, mem, mem_peak, disk, net, energy, gpu) VALUES (" +
               std::to_string(window) + ", '" + id + "', 'App " + std::to_string(i) + "', " +
               std::to_string(60 - i) + ", 1000, 2000, 0, 0, " + std::to_string(i + 1) + ", 0);";
        // Pids are 100 times the app's number plus the process's, so 500 below is the first
        // process of App 5. Four are stored for each app, one more than is listed.
        for (int p = 0; p < 4; ++p)
            sql += "INSERT INTO app_procs VALUES (" + std::to_string(window) + ", '" + id + "', " +
                   std::to_string(100 * i + p) + ", 'proc" + std::to_string(p) + "', 'proc" +
                   std::to_string(p) + " --run', " + std::to_string(10 - p) + ", 100, 1, 2);";
    }
    // A week-old app, seen only by 7d and 30d.
    sql += "INSERT INTO apps (ts, app_id, name, cpu, energy) VALUES (" + std::to_string(window - 5 * 86'400) +
           ", 'tool:old', 'Old', 99, 99);";
    file.run(sql + "COMMIT;");

    HistoryStore store(file.path, clock);
    const auto byEnergy = McpOwnTools::history({{"range", "24h"}, {"metric", "energy"}}, store, kNow);
    ASSERT_EQ(byEnergy["apps"].size(), 6u) << byEnergy;
    EXPECT_EQ(byEnergy["apps"][0]["name"], "App 5");
    EXPECT_EQ(byEnergy["apps"][5]["name"], "App 0");
    EXPECT_EQ(byEnergy["apps"][0]["gpu_average"], 0) << "measured idle stays 0";
    // The busiest processes are given for the first five apps, and the sixth has no such key at
    // all.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(byEnergy["apps"][i].contains("top_processes"), i < 5) << i;
    ASSERT_EQ(byEnergy["apps"][0]["top_processes"].size(), 3u);
    EXPECT_EQ(byEnergy["apps"][0]["top_processes"][0], (json{{"app", "App 5"},
                                                             {"name", "proc0"},
                                                             {"command", "proc0 --run"},
                                                             {"pid", 500},
                                                             {"average_cpu", 10},
                                                             {"peak_memory", 100},
                                                             {"disk_bytes", 1},
                                                             {"network_bytes", 2}}));
    EXPECT_EQ(McpOwnTools::history(json::object(), store, kNow)["apps"][0]["name"], "App 0")
        << "cpu by default";

    // The old app is 5 days and an hour back, so the week includes it, and its energy of 99 puts
    // it first.
    const auto week = McpOwnTools::history({{"range", "7d"}, {"metric", "energy"}}, store, kNow);
    EXPECT_EQ(week["apps"].size(), 7u);
    EXPECT_EQ(week["apps"][0]["name"], "Old");
    const auto odd = McpOwnTools::history({{"range", "2d"}}, store, kNow);
    EXPECT_EQ(odd["range"], "2d");
    EXPECT_EQ(odd["apps"].size(), 6u) << "an unknown range is the last 24 hours";

    // A usable moment takes over from the range, and the answer has another shape with three keys.
    // The rows stamped 14:06:40 answer for 14:05:00, within the window of five minutes.
    const auto moment =
        McpOwnTools::history({{"around", "2025-06-15T14:05:00Z"}, {"range", "7d"}}, store, kNow);
    EXPECT_EQ(moment.size(), 3u);
    EXPECT_EQ(moment["around"], "2025-06-15T14:05:00Z");
    EXPECT_EQ(moment["window_minutes"], 5);
    EXPECT_EQ(moment["processes"].size(), 12u) << "at most 12 of the window's 24";
    // Fractions of a second, a missing time zone and plain words are not read as a moment. The
    // tool then gives the usual totals per app instead of an error.
    for (const char* unusable : {"2025-06-15T14:05:00.250Z", "2025-06-15T14:05:00", "yesterday"})
        EXPECT_TRUE(McpOwnTools::history({{"around", unusable}}, store, kNow).contains("apps")) << unusable;
}

TEST(McpHistory, EnergyAndGraphicsThatNoAppRecordedAreNull) {
    HistoryFile file("history-no-energy.sqlite");
    ManualClock clock(kNow);
    { HistoryStore create(file.path, clock); }
    const auto window = std::to_string(static_cast<int64_t>(kNow - 3600));
    // Energy is stored as 0 for both apps, while graphics and network are not stored at all. With
    // no app above zero, energy counts as not measured and is reported as null.
    file.run("INSERT INTO apps (ts, app_id, name, cpu, energy) VALUES (" + window +
             ", 'tool:a', 'A', 30, 0), (" + window + ", 'tool:b', 'B', 10, 0);");
    HistoryStore store(file.path, clock);
    const auto apps = McpOwnTools::history(json::object(), store, kNow)["apps"];
    ASSERT_EQ(apps.size(), 2u);
    for (const auto& a : apps) {
        EXPECT_TRUE(a["energy_wh"].is_null()) << a;
        EXPECT_TRUE(a["gpu_average"].is_null()) << a;
        EXPECT_TRUE(a["network_bytes"].is_null()) << a;
    }
    // By network, an app whose network was measured comes first even at 0 bytes.
    file.run("INSERT INTO apps (ts, app_id, name, cpu, net) VALUES (" + window + ", 'tool:c', 'C', 1, 0);");
    // C uses the least processor time, so coming first shows that a measured 0 ranks above a null.
    const auto byNetwork = McpOwnTools::history({{"metric", "network"}}, store, kNow)["apps"];
    ASSERT_EQ(byNetwork.size(), 3u);
    EXPECT_EQ(byNetwork[0]["name"], "C");
    EXPECT_EQ(byNetwork[0]["network_bytes"], 0);

    // The day's energy likewise: minutes without a power reading are not 0 Wh, one with it is counted.
    const auto minute = std::to_string(static_cast<int64_t>(kNow - 120));
    file.run("INSERT INTO system (ts, secs, cpu) VALUES (" + minute + ", 60, 5);");
    const auto recorded = McpOwnTools::history(json::object(), store, kNow)["today_totals"];
    EXPECT_TRUE(recorded["energy_wh"].is_null());
    EXPECT_EQ(recorded["average_cpu"], 5) << "a recorded minute gives figures again";
    EXPECT_EQ(recorded["received"], 0);
    // 36 watts for 60 seconds are 0.6 watt-hours. The earlier minute without a power reading adds
    // nothing and does not turn the sum back to null.
    file.run("INSERT INTO system (ts, secs, cpu, power) VALUES (" +
             std::to_string(static_cast<int64_t>(kNow - 60)) + ", 60, 5, 36);");
    EXPECT_EQ(McpOwnTools::history(json::object(), store, kNow)["today_totals"]["energy_wh"], 0.6);
}

// Stored rows that cannot be true are left out of the figures and said, and the answer can always be written;
// a minute counts once and never past now.
TEST(McpHistory, RowsThatCannotBeTrueAreLeftOutAndSaid) {
    HistoryFile file("history-damaged.sqlite");
    ManualClock clock(kNow);
    { HistoryStore create(file.path, clock); }
    const auto at = [](double t) { return std::to_string(static_cast<int64_t>(t)); };
    // Seconds and bytes are passed as SQL text, so a row can hold values such as 9e999 or a quoted
    // word that no numeric parameter would carry.
    const auto minute = [&](double end, const std::string& secs, const std::string& written) {
        return "(" + at(end) + ", " + secs + ", 10, " + written + ")";
    };
    // Two good minutes, the second stored twice; one ten years ahead; one a billion seconds long; one
    // endless; one writing faster than any bus, whose bytes would add up to no number; one with text for its
    // writes.
    file.run("INSERT INTO system (ts, secs, cpu, disk_w) VALUES " + minute(kNow - 120, "60", "1000") + ", " +
             minute(kNow - 60, "60", "1000") + ", " + minute(kNow - 60, "60", "1000") + ", " +
             minute(kNow + 315'360'000, "60", "1000") + ", " + minute(kNow - 30, "1e9", "1000") + ", " +
             minute(kNow - 90, "60", "9e999") + ", " + minute(kNow - 180, "60", "1e307") + ", " +
             minute(kNow - 240, "60", "'NaN'") + ";");
    const auto window = at(kNow - 3600);
    // The second app's figures are negative, so its row is left out and the app with it.
    file.run("INSERT INTO apps (ts, app_id, name, cpu, disk) VALUES (" + window +
             ", 'tool:a', 'A', 20, 100), (" + window + ", 'tool:b', 'B', -300, -5e9);");
    HistoryStore store(file.path, clock);
    const auto answer = McpOwnTools::history(json::object(), store, kNow);
    // JSON has no form for infinity or NaN, so one such figure in the sums would leave no text to
    // send.
    EXPECT_TRUE(McpProtocol::toolText(answer).has_value()) << "every figure is finite";
    // Two good minutes of 60 seconds at 1000 bytes a second.
    EXPECT_EQ(answer["today_totals"]["disk_written"], 120'000);
    EXPECT_EQ(answer["today_totals"]["average_cpu"], 10);
    ASSERT_EQ(answer["apps"].size(), 1u) << answer;
    EXPECT_EQ(answer["apps"][0]["name"], "A");
    // Six rows of the system table, namely the second copy, the one ahead, the overlong one and
    // three with impossible writes, plus the negative app row make seven.
    EXPECT_EQ(answer["note"], leftOutRowsText(7)) << "every row not used as stored";
    EXPECT_EQ(
        leftOutRowsText(7),
        "7 stored rows of the history could not be true (a figure no computer gives, a time before 1970 "
        "or ahead of now, a minute longer than a minute, or time stored twice) and were left out.");
}

// App rows stamped 2^62 s either side of 1970 leave the answer as it was, and are said.
TEST(McpHistory, FarStampedRowsAreSaidAndTheAnswerComes) {
    HistoryFile file("history-far.sqlite");
    ManualClock clock(kNow);
    const auto window = std::to_string(static_cast<int64_t>(kNow) - 3600);
    // This is 4611686018427387904, which fits a 64-bit integer but leaves little room for
    // arithmetic, so careless sums or differences of such stamps could overflow.
    const std::string far = std::to_string(int64_t{1} << 62);
    file.run("INSERT INTO apps (ts, app_id, name, cpu) VALUES (" + window + ", 'tool:a', 'A', 20), (" + far +
             ", 'tool:a', 'A', 20), (-" + far + ", 'tool:a', 'A', 20);");
    file.run("INSERT INTO app_procs (ts, app_id, pid, name, command, cpu, mem_peak) VALUES (" + window +
             ", 'tool:a', 7, 'worker', 'worker', 20, 50);");
    HistoryStore store(file.path, clock);
    const auto answer = McpOwnTools::history(json::object(), store, kNow);
    ASSERT_EQ(answer["apps"].size(), 1u) << answer;
    EXPECT_EQ(answer["apps"][0]["average_cpu"], 20);
    // The good window must keep its process too, so the odd stamps spoil neither the totals nor
    // the list of processes.
    EXPECT_EQ(answer["apps"][0]["top_processes"].size(), 1u) << answer;
    EXPECT_EQ(answer["note"], leftOutRowsText(2));
}

// The clock set back: a stretch lived twice counts once in the day's processor average as in its bytes, each
// minute weighing the seconds it counts.
TEST(McpHistory, AStretchLivedTwiceCountsOnceInTheDaysAverage) {
    HistoryFile file("history-set-back.sqlite");
    ManualClock clock(kNow);
    { HistoryStore create(file.path, clock); }
    const auto minute = [](std::int64_t end, int cpu) {
        return "INSERT INTO system (ts, secs, cpu, disk_w) VALUES (" + std::to_string(end) + ", 60, " +
               std::to_string(cpu) + ", 1000);";
    };
    // Thirty minutes at 20 % up to ten minutes ago; then, the clock set back 6.5 minutes, six at 90 %: each
    // row of the last seven counts 30 s, from where the one before ended.
    const auto base = static_cast<std::int64_t>(kNow) - 2'400;
    std::string sql = "BEGIN;";
    for (int k = 1; k <= 30; ++k) sql += minute(base + 60 * k, 20);
    // These six end at 1470 to 1770 seconds after the base, halfway between the ends of the
    // earlier minutes. Put in order, the ends are then 30 seconds apart from 1440 to 1800.
    for (int j = 1; j <= 6; ++j) sql += minute(base + 1'410 + 60 * j, 90);
    file.run(sql + "COMMIT;");
    HistoryStore store(file.path, clock);
    const auto today = McpOwnTools::history(json::object(), store, kNow)["today_totals"];
    // The stretch from the base to its last end is 1800 seconds, although 36 rows of 60 seconds
    // are stored, so the bytes are those of 30 minutes.
    EXPECT_EQ(today["disk_written"], 1'800 * 1000);
    // 1620 s at 20 % and 180 s at 90 %; the rows' plain mean would say 31.7.
    EXPECT_NEAR(today["average_cpu"].get<double>(), 27, 1e-9);
}

// A window stored twice lists each of its processes once; the copies and a row that cannot be true are said
// as left out.
TEST(McpHistory, AroundAWindowStoredTwiceListsEachProcessOnce) {
    HistoryFile file("history-around-twice.sqlite");
    ManualClock clock(kNow);
    { HistoryStore create(file.path, clock); }
    const auto window = std::to_string(static_cast<std::int64_t>(kNow) - 3'600);  // 14:06:40
    // Stores the app's row and both process rows twice with the same stamp, as two writes of one
    // window.
    for (int copy = 0; copy < 2; ++copy) {
        file.run("INSERT INTO apps (ts, app_id, name, cpu) VALUES (" + window + ", 'tool:a', 'A', 20);");
        file.run("INSERT INTO app_procs VALUES (" + window +
                 ", 'tool:a', 7, 'worker', 'worker --run', 15, 100, " + "1, 2), (" + window +
                 ", 'tool:a', 8, 'helper', 'helper', 5, 50, 1, 2);");
    }
    file.run("INSERT INTO app_procs VALUES (" + window + ", 'tool:a', 9, 'odd', 'odd', -40, 50, 1, 2);");
    HistoryStore store(file.path, clock);
    const auto answer = McpOwnTools::history({{"around", "2025-06-15T14:05:00Z"}}, store, kNow);
    ASSERT_EQ(answer["processes"].size(), 2u) << answer;
    // Processes come with the busiest first, 15 before 5, and each figure is that of one copy, not
    // the sum of two.
    EXPECT_EQ(answer["processes"][0]["name"], "worker");
    EXPECT_EQ(answer["processes"][0]["app"], "A");
    EXPECT_EQ(answer["processes"][0]["average_cpu"], 15);
    EXPECT_EQ(answer["processes"][1]["name"], "helper");
    // Two repeated process rows and the one at -40 make three. The repeated row of the app is not
    // part of this count.
    EXPECT_EQ(answer["note"], leftOutRowsText(3));
}

TEST(McpDiagnose, TheVerdictWithoutActionOrDate) {
    Diagnosis d;
    d.severity = Diagnosis::Severity::warning;
    d.headline = "Busy";
    d.summary = "One app is busy.";
    d.date = kNow;
    // The first finding carries an action to quit an app and the verdict has a date. Both must be
    // missing from the exact object expected below, while empty evidence stays as an empty array.
    d.findings = {{"cpu",
                   Diagnosis::Severity::critical,
                   "Processor",
                   "Detail",
                   {"a", "b"},
                   Diagnosis::Action::quitApp("tool:x", "x")},
                  {"mem", Diagnosis::Severity::info, "Memory", "More", {}, std::nullopt}};
    EXPECT_EQ(McpOwnTools::diagnosisObject(d), (json{{"headline", "Busy"},
                                                     {"severity", "warning"},
                                                     {"summary", "One app is busy."},
                                                     {"findings",
                                                      {{{"id", "cpu"},
                                                        {"severity", "critical"},
                                                        {"title", "Processor"},
                                                        {"detail", "Detail"},
                                                        {"evidence", {"a", "b"}}},
                                                       {{"id", "mem"},
                                                        {"severity", "info"},
                                                        {"title", "Memory"},
                                                        {"detail", "More"},
                                                        {"evidence", json::array()}}}}}));
    // Right after the server starts: one snapshot and a series of one value.
    SystemSnapshot first;
    first.cpu.user = 3;
    // One sample is too little to judge a trend, so the test asks for a well-formed verdict of
    // four keys with a known severity and not for a certain wording.
    const auto verdict = McpOwnTools::diagnose(first, {3}, {});
    EXPECT_EQ(verdict.size(), 4u);
    EXPECT_TRUE(verdict["findings"].is_array());
    EXPECT_EQ(std::set<std::string>({"ok", "info", "warning", "critical"}).count(verdict["severity"]), 1u)
        << verdict;
}

TEST(McpDevServers, ActivityAndIdleness) {
    const double now = kNow;
    // Makes servers that differ just in start, processor time used and last activity, the three
    // inputs the cases vary.
    const auto server = [&](double start, double cpuTime, std::optional<double> lastActive) {
        DevServer s;
        s.pid = 42;
        s.name = "node";
        s.command = "node server.js";
        s.ports = {3000, 3001};
        s.memory = 50 * 1024 * 1024;
        s.startTime = start;
        s.cpuTime = cpuTime;
        s.lastActive = lastActive;
        return s;
    };
    struct Case {
        DevServer server;
        std::string activity;
        bool idle;
    };
    // "idle" says what the activity says: never "idle for 21m" with "idle": false.
    const Case cases[] = {
        {server(now - 7200, 100, now - 60), "working", false},
        {server(now - 7200, 100, now - 119), "working", false},
        {server(now - 1260, 100, std::nullopt), "idle for 21m", true},
        {server(now - 7200, 100, now - 1800), "idle for 30m", true},
        {server(now - 7200, 100, now - 1801), "idle for 30m", true},
        {server(now - 3 * 86'400, 10, std::nullopt), "barely used, up 3d 0h", true},
    };
    // With no recorded activity, idleness is counted from the start: 1260 seconds ago gives 21
    // minutes. Minutes are rounded down, so 1800 and 1801 seconds both give 30. Ten seconds of
    // processor time in three days reads as barely used, which also counts as idle.
    for (const auto& c : cases) {
        const auto out = McpOwnTools::devServers({Project{"/home/u/site", "site", {c.server}}}, now);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]["name"], "site");
        EXPECT_EQ(out[0]["root"], "/home/u/site");
        const auto& s = out[0]["servers"][0];
        EXPECT_EQ(s.size(), 8u);
        EXPECT_EQ(s["activity"], c.activity);
        EXPECT_EQ(s["idle"], c.idle) << c.activity;
        EXPECT_EQ(s["ports"], (json{3000, 3001}));
        // Memory is printed in units of 1024, so 50 times 1024 times 1024 bytes are 50.0 MB,
        // unlike the storage figures above, where 1 MB is a million bytes.
        EXPECT_EQ(s["formatted_memory"], "50.0 MB");
    }
    EXPECT_EQ(McpOwnTools::devServers({}, now), json::array());
}

}  // namespace
}  // namespace korvista
