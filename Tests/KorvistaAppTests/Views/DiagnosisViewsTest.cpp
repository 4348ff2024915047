/*
 * Feeds made-up readings and records to the diagnosis page, its cards and the restart action, then
 * checks the texts shown and the effects of their buttons. The page tests deliver snapshots first,
 * build the page by its registered name, and put lambdas in the place of its callbacks, so that
 * questions and answers are decided here. The card tests write stops or slow moments to the
 * history before the card is built. Loading runs in the background, so those tests wait with
 * waitUntil before they read texts. The restart test talks to fake desktop services on buses of
 * its own.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimeEdit>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "App/AppFixture.hpp"
#include "Korvista/App/SessionActions.hpp"
#include "Korvista/Models/Diagnosis/GPUCauseRules.hpp"
#include "Korvista/Views/Diagnosis/AppStopsCard.hpp"
#include "Korvista/Views/Diagnosis/CheckUpViews.hpp"
#include "Korvista/Views/Diagnosis/CrashStore.hpp"
#include "Korvista/Views/Diagnosis/CrashesCard.hpp"
#include "Korvista/Views/Diagnosis/DiagnosisView.hpp"
#include "Korvista/Views/Diagnosis/GPUViews.hpp"
#include "Korvista/Views/Diagnosis/SlowMomentsCard.hpp"
#include "Support/PrivateBus.hpp"

using namespace korvista;
using korvista::test::waitUntil;

namespace {

// Wall-clock seconds since 1970 with a fraction. Stored records are dated on this scale; tests
// that compare dates exactly or set the app's clock round it down first.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Matches a whole text, not a part: looking for "app5" does not find a longer sentence that
// contains it.
bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// rfind with start position 0 can match at the very beginning alone, so this is a starts-with
// test. It suits texts whose end varies, such as "Checked " followed by a time.
bool hasPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

// AppFixture is a base class, so its services, monitor and settings exist before the constructor
// body below uses them.
struct DiagnosisFixture : ::testing::Test, test::AppFixture {
    DiagnosisFixture() {
        // Without this registration createPage and createCard would not know the names the tests
        // ask for, such as "diagnosis" or "GPUCauseCard".
        registerDiagnosisViews(pages, pipeline(), diagnosis(), services->startupItems(),
                               services->searchIndex(), monitor->reader(), defaults, pageRequest, background);
    }

    // `count` stops of one app, each for its own reason so each makes a group.
    void storeStops(int apps, int stopsOfFirst = 1) {
        // The first app gets stopsOfFirst stops and the others one: storeStops(6, 3) writes 3 + 5
        // = 8 stops of six apps. With apps = 0 the list stays empty.
        std::vector<AppStop> stops;
        for (int a = 0; a < apps; ++a)
            for (int i = 0; i < (a == 0 ? stopsOfFirst : 1); ++i) {
                AppStop s;
                // Starts ten minutes back, a minute older per app and a second older per repeat.
                // With six apps and three stops of the first, app0 lies 600 to 602 s back and
                // app5, the oldest, 900 s.
                s.date = now() - 600 - 60 * a - i;
                // Gives 100, 101, 102 for the first app and 110 for the second, so the numbers
                // stay apart while an app has at most ten stops.
                s.pid = 100 + a * 10 + i;
                s.name = "app" + std::to_string(a);
                s.identifier = "org.example.app" + std::to_string(a);
                s.kind = AppStop::Kind::app;
                // The same pair for all stops, so one app's repeats share their reason. The card
                // test expects it to read as "using too much memory".
                s.namespace_ = 1;
                s.code = 2;
                stops.push_back(s);
            }
        services->pipeline().history().writer().recordAppStops(stops);
    }
};

// A service of the desktop that only records the calls it gets and answers each with an empty reply.
class RecordingService final : public QDBusVirtualObject {
public:
    std::vector<QDBusMessage> calls;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Recorded before the reply goes out, so a test that has seen the answer can count on
        // finding the call here.
        calls.push_back(message);
        connection.send(message.createReply());
        // True tells Qt the message was dealt with; with false Qt would treat the call as
        // unhandled and answer with an error of its own.
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

}  // namespace

TEST_F(DiagnosisFixture, PageShowsAVerdictAndCarriesOutItsActions) {
    SystemSnapshot s;
    // Both processes carry user 1000, the same as ownUID below, so the quit is one of the user's
    // own programs. Their number is what the question must name.
    s.apps = {AppGroup("tool:editor", "Editor", AppGroup::Kind::tool, std::nullopt, std::nullopt,
                       std::nullopt,
                       {ProcessSample(41, 1, 1000, "editor", std::nullopt, 10),
                        ProcessSample(42, 41, 1000, "editor-helper", std::nullopt, 11)})};
    for (int i = 0; i < 4; ++i) deliver(s);
    std::unique_ptr<QWidget> widget(pages.createPage("diagnosis", nullptr));
    auto* page = dynamic_cast<DiagnosisView*>(widget.get());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->diagnosis()) << "waiting until the first verdict";
    page->resize(800, 900);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->diagnosis().has_value(); }));
    const auto texts = page->verdictTextsForTests();
    EXPECT_TRUE(has(texts, page->diagnosis()->headline));
    EXPECT_TRUE(has(texts, "Check again"));
    EXPECT_TRUE(hasPrefix(texts, "Checked "));

    std::vector<std::string> asked;
    bool answer = false;
    int restarts = 0;
    // Captures answer by reference, so setting it to true later changes the reply to the next
    // question without a new lambda.
    page->ask = [&](const AppListRules::Confirmation& q) {
        asked.push_back(q.title + " | " + q.message);
        return answer;
    };
    page->restart = [&] { ++restarts; };
    page->ownUID = 1000;
    page->asksWindows = true;

    page->perform({Diagnosis::Action::Kind::openStartupItems, {}, {}});
    EXPECT_EQ(pageRequest.page(), std::optional<std::string>("startup"));
    // No group in the snapshot has this id, so the action has to end before it reaches ask.
    page->perform(Diagnosis::Action::quitApp("tool:gone", "Gone"));
    EXPECT_TRUE(asked.empty()) << "an app that quit meanwhile opens no question";
    // The answer must still be false here. This test leaves page->quit as it is, so a yes would go
    // on to the page's own quit with the made-up pids 41 and 42.
    page->perform(Diagnosis::Action::quitApp("tool:editor", "Editor"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Quit Editor? | 2 processes will close. The app can ask you to save first.");
    page->perform({Diagnosis::Action::Kind::restartMac, {}, {}});
    EXPECT_EQ(restarts, 0) << "a refused question restarts nothing";
    answer = true;
    page->perform({Diagnosis::Action::Kind::restartMac, {}, {}});
    EXPECT_EQ(restarts, 1);
}

// "Quit yes… → Quit" on the page: the finding goes at once, before yes has ended. The next check, on a
// snapshot the monitor took before the quit, shows it again only while its processes still run.
TEST_F(DiagnosisFixture, AQuitAppLeavesTheVerdict) {
    SystemSnapshot s;
    ProcessSample first(51, 1, 1000, "yes", std::nullopt, 20), second(52, 1, 1000, "yes", std::nullopt, 21);
    first.cpuPercent = second.cpuPercent = 98;
    s.apps = {AppGroup("tool:yes", "yes", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt,
                       {first, second})};
    // The same load comes in twelve snapshots, so the readings show a load that lasts and not a
    // single spike.
    for (int i = 0; i < 12; ++i) deliver(s);
    std::unique_ptr<QWidget> widget(pages.createPage("diagnosis", nullptr));
    auto* page = dynamic_cast<DiagnosisView*>(widget.get());
    ASSERT_NE(page, nullptr);
    // Pids the test declares dead. The alive lambda reads this set by reference, so filling it
    // later ends the processes for the page while the snapshot still lists them.
    std::set<std::int32_t> ended;
    std::vector<std::string> quit;
    page->alive = [&](const ProcessSample& p) { return !ended.contains(p.pid); };
    page->ask = [](const AppListRules::Confirmation&) { return true; };
    page->ownUID = 1000;
    // Notes the app and reports success without ending anything. That leaves room for the case
    // where a quit was accepted but the processes run on.
    page->quit = [&](const AppGroup& app) {
        quit.push_back(app.id);
        return ProcessActions::Outcome::ok();
    };
    page->resize(800, 900);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->diagnosis().has_value(); }));
    // Reads the page's diagnosis afresh at each call, so it sees the verdict as changed by the
    // last perform or run. It needs a verdict to be there, hence the wait before its first use.
    const auto runaway = [&] {
        const auto& findings = page->diagnosis()->findings;
        return std::any_of(findings.begin(), findings.end(),
                           [](const Diagnosis::Finding& f) { return f.title == "yes is running flat out"; });
    };
    ASSERT_TRUE(runaway());

    // A quit the system refuses is told, and the finding stays.
    std::vector<std::string> told;
    page->tell = [&](const std::string&, const std::string& text) { told.push_back(text); };
    // Takes the place of the recording lambda and leaves the quit list alone, so the refused
    // attempt does not count in the comparison further down.
    page->quit = [](const AppGroup&) {
        return ProcessActions::Outcome::failed("yes belongs to another user.");
    };
    page->perform(Diagnosis::Action::quitApp("tool:yes", "yes"));
    EXPECT_EQ(told, std::vector<std::string>{"yes belongs to another user."});
    EXPECT_TRUE(runaway()) << "a quit that failed leaves the finding";
    page->quit = [&](const AppGroup& app) {
        quit.push_back(app.id);
        return ProcessActions::Outcome::ok();
    };

    // Same action as before, now with a quit that succeeds: the page takes the finding out itself,
    // with no new check in between.
    page->perform(Diagnosis::Action::quitApp("tool:yes", "yes"));
    EXPECT_EQ(quit, std::vector<std::string>{"tool:yes"});
    EXPECT_FALSE(runaway()) << "gone at once";
    // Checks again on the old snapshot. Pids 51 and 52 are not in ended yet, so alive says yes for
    // both and the finding returns.
    page->run();
    EXPECT_TRUE(runaway()) << "it did not end: the next check still finds it";
    // Both processes of the group are gone now; no new snapshot is delivered, so the alive answers
    // are the one thing that changed since the last run.
    ended = {51, 52};
    page->run();
    EXPECT_FALSE(runaway()) << "ended, though the monitor has not sampled since";
}

// Root's `yes` runs flat out while a normal user looks: the finding says whose it is, and its Quit button is
// not offered, before anything is pressed.
TEST_F(DiagnosisFixture, AnotherUsersProgramIsNamedBeforeItsQuit) {
    SystemSnapshot s;
    // The user id is 0, root, against an ownUID of 1000 below. That difference is what the
    // expected sentence and the disabled button rest on.
    ProcessSample spinning(61, 1, 0, "yes", std::nullopt, 20);
    spinning.cpuPercent = 99;
    s.apps = {AppGroup("tool:yes", "yes", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt,
                       {spinning})};
    for (int i = 0; i < 12; ++i) deliver(s);
    std::unique_ptr<QWidget> widget(pages.createPage("diagnosis", nullptr));
    auto* page = dynamic_cast<DiagnosisView*>(widget.get());
    ASSERT_NE(page, nullptr);
    // Set before the page is shown, since the first verdict comes after that and the texts are
    // read from it with no further check.
    page->ownUID = 1000;
    page->alive = [](const ProcessSample&) { return true; };
    page->resize(800, 900);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->diagnosis().has_value(); }, 10'000));
    EXPECT_TRUE(has(page->verdictTextsForTests(),
                    "yes belongs to another user (root). Korvista only quits your own programs."));
    std::vector<QPushButton*> quits;
    // The label ends in the single character U+2026; three plain dots would match no button.
    for (auto* b : widget->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Quit yes\u2026")) quits.push_back(b);
    // Needed before the loop, which would pass without checking anything if no button had been
    // found.
    ASSERT_FALSE(quits.empty());
    for (auto* b : quits) EXPECT_FALSE(b->isEnabled());
}

TEST_F(DiagnosisFixture, AppStopsCardGroupsStoredStopsAndFoldsPastFive) {
    // Eight stops that fall into six groups, one more than the card shows folded. The group of
    // three comes first, and app5 is the one held back.
    storeStops(6, 3);
    AppStopsCard card(pipeline(), background);
    // The button's label carries the group count, so its appearance shows that the stored stops
    // have been loaded and grouped.
    ASSERT_TRUE(waitUntil([&] { return card.buttonNamedForTests("Show all 6") != nullptr; }));
    auto texts = card.texts();
    EXPECT_TRUE(has(texts, "Stopped 3 times for using too much memory.")) << "the group with most stops";
    EXPECT_FALSE(has(texts, "app5")) << "the sixth group waits for Show all";
    card.buttonNamedForTests("Show all 6")->click();
    // The button is looked up anew by its new label instead of keeping the old pointer, which may
    // not outlive the card's change.
    ASSERT_TRUE(waitUntil([&] { return card.buttonNamedForTests("Show fewer") != nullptr; }));
    EXPECT_TRUE(has(card.texts(), "app5"));
    EXPECT_TRUE(has(card.texts(), "last 24 h"));
    EXPECT_TRUE(has(card.texts(), "The system log has not been read yet.") == false);
}

TEST_F(DiagnosisFixture, CrashStoreKeepsTheNewestScanWhenAnOlderOneEndsLater) {
    // Keeps the scans instead of running them, so the test decides in which order they end.
    std::vector<std::function<void()>> held;
    int scans = 0;
    CrashStore store([&](std::function<void()> work) { held.push_back(std::move(work)); },
                     [&] {
                         CrashSummary s;
                         // Numbers scans in the order they run, not the order they were asked for.
                         // That is how the result tells which one the store kept.
                         s.appName = "scan " + std::to_string(++scans);
                         return CrashStore::Result{{s}, {}};
                     });
    int done = 0;
    // The first refresh puts its work in held[0], the second in held[1]. Neither has run when both
    // calls have returned.
    store.refresh([&] { ++done; });
    store.refresh([&] { ++done; });
    ASSERT_EQ(held.size(), 2u);
    held[1]();  // the newer scan ends first
    // The older request runs last and yields "scan 2", which the store must drop. Its callback
    // still has to come, so done reaches 2 although one result was discarded.
    held[0]();
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    ASSERT_EQ(store.summaries().size(), 1u);
    EXPECT_EQ(store.summaries()[0].appName, "scan 1") << "the newer refresh ran its scan first";
    EXPECT_TRUE(store.loaded());

    // Built after the store has loaded, so the card must show what is already there without
    // waiting for a refresh.
    CrashesCard card(background, store);
    EXPECT_TRUE(has(card.texts(), "scan 1"));
    EXPECT_TRUE(has(card.texts(), "Show report"));
}

TEST_F(DiagnosisFixture, CrashesCardWithoutTheJournalIsNotAllClear) {
    std::string problem = "No journal files could be opened on this computer.";
    // Runs the work at once in the caller. The scan reads problem by reference, so clearing that
    // string later turns the same scan into one that succeeded.
    CrashStore store([](std::function<void()> work) { work(); },
                     [&] {
                         return CrashStore::Result{{}, problem};
                     });
    // The card exists before the first refresh, so its texts can change only if it follows the
    // store's news.
    CrashesCard card(background, store);
    store.refresh();
    ASSERT_TRUE(waitUntil([&] { return store.loaded(); }));
    auto texts = card.texts();
    // An empty list alone must not read as good news: the scan found nothing because it could not
    // read.
    EXPECT_FALSE(has(texts, "No crashes or freezes in the last 30 days."));
    EXPECT_TRUE(has(texts,
                    "Crashes recorded in the system journal could not be read. No journal files could be "
                    "opened on this computer."));
    problem.clear();
    store.refresh();
    ASSERT_TRUE(waitUntil([&] { return has(card.texts(), "No crashes or freezes in the last 30 days."); }))
        << "a journal read that worked and found nothing is all clear";
}

TEST_F(DiagnosisFixture, SlowMomentsCardOpensHistoryAtTheMoment) {
    // The card asks for the week up to the computer's now, and the history holds no moment ahead of its own
    // now: the two clocks agree, as in the app.
    clock.setNow(std::floor(now()));
    SlowMoment m;
    // Rounded to a whole second, because the date the click hands back is compared exactly with
    // m.start at the end.
    m.start = std::floor(now()) - 3600;
    // The 90 seconds between start and end are what the card must word as "1 min 30 s".
    m.end = m.start + 90;
    m.severity = SlowMoment::Severity::bad;
    m.causes = {{SlowMoment::Kind::cpu, 90, 97, {{"tool:a", "Builder", 97}}}};
    services->pipeline().history().writer().recordSlowMoment(m);
    std::vector<double> opened;
    SlowMomentsCard card(pipeline(), background, [&](double date) { opened.push_back(date); });
    ASSERT_TRUE(waitUntil([&] { return has(card.texts(), "last 7 days"); }));
    const auto texts = card.texts();
    EXPECT_TRUE(has(texts, "for 1 min 30 s")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(has(texts, "Slow"));
    EXPECT_TRUE(has(texts, "Builder 97%"));
    auto rows = card.findChildren<QPushButton*>();
    // The card's row is its one button here, so counting buttons counts the moments listed.
    ASSERT_EQ(rows.size(), 1u);
    rows[0]->click();
    EXPECT_EQ(opened, std::vector<double>{m.start});
}

// Stored moments are outside input: one stored twice is listed once, one whose cause cannot be true (a
// processor at a billion percent, a culprit at -5 %) is left out, and the card says so.
TEST_F(DiagnosisFixture, SlowMomentsCardListsOnlyMomentsThatCanBeTrue) {
    clock.setNow(std::floor(now()));
    SlowMoment m;
    m.start = std::floor(now()) - 3600;
    m.end = m.start + 60;
    m.severity = SlowMoment::Severity::bad;
    m.causes = {{SlowMoment::Kind::cpu, 60, 97, {{"tool:a", "Builder", 97}}}};
    // A copy moved ten minutes back, so it is no duplicate of m and can be left out for its
    // impossible values alone.
    SlowMoment wild = m;
    wild.start -= 600;
    wild.end -= 600;
    wild.causes = {{SlowMoment::Kind::cpu, 60, 1e9, {{"tool:b", "alpha", -5}}}};
    // Three records for one row: the first m is listed, the second is its duplicate and wild
    // cannot be true. That makes the two left-out rows the card must mention.
    for (const auto& stored : {m, m, wild}) services->pipeline().history().writer().recordSlowMoment(stored);
    SlowMomentsCard card(pipeline(), background, [](double) {});
    ASSERT_TRUE(waitUntil([&] { return has(card.texts(), "last 7 days"); }));
    const auto texts = card.texts();
    EXPECT_EQ(card.findChildren<QPushButton*>().size(), 1u) << ::testing::PrintToString(texts);
    EXPECT_FALSE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("alpha") != std::string::npos;
    })) << ::testing::PrintToString(texts);
    EXPECT_TRUE(has(texts, leftOutRowsText(2))) << ::testing::PrintToString(texts);
}

TEST_F(DiagnosisFixture, CheckUpCardAndItsSettings) {
    // Set before the card is built, which then has to say that check-ups are off.
    defaults.setString("checkupFrequency", "off");
    CheckUpCard card(diagnosis(), defaults, pageRequest);
    auto texts = card.texts();
    EXPECT_TRUE(has(texts, "No check-up yet."));
    EXPECT_TRUE(has(texts, "Nothing is cleaned, quit or changed by a check-up."));
    EXPECT_TRUE(has(texts, "Scheduled check-ups are off (Settings, General)."));

    // Opening a destination does no more than fill pageRequest. The disk page has no tab to
    // choose, while cleaning up is a tab of the storage page, so the request must carry both.
    CheckUpCard::open(CheckUpFinding::Destination::disk, pageRequest);
    EXPECT_EQ(pageRequest.page(), std::optional<std::string>("metric:disk"));
    ASSERT_TRUE(pageRequest.pending());
    EXPECT_FALSE(pageRequest.pending()->tab);
    CheckUpCard::open(CheckUpFinding::Destination::cleanUp, pageRequest);
    EXPECT_EQ(pageRequest.page(), std::optional<std::string>("storage"));
    ASSERT_TRUE(pageRequest.pending());
    EXPECT_EQ(pageRequest.pending()->tab, std::optional<std::string>("cleanup"))
        << "the tab rides with the page";

    CheckUpSettingsSection section(defaults);
    section.show();
    // isVisibleTo asks whether the field would show if the section does, so the result does not
    // hang on the window being on screen.
    EXPECT_FALSE(section.time()->isVisibleTo(&section)) << "no time while off";
    section.frequency()->setCurrentIndex(section.frequency()->findData(QStringLiteral("weekly")));
    // Qt sends activated when a user picks an entry, not when code sets the index, so the test has
    // to send it for the choice to be stored.
    emit section.frequency()->activated(section.frequency()->currentIndex());
    EXPECT_EQ(defaults.getString("checkupFrequency", ""), "weekly");
    EXPECT_TRUE(section.time()->isVisibleTo(&section));
    section.time()->setTime(QTime(7, 30));
    // Stored as minutes since midnight: 7 * 60 + 30 = 450.
    EXPECT_EQ(defaults.getInt("checkupTime", 0), 450);
    EXPECT_TRUE(section.nextTextForTests().startsWith(QStringLiteral("Next check-up: ")));
}

TEST_F(DiagnosisFixture, GPUAndDisplayCardsAreRegisteredForTheGPUPage) {
    SystemSnapshot s;
    std::unique_ptr<QWidget> gpu(pages.createCard("GPUCauseCard", s, nullptr));
    auto* card = dynamic_cast<GPUCauseCard*>(gpu.get());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->buttonNamedForTests("Find the Cause"));
    bool asked = false;
    // Notes that a question was asked and refuses it, so the cause finder would not start even if
    // the card did ask.
    card->ask = [&](const AppListRules::Confirmation&) {
        asked = true;
        return false;
    };
    // No graphics device nor window here: why, said at once, with no question promising a wait.
    const auto why = DiagnosisRules::GPUCause::startRequest(diagnosis().gpuCauseFinder().readiness());
    ASSERT_TRUE(why.refusal);
    card->requestStart();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(has(card->texts(), *why.refusal));
    EXPECT_TRUE(card->buttonNamedForTests("Find the Cause")) << "nothing started";

    std::unique_ptr<QWidget> displays(pages.createCard("DisplaysCard", s, nullptr));
    auto* d = dynamic_cast<DisplaysCard*>(displays.get());
    ASSERT_NE(d, nullptr);
    // Counts against the screens Qt reports, so the test holds on a computer with one display or
    // several.
    EXPECT_EQ(d->displays().size(), QGuiApplication::screens().size());
    EXPECT_NE(pages.createCard("CheckUpCard", s, nullptr), nullptr);
}

TEST(SessionActions, RestartAsksTheSessionManagerElseLogind) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    test::qtApp();
    // Two separate buses keep the session and system sides apart, and the Reboot calls reach the
    // fakes instead of the computer's own services.
    test::PrivateBus sessionBus, systemBus;
    auto serve = [](const std::string& address, const char* name) {
        // The name is Qt's own key for the connection, not a name on the bus. It must differ
        // between the two fakes, and the end of the test uses it to let them go.
        return QDBusConnection::connectToBus(QString::fromStdString(address), QString::fromLatin1(name));
    };
    QDBusConnection logindSide = serve(systemBus.address(), "fake-logind");
    RecordingService logind;
    // The object is in place before the service name is taken, so a caller that finds the name
    // also finds something to answer.
    ASSERT_TRUE(logindSide.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logind));
    ASSERT_TRUE(logindSide.registerService(QStringLiteral("org.freedesktop.login1")));

    // Calls go out from a queue of their own. The fakes live in the test's thread and answer from
    // its event loop, so a call that blocked this thread would hold up its own answer.
    BackgroundQueue calls("test.session-actions");
    SessionActions actions(platform::DesktopBus::at(sessionBus.address()),
                           platform::DesktopBus::at(systemBus.address()),
                           [&calls](std::function<void()> work) { calls.async(std::move(work)); });
    std::optional<SessionActions::Restarter> who;
    actions.restart([&](SessionActions::Restarter r) { who = r; });
    ASSERT_TRUE(waitUntil([&] { return who.has_value(); }));
    EXPECT_EQ(*who, SessionActions::Restarter::logind) << "no session manager on this session bus";
    ASSERT_EQ(logind.calls.size(), 1u);
    EXPECT_EQ(logind.calls[0].member(), QStringLiteral("Reboot"));
    EXPECT_EQ(logind.calls[0].arguments(), QList<QVariant>{true}) << "interactive, so polkit may ask";

    // The session manager appears after the first restart, while actions stays the same object. It
    // must therefore look for one at each restart and not remember the first result.
    QDBusConnection gnomeSide = serve(sessionBus.address(), "fake-gnome");
    RecordingService gnome;
    ASSERT_TRUE(gnomeSide.registerVirtualObject(QStringLiteral("/org/gnome/SessionManager"), &gnome));
    ASSERT_TRUE(gnomeSide.registerService(QStringLiteral("org.gnome.SessionManager")));
    // Without this the wait below would end at once on the answer of the first restart.
    who.reset();
    actions.restart([&](SessionActions::Restarter r) { who = r; });
    ASSERT_TRUE(waitUntil([&] { return who.has_value(); }));
    EXPECT_EQ(*who, SessionActions::Restarter::gnome);
    ASSERT_EQ(gnome.calls.size(), 1u);
    EXPECT_EQ(gnome.calls[0].member(), QStringLiteral("Reboot"));
    EXPECT_EQ(gnome.calls[0].interface(), QStringLiteral("org.gnome.SessionManager"));
    EXPECT_EQ(logind.calls.size(), 1u) << "the session manager takes it; logind is not asked";
    // Frees the names in Qt's list, so a later connectToBus with the same name opens a new
    // connection. The connections themselves close when the last copy of them is gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-gnome"));
}
