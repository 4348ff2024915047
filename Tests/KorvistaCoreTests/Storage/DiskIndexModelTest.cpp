/*
 * Drives the model that picks a scan root, loads or builds its map and moves items to the Trash,
 * without real threads, scans or moves. Fixture hands the model an environment whose main and
 * background hooks only queue tasks; Queues then runs them when a test says so, which makes every
 * state between two steps visible. A scan goes from the model to the background queue, where a
 * fake build makes the map, and back through the main queue, where progress and result are
 * applied. Fixture settings must be made before environment() is called, and the fixture must
 * outlive the model.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "StorageTestSupport.hpp"
#include "Support/Fakes/FakeVolumeSource.hpp"

using namespace korvista;
using korvista::test::fileSpec;
using korvista::test::folderSpec;
using korvista::test::ScratchDir;
namespace fs = std::filesystem;
using Root = DiskIndexModel::ScanRoot;
using StateKind = DiskIndexModel::State::Kind;

namespace {

// The model's two threads as queues the test runs by hand.
struct Queues {
    std::deque<DiskIndexModel::Task> main, background;
    // Each task leaves the queue before it runs, because a task may queue further work. What it
    // adds here is run by the same loop.
    void runBackground() {
        while (!background.empty()) {
            auto t = std::move(background.front());
            background.pop_front();
            t();
        }
    }
    void runMain() {
        while (!main.empty()) {
            auto t = std::move(main.front());
            main.pop_front();
            t();
        }
    }
    // Tasks on one side can queue work for the other, so both run in turn until neither has any
    // left. It returns only if the tasks stop queuing more.
    void drain() {
        while (!main.empty() || !background.empty()) {
            runBackground();
            runMain();
        }
    }
};

// The device is sdb1 for every volume. The UUID matters more: it is part of the text that is
// hashed for the volume's cache file name.
platform::MountedVolume mounted(std::string path, std::string label, bool removable = true,
                                std::string uuid = "1234-ABCD") {
    platform::MountedVolume v;
    v.path = std::move(path);
    v.device = "sdb1";
    v.label = std::move(label);
    v.uuid = std::move(uuid);
    v.removable = removable;
    return v;
}

// The hooks capture this fixture and the environment points at its defaults and volumes. Declare
// it before the model, so that it is destroyed after it, and do not copy or move it in between.
struct Fixture {
    ScratchDir home;
    ScratchDir caches;
    Queues queues;
    MemoryDefaults defaults;
    platform::FakeVolumeSource volumes;
    // Counts the builds and also shapes their result: the first build holds b1 with 100 bytes, the
    // second b2 with 200, so two scans never give the same map.
    int builds = 0;
    bool cancelDuringBuild = false;
    // The base folder and the item of each move asked for, in order. Nothing on disk is moved.
    std::vector<std::pair<fs::path, fs::path>> moves;
    std::optional<fs::path> customHome;
    bool snapshotRunner = false;

    // Copies customHome and snapshotRunner as they are now; a later change reaches only the next
    // environment. The defaults and the volumes are passed by pointer, so changes to them do reach
    // a running model.
    DiskIndexModel::Environment environment() {
        DiskIndexModel::Environment env;
        env.defaults = &defaults;
        env.main = [this](DiskIndexModel::Task t) { queues.main.push_back(std::move(t)); };
        env.background = [this](DiskIndexModel::Task t) { queues.background.push_back(std::move(t)); };
        env.volumes = &volumes;
        env.caches = caches.path();
        env.home = home.path();
        env.customHome = customHome;
        env.snapshotRunner = snapshotRunner;
        // Downloads and Documents become folders that the model refuses to move, while their
        // contents stay free to go. They need not exist on disk.
        env.homeFolders = HomeFolders::of(home.path(), {home / "Downloads", home / "Documents"});
        env.build = [this](const fs::path& root, std::optional<std::size_t>, const DiskIndex::ScanOptions&,
                           const DiskIndex::IsCancelled& isCancelled, const DiskIndex::Progress& progress) {
            ++builds;
            // The report is made before the map is returned, so it reaches the main queue ahead of
            // the result.
            progress(0.5, "Documents");
            if (cancelDuringBuild) {
                // The user stops the scan while the build runs: the build returns what it had.
                queues.main.push_front([] {});
            }
            (void)isCancelled;
            return test::makeIndex(root.string(), {folderSpec("Documents", {fileSpec("a.pdf", 500)}),
                                                   fileSpec("b" + std::to_string(builds), 100 * builds)});
        };
        // Reports success for every item, so any failure a test sees comes from the model's own
        // checks.
        env.mover = [this](const fs::path& base, const fs::path& item) {
            moves.emplace_back(base, item);
            return platform::TrashOutcome{true, "/trash/" + item.filename().string(), ""};
        };
        return env;
    }
};

}  // namespace

// A cancelled scan must not change the map, the generation, the cache file or the growth history,
// whether or not there was an earlier map.
TEST(DiskIndexModel, FirstScanCancelledLeavesNothingAndARescanCancelledKeepsTheOldMap) {
    Fixture f;
    DiskIndexModel model(f.environment());
    int told = 0;
    model.addObserver([&] { ++told; });
    EXPECT_EQ(model.root(), f.home.path());
    EXPECT_EQ(model.cacheURL(), f.caches / "diskindex.bin");  // the home folder's names carry no key
    EXPECT_FALSE(model.isCustomRoot());

    // The state changes within the call, before a queued task has run, so the interface can show
    // the scan at once.
    model.scan();
    EXPECT_EQ(model.state(), DiskIndexModel::State::scanning(0, ""));
    model.scan();  // one scan at a time
    // The cancel comes before the background task has run. The build still runs once, as the count
    // shows, and its result is dropped.
    model.cancel();
    f.queues.drain();
    EXPECT_EQ(f.builds, 1);
    EXPECT_EQ(model.state().kind, StateKind::idle);
    EXPECT_FALSE(model.index());
    EXPECT_EQ(model.generation(), 0);
    EXPECT_FALSE(fs::exists(model.cacheURL()));
    EXPECT_GT(told, 0);

    model.scan();
    // Only the background side runs, so the progress report and the finished map both wait in the
    // main queue, the report first.
    f.queues.runBackground();
    // A progress report that the build made is applied while the scan runs.
    f.queues.main.front()();
    f.queues.main.pop_front();
    EXPECT_EQ(model.state(), DiskIndexModel::State::scanning(0.5, "Documents"));
    f.queues.drain();
    EXPECT_EQ(model.state().kind, StateKind::ready);
    ASSERT_TRUE(model.index());
    EXPECT_EQ(model.generation(), 1);
    EXPECT_TRUE(fs::exists(model.cacheURL()));
    EXPECT_EQ(model.growth().size(), 1u);
    const auto firstIndex = model.index();
    // The time of the file shows later that the cancelled rescan did not write it again, even with
    // equal contents.
    const auto written = fs::last_write_time(model.cacheURL());

    model.scan();
    model.cancel();
    f.queues.drain();
    EXPECT_EQ(model.state().kind, StateKind::ready);
    // The same object is expected, not merely an equal map: views holding the old index stay
    // valid.
    EXPECT_EQ(model.index(), firstIndex);
    EXPECT_EQ(model.generation(), 1);
    EXPECT_EQ(fs::last_write_time(model.cacheURL()), written);
    EXPECT_EQ(DiskGrowth::History::load(model.growthURL()).summaries.size(), 1u);
}

TEST(DiskIndexModel, ChoosingARootSavesItAndAnEjectedDriveGoesBackHome) {
    Fixture f;
    f.volumes.list = {mounted("/", "root"), mounted("/media/al/USB Stick", "USB Stick"),
                      mounted("/boot/efi", "EFI")};
    DiskIndexModel model(f.environment());
    ASSERT_EQ(model.volumes().size(), 1u);  // the system's own mounts are no choice
    // A volume is chosen by its mount path; the model looks up label and UUID in its volume list.
    const Root usb = Root::volume("/media/al/USB Stick");
    EXPECT_EQ(model.title(usb), "USB Stick");
    EXPECT_EQ(model.symbol(usb), "externaldrive");

    model.select(usb);
    // The choice is stored at once, without waiting for the queues. The "_0" key is part of the
    // stored form, and saved choices stop being readable if it changes.
    EXPECT_EQ(f.defaults.getData("diskIndexRoot"), R"({"volume":{"_0":"/media/al/USB Stick"}})");
    EXPECT_EQ(model.root(), "/media/al/USB Stick");
    EXPECT_EQ(
        model.cacheURL(),
        f.caches / ("diskindex-" + DiskIndexCache::stableHash("/media/al/USB Stick|1234-ABCD") + ".bin"));
    EXPECT_TRUE(model.isCustomRoot());
    // Choosing a root queues a load of its cached map. It is run to its end first, so the scan
    // below starts from a settled state.
    f.queues.drain();
    model.scan();
    f.queues.drain();
    ASSERT_TRUE(model.index());

    // The drive goes: back to the home folder, its map cleared, the home choice stored and its cache asked
    // for.
    f.volumes.list = {mounted("/", "root")};
    // The model keeps its own copy of the list, so a removed drive is noticed only on this call.
    model.refreshVolumes();
    EXPECT_EQ(model.selection(), Root::home());
    EXPECT_FALSE(model.index());
    EXPECT_EQ(model.state().kind, StateKind::idle);
    EXPECT_EQ(f.defaults.getData("diskIndexRoot"), R"({"home":{}})");
    // The load of the home folder's cache is queued but not yet run, which is why the state above
    // is still idle.
    EXPECT_FALSE(f.queues.background.empty());
}

TEST(DiskIndexModel, SavedChoicesAndTheCachedMap) {
    struct Case {
        const char* saved;
        Root expected;
    };
    // An unknown extra key is ignored, but two known roots in one object are ambiguous and give
    // the home folder, as do unreadable text and a drive that is not mounted.
    const Case cases[] = {
        {R"({"startupDisk":{}})", Root::startupDisk()},
        {R"({"volume":{"_0":"/media/al/Gone"}})", Root::home()},
        {R"({"home":{},"startupDisk":{}})", Root::home()},
        {"not json", Root::home()},
        {R"({"volume":{"_0":"/media/al/USB Stick"},"other":1})", Root::volume("/media/al/USB Stick")}};
    for (const auto& c : cases) {
        Fixture f;
        f.volumes.list = {mounted("/media/al/USB Stick", "USB Stick")};
        f.defaults.setData("diskIndexRoot", c.saved);
        DiskIndexModel model(f.environment());
        EXPECT_EQ(model.selection(), c.expected) << c.saved;
        // Falling back at the start does not overwrite the saved choice, so a drive that is
        // plugged in again is chosen at the next start. A drive that goes while the model runs
        // does replace it, as the ejection test shows.
        EXPECT_EQ(f.defaults.getData("diskIndexRoot"), c.saved) << "left as it was";
    }
    Fixture f;
    f.defaults.setData("diskIndexRoot", R"({"startupDisk":{}})");
    DiskIndexModel model(f.environment());
    EXPECT_EQ(model.root(), "/");
    EXPECT_EQ(model.title(Root::startupDisk()), "Whole system disk");
    EXPECT_EQ(model.symbol(Root::startupDisk()), "internaldrive.fill");

    // Without a cache nothing starts by itself; a saved map of the root loads, one of another root does not.
    model.loadCachedIfNeeded();
    f.queues.drain();
    EXPECT_EQ(model.state().kind, StateKind::idle);
    // The path is taken while the whole disk is chosen, because cacheURL() follows the selection.
    const fs::path wholeDisk = model.cacheURL();
    test::makeIndex("/", {fileSpec("x", 7)})->save(wholeDisk);
    model.select(Root::home());
    f.queues.drain();
    EXPECT_FALSE(model.index());
    // The file name is right but the root stored inside is not. The loader compares that root with
    // the model's and drops the map, so paths are never joined to the wrong root.
    test::makeIndex("/elsewhere", {fileSpec("x", 7)})->save(wholeDisk);
    model.select(Root::startupDisk());
    f.queues.drain();
    EXPECT_FALSE(model.index());  // the file belongs to another root
    test::makeIndex("/", {fileSpec("x", 7)})->save(wholeDisk);
    // Going away and back makes the model read the file again. Both choices are made before either
    // load runs, and the load for the last one decides the map.
    model.select(Root::home());
    model.select(Root::startupDisk());
    f.queues.drain();
    ASSERT_TRUE(model.index());
    EXPECT_EQ(model.state().kind, StateKind::ready);
    // A map loaded from the cache also enters the growth history, not only a freshly scanned one.
    EXPECT_EQ(model.growth().size(), 1u);
    // Loading the same map again adds no second summary.
    model.select(Root::home());
    model.select(Root::startupDisk());
    f.queues.drain();
    EXPECT_EQ(DiskGrowth::History::load(model.growthURL()).summaries.size(), 1u);
}

// With a folder given from outside, the stored choice is neither read nor written, so such a run
// leaves the user's setting alone.
TEST(DiskIndexModel, AChosenFolderIsScannedByItself) {
    Fixture f;
    ScratchDir custom;
    f.customHome = custom.path();
    f.snapshotRunner = true;
    f.defaults.setData("diskIndexRoot", R"({"startupDisk":{}})");
    DiskIndexModel model(f.environment());
    EXPECT_EQ(model.selection(), Root::home());  // the saved choice is not read
    EXPECT_EQ(model.title(Root::home()), custom.path().filename().string());
    EXPECT_EQ(model.symbol(Root::home()), "folder");
    EXPECT_TRUE(model.isCustomRoot());
    // The key is the hash of the bare path, without the bar and UUID that volumes use.
    EXPECT_EQ(model.cacheURL(),
              f.caches / ("diskindex-" + DiskIndexCache::stableHash(custom.path().string()) + ".bin"));
    // The constructor only queues the load, so observers can still be added before the first
    // change of state.
    ASSERT_EQ(f.queues.main.size(), 1u);  // the load starts right after construction
    f.queues.drain();
    EXPECT_EQ(f.builds, 1);  // no cached map: the model scans by itself
    EXPECT_EQ(model.state().kind, StateKind::ready);
    model.select(Root::startupDisk());
    EXPECT_EQ(f.defaults.getData("diskIndexRoot"), R"({"startupDisk":{}})");  // not written either
}

TEST(DiskIndexModel, RefusalsByRoot) {
    Fixture f;
    // The mounted volume also matters for the whole-disk cases: paths on it follow the drive's
    // rules, while other paths outside the home folder are refused.
    f.volumes.list = {mounted("/media/al/USB", "USB")};
    const std::string h = f.home.path().string();
    struct Case {
        Root root;
        std::string path;
        std::optional<std::string> refusal;
    };
    const std::string outside = "Outside the scanned folder.";
    const std::string needed = "A folder Linux needs.";
    const std::string keys = "Holds keys or the Trash itself.";
    const std::string drive = "A folder Linux keeps on the drive.";
    const std::string notHome = "Outside your home folder. Korvista moves only your own files to the Trash.";
    // An empty refusal means the item may go. The root itself counts as outside, so a scan can
    // never offer its own root. Folders such as .cache are refused while their contents may go;
    // for key folders and the Trash, the contents are refused as well.
    const Case cases[] = {
        {Root::home(), h, outside},
        {Root::home(), "/etc/passwd", outside},
        {Root::home(), h + "/Documents", needed},
        {Root::home(), h + "/Documents/report.pdf", std::nullopt},
        {Root::home(), h + "/.cache", needed},
        {Root::home(), h + "/.cache/thumbnails", std::nullopt},
        {Root::home(), h + "/.local/share", needed},
        {Root::home(), h + "/.local/share/app/data", std::nullopt},
        {Root::home(), h + "/.ssh/id_ed25519", keys},
        {Root::home(), h + "/.pki", keys},
        {Root::home(), h + "/.local/share/keyrings/login.keyring", keys},
        {Root::home(), h + "/.local/share/Trash/files/x", keys},
        // A folder named "*.app" is an ordinary folder here: what lies inside it may go.
        {Root::home(), h + "/Applications/Tool.App/Contents/x", std::nullopt},
        {Root::home(), h + "/Applications/Tool.app", std::nullopt},
        {Root::startupDisk(), "/usr/bin/ls", notHome},
        {Root::startupDisk(), h, notHome},
        {Root::startupDisk(), h + "/Downloads/x.iso", std::nullopt},
        {Root::startupDisk(), "/media/al/USB/photos", std::nullopt},
        {Root::startupDisk(), "/media/al/USB/lost+found/x", drive},
        {Root::startupDisk(), "/media/al/USB", "The drive itself cannot be moved to the Trash."},
        {Root::volume("/media/al/USB"), "/media/al/USB", outside},
        {Root::volume("/media/al/USB"), "/media/al/USB/.Trash-1000/files/x", drive},
        {Root::volume("/media/al/USB"), "/media/al/USB/.Trash", drive},
        {Root::volume("/media/al/USB"), "/media/al/USB/film.mkv", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new model for each case. The choice of the case before is still in the shared
        // defaults, so select() has to set the root every time.
        DiskIndexModel model(f.environment());
        model.select(c.root);
        EXPECT_EQ(model.refusal(c.path), c.refusal) << c.path;
    }

    // A chosen folder that holds the home folder: only the two first rules, but the home's keys and Trash
    // stay protected.
    f.customHome = "/";
    // The same "/" as root behaves differently from the startup disk: /srv/data/x may go here,
    // while there it would be refused as outside the home folder.
    DiskIndexModel custom(f.environment());
    EXPECT_EQ(custom.refusal("/srv/data/x"), std::nullopt);
    EXPECT_EQ(custom.refusal(h + "/.ssh/id_rsa"), keys);
    EXPECT_EQ(custom.refusal("/"), outside);
}

TEST(DiskIndexModel, TheProgramsOwnStoresStayWhateverTheRoot) {
    Fixture f;
    const std::string h = f.home.path().string();
    const std::string db = h + "/Projects/history.sqlite";
    const std::string own = "Korvista's own data, in use.";
    const std::string holds = "Holds Korvista's own data, in use.";
    // Runs once with the home folder as root and once with Projects as the chosen folder, since
    // each takes other refusal rules.
    for (const auto& custom : {std::optional<fs::path>(), std::optional<fs::path>(f.home / "Projects")}) {
        f.customHome = custom;
        auto env = f.environment();
        // One history path also covers the -wal and -shm files that SQLite keeps beside its
        // database; moving one of them while the database is open could lose data.
        env.ownStores.addHistory(db);
        // The caches are placed below the home folder, so the map lies inside the scanned root and
        // is not refused merely for being outside.
        env.caches = f.home / ".cache/maps";
        DiskIndexModel model(std::move(env));
        for (const std::string& file : {db, db + "-wal", db + "-shm"})
            EXPECT_EQ(model.refusal(file), own) << file;
        EXPECT_EQ(model.refusal(h + "/Projects/notes.txt"), std::nullopt);
        // In the second pass Projects is the root itself and would be refused as outside, so only
        // the first pass can check a folder that holds a store.
        if (!custom) {
            EXPECT_EQ(model.refusal(h + "/Projects"), holds);
            EXPECT_EQ(model.refusal(model.cacheURL()), own) << "the map of the root in use";
        }
        // Moving checks every path again and does not rely on the caller having asked refusal()
        // first.
        const auto result = model.trash({db, db + "-wal"});
        EXPECT_EQ(result.failures, (std::map<std::string, std::string>{{db, own}, {db + "-wal", own}}));
        EXPECT_TRUE(f.moves.empty());
    }
}

TEST(DiskIndexModel, TrashMovesFromTheCheckedFolderAndTrimsTheMap) {
    Fixture f;
    DiskIndexModel model(f.environment());
    model.scan();
    f.queues.drain();
    const int64_t generation = model.generation();
    const std::string h = f.home.path().string();

    // When everything is refused, the generation stays and no save is queued, so nothing is
    // redrawn or written for no reason.
    const auto none = model.trash({h + "/Documents"});
    EXPECT_EQ(none.failures.at(h + "/Documents"), "A folder Linux needs.");
    EXPECT_EQ(model.generation(), generation);
    EXPECT_TRUE(f.queues.background.empty());

    // One item in the map, one refused and one allowed but unknown to the map. The last is still
    // moved and is no failure, but adds nothing to the freed bytes: 500 + 0 = 500.
    const auto result = model.trash({h + "/Documents/a.pdf", "/etc/hosts", h + "/not-in-map"});
    EXPECT_EQ(result.freed, 500u);
    EXPECT_EQ(result.failures,
              (std::map<std::string, std::string>{{"/etc/hosts", "Outside the scanned folder."}}));
    // The base is the scanned root, not the item's parent folder.
    EXPECT_EQ(f.moves, (std::vector<std::pair<fs::path, fs::path>>{{h, h + "/Documents/a.pdf"},
                                                                   {h, h + "/not-in-map"}}));
    // One step for the whole batch, though two items were moved.
    EXPECT_EQ(model.generation(), generation + 1);
    EXPECT_FALSE(model.index()->id(h + "/Documents/a.pdf"));
    EXPECT_EQ(f.queues.background.size(), 1u);  // the trimmed map is saved in the background
}

TEST(DiskIndexModel, ScanRootJsonAndDriveOrder) {
    EXPECT_EQ(nlohmann::json(Root::home()).dump(), R"({"home":{}})");
    EXPECT_EQ(nlohmann::json(Root::startupDisk()).dump(), R"({"startupDisk":{}})");
    EXPECT_EQ(nlohmann::json::parse(R"({"volume":{"_0":"/media/x"}})").get<Root>(), Root::volume("/media/x"));
    // Every malformed form must throw a JSON exception, the type a reader can catch to fall back
    // to the home folder.
    for (const char* bad : {"{}", "[]", R"({"volume":{}})", R"({"volume":{"_0":3}})", R"({"x":{}})"})
        EXPECT_THROW(nlohmann::json::parse(bad).get<Root>(), nlohmann::json::exception) << bad;

    platform::FakeVolumeSource source;
    // The list is out of order on purpose. Names sort without regard to case and with digits read
    // as numbers, so disk9 comes before disk10. Mounts under /var and /snap are left out, and a
    // drive without a label takes the last part of its path, "Card".
    source.list = {mounted("/media/al/disk10", "disk10"), mounted("/media/al/b", "Backup", false),
                   mounted("/mnt/two", "backup"),         mounted("/media/al/disk9", "disk9"),
                   mounted("/var/lib/x", "sys"),          mounted("/snap/core/1", "core"),
                   mounted("/run/media/al/Card", "")};
    std::vector<std::string> names;
    for (const auto& v : DiskIndexModel::readVolumes(source)) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Backup", "backup", "Card", "disk9", "disk10"}));
}
