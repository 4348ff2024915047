/*
 * These tests drive a WidgetHost through its public calls, against a snapshot file, a settings
 * folder per test and a clock that the test moves by hand. A test first writes the snapshot and
 * saves placements, then calls start(), which builds the host from them; after that it changes the
 * file, the clock or the widgets and checks the texts drawn. Stored choices are checked by loading
 * the placements through a separate object. Whatever start() copies into the options, such as the
 * bus address, has to be set before that call. The WidgetPlacements tests at plain TEST level need
 * no host.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "KorvistaCore/Model/WidgetSnapshotFile.hpp"
#include "KorvistaWidgets/WidgetHost.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TestEnv.hpp"
#include "WidgetData/WidgetStore.hpp"
#include "WidgetsTestSupport.hpp"

namespace korvista {
namespace {

using test::contains;
namespace fs = std::filesystem;

// A host on the suite's temporary XDG_DATA_HOME, with its own settings and autostart folders and a clock the
// test sets.
class WidgetHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::widgetsApp();
        // The folder carries the name of the running test, so no test finds the settings or
        // autostart entry of another.
        folder = fs::path(test::homeDir()) /
                 ("widgets-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The snapshot file lies where the store puts it, not in the test's folder, so clearing
        // the folder does not remove it: it is deleted on its own before and after each test.
        file = WidgetStore::fileURL(WidgetStore::containerURL());
        // A failed assertion here keeps the test body from running, but TearDown() still runs;
        // that is why it checks `file` before using it.
        ASSERT_TRUE(file);
        fs::remove(*file);
    }
    void TearDown() override {
        // The host goes first, so that removing the file cannot reach a live host, and nothing
        // calls the clock callback, which reads this fixture, while the fixture is being taken
        // apart.
        host.reset();
        if (file) fs::remove(*file);
    }

    // Each call makes a new object on the same paths. A test that loads through it sees what the
    // host stored, not what the host holds in memory.
    WidgetPlacements placements() const {
        return WidgetPlacements(QString::fromStdString((folder / "KorvistaWidgets.conf").string()),
                                QString::fromStdString((folder / "autostart").string()),
                                QStringLiteral("/opt/k w/KorvistaWidgets"));
    }
    // The clock callback reads the member `clock` at each call, so a test can move the time of a
    // running host; placements, file and bus address are fixed when this is called. The reference
    // is valid until the next start() or TearDown(), as the fixture owns the host.
    WidgetHost& start() {
        WidgetHost::Options o;
        o.placements = placements();
        o.file = file;
        o.clock = [this] { return clock; };
        o.sleepBus = sleepBus;
        host = std::make_unique<WidgetHost>(std::move(o));
        host->start();
        return *host;
    }
    // Draws the window now and returns what it drew.
    static std::vector<QString> texts(DesktopWidgetWindow* w) {
        // ASSERT_NE would return without a value and so cannot be used in a function that returns
        // one: the failure is recorded here and the null window is left by the next line.
        EXPECT_NE(w, nullptr);
        if (w == nullptr) return {};
        // grab() paints at once, without the event loop, so the texts returned belong to the
        // window's present content.
        w->grab();
        return w->drawnTextsForTests();
    }

    fs::path folder;
    std::optional<fs::path> file;
    // In seconds; tests set it relative to a snapshot's date to give that snapshot a chosen age.
    double clock = 1'700'000'000;
    QString sleepBus = QString("");  // none
    std::unique_ptr<WidgetHost> host;
};

// A snapshot whose figures differ from the sample's (23% for 18%, Firefox for Chromium), so a text
// found on a widget shows that it came from the file.
WidgetSnapshot record(double date, const std::string& app = "Firefox") {
    auto s = WidgetSnapshot::sample(date);
    s.cpu = WidgetSnapshot::Reading("23%", 0.23, "from the file");
    s.memory = WidgetSnapshot::Reading("5.1 GB", 0.4, "Pressure: Warning");
    s.topApps = {WidgetSnapshot::App{"app", app, "12%", "1.2 GB", 12}};
    return s;
}

// Runs the event loop until `done` holds or `ms` pass (by default a minute, as a crowded machine may take
// long).
bool waitFor(const std::function<bool()>& done, int ms = 60'000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time limit, so one that already holds succeeds whatever
    // `ms` is, and one that comes true during the last sleep still counts.
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents() returns early when nothing is pending; the sleep keeps the loop from
        // spinning.
        QThread::msleep(20);
    }
    return true;
}

TEST_F(WidgetHostTest, PlacedWidgetsShowTheFileAndRedrawWhenItIsReplaced) {
    WidgetSnapshotFile::write(record(clock - 100), *file);
    // The ids given here are the keys by which the test finds the windows later.
    placements().save(
        {PlacedWidget{"m", WidgetKind::metric, MetricOption::memory, WidgetFamily::small, {10, 20}},
         PlacedWidget{"o", WidgetKind::overview, MetricOption::cpu, WidgetFamily::large, {300, 20}}});
    auto& h = start();
    ASSERT_EQ(h.windows().size(), 2u);
    EXPECT_EQ(h.galleryForTests(), nullptr);  // widgets are placed: no gallery
    const auto metric = texts(h.window("m"));
    // The record's memory fraction of 0.4 is what appears as 40%.
    EXPECT_TRUE(contains(metric, "40%"));
    EXPECT_TRUE(contains(metric, "Pressure: Warning"));
    const auto overview = texts(h.window("o"));
    EXPECT_TRUE(contains(overview, "Firefox"));
    EXPECT_TRUE(contains(overview, "23%"));
    EXPECT_EQ(h.window("o")->size(), QSize(364, 382));

    // The application replaces the file by a rename; the folder's change reloads every widget.
    WidgetSnapshotFile::write(record(clock, "Thunderbird"), *file);
    // Each poll draws the window itself, so this waits for the new record to reach the widget, not
    // for a repaint.
    EXPECT_TRUE(waitFor([&] { return contains(texts(h.window("o")), "Thunderbird"); }));
}

TEST_F(WidgetHostTest, SnapshotTurnsNotRunningAt901SecondsNotAt900) {
    const double date = clock - 100;
    WidgetSnapshotFile::write(record(date), *file);
    placements().save(
        {PlacedWidget{"m", WidgetKind::metric, MetricOption::cpu, WidgetFamily::small, {0, 0}}});
    auto& h = start();
    EXPECT_FALSE(contains(texts(h.window("m")), "Not running"));
    // Only the clock moves, the file stays as written: its age goes from 100 to 900 seconds, the
    // last age that counts as running, and then to 901.
    clock = date + 900;
    h.tick();
    EXPECT_FALSE(contains(texts(h.window("m")), "Not running"));
    clock = date + 901;
    h.tick();
    EXPECT_TRUE(contains(texts(h.window("m")), "Not running"));
    // The entry carries the time of the tick, not the date of the snapshot.
    EXPECT_EQ(h.window("m")->entry().date, date + 901);
}

TEST_F(WidgetHostTest, ChoicesAreStoredAndTheAutostartEntryFollowsTheWidgets) {
    WidgetSnapshotFile::write(record(clock), *file);
    auto& h = start();
    ASSERT_NE(h.galleryForTests(), nullptr);  // nothing placed: the gallery opens
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(h.galleryForTests()->geometry()))
        << "the gallery opens within the screen, not partly below it";
    const QString autostart = placements().autostartFile();
    EXPECT_FALSE(QFile::exists(autostart));

    // add() returns the new widget's id, which the later calls need. Its effect is checked in the
    // stored placements and in the autostart entry, which exists only while at least one widget is
    // placed.
    const QString m = h.add(WidgetKind::metric, WidgetFamily::small);
    EXPECT_EQ(placements().load().at(0).metric, MetricOption::cpu);  // new widgets show CPU
    EXPECT_TRUE(QFile::exists(autostart));
    h.chooseMetric(m, MetricOption::battery);
    EXPECT_EQ(placements().load().at(0).metric, MetricOption::battery);
    EXPECT_TRUE(contains(texts(h.window(m)), "Battery"));

    const QString o = h.add(WidgetKind::overview, WidgetFamily::medium);
    h.setFamily(o, WidgetFamily::large);
    EXPECT_EQ(placements().load().at(1).family, WidgetFamily::large);
    EXPECT_EQ(h.window(o)->size(), QSize(364, 382));

    // With the metric widget gone the overview moves from index 1 to index 0, and the autostart
    // entry has to outlast this first removal.
    h.remove(m);
    ASSERT_EQ(placements().load().size(), 1u);
    EXPECT_EQ(placements().load().at(0).kind, WidgetKind::overview);
    EXPECT_TRUE(QFile::exists(autostart));
    h.remove(o);
    EXPECT_TRUE(placements().load().empty());
    EXPECT_FALSE(QFile::exists(autostart));  // it goes with the last widget
}

// Each widget added from the gallery goes where no widget is, also beside one the user moved.
TEST_F(WidgetHostTest, ANewWidgetGoesWhereNoWidgetIs) {
    WidgetSnapshotFile::write(record(clock), *file);
    auto& h = start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    std::vector<QString> ids;
    ids.push_back(h.add(WidgetKind::metric, WidgetFamily::small));
    // The first widget is taken off the place that add() chose, so the next ones have to avoid its
    // new position.
    h.moved(ids[0], area.topLeft() + QPoint(200, 60));
    ids.push_back(h.add(WidgetKind::metric, WidgetFamily::small));
    ids.push_back(h.add(WidgetKind::overview, WidgetFamily::medium));
    ids.push_back(h.add(WidgetKind::metric, WidgetFamily::small));
    const auto placed = placements().load();
    ASSERT_EQ(placed.size(), ids.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // Only the top left corner is stored; the size comes from the window. Comparing each
        // widget with those before it covers every pair once.
        const QRect a(placed[i].position, h.window(placed[i].id)->size());
        EXPECT_TRUE(area.contains(a)) << i;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(a.intersects(QRect(placed[j].position, h.window(placed[j].id)->size())))
                << "widget " << i << " over widget " << j;
    }
}

// Row by row from the top left, a gap from every placed widget; with no room left, off the others' corner.
TEST(WidgetPlacements, ANewWidgetTakesTheFirstFreePlace) {
    // Free places start 40 in from the corner and follow at the tile's 100 plus a gap of 20: 40,
    // 160, 280. A fourth tile in the row would start at 400, outside the area, so the next is at
    // (40, 160). The tile moved to (200, 150) leaves (40, 40) free, as that place ends at 140.
    // When the whole area is taken, the answer is 24 right of and below the taken corner's first
    // place, (64, 64).
    const QRect area(0, 0, 400, 300);
    const QSize tile(100, 100);
    const struct {
        const char* what;
        std::vector<QRect> taken;
        QPoint expected;
    } cases[] = {
        {"an empty desktop", {}, {40, 40}},
        {"beside the first", {QRect({40, 40}, tile)}, {160, 40}},
        {"below a full row",
         {QRect({40, 40}, tile), QRect({160, 40}, tile), QRect({280, 40}, tile)},
         {40, 160}},
        {"beside one moved away", {QRect({200, 150}, tile)}, {40, 40}},
        {"no room left", {area}, {64, 64}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WidgetPlacements::freePosition(c.taken, tile, area), c.expected) << c.what;
}

TEST_F(WidgetHostTest, MenusOfferTheMetricsAndSizes) {
    placements().save(
        {PlacedWidget{"m", WidgetKind::metric, MetricOption::disk, WidgetFamily::small, {0, 0}},
         PlacedWidget{"o", WidgetKind::overview, MetricOption::cpu, WidgetFamily::medium, {0, 0}}});
    auto& h = start();
    // The caller owns the menu that makeMenu() returns, hence the unique_ptr.
    std::unique_ptr<QMenu> metricMenu(h.window("m")->makeMenu());
    QMenu* choose = metricMenu->actions().at(0)->menu();
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(metricMenu->actions().at(0)->text(), "Choose Metric");
    QStringList names;
    // The checked action gets an asterisk, so one comparison covers the order of the names and the
    // current choice; the widget was saved with disk, which gives "Disk*".
    for (QAction* a : choose->actions()) names << a->text() + (a->isChecked() ? "*" : "");
    EXPECT_EQ(names, (QStringList{"CPU", "Memory", "GPU", "Disk*", "Network", "Temperature", "Battery"}));
    // trigger() stands for the click and runs the action at once, so the stored placement can be
    // read on the next line.
    choose->actions().at(1)->trigger();
    EXPECT_EQ(placements().load().at(0).metric, MetricOption::memory);

    std::unique_ptr<QMenu> overviewMenu(h.window("o")->makeMenu());
    EXPECT_EQ(overviewMenu->actions().at(0)->text(), "Medium");
    EXPECT_TRUE(overviewMenu->actions().at(0)->isChecked());
    // The overview's menu lists the sizes at its top level, without a submenu; the second is the
    // large one.
    overviewMenu->actions().at(1)->trigger();
    EXPECT_EQ(placements().load().at(1).family, WidgetFamily::large);
}

TEST_F(WidgetHostTest, NoFileShowsTheEmptyStateWhileTheGalleryShowsTheSample) {
    // SetUp() removed the snapshot file and this test writes none, so the host starts without
    // data.
    placements().save(
        {PlacedWidget{"m", WidgetKind::metric, MetricOption::cpu, WidgetFamily::small, {0, 0}}});
    auto& h = start();
    EXPECT_TRUE(contains(texts(h.window("m")), "Open Korvista to fill this widget."));
    ASSERT_EQ(h.timeline(MetricOption::cpu).entries.size(), 1u);
    h.openGallery();
    // The previews' texts are there to read only once the gallery has been painted.
    h.galleryForTests()->grab();
    const auto preview = h.galleryForTests()->previewTextsForTests();
    EXPECT_TRUE(contains(preview, "Chromium"));
    EXPECT_TRUE(contains(preview, "User 12% \u00B7 System 6%"));
    EXPECT_TRUE(contains(preview, "Temperature"));  // a recommendation's preview
}

TEST_F(WidgetHostTest, AWakeReadsTheFileAgain) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon on this machine";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // Set before start(), which copies the address into the host's options.
    sleepBus = QString::fromStdString(bus.address());
    const double date = clock - 100;
    WidgetSnapshotFile::write(record(date), *file);
    placements().save(
        {PlacedWidget{"m", WidgetKind::metric, MetricOption::cpu, WidgetFamily::small, {0, 0}}});
    auto& h = start();
    EXPECT_FALSE(contains(texts(h.window("m")), "Not running"));
    // Asleep for an hour: no timer has fired, the wake alone makes the widget read again.
    clock = date + 3600;
    QDBusConnection logind =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "fake-logind");
    // Owning this name on the private bus makes the signals below come from the service that
    // logind's clients know.
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    // The host asks the bus for the announcements on a thread of its own: announce until the wake is seen.
    EXPECT_TRUE(waitFor([&] {
        // True announces the sleep and false the wake, in the order logind sends them.
        for (const bool sleeping : {true, false}) {
            QDBusMessage signal = QDBusMessage::createSignal(
                "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
            signal << sleeping;
            logind.send(signal);
        }
        // The inner wait gives one announcement 200 ms; if the widget has not changed by then, the
        // outer loop announces again, for up to its own minute.
        return waitFor([&] { return contains(texts(h.window("m")), "Not running"); }, 200);
    }));
    EXPECT_EQ(h.window("m")->entry().date, date + 3600);
    QDBusConnection::disconnectFromBus("fake-logind");
}

// Whatever the file holds, loading ends at once: a count is bounded, a pipe is not waited for, and a file
// that cannot be read whole is kept aside (what was read of it is stored again).
TEST_F(WidgetHostTest, PlacementsLoadWhateverTheFileHolds) {
    const fs::path conf = folder / "KorvistaWidgets.conf";
    // One complete widget without the closing count: each case adds its own `size` line, or none.
    const std::string one =
        "[widgets]\n1\\id=a\n1\\kind=at.quorvel.korvista.widget.metric\n1\\family=small\n"
        "1\\metric=memory\n1\\x=10\n1\\y=20\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::size_t widgets;
        bool keptAside;
    };
    // The functions run later, one per round, after the folder has been made anew. Each ofstream
    // is a temporary that closes at the end of its statement, so the file is complete before
    // loading begins. The random bytes contain a NUL, so their length of 12 is given; without it
    // the string would end after two bytes.
    const Case cases[] = {
        {"a count of 2147483647", [&] { std::ofstream(conf) << one << "size=2147483647\n"; }, 1, true},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0); }, 0, true},
        {"random bytes", [&] { std::ofstream(conf) << std::string("\x01\x9f\0widgets=\x7f", 12); }, 0, true},
        {"a widget of an unknown kind", [&] { std::ofstream(conf) << one << "2\\kind=clock\nsize=2\n"; }, 1,
         true},
        {"the file as written", [&] { std::ofstream(conf) << one << "size=1\n"; }, 1, false},
        // A hundred widgets take a few kilobytes: two megabytes are damage, set aside unread.
        {"two megabytes", [&] { std::ofstream(conf) << one << "size=1\n"
                                                    << std::string(2'000'000, '\n'); },
         0, true},
    };
    for (const auto& c : cases) {
        // Copies set aside by the previous case would otherwise count for this one.
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make();
        // Loading runs on a thread of its own so that a load that hangs can be timed.
        auto loaded = std::async(std::launch::async, [&] { return placements().load(); });
        if (loaded.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Let a blocked open or a long loop end before failing.
            const int fd = ::open(conf.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            FAIL() << c.what << ": loading did not end";
        }
        EXPECT_EQ(loaded.get().size(), c.widgets) << c.what;
        std::size_t copies = 0;
        for (const auto& e : fs::directory_iterator(folder))
            copies += e.path().filename().string().starts_with("KorvistaWidgets.conf.damaged-");
        EXPECT_EQ(copies, c.keptAside ? 1u : 0u) << c.what;
        // A second load from the same path has to give the same count, which holds only if the
        // first left the widgets it could read in the settings file.
        EXPECT_EQ(placements().load().size(), c.widgets) << c.what << ": what was read stays placed";
    }
}

// The space needs the quotes. The dollar sign gets a backslash for the quoted argument, and that
// backslash is doubled for the entry's string value, so the file holds two; a percent sign is
// doubled because a single one starts a field code.
TEST(WidgetPlacements, AutostartEntryQuotesTheProgramPath) {
    EXPECT_TRUE(WidgetPlacements::autostartEntry(QStringLiteral("/opt/a b/K$x%"))
                    .contains(QStringLiteral("Exec=\"/opt/a b/K\\\\$x%%\"\n")));
}

}  // namespace
}  // namespace korvista
