/*
 * Drives the application's widgets inside the test process and checks what they show, paint,
 * measure and signal. The plain tests build single widgets after qtApp(), while those on
 * ViewsFixture typically open a ContentView from mainWindow(), choose a page through pageRequest,
 * push a SystemSnapshot with deliver() and read labels, badges or sizes back. Results that come
 * through the event loop or background work are awaited with waitUntil or settlePaints before they
 * are checked. Process actions are tried on real forked children, which Child kills and collects.
 * The text size lives in defaults and ViewScale, outside a single window, so tests that change it
 * end on the standard size.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "App/AppFixture.hpp"
#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/History/ReportRules.hpp"
#include "Korvista/Models/Window/MainWindowRules.hpp"
#include "Korvista/Shell/SnapshotRunner.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/History/HistoryViews.hpp"
#include "Korvista/Views/Network/NetworkViews.hpp"
#include "Korvista/Views/Overview/MetricDetailView.hpp"
#include "Korvista/Views/Overview/OverviewView.hpp"
#include "Korvista/Views/Power/SensorsView.hpp"
#include "Korvista/Views/Processes/AppListView.hpp"
#include "Korvista/Views/Processes/ProcessInspectorView.hpp"
#include "Korvista/Views/Window/ContentView.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Processes/ProcessControl.hpp"
#include "Support/TestEnv.hpp"
#include "Views/PaintSpy.hpp"

using namespace korvista;
using korvista::test::qtApp;
using korvista::test::waitUntil;

namespace {

// A child that sleeps until it is signalled.
struct Child {
    pid_t pid = -1;
    // The child leaves through _exit when the exec fails, so that the exit handlers and buffered
    // output it copied from the test program are not run a second time.
    Child() {
        pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Signals only a child that was started and not yet collected. After a failed fork pid is -1,
    // which kill() would take as every process the user may signal; after a collected end the
    // kernel may have given the number to another process. SIGKILL also ends a child that a failed
    // test left stopped, and the wait removes the zombie.
    ~Child() {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The state letter of /proc/<pid>/stat ('S' sleeping, 'T' stopped).
    char state() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // last ')' is the dependable mark. In "12 (sleep) S 1" it is at index 9, and the state
        // letter is two further, at 11.
        const auto close = text.rfind(')');
        // A file that could not be read gives an empty text and so '?', which differs from 'T': a
        // check for "not stopped" must therefore not be taken as proof that the process exists.
        return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
    }
    // Waits for the end and returns the signal that ended it (0 when it exited).
    int endSignal() {
        // The wait blocks until the child ends. If an expected signal never reaches it, the sleep
        // runs out after its 120 seconds and the result is 0, so the test fails instead of hanging
        // for good.
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        // Set only after a successful wait; when the wait fails, the destructor still tries to
        // kill and collect the child.
        reaped = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    ProcessSample sample() const {
        // The child is described as the test's own: parent and user are those of this process. The
        // start time begins at 0 and stays 0 if none of the 100 tries can read it, which a caller
        // can check before using the sample.
        ProcessSample p(pid, ::getpid(), ::getuid(), "sleep", std::string("/bin/sleep"), 0);
        // The child's own start time, as the sampler reads it.
        for (int i = 0; i < 100 && !p.startTime; ++i)
            if (auto start = platform::processStartTime(pid)) p.startTime = *start;
        return p;
    }
    // True once endSignal() has collected the child; from then on pid may belong to a stranger.
    bool reaped = false;
};

// Stands in for the dialogs of an AppListView and records what they would have said. The callbacks
// hold the address of this object, so it must not be copied or moved, and must outlive the list
// that calls them.
struct QuietPresenter {
    AppListView::Presenter p;
    std::vector<std::string> alerts;
    std::vector<std::string> confirmations;
    QuietPresenter() {
        // Answers yes at once, so that an action which asks first goes on to send its signal.
        p.confirm = [this](const std::string& title, const std::string&, const std::string&) {
            confirmations.push_back(title);
            return true;
        };
        // Title and text are joined as "title: text", which lets a test compare the whole message
        // in one string.
        p.alert = [this](const std::string& title, const std::string& text) {
            alerts.push_back(title + ": " + text);
        };
        // Opens nothing: an inspector sheet would play no part in these tests.
        p.inspect = [](std::int32_t, const std::string&, QWidget*) {};
    }
};

// Joins the test framework's base with the application's parts (monitor, defaults, pageRequest and
// so on), so that the tests can name them directly.
struct ViewsFixture : ::testing::Test, test::AppFixture {};

// Counts the layout passes a widget is asked for.
struct LayoutSpy final : QObject {
    int requests = 0;
    // Returns false so that the event still reaches the widget; swallowing it would stop the very
    // layout that is being counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++requests;
        return false;
    }
};

}  // namespace

TEST(ViewsCapture, SavesTwiceTheSizeAndNothingForAnEmptyView) {
    qtApp();
    const std::string dir = test::homeDir() + "/captures";
    std::filesystem::create_directories(dir);
    Card card;
    card.body()->addWidget(
        new CardHeader("Memory", "memorychip", NamedColor::purple, std::string("of 16 GB")));
    card.body()->addWidget(new BigNumber("12.3 GB", 36));
    card.body()->addWidget(new UsageBar(0.5, NamedColor::orange));
    // An odd width shows that the size is doubled exactly: 301 by 160 points must become 602 by
    // 320 pixels.
    card.resize(301, 160);
    SnapshotRunner::save(&card, dir + "/card.png");
    const QImage image(QString::fromStdString(dir + "/card.png"));
    EXPECT_EQ(image.size(), QSize(602, 320));

    // One side of zero is enough to make a view empty, whatever the other side is; no file may
    // appear for it.
    QWidget empty;
    empty.resize(0, 40);
    SnapshotRunner::save(&empty, dir + "/empty.png");
    EXPECT_FALSE(std::filesystem::exists(dir + "/empty.png"));
    SnapshotRunner::save(&card, dir + "/missing/folder/card.png");  // silent
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));

    // The memory card's help comes from the table; an unknown title has none.
    EXPECT_NE(CardHeader("Memory", "memorychip", NamedColor::purple).infoButtonForTests(), nullptr);
    // Titles are looked up with their case: "memory" is not "Memory" and gets no info button.
    EXPECT_EQ(CardHeader("memory", "memorychip", NamedColor::purple).infoButtonForTests(), nullptr);
}

TEST(ViewsCapture, ACardRepaintedInPartsLooksAsOneRepaintedWhole) {
    qtApp();
    Card card;
    card.resize(240, 130);
    // Paints only the given region of the card over an opaque colour, so pixels that the card
    // leaves clear or half clear show up in the comparison as well. The empty flags leave out the
    // window background and the child widgets.
    const auto paintedOver = [&card](const QRegion& region) {
        QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(90, 140, 200));
        // render() puts the top left of the region's bounds at the target offset. Passing that
        // same point keeps each pixel at its own card coordinates, so the partial and the whole
        // image can be compared without shifting.
        card.render(&image, region.boundingRect().topLeft(), region, QWidget::RenderFlags());
        return image;
    };
    const QImage whole = paintedOver(QRegion(card.rect()));
    // A member's update well inside the border, one across a corner and the border, and both at once.
    const QRegion inside = QRegion(40, 30, 120, 20) + QRegion(60, 70, 90, 38);
    const QRegion corner(0, 0, 60, 40);
    for (const QRegion& region : {inside, corner, inside + corner}) {
        const QImage part = paintedOver(region);
        // Only pixels within the region are compared; outside it the partial image still has the
        // fill colour, where the whole one has the card.
        for (const QRect& r : region)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    ASSERT_EQ(part.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
    }
}

TEST(ViewsCapture, ACardHeadersMovingFigureDoesNotLayTheCardOutAgain) {
    qtApp();
    Card card;
    auto* header = new CardHeader("Busiest right now", "flame", NamedColor::orange,
                                  std::string("200 processes in 17 apps"), std::nullopt);
    card.body()->addWidget(header);
    card.resize(400, 80);
    card.show();
    test::settlePaints();
    QLabel* trailing = nullptr;
    // The header offers no direct way to its trailing label here, so it is found by the text it
    // was given; the title and other labels do not start with "200".
    for (auto* label : header->findChildren<QLabel*>())
        if (label->text().startsWith("200")) trailing = label;
    ASSERT_NE(trailing, nullptr);
    const int right = trailing->geometry().right();
    LayoutSpy spy;
    // Installed after the first layout has settled, so that only requests caused by the new texts
    // are counted.
    header->installEventFilter(&spy);
    for (const char* text :
         {"201 processes in 17 apps", "199 processes in 16 apps", "198 processes in 9 apps"}) {
        header->setTrailing(std::string(text));
        // Layout requests are posted events. Without this turn of the event loop the spy would
        // count none, whatever the header did.
        QCoreApplication::processEvents();
        // No layout pass must not mean a clipped text: the label still has to be at least as wide
        // as the current text needs.
        EXPECT_GE(trailing->width(), trailing->sizeHint().width()) << text;
        EXPECT_EQ(trailing->geometry().right(), right) << text;  // the text keeps to the right edge
    }
    EXPECT_EQ(spy.requests, 0);
    // A text that needs more room, or much less, gets its own size.
    header->setTrailing(std::string("12345 processes in 1234 apps"));
    test::settlePaints();
    EXPECT_EQ(trailing->width(), trailing->sizeHint().width());
    header->setTrailing(std::string("Now"));
    test::settlePaints();
    EXPECT_EQ(trailing->width(), trailing->sizeHint().width());
    EXPECT_EQ(trailing->geometry().right(), right);
}

// With no file manager or previewer on the session bus, "Show in File Manager" and a preview say so instead
// of doing nothing, naming the item; a name that is not UTF-8 is said to be one.
TEST(ViewsReveal, NoFileManagerAnsweringIsAnError) {
    qtApp();
    test::OneWorkerQueue queue;
    BackgroundTasks tasks(queue.queue);
    // The order of these three matters at the end of the test: the desktop actions go first, then
    // the tasks they use, then the queue under the tasks.
    DesktopActions desktop(tasks, platform::DesktopBus::session());
    using Failed = std::function<void(const std::string&, const std::string&)>;
    // Each entry pairs the error title to expect with the call that should cause it. The lambdas
    // give both calls the same shape, so one loop can run them with each path.
    const std::vector<std::pair<std::string, std::function<void(const std::string&, Failed)>>> requests = {
        {"No file manager answered",
         [&](const std::string& path, Failed failed) {
             revealInFileManager(desktop, path, std::move(failed));
         }},
        {"The file could not be previewed",
         [&](const std::string& path, Failed failed) { previewFile(desktop, path, std::move(failed)); }},
    };
    for (const auto& [title, request] : requests)
        for (const auto& [path, shown, notUtf8] :
             {std::tuple{"/home/ann/report.pdf", "/home/ann/report.pdf", false},
              std::tuple{"/tmp/bad\xFF\xFE", "/tmp/bad\uFFFD\uFFFD", true}}) {
            // Filled by the callback, which may come after the request has returned; the variable
            // has to live until the wait below is over.
            std::optional<std::pair<std::string, std::string>> error;
            request(path, [&](const std::string& t, const std::string& text) { error.emplace(t, text); });
            ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
            EXPECT_EQ(error->first, title);
            // The two bytes FF and FE are not valid UTF-8 and each is shown as one U+FFFD, so the
            // message is searched for the replaced form and not for the raw path.
            EXPECT_NE(error->second.find(shown), std::string::npos) << error->second;
            // Checks both directions: the hint must be there for the bad name and must be absent
            // for the good one.
            EXPECT_EQ(error->second.find("not UTF-8") != std::string::npos, notUtf8) << error->second;
            EXPECT_TRUE(utf8::isValid(error->second));
        }
}

TEST(ViewsCharts, LiveChartThinsWhatItPaints) {
    qtApp();
    LiveChart chart;
    chart.resize(600, 150);
    std::vector<double> values(1800, 10);
    chart.setLines(
        {{"User", values, NamedColor::blue}, {"System", values, NamedColor::red}},
        [](double v) { return std::to_string(static_cast<int>(v)); }, 100.0, 2);
    QImage image(600, 150, QImage::Format_ARGB32_Premultiplied);
    // The lines kept in lastShown() are looked at only after a paint, since the thinning concerns
    // what is painted.
    chart.render(&image);
    ASSERT_EQ(chart.lastShown().lines.size(), 2u);
    // 1800 values go in and at most 300 may be drawn, which is one point for each two pixels of
    // the 600 pixel width.
    EXPECT_LE(chart.lastShown().lines[0].values.size(), 300u);
}

// Until the monitor's first reading the window, the overview's tiles and a metric page say they are
// measuring: no 0 B, 0 % or "Normal" badge from the snapshot of defaults. The first reading fills them.
TEST_F(ViewsFixture, TheFirstWindowSaysItIsMeasuringUntilTheFirstReading) {
    ContentView window(mainWindow());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.page() != nullptr; }));
    // The precondition of the whole test: had the reader already taken a sample, real figures
    // could have replaced the placeholders.
    ASSERT_EQ(monitor->reader().sampleCount(), 0);
    struct Shown {
        std::vector<std::string> figures;  // big numbers and line values
        int measuring = 0;                 // labels saying so
        int badges = 0;
    };
    // Reads the state afresh on each call, because changing the page replaces the widgets. The
    // measuring labels are counted in the whole window, so the status line is included; figures
    // and badges come from the page alone.
    const auto shown = [&] {
        Shown out;
        for (auto* label : window.findChildren<QLabel*>())
            if (label->isVisibleTo(&window) && label->text() == QStringLiteral("Measuring\u2026"))
                ++out.measuring;
        for (auto* big : window.page()->findChildren<BigNumber*>()) out.figures.push_back(big->text());
        for (auto* line : window.page()->findChildren<StatLine*>())
            out.figures.push_back(line->valueText().toStdString());
        for (auto* badge : window.page()->findChildren<PressureBadge*>())
            if (badge->isVisibleTo(window.page())) ++out.badges;
        return out;
    };
    // For a person to look at when KORVISTA_TEST_PNGS names a folder.
    const char* pngs = std::getenv("KORVISTA_TEST_PNGS");
    if (pngs != nullptr) {
        window.resize(1100, 760);
        test::settlePaints();
        SnapshotRunner::save(&window, std::string(pngs) + "/first-window.png");
    }
    const auto before = shown();
    ASSERT_GE(before.figures.size(), 8u);
    // An en dash stands for a figure that is not known yet. A default snapshot printed as it is
    // would give "0 B" or "0%" here.
    for (const auto& figure : before.figures) EXPECT_EQ(figure, "\u2013");
    EXPECT_GE(before.measuring, 5) << "the status line, four tiles and the busiest card";
    EXPECT_EQ(before.badges, 0);

    pageRequest.set(std::string("metric:memory"));
    // No wait is needed here: setting the request changes the page before the call returns.
    ASSERT_NE(qobject_cast<MetricDetailView*>(window.page()), nullptr);
    const auto memory = shown();
    EXPECT_EQ(memory.badges, 0);
    EXPECT_GE(memory.measuring, 2) << "the status line and the figures card";
    ASSERT_FALSE(memory.figures.empty());
    EXPECT_EQ(memory.figures.front(), "\u2013");

    SystemSnapshot first;
    // The units are powers of two: 2 shifted left by 30 is 2147483648 bytes, which the page must
    // print as "2.00 GB".
    first.memory.total = 8ull << 30;
    first.memory.app = 2ull << 30;
    first.processCount = 3;
    deliver(first);
    ASSERT_TRUE(waitUntil([&] { return shown().badges == 1; })) << "the pressure comes with the reading";
    EXPECT_EQ(shown().figures.front(), "2.00 GB");
    pageRequest.set(std::string("overview"));
    ASSERT_TRUE(waitUntil([&] { return shown().measuring == 0; }));
    EXPECT_EQ(shown().badges, 1);
    if (pngs != nullptr) {
        test::settlePaints();
        SnapshotRunner::save(&window, std::string(pngs) + "/first-reading.png");
    }
}

// The processor page's app list adds up to less than the machine's busy time where ended processes used time
// no app could be given: a line under the list says how much.
TEST_F(ViewsFixture, TheProcessorPageTellsTimeNoAppCouldTake) {
    ContentView window(mainWindow());
    window.show();
    pageRequest.set(std::string("metric:cpu"));
    auto* cpu = qobject_cast<MetricDetailView*>(window.page());
    ASSERT_NE(cpu, nullptr);
    SystemSnapshot s;
    s.processCount = 1;
    s.unattributedCpuPercent = 12.5;
    deliver(s);
    // An empty string means that the note is hidden; its text is not looked at then, so a leftover
    // text cannot be taken for a shown one.
    const auto told = [&] {
        return cpu->unplacedNote()->isVisibleTo(cpu) ? cpu->unplacedNote()->text().toStdString() : "";
    };
    ASSERT_TRUE(waitUntil([&] { return !told().empty(); }));
    EXPECT_EQ(
        told(),
        "Processes that ended used 12.5% of one core that could not be given to an app (no reading placed "
        "them in one); no app's figure includes it.");
    // With nothing left over the line has to go away again, and not read 0%.
    s.unattributedCpuPercent = 0;
    deliver(s);
    ASSERT_TRUE(waitUntil([&] { return told().empty(); }));

    // Brings the leftover time back before the page changes. Otherwise the note could be missing
    // from the memory page merely because the value was 0.
    s.unattributedCpuPercent = 12.5;
    deliver(s);
    pageRequest.set(std::string("metric:memory"));
    auto* memory = qobject_cast<MetricDetailView*>(window.page());
    ASSERT_NE(memory, nullptr);
    EXPECT_FALSE(memory->unplacedNote()->isVisibleTo(memory)) << "ranked by memory";
}

TEST_F(ViewsFixture, MainWindowRoutesRequestsAndNotificationsToPages) {
    ContentView window(mainWindow());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.page() != nullptr; }));
    EXPECT_TRUE(window.reportedVisibleForTests());
    EXPECT_NE(qobject_cast<OverviewView*>(window.page()), nullptr);

    pageRequest.set(std::string("metric:cpu"));
    auto* cpu = qobject_cast<MetricDetailView*>(window.page());
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->metric(), Metric::cpu);
    window.searchFieldForTests()->setText(QStringLiteral("sleep"));
    EXPECT_EQ(cpu->searchText(), "sleep");

    int requests = 0;
    QObject::connect(&pageRequest, &PageRequest::changed, [&] { ++requests; });
    pageRequest.set(std::string("metric:memory"));
    // The result is not checked here; the expectation below that the request is empty reports a
    // timeout.
    waitUntil([&] { return !pageRequest.page().has_value(); });
    auto* memory = qobject_cast<MetricDetailView*>(window.page());
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->metric(), Metric::memory);
    EXPECT_TRUE(memory->searchText().empty());  // a new metric page starts with an empty search
    EXPECT_FALSE(pageRequest.page());
    EXPECT_EQ(requests, 2) << "asked, then cleared by the window";
    // The window has already emptied the request, so this sets the value it has and must not emit
    // changed again.
    pageRequest.set(std::nullopt);
    EXPECT_EQ(requests, 2) << "an unchanged request tells nobody";

    // The toolbar's settings button goes through the window opener.
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == QStringLiteral("Settings")) action->trigger();
    // Exactly one entry, and an empty one: the settings were opened once and no particular part of
    // them was asked for.
    EXPECT_EQ(settingsOpened, (std::vector<std::optional<std::string>>{std::nullopt}));

    // A page of a later part of the application still opens, without made-up content.
    pageRequest.set(std::string("history"));
    EXPECT_EQ(window.selection(), SidebarItem::of(SidebarItem::Case::history));
    ASSERT_NE(window.page(), nullptr);
    const auto keys = window.sidebar()->shownKeysForTests();
    EXPECT_EQ(keys.front(), "overview");
    EXPECT_NE(std::find(keys.begin(), keys.end(), "startup"), keys.end());

    window.hide();
    EXPECT_FALSE(window.reportedVisibleForTests());
    EXPECT_EQ(window.page(), nullptr);  // nobody looks: no page is kept

    // Samples taken while hidden show in the status line as soon as the window shows again.
    SystemSnapshot s;
    s.interval = 2;
    s.processCount = 4321;
    // Delivered while the window is hidden and has no page, so the text checked below cannot come
    // from a sample taken after it was shown.
    deliver(s);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.page() != nullptr; }));
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("4321 processes")))
        << window.statusText().toStdString();
}

TEST_F(ViewsFixture, TheStatusLinesNewFiguresDoNotLayTheToolbarOutAgain) {
    ContentView window(mainWindow());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.page() != nullptr; }));
    auto* bar = window.findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    QLabel* status = nullptr;
    // The status label is recognised by its text, so it must be looked up before a new sample
    // changes that text.
    for (auto* label : bar->findChildren<QLabel*>())
        if (label->text() == window.statusText()) status = label;
    ASSERT_NE(status, nullptr);
    LayoutSpy spy;
    bar->installEventFilter(&spy);

    SystemSnapshot s;
    s.interval = 2;
    s.uptime = 3600;
    s.processCount = 4321;
    deliver(s);
    test::settlePaints();
    // The first sample replaces the measuring text with a longer line, which may rightly cause a
    // layout. Counting starts after it.
    spy.requests = 0;
    // These counts have as many digits as 4321 or fewer, so the room already given is enough. The
    // seven digits of 1234567 further down are the opposite case, where the label must grow.
    for (const int count : {4320, 1234, 999}) {
        s.processCount = count;
        deliver(s);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.statusText().startsWith(QString::number(count) + " processes"));
        EXPECT_GE(status->width(), status->sizeHint().width()) << count;
    }
    EXPECT_EQ(spy.requests, 0);
    // A longer text gets its room.
    s.processCount = 1234567;
    deliver(s);
    QCoreApplication::processEvents();
    test::settlePaints();
    EXPECT_GE(status->width(), status->sizeHint().width());
}

TEST(ViewsAppList, PauseResumeQuitAndForceQuitARealChild) {
    qtApp();
    QuietPresenter quiet;
    AppListView list(Metric::cpu, std::nullopt, quiet.p);

    Child paused;
    ASSERT_GT(paused.pid, 0);
    ProcessSample sample = paused.sample();
    ASSERT_GT(sample.startTime, 0);
    // The pause rules never offer processes of user 0; when the tests run as root, the sample and the
    // application both count as an ordinary user, while the signals still go out for real.
    AppListRules::SignalSystem checked = AppListRules::SignalSystem::system();
    // Only the rules' idea of the current user changes. The child really belongs to the user
    // running the tests, so the kernel still lets the signals through.
    if (checked.ownUID == 0) checked.ownUID = 1000;
    sample.uid = checked.ownUID;
    ProcessActions::System quitting = ProcessActions::System::system();
    quitting.ownUID = checked.ownUID;
    // Both are handed over by address, so they have to stay in scope for as long as the list is
    // asked to act.
    list.setActionSystemsForTests(&quitting, &checked);
    EXPECT_TRUE(list.pause(sample));
    // A stop signal takes effect a little after it is sent, so the state is awaited and not read
    // once.
    ASSERT_TRUE(waitUntil([&] { return paused.state() == 'T'; }));
    EXPECT_TRUE(list.resume(sample));
    ASSERT_TRUE(waitUntil([&] { return paused.state() != 'T'; }));

    // A start time that no longer matches: nothing is sent, the user is told.
    ProcessSample reused = sample;
    // The same pid with another start time is how a reused pid looks: the number now belongs to a
    // different process than the one in the list.
    reused.startTime -= 100;
    EXPECT_FALSE(list.pause(reused));
    ASSERT_EQ(quiet.alerts.size(), 1u);
    EXPECT_EQ(quiet.alerts[0], "Could not pause sleep: Linux did not allow Korvista to pause it (pid " +
                                   std::to_string(paused.pid) + ").");
    EXPECT_FALSE(list.resume(reused));
    const auto refused = list.quit({reused, true});
    EXPECT_FALSE(refused.done);
    EXPECT_NE(paused.state(), 'T');
    EXPECT_EQ(::kill(paused.pid, 0), 0);  // still alive

    // Quit through the confirmation: SIGTERM to the checked child.
    list.requestQuit({sample, false});
    EXPECT_EQ(quiet.confirmations.back(), "Quit sleep?");
    // This works only because the child was resumed above; a stopped process does not act on
    // SIGTERM until it is continued, and the wait would last as long as that.
    EXPECT_EQ(paused.endSignal(), SIGTERM);

    Child stubborn;
    ProcessSample second = stubborn.sample();
    second.uid = quitting.ownUID;
    // The same quit call takes a whole app as well as a single process; this group has one member,
    // so one signal shows the result.
    AppGroup group("tool:sleep", "sleep", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt,
                   {second});
    EXPECT_TRUE(list.quit({group, true}).done);
    EXPECT_EQ(stubborn.endSignal(), SIGKILL);

    // The application itself is never signalled.
    ProcessSample me(::getpid(), ::getppid(), ::getuid(), "KorvistaAppTests", std::nullopt,
                     platform::processStartTime(::getpid()).value_or(0));
    // The sample carries the test program's own start time, so it does not look like a reused pid.
    // If the pause went through, the whole test run would freeze here.
    EXPECT_FALSE(list.pause(me));
    EXPECT_FALSE(list.quit({me, true}).done);
}

TEST(ViewsAppList, ListsExpandsAndFilters) {
    qtApp();
    AppListView list(Metric::memory, 8);
    SystemSnapshot s;
    ProcessSample a(10, 1, ::getuid(), "alpha", std::nullopt, 1);
    a.memory = 100;
    ProcessSample b(11, 1, ::getuid(), "beta", std::nullopt, 1);
    b.memory = 300;
    s.apps = {AppGroup("one", "One", AppGroup::Kind::app, std::nullopt, std::nullopt, std::nullopt, {a}),
              AppGroup("two", "Two", AppGroup::Kind::app, std::nullopt, std::nullopt, std::nullopt, {b})};
    list.setSnapshot(s);
    ASSERT_EQ(list.apps().size(), 2u);
    // The groups are given in the order one, two, and come back ranked by memory: 300 for "two"
    // before 100 for "one".
    EXPECT_EQ(list.apps()[0]->id, "two");
    const int collapsed = list.sizeHint().height();
    list.toggle("two");
    EXPECT_GT(list.sizeHint().height(), collapsed);
    // "alp" appears only in the process name alpha and not in the group's name "One", so the
    // search must look at the members too.
    list.setSearchText("alp");
    ASSERT_EQ(list.apps().size(), 1u);
    EXPECT_EQ(list.apps()[0]->id, "one");
    list.resize(600, list.sizeHint().height());
    // An image of height 0 is null and cannot be painted on, hence at least one row. The drawing
    // is not compared; it only has to run through.
    QImage image(600, std::max(1, list.height()), QImage::Format_ARGB32_Premultiplied);
    list.render(&image);
}

TEST_F(ViewsFixture, InspectorReadsAChildInTheBackground) {
    Child child;
    // The fork runs the test's own program until the exec; the inspector must see the sleep.
    ASSERT_TRUE(waitUntil([&] {
        // The overload with an error code returns an empty path when the link cannot be read, so
        // an early try counts as "not yet" and does not throw. Both sides are resolved paths,
        // since /bin may itself be a link.
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(child.pid) + "/exe", error) ==
               std::filesystem::canonical("/bin/sleep");
    }));
    auto env = ProcessInspector::Environment::system();
    ProcessInspectorView sheet(monitor->reader(), defaults, background, child.pid, "sleep", nullptr, env);
    ASSERT_TRUE(waitUntil([&] { return sheet.details().has_value(); }));
    EXPECT_EQ(sheet.details()->executable.value_or(""), std::filesystem::canonical("/bin/sleep").string());
    // These are the words given to execl, so the first is the bare name "sleep" and not the path
    // of the program.
    EXPECT_EQ(sheet.details()->arguments, (std::vector<std::string>{"sleep", "120"}));
    ASSERT_FALSE(sheet.details()->parentChain.empty());
    EXPECT_EQ(sheet.details()->parentChain.front().pid, ::getpid());
}

TEST_F(ViewsFixture, SidebarPaintsOnlyTheRowWhoseBadgeChanged) {
    ContentView window(mainWindow());
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.page() != nullptr; }));
    SystemSnapshot s;
    s.cpu.user = 10;
    deliver(s);
    test::settlePaints();
    ASSERT_EQ(window.sidebar()->badgeOfForTests("metric:cpu")->text, "10%");
    // Attached after the first figure has been painted, so it collects only what the second sample
    // causes.
    test::PaintSpy spy(window.sidebar());

    s.cpu.user = 40;
    deliver(s);
    test::settlePaints();
    ASSERT_EQ(window.sidebar()->badgeOfForTests("metric:cpu")->text, "40%");
    // Needed for the height check to mean anything: if nothing had been painted, the empty area
    // would pass as small.
    ASSERT_FALSE(spy.painted.isEmpty());
    // A repaint of the full sidebar would be as high as the sidebar itself; less than an eighth of
    // it leaves room for one row but not for the list.
    EXPECT_LT(spy.painted.boundingRect().height(), window.sidebar()->height() / 8);
}

// The sidebar measures text only where it changed: a sample that changes no badge measures nothing, one that
// changes the processor's figure measures that row alone.
TEST_F(ViewsFixture, SidebarMeasuresOnlyTheRowsWhoseTextChanged) {
    ContentView window(mainWindow());
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.page() != nullptr; }));
    SystemSnapshot s;
    s.cpu.user = 10;
    deliver(s);
    ASSERT_EQ(window.sidebar()->badgeOfForTests("metric:cpu")->text, "10%");
    const int measured = window.sidebar()->measuredRowsForTests();
    // The same snapshot once more: the badge text stays "10%", so the count of measured rows must
    // not move.
    deliver(s);
    EXPECT_EQ(window.sidebar()->measuredRowsForTests(), measured);
    s.cpu.user = 40;
    deliver(s);
    ASSERT_EQ(window.sidebar()->badgeOfForTests("metric:cpu")->text, "40%");
    EXPECT_EQ(window.sidebar()->measuredRowsForTests(), measured + 1);
}

// At the largest text size the sidebar widens until every page's name reads whole, badges included.
TEST_F(ViewsFixture, SidebarFitsEveryNameAtTheLargestText) {
    struct TextSize {
        Defaults& defaults;
        // Made before the window, so the size is in force when the window is built. The destructor
        // runs after the window is gone, and also when a failed ASSERT leaves the test early.
        explicit TextSize(Defaults& d) : defaults(d) { set("xlarge"); }
        ~TextSize() { set("standard"); }
        void set(const char* size) {
            defaults.setString(std::string(Appearance::textSizeKey), size);
            ViewScale::load(defaults);
        }
    } largest(defaults);
    {
        ContentView window(mainWindow());
        window.show();
        ASSERT_TRUE(test::waitUntil([&] { return window.page() != nullptr; }));
        SystemSnapshot s;
        // A badge of "100%" takes more room from its row than a two digit one, which makes it the
        // harder case for the name beside it.
        s.cpu.user = 100;
        deliver(s);
        ASSERT_TRUE(
            test::waitUntil([&] { return window.sidebar()->badgeOfForTests("metric:cpu")->text == "100%"; }));
        // The streamed title is evaluated only on failure, when there is a cut title to name;
        // front() of the empty list would not be allowed.
        EXPECT_TRUE(test::waitUntil([&] { return window.sidebar()->cutTitles().empty(); }, 5'000))
            << window.sidebar()->cutTitles().front();
        if (const char* pngs = std::getenv("KORVISTA_TEST_PNGS")) {
            std::filesystem::create_directories(pngs);
            SnapshotRunner::save(&window, std::string(pngs) + "/sidebar-xlarge.png");
        }
    }
}

// A text size chosen in the settings while the window is open lays it out as a relaunch at that size would:
// the narrowest window, the sidebar's width and the fonts of the page already shown; and back again.
TEST_F(ViewsFixture, ALiveTextSizeChangeLaysTheWindowOutAsARelaunch) {
    deliver(test::snapshotAt(clock.now()));
    struct Laid {
        QSize minimum;
        int sidebar = 0;
        int status = 0;
        std::set<int> pageFonts;  // the pixel sizes of the shown page's text
        bool operator==(const Laid&) const = default;
    };
    const auto laid = [](ContentView& window) {
        // Handling one layout request can post another, from a child up to its parent, so a single
        // round might measure a window that is only half laid out.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        Laid out{window.minimumSize(), window.sidebar()->neededWidth(), 0, {}};
        // The size stays 0 if no label of the toolbar has the status text.
        for (auto* label : window.findChild<QToolBar*>()->findChildren<QLabel*>())
            if (label->text() == window.statusText()) out.status = QFontInfo(label->font()).pixelSize();
        for (auto* w : window.page()->findChildren<QWidget*>())
            if (w->isVisibleTo(window.page())) out.pageFonts.insert(QFontInfo(w->font()).pixelSize());
        return out;
    };
    // Gives the reference values: the size is stored and loaded before the window is built, as at
    // a start. The lambda returns a value, so it can use EXPECT but not ASSERT, and its window is
    // closed on return.
    const auto relaunched = [&](const char* size) {
        defaults.setString(std::string(Appearance::textSizeKey), size);
        ViewScale::load(defaults);
        ContentView window(mainWindow());
        window.resize(window.minimumSize());
        window.show();
        pageRequest.set(std::string("metric:memory"));
        EXPECT_TRUE(waitUntil([&] { return window.page() != nullptr; }));
        return laid(window);
    };
    const Laid standard = relaunched("standard");
    const Laid largest = relaunched("xlarge");
    // If both sizes gave the same layout, the comparisons below would pass even when a live change
    // did nothing.
    ASSERT_NE(standard, largest);

    defaults.setString(std::string(Appearance::textSizeKey), "standard");
    ViewScale::load(defaults);
    ContentView window(mainWindow());
    window.resize(window.minimumSize());
    window.show();
    pageRequest.set(std::string("metric:memory"));
    ASSERT_TRUE(waitUntil([&] { return window.page() != nullptr; }));
    // The open window starts at the standard size, so going to xlarge first makes both steps real
    // changes. The last step also leaves the standard size behind.
    for (const auto& [size, expected] : {std::pair{"xlarge", largest}, std::pair{"standard", standard}}) {
        defaults.setString(std::string(Appearance::textSizeKey), size);
        // ViewScale is not loaded by the test this time: the signal alone has to bring the stored
        // size into the open window.
        emit appSignals.mainWindowSettingsChanged();
        const Laid now = laid(window);
        EXPECT_EQ(now.minimum, expected.minimum) << size;
        // Only a lower bound: after going back to the smaller text the window may stay wider than
        // it needs to be.
        EXPECT_GE(window.width(), expected.minimum.width()) << size;
        EXPECT_EQ(now.sidebar, expected.sidebar) << size;
        EXPECT_EQ(now.status, expected.status) << size;
        EXPECT_EQ(now.pageFonts, expected.pageFonts) << size;
        EXPECT_TRUE(window.sidebar()->cutTitles().empty()) << size;
    }
}

// The window's own pages (the overview and the metric pages) and the pages of the history, network and
// temperature views fit the narrowest window beside the sidebar, at the standard and the largest text:
// nothing scrolls sideways and no pane is cut.
TEST_F(ViewsFixture, PagesFitTheNarrowestWindow) {
    registerHistoryViews(pages, pipeline(), monitor->reader(), monitor->control(), defaults, pageRequest,
                         background);
    registerNetworkViews(pages, pipeline(), monitor->reader(), defaults, background);
    registerSensorsView(pages, pipeline(), monitor->reader(), monitor->control(), defaults, background);
    AppGroup busy;
    busy.id = "tool:yes";
    busy.name = "yes";
    busy.kind = AppGroup::Kind::tool;
    // Gives the automations page a rule to lay out, made for the app filled in above.
    pipeline().setAutomationRules({ReportRules::fromTemplate(ReportRules::Template::appBusy, &busy)});
    deliver(test::snapshotAt(clock.now()));
    for (const char* size : {"standard", "xlarge"}) {
        defaults.setString(std::string(Appearance::textSizeKey), size);
        ViewScale::load(defaults);
        // A new window for each text size, built after the size was loaded, and set to its own
        // minimum, which depends on that size.
        ContentView window(mainWindow());
        window.resize(window.minimumSize());
        window.show();
        ASSERT_TRUE(waitUntil([&] { return window.page() != nullptr; }));
        for (const std::string key : {"overview", "metric:cpu", "metric:memory", "metric:gpu", "metric:disk",
                                      "metric:network", "metric:energy", "connections", "sensors", "history",
                                      "sessions", "weekly", "alerts", "automations"}) {
            pageRequest.set(key);
            ASSERT_TRUE(waitUntil([&] {
                // Both conditions are needed: the page of the previous round would satisfy the
                // first one alone.
                return window.page() != nullptr && window.selection().key() == key;
            })) << key;
            // The page's layout requests are posted events: once they are handled the page has its size.
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::sendPostedEvents();
                QApplication::processEvents();
            }
            QWidget* page = window.page();
            auto areas = page->findChildren<QAbstractScrollArea*>();
            // findChildren returns descendants only, so a page that is itself a scroll area has to
            // be added by hand; the page is added to the widgets below for the same reason.
            if (auto* own = qobject_cast<QAbstractScrollArea*>(page)) areas.push_back(own);
            for (auto* area : areas) {
                if (!area->isVisible()) continue;
                // A scroll bar whose maximum is 0 has nowhere to go, which means that the content
                // fits the width.
                EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0)
                    << size << " text, " << key << ": " << area->metaObject()->className()
                    << " scrolls sideways";
            }
            auto widgets = page->findChildren<QWidget*>();
            widgets.push_back(page);
            for (auto* w : widgets) {
                // Without a layout there is no computed minimum to hold the widget to. Scroll
                // areas may hold content larger than themselves and were judged by their scroll
                // bars above.
                if (!w->isVisible() || w->layout() == nullptr ||
                    qobject_cast<QAbstractScrollArea*>(w) != nullptr)
                    continue;
                // A layout that needs more width than its widget received has to squeeze or clip
                // something, even where no scroll bar shows it.
                EXPECT_LE(w->minimumSizeHint().width(), w->width())
                    << size << " text, " << key << ": " << w->metaObject()->className() << " is cut";
            }
        }
    }
    // The scale outlasts this test's windows, so the standard size is put back for the tests that
    // run afterwards.
    defaults.setString(std::string(Appearance::textSizeKey), "standard");
    ViewScale::load(defaults);
}
