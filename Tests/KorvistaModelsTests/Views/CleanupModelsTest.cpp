// The clean-up, duplicates and System Data models over fake engines, with their work queued by hand so each
// scenario decides when a background task runs and when its result reaches the main thread.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "Korvista/Models/Storage/CleanupModel.hpp"
#include "Korvista/Models/Storage/CleanupRules.hpp"
#include "Korvista/Models/Storage/DuplicatesModel.hpp"
#include "Korvista/Models/Storage/SystemDataModel.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCoreTests/Storage/StorageTestSupport.hpp"

using namespace korvista;
using Task = std::function<void()>;
namespace CR = korvista::CleanupRules;
namespace DR = korvista::DuplicatesRules;

namespace {

// Two hand-run queues: the main thread's and the background's.
struct Queues {
    std::deque<Task> main;
    std::deque<Task> background;
    // The returned function keeps a pointer to this object, so the queues must stay in place and
    // outlive the model that uses them. It only stores the task and never runs it inline.
    std::function<void(Task)> toMain() {
        return [this](Task t) { main.push_back(std::move(t)); };
    }
    std::function<void(Task)> toBackground() {
        return [this](Task t) { background.push_back(std::move(t)); };
    }
    // True only while runBackground drains its queue. A fake reads it to tell on which side the
    // model called it.
    bool inBackground = false;
    // Runs until the queue is empty, so a background task queued by another one runs in the same
    // call. Tasks sent to the main queue wait for runMain, which lets a test step in between.
    void runBackground() {
        inBackground = true;
        while (!background.empty()) {
            auto t = std::move(background.front());
            background.pop_front();
            t();
        }
        inBackground = false;
    }
    void runMain() {
        while (!main.empty()) {
            auto t = std::move(main.front());
            main.pop_front();
            t();
        }
    }
    // One round only: background first, then main. Background work queued by a main task stays
    // queued until the next call, and the move test relies on this to look at the state between
    // the two.
    void runAll() {
        runBackground();
        runMain();
    }
};

// The single place is "/x/" plus the id, so a test makes the item exist by putting that path into
// the rig's existing set.
ReclaimableItem item(const std::string& id, uint64_t bytes, Safety safety,
                     std::optional<std::string> bundleID = std::nullopt) {
    ReclaimableItem i;
    i.id = id;
    i.title = id;
    i.location = "/x/" + id;
    i.urls = {"/x/" + id};
    i.bytes = bytes;
    i.safety = safety;
    i.reason = "why " + id;
    i.bundleID = std::move(bundleID);
    return i;
}

// The id also serves as the title. With ids such as "caches" and "logs" the entries turn up in the
// CleanupSection of that name.
SystemDataBreakdown::Group group(const std::string& id, Safety safety, std::vector<ReclaimableItem> items) {
    SystemDataBreakdown::Group g;
    g.id = id;
    g.title = id;
    g.safety = safety;
    g.items = std::move(items);
    return g;
}

// A scan that hands back its files even after cancel, which here only sets a flag. The stop test
// uses this to show that files found before the stop are still published.
struct FakeLarge final : CleanupModel::LargeFiles {
    std::vector<CleanupCandidate> found;
    bool cancelled = false;
    bool sawMap = false;
    // Called after the progress report and before the files are returned, so a stop made here
    // lands in the middle of this phase.
    std::function<void()> during;  // runs mid-scan
    void cancel() override { cancelled = true; }
    std::vector<CleanupCandidate> scan(const DiskIndex* map, uint64_t minimum,
                                       const LargeFilesScanner::Progress& progress) override {
        // The model must ask for files from 500 MB up; any other minimum fails whichever test is
        // running.
        EXPECT_EQ(minimum, 500'000'000u);
        sawMap = map != nullptr;
        progress(0.5, "Downloads");
        if (during) during();
        return found;
    }
};

// A CleanupModel environment whose answers come from these fields. The functions read the fields
// when called, so a test can change groups, existing or trash between two runs of the queues. They
// also point to the rig, which therefore has to be declared before the model and outlive it.
struct CleanupRig {
    Queues q;
    std::vector<SystemDataBreakdown::Group> groups;
    std::set<std::string> existing;  // paths that exist; others are gone
    std::shared_ptr<FakeLarge> large = std::make_shared<FakeLarge>();
    std::vector<AppDiskUsage> apps;
    // Has no default. A test that ticks something and moves it must set this before the background
    // queue runs, since calling an empty std::function throws.
    std::function<CleanupTrashOutcome(const std::vector<CleanupEntry>&)> trash;
    std::set<std::string> trashedPaths;
    // One set per move, as the model reported the running apps at that moment.
    std::vector<std::set<std::string>> runningSeenByTrash;
    std::function<void()> duringMeasure;
    std::vector<double> fractionsSeen;
    std::map<std::string, std::string> refused;  // what the move would refuse, with its reason
    std::map<std::string, std::string> held;     // places a running program uses, with the program
    // Has to be set before env() is called, because env() decides then whether the model gets a
    // holders function at all.
    bool asksHolders = false;
    int holdersOffMain = 0;
    int holdersOnMain = 0;
    int measured = 0;

