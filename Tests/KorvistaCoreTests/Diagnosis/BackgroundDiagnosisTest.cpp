/*
 * Drives BackgroundDiagnosis without a real journal, clock or thread. Rig supplies the callbacks
 * and records what they receive; work handed to its two queues waits there until runAll, which
 * lets a test look at the object while a read is under way. A read's outcome decides the stored
 * start date, the failure state and the revision, and snapshots passed to observe build up a slow
 * moment that is stored once the episode closes. The remaining tests cover the system-log setting,
 * the notes, names and icons of stopped processes, and the history range for a given moment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

// The services around the object: a journal reader that answers what the test says, work queues the test
// runs by hand, and what was stored.
struct Rig {
    MemoryDefaults defaults;
    ManualClock clock{1'800'000'000};
    std::deque<std::function<void()>> background, main;
    std::vector<std::pair<double, double>> reads;  // since, time-out
    // The default is a successful read that found nothing, which is not the same as a failed one.
    platform::JournalRead<std::vector<AppStop>> answer{std::vector<AppStop>{}};
    std::vector<SlowMoment> moments;
    std::vector<std::vector<AppStop>> stored;
    std::vector<SlowMomentDetector::Hanging> hanging;
    int changes = 0;

    // The callbacks capture this, and env points at the rig's defaults and clock, so the rig must
    // stay in place and outlive the object; the tests declare it first. Objects made from one rig
    // share its defaults.
    std::unique_ptr<BackgroundDiagnosis> make() {
        BackgroundDiagnosis::Environment env;
        env.defaults = &defaults;
        env.clock = &clock;
        env.readStops = [this](double since, double timeout) {
            reads.emplace_back(since, timeout);
            return answer;
        };
        env.storeMoment = [this](const SlowMoment& m) { moments.push_back(m); };
        env.storeStops = [this](const std::vector<AppStop>& s) { stored.push_back(s); };
        env.hanging = [this] { return hanging; };
        env.background = [this](std::function<void()> work) { background.push_back(std::move(work)); };
        env.onMain = [this](std::function<void()> work) { main.push_back(std::move(work)); };
        env.changed = [this] { ++changes; };
        return std::make_unique<BackgroundDiagnosis>(std::move(env));
    }
    void runAll() {
        // Work may queue more work on either queue, so one pass is not enough: the loop ends when
        // both are empty.
        while (!background.empty() || !main.empty()) {
            for (auto* q : {&background, &main})
                while (!q->empty()) {
                    auto work = std::move(q->front());
                    q->pop_front();
                    work();
                }
        }
    }
};

TEST(BackgroundDiagnosis, AppStopReads) {
    Rig rig;
    auto d = rig.make();
    EXPECT_FALSE(d->stopsCheckedAt());
    d->checkStops();
    d->checkStops();  // a second click while the first read runs
    EXPECT_TRUE(d->checkingStops());
    rig.runAll();
    ASSERT_EQ(rig.reads.size(), 1u) << "one read";
    EXPECT_LT(rig.reads[0].first, -1e300) << "no date yet: the distant past";
    EXPECT_EQ(rig.reads[0].second, 600);
    EXPECT_FALSE(d->checkingStops());
    EXPECT_FALSE(d->stopsCheckFailed());
    EXPECT_EQ(d->stopsCheckedAt(), 1'800'000'000) << "an empty list is a success";
    EXPECT_EQ(rig.defaults.getDouble(BackgroundDiagnosis::checkedUntilKey), 1'800'000'000);
    EXPECT_EQ(d->revision(), 0);

    // The next read starts a minute before the last successful one began; a failure leaves the date.
    rig.clock.setNow(1'800'001'800);
    rig.answer = platform::JournalRead<std::vector<AppStop>>::failed(platform::JournalReadStatus::cannotOpen);
    d->checkStops();
    rig.runAll();
    EXPECT_EQ(rig.reads.back().first, 1'800'000'000 - 60);
    EXPECT_TRUE(d->stopsCheckFailed());
    EXPECT_EQ(d->stopsFailure(), "No journal files could be opened on this computer.") << "and why";
    EXPECT_EQ(d->stopsCheckedAt(), 1'800'000'000);
    // The one entry is the empty list from the first read, since an empty success is stored too; a
    // second entry would have come from the failure.
    EXPECT_EQ(rig.stored.size(), 1u) << "nothing stored from a failed read";

    // An hour after the good read and half an hour after the failed one. The next read must still
    // start at 1'799'999'940, so that it covers the span the failure left unread.
    rig.clock.setNow(1'800'003'600);
    AppStop stop;
    stop.name = "editor";
    rig.answer = {std::vector<AppStop>{stop}};
    d->checkStops();
    rig.runAll();
    EXPECT_EQ(rig.reads.back().first, 1'800'000'000 - 60) << "the failed read did not move the start";
    EXPECT_EQ(rig.stored.back().size(), 1u);
    EXPECT_EQ(d->revision(), 1);
    EXPECT_FALSE(d->stopsCheckFailed());
    EXPECT_EQ(d->stopsFailure(), "");

    // A new object starts from the stored date.
    auto again = rig.make();
    // No read has run on this object, so the date can only come from the defaults it shares with
    // the first.
    EXPECT_EQ(again->stopsCheckedAt(), 1'800'003'600);
}

TEST(BackgroundDiagnosis, SlowMomentsAndHangs) {
    Rig rig;
    auto d = rig.make();
    rig.hanging = {{"org.example.Editor", "Editor"}};
    // 31 snapshots one second apart span 30 seconds. The first has no earlier sample to measure
    // from, hence its interval of 0. The rig's clock stands still; the snapshots carry the time.
    for (int i = 0; i <= 30; ++i) {
        SystemSnapshot s;
        s.date = 1'800'000'000 + i;
        s.interval = i == 0 ? 0 : 1;
        d->observe(s);
    }
    EXPECT_TRUE(rig.moments.empty()) << "still open";
    d->close();
    ASSERT_EQ(rig.moments.size(), 1u) << "quitting stores the open episode";
    ASSERT_FALSE(rig.moments[0].causes.empty());
    EXPECT_EQ(rig.moments[0].causes[0].kind, SlowMoment::Kind::hang);
    EXPECT_EQ(rig.moments[0].causes[0].apps.at(0).appID, "org.example.Editor");
    EXPECT_EQ(d->revision(), 1);
    // The first close left no open episode, so a second one must not store it again.
    d->close();
    EXPECT_EQ(rig.moments.size(), 1u);
}

TEST(BackgroundDiagnosis, SettingsNotesAndFocus) {
    MemoryDefaults defaults;
    ::unsetenv("KORVISTA_SNAPSHOTS");
    const char* db = std::getenv("KORVISTA_HISTORY_DB");
    // Copied at once, as the pointer from getenv may no longer be valid after the environment
    // changes. Further down, db only tells whether the variable was set.
    const std::string saved = db != nullptr ? db : "";
    ::unsetenv("KORVISTA_HISTORY_DB");
    EXPECT_TRUE(BackgroundDiagnosis::readsSystemLog(defaults));
    defaults.setValue(BackgroundDiagnosis::systemLogKey, std::string("no"));
    EXPECT_TRUE(BackgroundDiagnosis::readsSystemLog(defaults)) << "not a Boolean";
    defaults.setValue(BackgroundDiagnosis::systemLogKey, false);
    EXPECT_FALSE(BackgroundDiagnosis::readsSystemLog(defaults));
    // Switched back on, so that the false below can only come from the environment variable.
    defaults.setValue(BackgroundDiagnosis::systemLogKey, true);
    ::setenv("KORVISTA_HISTORY_DB", "/tmp/x.sqlite", 1);
    EXPECT_FALSE(BackgroundDiagnosis::readsSystemLog(defaults)) << "a history database of its own";
    // Put back for tests that run later in this process; a variable that was not set before is
    // removed again.
    if (db != nullptr)
        ::setenv("KORVISTA_HISTORY_DB", saved.c_str(), 1);
    else
        ::unsetenv("KORVISTA_HISTORY_DB");

    AppStop stop;
    stop.name = "org.example.webcontent";
    EXPECT_FALSE(BackgroundDiagnosis::helperNote(stop)) << "no host";
    stop.hostBundleID = "org.example.Browser";
    EXPECT_EQ(BackgroundDiagnosis::helperNote(stop), "a web page");
    stop.name = "browser-gpu-process";
    EXPECT_EQ(BackgroundDiagnosis::helperNote(stop), "its graphics helper");
    stop.name = "renderer";
    EXPECT_EQ(BackgroundDiagnosis::helperNote(stop), "its helper renderer");

    using R = HistoryStore::Range;
    const double now = 1'800'000'000;
    // The steps lie at 95 % of a range: 0.95 * 43'200 = 41'040 seconds for 12 hours and 0.95 *
    // 604'800 = 574'560 for 7 days. An age equal to the step takes the longer range, one second
    // less does not. A moment 600 seconds in the future gets 12 hours, and one 40 days old gets 30
    // days although it lies outside them.
    const std::pair<double, R> ages[] = {{11 * 3600, R::hours12}, {41'040, R::hours24},
                                         {-600, R::hours12},      {574'559, R::days7},
                                         {574'560, R::days30},    {40 * 86'400, R::days30}};
    for (const auto& [age, range] : ages) EXPECT_EQ(HistoryFocus::range(now - age, now), range) << age;
}

// Names and icons of stopped processes come from the desktop entries of their apps.
TEST(BackgroundDiagnosis, StoppedProcessNamesAndIcons) {
    const auto data = std::filesystem::path(test::homeDir()) / "stop-names";
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications" / "org.example.Browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Example Browser\nIcon=example-browser\nExec=browser\n";
    std::ofstream(data / "applications" / "org.example.Plain.desktop")
        << "[Desktop Entry]\nType=Application\nName=Plain\nExec=plain\n";
    platform::AppEntries entries(platform::FsRoot::system(), {data.string()});

    struct Case {
        const char* what;
        std::optional<std::string> host;
        AppStop::Kind kind;
        std::string identifier;
        std::string name, icon;
    };
    // With a host, the name comes from the host's entry or, if that is not installed, from the
    // last part of its id: org.example.Gone gives Gone. The service carries the identifier of an
    // installed app but keeps its own name, because its kind is not app.
    const Case cases[] = {
        {"a helper of an installed app", "org.example.Browser", AppStop::Kind::process, "x",
         "Example Browser", "example-browser"},
        {"a helper of an app not installed", "org.example.Gone", AppStop::Kind::process, "x", "Gone", ""},
        {"an app by its own entry", std::nullopt, AppStop::Kind::app, "org.example.Browser",
         "Example Browser", "example-browser"},
        {"an app whose entry has no icon", std::nullopt, AppStop::Kind::app, "org.example.Plain", "Plain",
         ""},
        {"a plain process", std::nullopt, AppStop::Kind::service, "org.example.Browser", "worker", ""},
    };
    for (const auto& c : cases) {
        AppStop stop;
        stop.name = "worker";
        stop.hostBundleID = c.host;
        stop.kind = c.kind;
        stop.identifier = c.identifier;
        EXPECT_EQ(BackgroundDiagnosis::displayName(stop, entries), c.name) << c.what;
        EXPECT_EQ(BackgroundDiagnosis::iconName(stop, entries).value_or(""), c.icon) << c.what;
    }
}

}  // namespace
}  // namespace korvista
