/*
 * Tests desktop notifications end to end over a private D-Bus: NotificationCenter posts to a fake
 * notification service, and the answers that service sends back go through NotificationHandler to
 * the pipeline or to the opener of pages. Posts, answers and closings cross the bus
 * asynchronously, so a test waits for the state it needs before it takes the next step. Alerts are
 * recorded directly, while automation questions come from a monitor fed with a low battery or from
 * a match built by hand. Other tests cover a service that restarts, signals forged by another
 * connection and a bus without any service.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "App/AppTestSupport.hpp"
#include "App/FakeNotifications.hpp"
#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/NotificationCenter.hpp"
#include "Korvista/App/NotificationHandler.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using namespace korvista::test;

namespace {

// Holds the fake service, the center and the handler, wired together over the private bus. The
// services are built on request by makeServices, because some tests need only the center and the
// handler.
struct NotificationsFixture : ::testing::Test {
    void SetUp() override {
        qtApp();
        // Leaves the other members empty. GoogleTest still runs TearDown after a skip, which is
        // why that checks serviceBus before using it.
        if (qtPrivateBus().address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
        // Qt keeps connections by name for the whole process, and connecting under a name in use
        // returns the old connection. The number keeps the names apart, and the folders of the
        // tests too.
        static int counter = 0;
        const QString suffix = QString::number(++counter);
        serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(qtPrivateBus().address, QStringLiteral("service") + suffix));
        ASSERT_TRUE(serviceBus->isConnected());
        // The object is in place before the name is taken, so whoever finds the service by its
        // name can already call it.
        ASSERT_TRUE(serviceBus->registerVirtualObject(kPath, &service));
        ASSERT_TRUE(serviceBus->registerService(kService));
        center = std::make_unique<NotificationCenter>(
            platform::DesktopBus::at(qtPrivateBus().address.toStdString()),
            [this](std::function<void()> work) { calls.async(std::move(work)); });
        // The signals sent before the bus took the center's matches would not be heard.
        ASSERT_TRUE(waitUntil([&] { return center->listening(); }));
        handler = std::make_unique<NotificationHandler>(*center);
        // Stands in for the window: it only notes which page a click asked for.
        handler->setPageOpener([this](const std::string& page) { openedPages.push_back(page); });
        folder = std::filesystem::path(homeDir()) / ("notifications-" + suffix.toStdString());
        std::filesystem::create_directories(folder);
    }
    // Takes things down from the users to the used: the services point to the handler and the
    // center, and the handler refers to the center. The object is unregistered while the
    // connection still exists.
    void TearDown() override {
        services.reset();
        handler.reset();
        center.reset();
        if (serviceBus) {
            serviceBus->unregisterService(kService);
            serviceBus->unregisterObject(kPath);
            QDBusConnection::disconnectFromBus(serviceBus->name());
        }
    }

    // Builds the services around the fixture's own center, handler, defaults and clock. They are
    // passed as plain pointers and stay owned by the fixture. A second call would replace the
    // first services and leave the reference it returned dangling.
    AppServices& makeServices() {
        AppServices::Environment env;
        env.common.defaults = &defaults;
        env.common.clock = &clock;
        env.common.historyURL = folder / "history.sqlite";
        env.common.alertLogPath = folder / "alerts.json";
        env.common.notifications = center.get();
        env.notificationHandler = handler.get();
        env.pipeline.makeScanner = [] {
            return std::make_unique<ProjectScanner>(ProjectScanner::Environment{
                homeDir(), platform::FsRoot::system(), [] { return ProjectScanner::SocketMap{}; }});
        };
        env.pipeline.makeQueue = MainThreadQueue::make;
        // These are the real process actions, so an approved rule in a test must name an app that
        // is not running, such as "tool:gone".
        env.pipeline.processActions = &ProcessActions::System::system();
        services = std::make_unique<AppServices>(env);
        return *services;
    }

    // The service's answer about the notification of `call`, sent to its poster as a daemon sends it.
    void answer(const FakeNotificationService::Call& call, const char* name, const QVariant& detail) {
        FakeNotificationService::answer(*serviceBus, call, name, detail);
    }

    FakeNotificationService service;
    std::unique_ptr<QDBusConnection> serviceBus;
    // Declared before the center, which hands its work to this queue through the lambda in SetUp,
    // and so destroyed after it.
    BackgroundQueue calls{"test.notifications"};
    std::unique_ptr<NotificationCenter> center;
    std::unique_ptr<NotificationHandler> handler;
    std::unique_ptr<AppServices> services;
    std::vector<std::string> openedPages;  // what the window opener was asked for
    // The defaults and the clock come after the services and would be destroyed before them;
    // TearDown resets the services first, while both still exist.
    MemoryDefaults defaults;
    ManualClock clock{1'704'000'000};
    std::filesystem::path folder;
};

}  // namespace

TEST_F(NotificationsFixture, AlertsArePostedGroupedAndReplacedByIdentifier) {
    EXPECT_TRUE(center->checkServiceForTests());
    UserNotification n{"ID-1", "Hot", "It is hot.", "thermal", "", {}};
    center->post(n);
    center->post(n);  // before the first answer: waits and then replaces it
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 2; }));
    // In the desktop notification protocol 0 means a new notification; another number names the
    // one to take the place of.
    EXPECT_EQ(service.calls[0].replaces, 0u);
    EXPECT_EQ(service.calls[0].title, "Hot");
    EXPECT_EQ(service.calls[0].body, "It is hot.");
    // Actions come as pairs of key and label: this is the single action "default" with an empty
    // label, the click on the body.
    EXPECT_EQ(service.calls[0].actions, (QStringList{"default", ""}));
    // The group given to the post, "thermal", ends up behind the app's own prefix in the category
    // hint.
    EXPECT_EQ(service.calls[0].hints.value("category").toString(), "x-korvista.thermal");
    EXPECT_EQ(service.calls[1].replaces, service.calls[0].id);
    EXPECT_EQ(service.calls[0].expireMilliseconds, -1) << "an alert goes when the service decides";

    center->post(UserNotification{"ID-2", "Other", "", "thermal", "", {}});
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 3; }));
    EXPECT_EQ(service.calls[2].replaces, 0u) << "another identifier never replaces";

    // A question that can only be put off (another user's app) has no "Do it".
    center->post(UserNotification{"ID-3", "Quit?", "", "", "automation-put-off", {}});
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 4; }));
    // Two pairs: the click on the body and "skip" with its label. There is no "run".
    EXPECT_EQ(service.calls[3].actions, (QStringList{"default", "", "skip", "Not now"}));
    EXPECT_EQ(service.calls[3].expireMilliseconds, 0) << "a question stays until answered";
}

// Follows a question from the reading that raises it to the answer that settles it, with an
// unknown answer in between that must leave the match waiting.
TEST_F(NotificationsFixture, AnswersAreRouted) {
    auto& s = makeServices();
    auto q = std::make_unique<FakeSamplerQueue>();
    auto* queue = q.get();
    auto sampler = std::make_shared<FakeSampler>();
    Monitor monitor(sampler, std::move(q), defaults, clock);
    s.attach(monitor);  // installs the handler, which posts the questions
    const AutomationRule rule(AutomationRule::BatteryBelow{20}, AutomationRule::QuitApp{"tool:gone", "Gone"},
                              AutomationRule::Mode::ask);
    s.pipeline().setAutomationRules({rule});
    SystemSnapshot low = snapshotAt(clock.now());
    BatteryStats battery;
    battery.percent = 5;
    low.battery = battery;
    // The reading with the low battery comes second, because the first snapshot has no interval
    // and is not published. That is why the queue is fired twice. A charge of 5 is below the
    // rule's 20.
    sampler->script = {snapshotAt(clock.now(), 0), low};
    monitor.start();
    queue->fire();
    queue->fire();
    ASSERT_EQ(s.pipeline().pendingAutomations().size(), 1u);
    const auto match = s.pipeline().pendingAutomations().front();

    // The service notes the call before the center has its answer with the id. Waiting for
    // shownCount as well makes sure the center knows the id that the next post has to replace.
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1 && center->shownCount() == 1; }));
    // A copy, because the list of calls grows with the next post.
    const auto question = service.calls[0];
    EXPECT_EQ(question.title, QString::fromStdString(rule.summary()));
    EXPECT_EQ(question.body, QString::fromStdString(match.reason));
    EXPECT_EQ(question.actions, (QStringList{"default", "", "run", "Do it", "skip", "Not now"}));

    handler->askAboutAutomation(match);
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 2; }));
    EXPECT_EQ(service.calls[1].replaces, question.id) << "the same match replaces its question";

    // The body of the question, or an answer that is not exactly "run" or "skip", opens the automations page.
    answer(service.calls.back(), "ActionInvoked", QStringLiteral("Run"));
    ASSERT_TRUE(waitUntil([&] { return openedPages == std::vector<std::string>{"automations"}; }));
    // Opening the page settles nothing: the match still waits for its answer.
    EXPECT_EQ(s.pipeline().pendingAutomations().size(), 1u);

    // "run" approves: the waiting match is performed and logged.
    answer(service.calls.back(), "ActionInvoked", QStringLiteral("run"));
    ASSERT_TRUE(waitUntil([&] { return s.pipeline().pendingAutomations().empty(); }));
    ASSERT_EQ(s.pipeline().automationLog().size(), 1u);
    // No app "Gone" runs, so the approved rule has nothing to quit. The log says so and adds the
    // reason of the match.
    EXPECT_EQ(s.pipeline().automationLog().front().second, "Gone was not running. " + match.reason);
    EXPECT_EQ(s.pipeline().alerts().front().title, "Automation ran");
}

// The counterpart of approving: "skip" takes the match out of the waiting list, performs nothing
// and raises no alert, yet leaves an entry in the log.
TEST_F(NotificationsFixture, SkipDismissesTheWaitingMatch) {
    auto& s = makeServices();
    auto q = std::make_unique<FakeSamplerQueue>();
    auto* queue = q.get();
    auto sampler = std::make_shared<FakeSampler>();
    Monitor monitor(sampler, std::move(q), defaults, clock);
    s.attach(monitor);
    // No mode is given here, and the match still waits for an answer as it does with "ask".
    s.pipeline().setAutomationRules(
        {AutomationRule(AutomationRule::BatteryBelow{20}, AutomationRule::StopDevServer{})});
    SystemSnapshot low = snapshotAt(clock.now());
    BatteryStats battery;
    battery.percent = 5;
    low.battery = battery;
    sampler->script = {snapshotAt(clock.now(), 0), low};
    monitor.start();
    queue->fire();
    queue->fire();
    ASSERT_EQ(s.pipeline().pendingAutomations().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return center->shownCount() == 1; }));
    // Copied now, because the answer removes the match that holds it.
    const std::string reason = s.pipeline().pendingAutomations().front().reason;
    answer(service.calls[0], "ActionInvoked", QStringLiteral("skip"));
    ASSERT_TRUE(waitUntil([&] { return s.pipeline().pendingAutomations().empty(); }));
    // The rule's pause is told where the rules are.
    ASSERT_TRUE(waitUntil([&] { return s.pipeline().automationLog().size() == 1; }));
    EXPECT_EQ(s.pipeline().automationLog().front().second,
              "Not now: When the battery drops below 20 %, stop the server. It asks again in 1h 0m at the "
              "earliest. " +
                  reason);
    EXPECT_TRUE(s.pipeline().alerts().empty()) << "nothing was done";
}

// An answered question leaves the screen, whichever answer and wherever it was given; a second answer, from
// the service's history, changes nothing and is told so in the question's place.
TEST_F(NotificationsFixture, AnAnsweredQuestionIsWithdrawnAndASecondAnswerIsTold) {
    auto& s = makeServices();
    auto q = std::make_unique<FakeSamplerQueue>();
    auto* queue = q.get();
    auto sampler = std::make_shared<FakeSampler>();
    Monitor monitor(sampler, std::move(q), defaults, clock);
    s.attach(monitor);
    const AutomationRule quit(AutomationRule::BatteryBelow{20}, AutomationRule::QuitApp{"tool:gone", "Gone"},
                              AutomationRule::Mode::ask);
    // A charge of 5 is below both 20 and 10, so one reading raises both questions at once.
    const AutomationRule stop(AutomationRule::BatteryBelow{10}, AutomationRule::StopDevServer{},
                              AutomationRule::Mode::ask);
    s.pipeline().setAutomationRules({quit, stop});
    SystemSnapshot low = snapshotAt(clock.now());
    BatteryStats battery;
    battery.percent = 5;
    low.battery = battery;
    sampler->script = {snapshotAt(clock.now(), 0), low};
    monitor.start();
    queue->fire();
    queue->fire();
    ASSERT_EQ(s.pipeline().pendingAutomations().size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 2 && center->shownCount() == 2; }));
    // Finds a question by its title, so the test does not depend on the order in which the two
    // were posted. Both must have arrived before this is called, since the result of the search is
    // used without a check.
    const auto asking = [&](const AutomationRule& rule) {
        return *std::find_if(service.calls.begin(), service.calls.end(), [&](const auto& call) {
            return call.title == QString::fromStdString(rule.summary());
        });
    };
    const auto first = asking(quit);
    const auto second = asking(stop);

    // "Not now" on the notification, then "Do it" on it again as the service's history shows it.
    answer(first, "ActionInvoked", QStringLiteral("skip"));
    // The center asked the service to close this one question; the other stays on the screen.
    ASSERT_TRUE(waitUntil([&] { return service.closed == std::vector<uint>{first.id}; }));
    answer(first, "ActionInvoked", QStringLiteral("run"));
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 3; }));
    const auto told = service.calls[2];
    EXPECT_EQ(told.title, "Already answered: not now");
    EXPECT_EQ(told.replaces, first.id) << "in the question's place";
    EXPECT_EQ(told.actions, (QStringList{"default", ""})) << "nothing left to answer";

    // "Do it" on the Automations page withdraws the other question; its own "Not now" comes too late.
    ASSERT_TRUE(waitUntil([&] { return s.pipeline().pendingAutomations().size() == 1; }));
    const auto stopping = s.pipeline().pendingAutomations().front();
    // The call returns false here, yet the match counts as answered: its question is withdrawn and
    // the log below holds its reason.
    EXPECT_FALSE(s.pipeline().approve(stopping.id()));
    ASSERT_TRUE(waitUntil([&] { return service.closed == std::vector<uint>{first.id, second.id}; }));
    answer(second, "ActionInvoked", QStringLiteral("skip"));
    // Beside the alert of what was done.
    ASSERT_TRUE(waitUntil([&] { return service.calls.back().title == "Already answered: do it"; }));
    EXPECT_EQ(service.calls.back().replaces, second.id);

    ASSERT_TRUE(waitUntil([&] { return s.pipeline().pendingAutomations().empty(); }));
    drainEvents();
    const auto& log = s.pipeline().automationLog();
    ASSERT_EQ(log.size(), 2u) << "the first answers alone were acted on";
    // The newest entry comes first: the approval at 0, the earlier "Not now" at 1.
    EXPECT_EQ(log[0].second, stopping.reason) << "done";
    // Searching backwards from position 0 matches only at the start, so this tests the beginning
    // of the text. The pause and the reason that follow are left out.
    EXPECT_EQ(log[1].second.rfind("Not now: " + quit.summary() + ".", 0), 0u) << log[1].second;
}

// An alert has no question to answer, so a click on it opens the alerts page. The closing sent
// afterwards makes the center drop its entry, and a click that still names the old id finds
// nothing to open.
TEST_F(NotificationsFixture, PlainAlertClickOpensAlertsAndClosedNotificationsAreForgotten) {
    auto& s = makeServices();
    handler->install(s.pipeline());
    s.pipeline().record(
        AppAlert(clock.now(), AppAlert::Kind::cpu, std::string("tool:x"), "x", "Busy", "x is busy."));
    ASSERT_TRUE(waitUntil([&] { return center->shownCount() == 1; }));
    const auto shown = service.calls.back();
    answer(shown, "ActionInvoked", QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return openedPages == std::vector<std::string>{"alerts"}; }));

    // The protocol gives closings a reason, and 2 stands for dismissed by the user. Both arguments
    // must be unsigned 32-bit numbers on the bus, hence 2u.
    answer(shown, "NotificationClosed", QVariant::fromValue(2u));
    ASSERT_TRUE(waitUntil([&] { return center->shownCount() == 0; }));
    answer(shown, "ActionInvoked", QStringLiteral("default"));
    drainEvents();
    EXPECT_EQ(openedPages.size(), 1u) << "a closed notification is no longer answered";
}

// The daemon quits and another takes its name (a desktop's daemon restarted): the center forgets what the
// first one showed, and the next notification's click still comes back.
TEST_F(NotificationsFixture, ClicksStillArriveAfterTheServiceStartsAgain) {
    auto& s = makeServices();
    handler->install(s.pipeline());
    s.pipeline().record(
        AppAlert(clock.now(), AppAlert::Kind::cpu, std::string("tool:x"), "x", "Busy", "x is busy."));
    ASSERT_TRUE(waitUntil([&] { return center->shownCount() == 1; }));

    serviceBus->unregisterService(kService);
    // The count has to reach 0 here; otherwise the wait for 1 further down could be met by the
    // notification of the first service.
    ASSERT_TRUE(waitUntil([&] { return center->shownCount() == 0; }));
    // Declared before its connection and unregistered at the end of the test, so the bus does not
    // keep an object that is gone. It numbers and lists its calls apart from the first service.
    FakeNotificationService restarted;
    QDBusConnection again =
        QDBusConnection::connectToBus(qtPrivateBus().address, QStringLiteral("restarted"));
    ASSERT_TRUE(again.registerVirtualObject(kPath, &restarted));
    ASSERT_TRUE(again.registerService(kService));
    s.pipeline().record(
        AppAlert(clock.now(), AppAlert::Kind::cpu, std::string("tool:y"), "y", "Busy", "y is busy."));
    ASSERT_TRUE(waitUntil([&] { return center->shownCount() == 1; }));
    ASSERT_EQ(restarted.calls.size(), 1u);
    FakeNotificationService::answer(again, restarted.calls[0], "ActionInvoked", QStringLiteral("default"));
    // Exactly one page: the first notification was not clicked, so this click belongs to the
    // second.
    EXPECT_TRUE(waitUntil([&] { return openedPages == std::vector<std::string>{"alerts"}; }));
    // TearDown looks after the fixture's own connection only, so this one is given up here.
    again.unregisterService(kService);
    again.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(again.name());
}

// Any program on the bus can send the center a click, a closing or word that the service ended: the center
// takes them from the service's owner and the bus alone. After each forged signal the service's own click
// still opens its page, once.
TEST_F(NotificationsFixture, OnlyTheServiceAndTheBusAreHeard) {
    auto& s = makeServices();
    handler->install(s.pipeline());
    QDBusConnection forger = QDBusConnection::connectToBus(qtPrivateBus().address, QStringLiteral("forger"));
    ASSERT_TRUE(forger.isConnected());
    // The unique bus name of the real service. The forged end of service needs it as the old
    // owner, so that its content looks like what the bus itself would send.
    const QString owner = serviceBus->baseService();
    struct Forgery {
        const char* what;
        QString path, interface, member;
        // Builds the arguments from the id of the notification on the screen, which is known only
        // once the round has posted it.
        std::function<QVariantList(uint id)> args;
    };
    const Forgery forgeries[] = {
        {"a click", kPath, kService, "ActionInvoked",
         [](uint id) {
             return QVariantList{QVariant::fromValue(id), QStringLiteral("default")};
         }},
        {"a closing", kPath, kService, "NotificationClosed",
         [](uint id) {
             return QVariantList{QVariant::fromValue(id), QVariant::fromValue(2u)};
         }},
        {"the service's end", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
         [&](uint) {
             // Name, old owner and new owner: an empty new owner says that nobody holds the name
             // any more.
             return QVariantList{kService, owner, QString()};
         }},
    };
    for (const auto& forgery : forgeries) {
        SCOPED_TRACE(forgery.what);
        const std::size_t opened = openedPages.size();
        // The title differs in each round, so the wait below cannot be met by the notification of
        // the round before.
        s.pipeline().record(AppAlert(clock.now(), AppAlert::Kind::cpu, std::string("tool:x"), "x",
                                     forgery.what, "x is busy."));
        ASSERT_TRUE(
            waitUntil([&] { return !service.calls.empty() && service.calls.back().title == forgery.what; }));
        const auto shown = service.calls.back();
        ASSERT_TRUE(waitUntil([&] { return center->shownCount() == 1; }));

        // Sent straight to the connection that posted the notification, with the path, interface
        // and member of a genuine signal. Only the sender differs, and that is what the center has
        // to go by.
        auto forged =
            QDBusMessage::createTargetedSignal(shown.sender, forgery.path, forgery.interface, forgery.member);
        forged.setArguments(forgery.args(shown.id));
        ASSERT_TRUE(forger.send(forged));
        // The bus handles the forger's messages in order: once it answers, the forgery is on its way to the
        // center ahead of the service's click.
        ASSERT_TRUE(forger.interface()->isServiceRegistered(kService).value());
        answer(shown, "ActionInvoked", QStringLiteral("default"));
        // Had the forged closing or end of service been believed, the center would have forgotten
        // the notification and the genuine click would open nothing.
        ASSERT_TRUE(waitUntil([&] { return openedPages.size() > opened; }));
        drainEvents();
        // Exactly one page more: a forged click that was believed would have opened a second one.
        EXPECT_EQ(openedPages.size(), opened + 1);
        EXPECT_EQ(center->shownCount(), 1u);
        // Brings the count back to 0, so that the next round's wait for 1 sees its own
        // notification.
        answer(shown, "NotificationClosed", QVariant::fromValue(2u));
        ASSERT_TRUE(waitUntil([&] { return center->shownCount() == 0; }));
    }
    QDBusConnection::disconnectFromBus(forger.name());
}

// A question that cannot be done (quitting another user's app) offers "Not now" alone and says why.
TEST_F(NotificationsFixture, AQuestionOffersDoItOnlyWhereItCanBeDone) {
    struct Case {
        const char* what;
        std::uint32_t ownUID;
        // The app can be quit when it belongs to the asking user or when that user is root, uid 0:
        // 1001 may quit an app of 1001 but not one of 1000, while 0 may.
        std::uint32_t appUID;
        bool canDo;
    };
    const Case cases[] = {
        {"this user's app", 1001, 1001, true},
        {"another user's app", 1001, 1000, false},
        {"another user's app, asked as root", 0, 1000, true},
    };
    const AutomationRule rule(AutomationRule::AppMemoryAbove{"tool:big", "big", 4},
                              AutomationRule::QuitTriggeringApp{}, AutomationRule::Mode::ask);
    for (const auto& c : cases) {
        ProcessSample process;
        process.pid = 4242;
        process.uid = c.appUID;
        process.name = "big";
        const AppGroup app("tool:big", "big", AppGroup::Kind::tool, std::nullopt, std::nullopt, 4242,
                           {process});
        // A handler for each case, told which user it runs as; the fixture's handler takes no part
        // in asking.
        NotificationHandler asking(*center, c.ownUID);
        // The service's list runs on through the cases, so the new question is recognised by the
        // count going up by one.
        const std::size_t before = service.calls.size();
        // The reason is given ready-made and nothing measures the 5 GB; the text has to appear
        // unchanged, with the note about the other user added only where the app cannot be quit.
        asking.askAboutAutomation(AutomationMatch{rule, app, "big uses 5 GB.", clock.now()});
        ASSERT_TRUE(waitUntil([&] { return service.calls.size() == before + 1; })) << c.what;
        const auto& question = service.calls.back();
        EXPECT_EQ(question.actions.join('|').toStdString(),
                  c.canDo ? "default||run|Do it|skip|Not now" : "default||skip|Not now")
            << c.what;
        EXPECT_EQ(question.expireMilliseconds, 0) << c.what << ": a question stays until answered";
        EXPECT_EQ(question.body, c.canDo ? QStringLiteral("big uses 5 GB.")
                                         : QStringLiteral("big uses 5 GB. It belongs to another user, so "
                                                          "Korvista cannot quit it."))
            << c.what;
    }
}

// Covers a desktop without a notification service: the bus is there, but nobody holds the name.
// Posting must neither block nor count anything as shown.
TEST(NotificationCenterWithoutService, KeepsRunning) {
    qtApp();
    if (qtPrivateBus().address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    // Stands outside the inner block, so it is destroyed after the center that passes work to it.
    BackgroundQueue calls("test.lonely-notifications");
    {
        NotificationCenter center(platform::DesktopBus::at(qtPrivateBus().address.toStdString()),
                                  [&calls](std::function<void()> work) { calls.async(std::move(work)); });
        EXPECT_FALSE(center.checkServiceForTests());
        center.post(UserNotification{"A", "t", "b", "", "", {}});
        // The same identifier again: a second post normally waits for the answer to the first, and
        // here no service exists to give one.
        center.post(UserNotification{"A", "t", "b", "", "", {}});
        // The condition stays false, so the full time passes and the failed posts can come back
        // before the count is read. Leaving the block then destroys the center, which must also
        // end without a service.
        waitUntil([] { return false; }, 500);
        EXPECT_EQ(center.shownCount(), 0u);
    }
}