    CleanupModel::Environment env() {
        CleanupModel::Environment e;
        e.main = q.toMain();
        e.background = q.toBackground();
        // Reports the full 1.0 for this phase although the large files are still to come, so the
        // model has to scale it down. Once cancelled it returns no groups, so a stop during
        // measuring leaves nothing to list.
        e.measure = [this](const SystemDataBreakdown::IsCancelled& cancelled,
                           const SystemDataBreakdown::Progress& progress) {
            ++measured;
            progress(0, "");
            progress(1.0, "caches");
            if (duringMeasure) duringMeasure();
            return cancelled() ? std::vector<SystemDataBreakdown::Group>{} : groups;
        };
        e.makeLargeFiles = [this] { return large; };
        // Asks for the running apps itself, from the background, as a real move would have to, and
        // records the answer before handing the entries to the test's own function.
        e.trash = [this](const std::vector<CleanupEntry>& entries,
                         const std::function<std::set<std::string>()>& running) {
            runningSeenByTrash.push_back(running());
            return trash(entries);
        };
        // Only paths in the set exist. Taking one out is how a test makes an entry vanish at the
        // next rebuild.
        e.exists = [this](const std::filesystem::path& p) { return existing.count(p.string()) != 0; };
        e.refusal = [this](const std::filesystem::path& p) -> std::optional<std::string> {
            if (const auto it = refused.find(p.string()); it != refused.end()) return it->second;
            return std::nullopt;
        };
        if (asksHolders)
            e.holders = [this](const std::vector<CleanupEntry>& entries) {
                ++(q.inBackground ? holdersOffMain : holdersOnMain);
                CleanupPlan::Verdicts out;
                // One verdict per entry, pushed in the order of the entries, so the two lists can
                // be matched by position.
                for (const auto& entry : entries) {
                    CleanupPlan::Verdict v;
                    for (const auto& url : entry.item.urls)
                        if (const auto it = held.find(url.string()); it != held.end())
                            v.inUse.push_back(it->second + " (" + url.string() + ")");
                    // An entry is wholly in use only when each of its places is held: one held of
                    // two gives 1 against 2 and is false. The check for an empty list keeps an
                    // entry without places from counting as held, since 0 would equal 0.
                    v.allInUse = !v.inUse.empty() && v.inUse.size() == entry.item.urls.size();
                    out.entries.push_back(std::move(v));
                }
                // Reported on every call, whatever the entries are, so the list of unread programs
                // can be tested apart from the verdicts.
                out.unchecked = {"korv-agent (pid 77)"};
                return out;
            };
        e.appStorage = [this] { return apps; };
        e.didTrash = [this](const std::set<std::string>& paths) { trashedPaths = paths; };
        // There is no disk map by default, so the large-files scan is called without one.
        e.homeMap = [] { return std::shared_ptr<const DiskIndex>(); };
        e.home = "/home/al";
        return e;
    }
};

}  // namespace

TEST(CleanupModel, FirstTimeTicksBlockingAndTicksAcrossRebuilds) {
    CleanupRig rig;
    rig.groups = {
        group("caches", Safety::safeToClear,
              {item("a", 300, Safety::safeToClear), item("b", 200, Safety::safeToClear, "org.editor"),
               item("c", 100, Safety::lookFirst)})};
    rig.existing = {"/x/a", "/x/b", "/x/c"};
    CleanupModel model(rig.env(), {"org.editor.helper"});  // a helper of the editor runs
    // Only queues the work. The entries appear once the background task has run and its result has
    // been applied on the main queue.
    model.gather({});
    rig.q.runAll();
    ASSERT_EQ(model.entries().size(), 3u);
    // Safe and not blocked: ticked; look-first: not; the editor's, blocked by its running helper: not.
    const auto idOf = [&](const std::string& suffix) {
        for (const auto& e : model.entries())
            if (e.item.title == suffix) return e.id();
        return std::string();
    };
    EXPECT_EQ(model.selected(), (std::set<std::string>{idOf("a")}));
    // A copy and not a reference, because the rebuilds below replace the model's list while the
    // entry is still needed.
    const auto entryB = *std::find_if(model.entries().begin(), model.entries().end(),
                                      [](const CleanupEntry& e) { return e.item.title == "b"; });
    EXPECT_TRUE(model.isBlocked(entryB));
    model.toggle(entryB, true);  // a blocked entry cannot be ticked
    EXPECT_EQ(model.selected().count(idOf("b")), 0u);
    // A running id that merely shares a prefix without the dot does not block.
    model.setRunning({"org.editorial"});
    EXPECT_FALSE(model.isBlocked(entryB));
    EXPECT_EQ(model.selected(), (std::set<std::string>{idOf("a")}));  // it becomes tickable, not ticked

    // Unticked by the user, gone for a while and back: stays unticked. The look-first entry is ticked by
    // hand.
    const auto entryA = model.entries().front();
    model.toggle(entryA, false);
    const auto entryC = model.entries().back();
    model.toggle(entryC, true);
    // With /x/a gone, rebuild drops its entry from the groups already gathered; no new measurement
    // is queued or needed.
    rig.existing = {"/x/b", "/x/c"};
    model.rebuild({});
    EXPECT_EQ(model.entries().size(), 2u);
    rig.existing = {"/x/a", "/x/b", "/x/c"};
    model.rebuild({});
    // The choice outlives the entry: a comes back unticked although it is safe and was ticked the
    // first time, and c keeps the tick made by hand.
    EXPECT_EQ(model.selected(), (std::set<std::string>{idOf("c")}));

    // The app launched: its ticks are dropped; quit again, its entries stay unticked.
    model.toggle(entryB, true);
    // Launching the app blocks its entry and removes the tick in one step. Quitting unblocks it,
    // but the lost tick is not restored.
    model.setRunning({"org.editor"});
    EXPECT_EQ(model.selected(), (std::set<std::string>{idOf("c")}));
    model.setRunning({});
    EXPECT_EQ(model.selected(), (std::set<std::string>{idOf("c")}));

    // Rules over the model: the footer counts ticked unblocked entries against every listed one.
    model.toggle(entryA, true);
    // Blocks b again, which leaves a and c ticked: 2 of 3 entries and 300 + 100 = 400 bytes in the
    // texts below.
    model.setRunning({"org.editor"});
    EXPECT_EQ(CR::footer(model), "2 of 3 ticked");
    EXPECT_EQ(CR::confirmTitle(model), "Move 2 items to the Trash?");
    EXPECT_TRUE(
        CR::confirmMessage(model).starts_with(Format::storage(400) + " in 2 items move to the Trash."))
        << CR::confirmMessage(model);
    EXPECT_EQ(CR::moveButton(model), "Move " + Format::storage(400) + " to Trash\u2026");
    model.toggle(entryA, false);
    EXPECT_EQ(CR::confirmTitle(model), "Move 1 item to the Trash?");
    // With one item the verb changes as well, from "move" to "moves".
    EXPECT_TRUE(CR::confirmMessage(model).starts_with(Format::storage(model.tickedBytes()) +
                                                      " in 1 item moves to the Trash."))
        << CR::confirmMessage(model);
}

TEST(CleanupModel, SectionTicksAreTriState) {
    CleanupRig rig;
    // The caches section mixes the three cases: a is ticked at once, b is look-first and unticked,
    // and c belongs to the open app. The logs section holds a blocked entry only.
    rig.groups = {group("caches", Safety::safeToClear,
                        {item("a", 3, Safety::safeToClear), item("b", 2, Safety::lookFirst),
                         item("c", 1, Safety::safeToClear, "org.open")}),
                  group("logs", Safety::safeToClear, {item("l", 1, Safety::safeToClear, "org.open")})};
    rig.existing = {"/x/a", "/x/b", "/x/c", "/x/l"};
    CleanupModel model(rig.env(), {"org.open"});
    model.gather({});
    rig.q.runAll();
    using T = CR::Tick;
    // The three values are the tick shown, whether there is anything to tick, and the state a
    // click would set. Here a is ticked and b is not, so the section shows some and a click would
    // tick the rest.
    EXPECT_EQ(CR::sectionTick(model, CleanupSection::caches), (CR::SectionTick{T::some, true, true}));
    model.setAll(CleanupSection::caches, true);
    // Ticking the section takes the look-first b along. It shows all although c stays unticked,
    // because blocked entries are left out of the count; a click would now untick.
    EXPECT_EQ(CR::sectionTick(model, CleanupSection::caches), (CR::SectionTick{T::all, true, false}));
    model.setAll(CleanupSection::caches, false);
    EXPECT_EQ(CR::sectionTick(model, CleanupSection::caches), (CR::SectionTick{T::none, true, true}));
    // Every entry of the section belongs to an open app: nothing to tick.
    EXPECT_EQ(CR::sectionTick(model, CleanupSection::logs), (CR::SectionTick{T::none, false, true}));
    EXPECT_EQ(CR::tickSymbol(T::some), "minus.square.fill");
    const auto blocked = CR::sectionEntries(model, CleanupSection::logs).front();
    // For a blocked entry without a refusal or a holder the note says that it is open; otherwise
    // it gives the item's own reason.
    EXPECT_EQ(CR::rowNote(blocked, true), "l is open");
    EXPECT_EQ(CR::rowNote(blocked, false), "why l");
}

TEST(CleanupModel, ProgressStaysBelowOneAndLateReportsAreDropped) {
    CleanupRig rig;
    rig.groups = {group("caches", Safety::safeToClear, {item("a", 3, Safety::safeToClear)})};
    rig.existing = {"/x/a"};
    CleanupModel model(rig.env());
    // rfind from position 0 checks the beginning of the text only.
    EXPECT_EQ(CR::controlsLine(model).rfind("Caches, logs and leftovers", 0), 0u);
    model.gather({});
    ASSERT_TRUE(model.progress());
    EXPECT_EQ(CR::controlsLine(model), "Looking\u2026");
    model.gather({});  // a second gathering while one runs does nothing
    // Still the one task of the first call, so two gatherings can never mix their results.
    EXPECT_EQ(rig.q.background.size(), 1u);
    rig.q.runBackground();
    // Apply the reports one by one: never 1 or more while gathering.
    std::deque<Task> reports(rig.q.main.begin(), rig.q.main.end() - 1);
    // The gathering queues its result last, after the progress reports, so the last task is the
    // one that publishes. It is copied out to be run on its own.
    Task publish = rig.q.main.back();
    // The copies are run by hand from here on; left in the queue, the same tasks would stay there
    // for a later drain.
    rig.q.main.clear();
    for (auto& r : reports) {
        r();
        ASSERT_TRUE(model.progress());
        EXPECT_LT(model.progress()->fraction, 1.0);
    }
    EXPECT_EQ(model.progress()->item, "Downloads");
    // The large-files phase fills the range from 0.55 up to 1, so its 0.5 becomes 0.55 + 0.225 =
    // 0.775. The limit of 0.99 is not reached here, but it keeps a phase that reports 1 from
    // looking finished.
    EXPECT_DOUBLE_EQ(model.progress()->fraction, std::min(0.55 + 0.5 * 0.45, 0.99));
    publish();
    EXPECT_FALSE(model.progress());
    EXPECT_TRUE(model.hasGathered());
    // Runs a report again after the result is in. The model must ignore it, or the progress line
    // would come back with nothing left to end it.
    reports.front()();  // late
    EXPECT_FALSE(model.progress());
    EXPECT_EQ(CR::controlsLine(model),
              "1 thing found, " + Format::storage(3) + " in all. " + Format::storage(3) + " is ticked.");
    EXPECT_EQ(CR::gatherButton(model.hasGathered()), "Look again");
}

TEST(CleanupModel, StoppedGatheringsPublishWhatTheyFound) {
    CleanupRig rig;
    rig.groups = {group("caches", Safety::safeToClear, {item("a", 3, Safety::safeToClear)})};
    rig.existing = {"/x/a", "/home/al/Downloads/big.iso"};
    CleanupCandidate big;
    big.url = "/home/al/Downloads/big.iso";
    big.bytes = 900'000'000;
    big.kind = CleanupCandidate::Kind::largeFile;
    rig.large->found = {big};
    CleanupModel model(rig.env());

    // Stopped in the large-files phase: the scanner is cancelled, the System Data entries and the files it
    // found until then are published, and the large file joins its section.
    rig.large->during = [&] { model.stop(); };
    model.gather({});
    rig.q.runAll();
    EXPECT_TRUE(rig.large->cancelled);
    EXPECT_TRUE(model.hasGathered());
    EXPECT_FALSE(model.progress());
    // The measured item a and the large file big.iso.
    ASSERT_EQ(model.entries().size(), 2u);
    EXPECT_EQ(CR::sectionEntries(model, CleanupSection::largeOld).size(), 1u);

    // Stopped while measuring: no large-files scan runs at all.
    auto fresh = std::make_shared<FakeLarge>();
    // makeLargeFiles returns whatever the rig holds when it is called, so the next gathering gets
    // this new fake and not the cancelled one.
    rig.large = fresh;
    rig.large->during = [] { ADD_FAILURE() << "the large-files phase ran"; };
    rig.duringMeasure = [&] { model.stop(); };
    model.gather({});
    rig.q.runAll();
    // The stopped measurement returned no groups, and this empty result replaces the two earlier
    // entries. The gathering still counts as done.
    EXPECT_TRUE(model.entries().empty());
    EXPECT_TRUE(model.hasGathered());
}

TEST(CleanupModel, SnapshotModeWithoutAMapSkipsTheLargeFiles) {
    CleanupRig rig;
    rig.large->during = [] { ADD_FAILURE() << "walked the disk"; };
    auto env = rig.env();
    // Set on the environment before the model is built from it. Together with the rig's empty home
    // map this must keep the scan from being called.
    env.snapshotMode = true;
    CleanupModel model(env);
    model.gather({});
    rig.q.runAll();
    EXPECT_TRUE(model.hasGathered());
    // Both answers are true only for this combination. The three lines after it change one
    // argument each, and any one of those changes turns the automatic start off.
    EXPECT_EQ(CR::autoStart(true, false, false, true), (CR::AutoStart{true, true}));
    EXPECT_EQ(CR::autoStart(true, true, false, true), CR::AutoStart{});
    EXPECT_EQ(CR::autoStart(true, false, true, true), CR::AutoStart{});
    EXPECT_EQ(CR::autoStart(false, false, false, true), CR::AutoStart{});
}

TEST(CleanupModel, AMoveWithOneFailure) {
    CleanupRig rig;
    rig.groups = {group("caches", Safety::safeToClear,
                        {item("a", 300, Safety::safeToClear), item("b", 200, Safety::safeToClear)})};
    rig.existing = {"/x/a", "/x/b"};
    CleanupModel model(rig.env(), {"org.open"});
    model.gather({});
    rig.q.runAll();
    // The move needs two entries to work on: the first will succeed and the second fail.
    ASSERT_EQ(model.tickedEntries().size(), 2u);
    // Moves the first entry and refuses the second. The moved path is also taken out of the
    // existing set, so the rebuild after the move sees the same disk as the outcome describes.
    rig.trash = [&](const std::vector<CleanupEntry>& entries) {
        CleanupTrashOutcome o;
        o.freed = entries[0].item.bytes;
        o.movedIDs = {entries[0].id()};
        o.movedPaths = {"/x/a"};
        o.failures = {{"b", "Permission denied"}};
        rig.existing.erase("/x/a");
        return o;
    };
    int notified = 0;
    model.observers().add([&] { ++notified; });
    model.moveTickedToTrash();
    // Set as soon as the move is asked for, before any background work has run. This is what makes
    // the second call below do nothing.
    EXPECT_TRUE(model.isTrashing());
    model.moveTickedToTrash();  // while one runs: nothing
    EXPECT_EQ(rig.q.background.size(), 1u);
    // The disk after the move: b has grown meanwhile, a is gone.
    rig.groups = {group("caches", Safety::safeToClear,
                        {item("a", 300, Safety::safeToClear), item("b", 250, Safety::safeToClear)})};
    // Runs the move and applies its outcome. Applying it queues a new measurement, which stays in
    // the background queue until the second runAll.
    rig.q.runAll();
    EXPECT_FALSE(model.isTrashing());
    ASSERT_TRUE(model.summary());
    EXPECT_EQ(model.summary()->count, 1u);
    EXPECT_EQ(model.summary()->freed, 300u);
    EXPECT_EQ(model.summary()->failures,
              (std::vector<CleanupTrashOutcome::Failure>{{"b", "Permission denied"}}));
    // The model passes on the paths that really moved and not everything that was ticked.
    EXPECT_EQ(rig.trashedPaths, (std::set<std::string>{"/x/a"}));
    // The moved entry leaves the list with the outcome, before the new measurement has run.
    ASSERT_EQ(model.entries().size(), 1u);
    EXPECT_EQ(model.entries()[0].item.title, "b");
    // What stayed is measured again, and the summary stays beside the new figures.
    EXPECT_TRUE(model.progress());
    rig.q.runAll();
    // One measurement for the first gathering and one after the move.
    EXPECT_EQ(rig.measured, 2);
    EXPECT_FALSE(model.progress());
    ASSERT_TRUE(model.summary());
    // A gathering that follows a move must not clear the summary, or the user would never get to
    // read it.
    EXPECT_EQ(model.summary()->count, 1u);
    ASSERT_EQ(model.entries().size(), 1u);
    // The new size comes from the second measurement: 250 in place of the 200 seen before the
    // move.
    EXPECT_EQ(model.entries()[0].item.bytes, 250u);
    EXPECT_EQ(CR::controlsLine(model),
              "1 thing found, " + Format::storage(250) + " in all. " + Format::storage(250) + " is ticked.");
    // The move read the running apps from the copy the main thread keeps.
    EXPECT_EQ(rig.runningSeenByTrash, (std::vector<std::set<std::string>>{{"org.open"}}));
    EXPECT_GT(notified, 0);
    EXPECT_EQ(
        CR::summaryLine(*model.summary()),
        "Moved " + Format::storage(300) + " in 1 item to the Trash. Empty the Trash to free the space.");
    // Nothing ticked: no move, the summary stays.
    model.toggle(model.entries()[0], false);
    const auto summary = model.summary();
    // With nothing ticked the call returns before queueing anything, so the fake move is not
    // reached and the old summary is not replaced by an empty one.
    model.moveTickedToTrash();
    EXPECT_TRUE(rig.q.background.empty());
    EXPECT_EQ(model.summary(), summary);
}

// The move's outcome names the programs whose holds it could not read, as the list does.
TEST(CleanupModel, TheMoveNamesTheProgramsItCouldNotCheck) {
    CleanupRig rig;
    rig.groups = {group("caches", Safety::safeToClear, {item("a", 300, Safety::safeToClear)})};
    rig.existing = {"/x/a"};
    CleanupModel model(rig.env());
    model.gather({});
    rig.q.runAll();
    // The fake move below reads this list by reference, so clearing it later changes what the next
    // move reports.
    std::vector<std::string> unchecked{"korv-agent (pid 77)", "vault (pid 81)"};
    rig.trash = [&](const std::vector<CleanupEntry>& entries) {
        CleanupTrashOutcome o;
        o.freed = entries[0].item.bytes;
        o.movedIDs = {entries[0].id()};
        o.unchecked = unchecked;
        return o;
    };
    model.moveTickedToTrash();
    rig.q.runAll();
    ASSERT_TRUE(model.summary());
    // The names are joined with commas in the order the outcome gives them.
    EXPECT_EQ(CR::uncheckedMoveLine(model.summary()->unchecked),
              "Could not see what these programs of yours held open during the move: korv-agent (pid 77), "
              "vault (pid 81). What they held may have moved, except a folder named after one of them.");
    // The second round moves another item with every program readable. The summary must then carry
    // the new, empty list and not the names from the first move.
    unchecked.clear();
    rig.groups = {group("caches", Safety::safeToClear, {item("b", 200, Safety::safeToClear)})};
    rig.existing = {"/x/b"};
    model.gather({});
    rig.q.runAll();
    model.moveTickedToTrash();
    rig.q.runAll();
    ASSERT_TRUE(model.summary());
    EXPECT_EQ(CR::uncheckedMoveLine(model.summary()->unchecked), std::nullopt) << "every program was read";
}

// What a running program uses is found off the main thread when the list is made, for the gathered entries
// and for the apps' caches added later alike: an entry all in use is never ticked, cannot be ticked and
// counts in no total; one partly in use is ticked and says what stays.
TEST(CleanupModel, EntriesInUseAreNeverTicked) {
    CleanupRig rig;
    rig.asksHolders = true;
    rig.groups = {group("caches", Safety::safeToClear,
                        {item("held", 300, Safety::safeToClear), item("part", 200, Safety::safeToClear),
                         item("free", 100, Safety::safeToClear)})};
    // Gives this item a second place that nobody holds, so it is only partly in use.
    rig.groups[0].items[1].urls.push_back("/x/part-spare");
    // The editor's cache is marked as held from the start, although its entry is only added later
    // by the rebuild with the apps.
    rig.held = {{"/x/held", "korv-holder"}, {"/x/part", "korv-other"}, {"/home/al/.cache/editor", "editor"}};
    rig.existing = {
        "/x/held", "/x/part", "/x/part-spare", "/x/free", "/home/al/.cache/editor", "/home/al/.cache/viewer"};
    CleanupModel model(rig.env());
    model.gather({});
    rig.q.runAll();
    std::map<std::string, CleanupEntry> byTitle;
    // Keeps copies by title. The references taken from this map stay good when the model replaces
    // its own list.
    for (const auto& e : model.entries()) byTitle.emplace(e.item.title, e);
    ASSERT_EQ(byTitle.size(), 3u);
    const auto& held = byTitle.at("held");
    EXPECT_EQ(model.selected(), (std::set<std::string>{byTitle.at("part").id(), byTitle.at("free").id()}));
    EXPECT_TRUE(model.isBlocked(held));
    model.toggle(held, true);
    // Neither a single tick nor ticking the whole section may pick up the entry in use.
    model.setAll(CleanupSection::caches, true);
    EXPECT_EQ(model.selected().count(held.id()), 0u);
    // 200 for part and 100 for free. The held 300 still counts among the 600 found, but not as
    // ticked.
    EXPECT_EQ(model.tickedBytes(), 300u);
    EXPECT_EQ(CR::controlsLine(model),
              "3 things found, " + Format::storage(600) + " in all. " + Format::storage(300) + " is ticked.");
    EXPECT_EQ(CR::rowNote(held, true, model.refusal(held), model.inUse(held)),
              "In use by korv-holder (/x/held)");
    const auto& part = byTitle.at("part");
    // An entry that is only partly held keeps its own reason, with the place that stays behind
    // named in front of it.
    EXPECT_EQ(CR::rowNote(part, false, std::nullopt, model.inUse(part)),
              "Left alone while in use: korv-other (/x/part). why part");
    EXPECT_EQ(
        CR::uncheckedLine(model.unchecked()),
        "Could not see what these programs of yours hold open: korv-agent (pid 77). A folder named after "
        "one of them is left alone.");
    EXPECT_EQ(CR::uncheckedLine({}), std::nullopt);

    // The apps' caches come later: each is asked about before it is ticked.
    const auto cache = [](const std::string& name) {
        // An installed app with one safe cache of 5,000,000 bytes, which the model lists as an
        // entry of its own.
        AppDiskUsage app;
        app.id = "/usr/share/applications/" + name + ".desktop";
        app.name = name;
        app.bundleID = name + ".desktop";
        app.locations = {{"/home/al/.cache/" + name, StorageLocation::Kind::caches, 5'000'000, true}};
        return app;
    };
    rig.apps = {cache("editor"), cache("viewer")};
    // The two apps' entries are listed at once on the main thread, but their holders can only be
    // read in the background. Until then they stay unticked, and the total is still 300.
    model.rebuild(rig.apps);
    ASSERT_EQ(model.entries().size(), 5u);
    EXPECT_EQ(model.tickedBytes(), 300u) << "nothing new is ticked before its holders are read";
    rig.q.runAll();
    // An entry made from an app's cache has "app:" and its path as its id.
    const auto idOf = [&](const std::string& path) { return "app:" + path; };
    EXPECT_EQ(model.selected().count(idOf("/home/al/.cache/editor")), 0u);
    EXPECT_EQ(model.selected().count(idOf("/home/al/.cache/viewer")), 1u);
    // The earlier 300 plus the viewer's 5,000,000; the editor's cache is held and stays out.
    EXPECT_EQ(model.tickedBytes(), 5'000'300u);
    EXPECT_EQ(rig.holdersOnMain, 0);
    // One call for the gathered entries and one for the apps' caches, both from the background
    // queue. Reading holders on the main thread would show up in the other counter.
    EXPECT_EQ(rig.holdersOffMain, 2);
}

// A cache the move would refuse (its cache folder lies outside the home folder) is listed with the reason,
// and is never ticked nor moved; one refused place rules out its whole entry.
TEST(CleanupModel, WhatTheMoveWouldRefuseCarriesItsReason) {
    CleanupRig rig;
    rig.groups = {group("caches", Safety::safeToClear,
                        {item("inside", 300, Safety::safeToClear), item("outside", 200, Safety::safeToClear),
                         item("mixed", 100, Safety::safeToClear)})};
    // This item now has one place that may move and one that may not, which is enough to block it.
    rig.groups[0].items[2].urls.push_back("/x/outside-too");
    const std::string reason(CleanupPlan::refusedReason);
    rig.refused = {{"/x/outside", reason}, {"/x/outside-too", reason}};
    // Each path exists, so an entry that is left unticked is so because of the refusal.
    rig.existing = {"/x/inside", "/x/outside", "/x/mixed", "/x/outside-too"};
    CleanupModel model(rig.env());
    model.gather({});
    rig.q.runAll();
    ASSERT_EQ(model.entries().size(), 3u);
    std::map<std::string, CleanupEntry> byTitle;
    for (const auto& e : model.entries()) byTitle.emplace(e.item.title, e);
    EXPECT_EQ(model.selected(), (std::set<std::string>{byTitle.at("inside").id()}));
    for (const char* title : {"outside", "mixed"}) {
        const auto& e = byTitle.at(title);
        EXPECT_TRUE(model.isBlocked(e)) << title;
        EXPECT_EQ(model.refusal(e), reason) << title;
        EXPECT_EQ(CR::rowNote(e, true, model.refusal(e)), reason) << title;
        // Must have no effect; the comparison of the ticks further down would otherwise show a
        // third or second id.
        model.toggle(e, true);
    }
    EXPECT_FALSE(model.refusal(byTitle.at("inside")));
    model.setAll(CleanupSection::caches, true);
    EXPECT_EQ(model.selected(), (std::set<std::string>{byTitle.at("inside").id()}));
    EXPECT_EQ(model.tickedBytes(), 300u);
    // The two refused entries are not ticked, but they cannot be, so the one that can makes the
    // section complete.
    EXPECT_EQ(CR::sectionTick(model, CleanupSection::caches).tick, CR::Tick::all);
    rig.trash = [&](const std::vector<CleanupEntry>& entries) {
        // Only the entry that is not refused may reach the move.
        EXPECT_EQ(entries.size(), 1u);
        return CleanupTrashOutcome{};
    };
    model.moveTickedToTrash();
    rig.q.runAll();
}

namespace {

// The third value of each file falls by one per path, from 100 down, so no two copies tie and the
// first path has the highest. That first copy is the one the model keeps.
DuplicateFinder::Group dupGroup(const std::string& id, uint64_t size, std::vector<std::string> paths) {
    DuplicateFinder::Group g;
    g.id = id;
    g.size = size;
    double t = 100;
    for (auto& p : paths) g.files.push_back({p, size, t--});
    return g;
}

// A DuplicatesModel environment read from these fields at call time. As with the clean-up rig, its
// functions point to this object, so it has to outlive the model.
struct DupRig {
    Queues q;
    std::vector<DuplicateFinder::Group> result;
    // One report by default, so that each search leaves a progress task on the main queue ahead of
    // its result.
    std::vector<DuplicateFinder::Progress> reports{{DuplicateFinder::Phase::partial, 0, 10}};
    std::function<void()> duringFind;
    std::set<std::string> skipSeen;
    int32_t nodeSeen = -1;

    DuplicatesModel::Environment env() {
        DuplicatesModel::Environment e;
        e.main = q.toMain();
        e.background = q.toBackground();
        // Puts three folders to the model's skip rule and records the ones it rejects. The
        // returned paths are always the same, as the fake search below ignores them.
        e.candidates = [this](const DiskIndex&, int32_t node, uint64_t, const DuplicateFinder::Skip& skip) {
            nodeSeen = node;
            for (const auto* folder : {"/home/al/Library", "/home/al/Library/Containers", "/home/al/Music"})
                if (skip(folder)) skipSeen.insert(folder);
            return std::vector<std::string>{"/a", "/b"};
        };
        // Sends the reports first, then gives the test a chance to stop, and only then looks at
        // the cancel flag. A stop from duringFind therefore always leads to an empty result.
        e.find = [this](const std::vector<std::string>&, uint64_t, int workers,
                        const DuplicateFinder::IsCancelled& cancelled,
                        const DuplicateFinder::ProgressHandler& progress) {
            EXPECT_EQ(workers, 4);
            for (const auto& r : reports) progress(r);
            if (duringFind) duringFind();
            return cancelled() ? std::vector<DuplicateFinder::Group>{} : result;
        };
        // By default no copy has changed since the search, so every ticked path may go on to the
        // Trash.
        e.stillSafe = [](const std::vector<std::string>& paths, const DuplicateFinder::Group&) {
            return paths;
        };
        // A fixed clock, so the time of the search can be compared exactly.
        e.now = [] { return 1000.0; };
        e.home = "/home/al";
        return e;
    }
};

std::shared_ptr<const DiskIndex> emptyIndex(const std::string& root) {
    return test::makeIndex(root, {});
}

}  // namespace

TEST(DuplicatesModel, FindTwiceKeepsOnlyTheSecondSearch) {
    DupRig rig;
    rig.result = {dupGroup("g1", 10, {"/a", "/b"})};
    DuplicatesModel model(rig.env());
    const auto index = emptyIndex("/home/al");
    model.start(index, 1, DiskIndexModel::ScanRoot::home(), false);
    // Taken before the second start, which works with a flag of its own. The first search can only
    // be seen as cancelled through this one.
    const auto first = model.flag();
    rig.q.runBackground();  // the first search's reports and result are queued
    rig.result = {dupGroup("g2", 20, {"/c", "/d"})};
    model.start(index, 10, DiskIndexModel::ScanRoot::home(), false);
    // Starting again cancels the search before it, although that one has already finished its
    // background work.
    EXPECT_TRUE(first->value());
    // Runs the first search's report and result after the second has begun. Both have to be
    // ignored, so the model is still searching and shows no progress yet.
    rig.q.runMain();  // the first search's leftovers: dropped
    EXPECT_EQ(model.state().kind, DuplicatesModel::State::Kind::searching);
    EXPECT_FALSE(model.state().progress);
    rig.q.runAll();
    EXPECT_EQ(model.state().kind, DuplicatesModel::State::Kind::done);
    ASSERT_EQ(model.groups().size(), 1u);
    // Had the first result been accepted, this would be g1.
    EXPECT_EQ(model.groups()[0].id, "g2");
    EXPECT_EQ(model.minMB(), 10);
    EXPECT_EQ(model.searchedAt(), std::optional<double>(1000.0));
    // The home Library is skipped, the containers too; another folder is not.
    EXPECT_EQ(rig.skipSeen, (std::set<std::string>{"/home/al/Library", "/home/al/Library/Containers"}));
}

TEST(DuplicatesModel, StopMidHashGivesIdleAndLateProgressIsIgnored) {
    DupRig rig;
    rig.result = {dupGroup("g1", 10, {"/a", "/b"})};
    DuplicatesModel model(rig.env());
    model.start(emptyIndex("/home/al"), 1, DiskIndexModel::ScanRoot::home(), true);
    // Can be set after start because the search has only been queued so far; the rig reads it when
    // the task runs.
    rig.duringFind = [&] { model.stop(); };
    rig.q.runBackground();
    rig.q.runMain();
    // Stopping goes back to the plain starting state, with no root, groups or search time. The
    // report queued before the stop must not bring the searching state back.
    EXPECT_EQ(model.state(), DuplicatesModel::State{});
    EXPECT_FALSE(model.rootPath());
    EXPECT_TRUE(model.groups().empty());
    EXPECT_FALSE(model.searchedAt());
    // A custom home root does not skip the real home's Library.
    EXPECT_EQ(rig.skipSeen, (std::set<std::string>{"/home/al/Library/Containers"}));
}

TEST(DuplicatesModel, TicksTrashReportAndDidTrash) {
    DupRig rig;
    rig.result = {dupGroup("g1", 1000, {"/k1", "/x1", "/x2"}), dupGroup("g2", 10, {"/k2", "/x3"})};
    DuplicatesModel model(rig.env());
    model.start(emptyIndex("/home/al"), 1, DiskIndexModel::ScanRoot::home(), false);
    // Runs the search and applies its result, since ticks can only be placed on groups that are
    // already there.
    rig.q.runAll();
    // Every extra copy but the refused one.
    model.tickAllExtraCopies([](const std::string& p) -> std::optional<std::string> {
        if (p == "/x3") return "Outside the scanned folder.";
        return std::nullopt;
    });
    // The first copy of each group, /k1 and /k2, is never ticked here, and /x3 is left out because
    // a reason was returned for it.
    EXPECT_EQ(model.selection(), (std::set<std::string>{"/x1", "/x2"}));

    // Copy rows: two ticked of three leave the kept copy as the last one.
    const auto& g1 = model.groups()[0];
    const auto keep = DR::copyRow(g1.files[0], g1, model.selection(), std::nullopt, "/home/al", "/home/al");
    // Three copies with two ticked leave only this one, so its box is disabled; otherwise a user
    // could tick every copy of a file.
    EXPECT_TRUE(keep.lastCopy);
    EXPECT_FALSE(keep.enabled);
    EXPECT_TRUE(keep.keepBadge);
    EXPECT_EQ(keep.checkboxTip, "One copy always stays.");
    const auto ticked = DR::copyRow(g1.files[1], g1, model.selection(), std::nullopt, "/", "/home/al");
    // A ticked copy stays enabled so that it can be unticked again.
    EXPECT_TRUE(ticked.enabled);
    EXPECT_FALSE(ticked.keepBadge);
    EXPECT_EQ(ticked.displayPath, "/x1");
    const auto refused = DR::copyRow(model.groups()[1].files[1], model.groups()[1], model.selection(),
                                     std::string("Outside the scanned folder."), "/home/al", "/home/al");
    EXPECT_FALSE(refused.enabled);
    EXPECT_EQ(refused.checkboxTip, "Outside the scanned folder.");
    EXPECT_EQ(
        DR::copyRow({"/home/al/Music/a.mp3", 1, 0}, g1, {}, std::nullopt, "/home/al", "/home/al").displayPath,
        "Music/a.mp3");
    // The tooltip shortens the path by the home folder, whatever the scanned root is, while the
    // path in the row above is relative to that root.
    EXPECT_EQ(DR::copyRow({"/home/al/Music/a.mp3", 1, 0}, g1, {}, std::nullopt, "/srv", "/home/al").tooltip,
              "~/Music/a.mp3");

    // /x1 fails to move, /x2 goes.
    std::vector<std::filesystem::path> asked;
    const auto report = [&] {
        return model.trash([&](const std::vector<std::filesystem::path>& urls) {
            asked = urls;
            return DiskIndexModel::TrashResult{1000, {{"/x1", "busy"}}};
        });
    };
    const auto text = report();
    // The ticked paths are handed over in order, and the copies that are kept are not among them.
    EXPECT_EQ(asked, (std::vector<std::filesystem::path>{"/x1", "/x2"}));
    // Two were asked for and one failed, so 1 copy is reported as moved, with the size the move
    // gave back.
    EXPECT_EQ(text, "Moved 1 copy (" + Format::storage(1000) +
                        ") to the Trash. Empty the Trash to actually free the space. 1 could not be moved.");
    // /x2 left its group, /x1 stays ticked in it.
    EXPECT_EQ(model.selection(), (std::set<std::string>{"/x1"}));
    EXPECT_EQ(model.groups()[0].files.size(), 2u);
    // A group left with one copy goes; an empty set changes nothing.
    model.didTrash({"/x3"});
    EXPECT_EQ(model.groups().size(), 1u);
    const auto before = model.groups();
    model.didTrash({});
    EXPECT_EQ(model.groups(), before);
}

TEST(DuplicatesModel, SkippedCopiesAreReported) {
    DupRig rig;
    rig.result = {dupGroup("g1", 10, {"/k", "/x", "/y"})};
    auto env = rig.env();
    // Passes only the first ticked path, as if the other had changed since the search.
    env.stillSafe = [](const std::vector<std::string>& paths, const DuplicateFinder::Group&) {
        return std::vector<std::string>{paths.front()};
    };
    DuplicatesModel model(env);
    model.start(emptyIndex("/home/al"), 1, DiskIndexModel::ScanRoot::home(), false);
    rig.q.runAll();
    model.setTicked("/x", true);
    model.setTicked("/y", true);
    const auto text = model.trash([](const std::vector<std::filesystem::path>& urls) {
        // 10 bytes for each path received. The text says 10 and not 20, which shows that the
        // skipped copy never reached the move.
        return DiskIndexModel::TrashResult{10 * urls.size(), {}};
    });
    EXPECT_EQ(text,
              "Moved 1 copy (" + Format::storage(10) +
                  ") to the Trash. Empty the Trash to actually free the space. 1 copy was skipped because "
                  "it or its twins changed since the search.");
}

TEST(SystemDataModel, StartsOnceStopsKeepTheEarlierResult) {
    Queues q;
    std::vector<SystemDataBreakdown::Group> groups{
        group("caches", Safety::safeToClear, {item("a", 5, Safety::safeToClear)})};
    std::function<void()> during;
    SystemDataModel::Environment env;
    env.main = q.toMain();
    env.background = q.toBackground();
    // Reports once, lets the test stop it, then returns nothing if it was cancelled. It reads
    // groups, during and the clock by reference, so the test can change them between runs.
    env.measure = [&](const SystemDataBreakdown::IsCancelled& cancelled,
                      const SystemDataBreakdown::Progress& p) {
        p(0.5, "pip");
        if (during) during();
        return cancelled() ? std::vector<SystemDataBreakdown::Group>{} : groups;
    };
    double now = 50;
    env.now = [&] { return now; };
    SystemDataModel model(env);
    model.start();
    model.start();
    // The second start found a measurement under way and queued nothing.
    EXPECT_EQ(q.background.size(), 1u);
    // Stopped during the first measurement: still never measured.
    during = [&] { model.stop(); };
    q.runAll();
    EXPECT_FALSE(model.measuring());
    // The stopped run returned an empty list, but it must not be stored: no value means never
    // measured, an empty list means that nothing was found.
    EXPECT_FALSE(model.groups());
    EXPECT_FALSE(model.measuredAt());
    // A start clears the flag first.
    during = nullptr;
    model.start();
    q.runBackground();
    // Holds the progress report first and the result last. They are run one at a time so that the
    // state between them can be checked, and the report is used again further down.
    std::deque<Task> jobs(q.main.begin(), q.main.end());
    q.main.clear();
    // Applies the report alone; the fraction and the name show before any result is there.
    jobs.front()();
    EXPECT_DOUBLE_EQ(model.progress(), 0.5);
    EXPECT_EQ(model.current(), "pip");
    jobs.back()();
    ASSERT_TRUE(model.groups());
    EXPECT_EQ(model.measuredAt(), std::optional<double>(50));
    EXPECT_EQ(SystemDataRules::measureButton(model), "Measure again");
    // Stopped while measuring again: the earlier result and time stay; a late report changes nothing.
    now = 90;
    during = [&] { model.stop(); };
    model.start();
    q.runAll();
    EXPECT_EQ(model.groups()->size(), 1u);
    // The time belongs to the result that was kept, so it stays at 50 although the clock says 90.
    // This differs from the clean-up model, which publishes the result of a stopped gathering.
    EXPECT_EQ(model.measuredAt(), std::optional<double>(50));
    const double before = model.progress();
    // A report from a measurement that ended long ago; it must not move the progress.
    jobs.front()();
    EXPECT_DOUBLE_EQ(model.progress(), before);
    // Nothing found is an empty list, not none.
    during = nullptr;
    groups.clear();
    model.start();
    q.runAll();
    // The finished run found nothing, so there is a list and it is empty. It also replaces the
    // earlier result, as this run was not stopped.
    ASSERT_TRUE(model.groups());
    EXPECT_TRUE(model.groups()->empty());
}
