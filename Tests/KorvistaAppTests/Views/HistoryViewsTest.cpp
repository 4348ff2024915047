#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "App/AppFixture.hpp"
#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"
#include "Korvista/Views/Components/BigNumber.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/History/HistoryView.hpp"
#include "Korvista/Views/History/SessionsView.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "Support/HistoryFixture.hpp"

using namespace korvista;
using korvista::test::homeDir;
using korvista::test::waitUntil;
namespace fs = std::filesystem;

namespace {

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The app's services over the history fixture, written to end now.
struct FixtureHistory {
    static fs::path write() {
        static int counter = 0;
        const test::HistoryFixture where{fs::path(homeDir()) /
                                         ("history-views-" + std::to_string(++counter))};
        MemoryDefaults settings;
        test::writeHistoryFixture(where, wallNow(), settings);
        return where.database();
    }
};

struct HistoryViews : ::testing::Test {
    // The fixture's history ends now: the app's clock reads now too, so its sessions are not ahead of it.
    HistoryViews() { app.clock.setNow(wallNow()); }
    test::AppFixture app{FixtureHistory::write()};
};

}  // namespace

TEST_F(HistoryViews, ThePointerSelectsTheMomentUnderItAndLoadsItsProcesses) {
    HistoryView view(app.pipeline(), app.monitor->reader(), app.pageRequest, app.background);
    view.resize(1100, 900);
    view.show();
    int loads = 0;
    QObject::connect(&view, &HistoryView::loaded, [&] { ++loads; });
    ASSERT_TRUE(waitUntil([&] { return loads > 0; }));
    PlotChart* chart = view.chart();
    ASSERT_TRUE(chart->isVisible());
    ASSERT_FALSE(chart->plot().series.front().points.empty());
    EXPECT_FALSE(chart->plot().rules.empty());  // the slow moments and stops are marked
    QApplication::processEvents();

    // Press at the x of 90 minutes ago: the slow moment's window, where the browser's content process ran.
    const auto xOf = [&](double date) {
        const QRectF area = chart->plotAreaForTests();
        const auto& dom = chart->plot().x;
        return static_cast<int>(area.left() + area.width() * (date - dom.lo) / (dom.hi - dom.lo));
    };
    const double target = wallNow() - 90 * 60;
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(xOf(target), chart->height() / 2));
    ASSERT_TRUE(view.selectedDate());
    // One pixel is a few minutes on the 24 h range.
    EXPECT_NEAR(*view.selectedDate(), target, 400);
    EXPECT_EQ(chart->plot().selected, view.selectedDate());
    ASSERT_TRUE(waitUntil([&] { return !view.around().empty(); }));
    EXPECT_TRUE(std::any_of(view.around().begin(), view.around().end(),
                            [](const ProcessTotal& p) { return p.name == "Web Content"; }));

    // Dragging moves the selection along; a move without the button pressed does not.
    const double earlier = wallNow() - 6 * 3600;
    QMouseEvent drag(QEvent::MouseMove, QPointF(xOf(earlier), 20),
                     chart->mapToGlobal(QPointF(xOf(earlier), 20)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(chart, &drag);
    EXPECT_NEAR(*view.selectedDate(), earlier, 400);
    QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(xOf(earlier), 20));
    QTest::mouseMove(chart, QPoint(xOf(target), 20));
    EXPECT_NEAR(*view.selectedDate(), earlier, 400);

    // A new range clears the selection and the expanded apps.
    view.toggle("/usr/share/applications/firefox-esr.desktop");
    EXPECT_FALSE(view.expanded().empty());
    view.setRange(HistoryStore::Range::days7);
    EXPECT_FALSE(view.selectedDate());
    EXPECT_TRUE(view.expanded().empty());
    ASSERT_TRUE(waitUntil([&] { return loads > 1; }));
    EXPECT_NEAR(chart->plot().x.hi - chart->plot().x.lo, 7 * 86400, 1);
}

TEST_F(HistoryViews, SessionsSelectTheNewestFinishedAndExportItAsCsv) {
    SessionsView view(app.pipeline(), app.monitor->reader(), app.monitor->control(), app.background);
    ASSERT_TRUE(waitUntil([&] { return view.detail() != nullptr && view.detail()->isLoadedForTests(); }));
    const auto sessions = app.services->pipeline().history().reader().sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(view.selection().selected, sessions.front().id);  // "Video call", the newer one

    const fs::path folder = fs::path(homeDir()) / "session-export";
    fs::create_directories(folder);
    const auto csv = folder / "Video call.csv";
    std::ofstream(csv) << "an older file";
    EXPECT_EQ(view.detail()->exportTo(csv.string(), true), std::nullopt);
    std::ifstream in(csv);
    std::string header;
    std::getline(in, header);
    EXPECT_NE(header.find("cpu"), std::string::npos) << header;
    std::size_t lines = 1;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines,
              app.services->pipeline().history().reader().sessionSamples(sessions.front().id).size() + 1);

    EXPECT_EQ(view.detail()->exportTo((folder / "Video call.json").string(), false), std::nullopt);
    EXPECT_GT(fs::file_size(folder / "Video call.json"), 100u);
    // A folder that does not exist: the failure is told, nothing is claimed.
    EXPECT_TRUE(view.detail()->exportTo((folder / "missing" / "x.csv").string(), true).has_value());
}

// The JSON export holds the session's figures as they are read back, and null for an app whose network was
// not measured, never 0.
TEST(SessionsPage, TheJsonExportHoldsTheFiguresAndNullWhereNotMeasured) {
    test::AppFixture app;
    SessionsView view(app.pipeline(), app.monitor->reader(), app.monitor->control(), app.background);
    app.pipeline().startRecording("Sync");
    ASSERT_TRUE(app.pipeline().recording());
    for (int i = 1; i <= 3; ++i) {
        SystemSnapshot s;
        s.date = app.clock.now() + 2.0 * i;
        s.cpu.user = 40;
        s.network.inRate = 2'000;
        AppGroup measured;
        measured.id = "app:measured";
        measured.name = "Measured";
        measured.cpuPercent = 30;
        measured.diskWriteRate = 4'000;
        measured.netInRate = 1'000;
        measured.netOutRate = 500;
        AppGroup blind = measured;  // another user's: its descriptors could not be read
        blind.id = "app:blind";
        blind.name = "Blind";
        blind.netInRate.reset();
        blind.netOutRate.reset();
        s.apps = {measured, blind};
        app.deliver(s);
    }
    app.pipeline().stopRecording();
    ASSERT_TRUE(waitUntil([&] {
        return view.sessions().size() == 1 && view.sessions().front().ended && view.detail() != nullptr &&
               view.detail()->isLoadedForTests();
    }));
    const auto id = view.sessions().front().id;
    const auto apps = app.pipeline().history().reader().sessionApps(id);
    ASSERT_EQ(apps.size(), 2u);
    const fs::path file = fs::path(homeDir()) / "Sync.json";
    ASSERT_EQ(view.detail()->exportTo(file.string(), false), std::nullopt);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const auto doc = nlohmann::json::parse(text.str());
    EXPECT_EQ(doc["name"], "Sync");
    EXPECT_EQ(doc["samples"].size(), app.pipeline().history().reader().sessionSamples(id).size());
    EXPECT_EQ(doc["summary"]["network_bytes"], view.sessions().front().networkBytes);
    ASSERT_EQ(doc["apps"].size(), 2u);
    for (const auto& a : apps) {
        const auto exported = std::find_if(doc["apps"].begin(), doc["apps"].end(),
                                           [&](const nlohmann::json& e) { return e["id"] == a.id; });
        ASSERT_NE(exported, doc["apps"].end()) << a.id;
        EXPECT_EQ((*exported)["name"], a.name);
        EXPECT_EQ((*exported)["average_cpu_percent"], a.averageCPU) << a.id;
        EXPECT_EQ((*exported)["disk_bytes"], a.diskBytes) << a.id;
        EXPECT_EQ((*exported)["network_bytes"], a.networkBytes ? nlohmann::json(*a.networkBytes) : nullptr)
            << a.id;
    }
    const auto byName = [&](const std::string& name) {
        for (const auto& e : doc["apps"])
            if (e["name"] == name) return e;
        return nlohmann::json();
    };
    EXPECT_TRUE(byName("Blind")["network_bytes"].is_null()) << doc["apps"];
    EXPECT_EQ(byName("Measured")["network_bytes"], 9'000) << "1.5 kB/s for 6 s";
    EXPECT_EQ(byName("Measured")["disk_bytes"], 24'000);
}

TEST_F(HistoryViews, StartRecordingIsTheProminentRedButton) {
    SessionsView view(app.pipeline(), app.monitor->reader(), app.monitor->control(), app.background);
    view.resize(900, 700);
    QPushButton* start = nullptr;
    for (auto* b : view.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Start Recording")) start = b;
    ASSERT_NE(start, nullptr);
    start->resize(start->sizeHint());
    const QImage image = start->grab().toImage();
    const QColor red = ViewPalette::current().named(NamedColor::red);
    // Beside the symbol, away from the rounded corners: the button's own fill.
    const QColor fill = image.pixelColor(image.width() - 4, image.height() / 2);
    EXPECT_LE(std::abs(fill.red() - red.red()) + std::abs(fill.green() - red.green()) +
                  std::abs(fill.blue() - red.blue()),
              12)
        << fill.name().toStdString() << " is not " << red.name().toStdString();
}

TEST_F(HistoryViews, APageRequestOpensTheHistoryOnItsDate) {
    // Three days ago: older than the first range holds, so the page switches before it selects.
    const double date = std::floor(wallNow()) - 3 * 86'400;
    app.pageRequest.set(PageRequest::Target{"history", std::nullopt, date, std::nullopt});
    HistoryView view(app.pipeline(), app.monitor->reader(), app.pageRequest, app.background);
    view.resize(1100, 900);
    view.show();
    EXPECT_FALSE(app.pageRequest.pending()) << "the page took its focus";
    ASSERT_TRUE(waitUntil([&] { return view.selectedDate().has_value(); }));
    EXPECT_EQ(view.range(), HistoryFocus::range(date, wallNow()));
    EXPECT_NE(view.range(), HistoryStore::Range::hours24);
    EXPECT_DOUBLE_EQ(*view.selectedDate(), date);

    HistoryView plain(app.pipeline(), app.monitor->reader(), app.pageRequest, app.background);
    plain.show();
    int loads = 0;
    QObject::connect(&plain, &HistoryView::loaded, [&] { ++loads; });
    ASSERT_TRUE(waitUntil([&] { return loads > 0; }));
    EXPECT_FALSE(plain.selectedDate()) << "a focus is used once";
}

TEST_F(HistoryViews, SessionEditsRunOffTheMainThreadAndAnnounceThemselves) {
    auto& pipeline = app.services->pipeline();
    const auto before = pipeline.history().reader().sessions();
    ASSERT_EQ(before.size(), 2u);
    const auto revision = pipeline.sessions();
    int told = 0;
    QObject::connect(&pipeline.sessions, &PublishedSignal::changed, [&] { ++told; });

    pipeline.renameSession(before.front().id, "Renamed call");
    ASSERT_TRUE(waitUntil([&] { return told == 1; }));
    EXPECT_EQ(pipeline.sessions(), revision + 1);
    EXPECT_EQ(pipeline.history().reader().sessions().front().name, "Renamed call");

    pipeline.deleteSession(before.back().id);
    ASSERT_TRUE(waitUntil([&] { return told == 2; }));
    const auto after = pipeline.history().reader().sessions();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().id, before.front().id);
}

// The History page's "Written" tile is the tray's figure (and so the Overview's) at every moment: the totals
// they share and the snapshot on screen. The day's history holds a minute from before this launch, so the
// figure is more than the bytes counted since launch.
TEST(HistoryPage, WrittenTodayIsTheTraysFigureAtEveryMoment) {
    test::AppFixture app;
    {
        // The last minute of the run before, ending as this one began.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(app.pipeline().history().url().c_str(), &db), SQLITE_OK);
        // The app may be writing its own launch rows: wait for its lock rather than fail.
        sqlite3_busy_timeout(db, 30'000);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(db, "INSERT INTO system (ts, secs, cpu, mem, disk_w) VALUES (?, 60, 1, 1, ?)",
                               -1, &insert, nullptr),
            SQLITE_OK);
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(app.clock.now()));
        sqlite3_bind_double(insert, 2, 10'000'000);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    HistoryView view(app.pipeline(), app.monitor->reader(), app.pageRequest, app.background);
    const auto tray = [&] {
        const MonitorReader& m = app.monitor->reader();
        return MenuBarPanelRules::metricDetail(Metric::disk, m.snapshot(), m.history(),
                                               app.pipeline().today(), m.launchDate())
            .lines[2];
    };
    SystemSnapshot s;
    s.date = app.clock.now() + 2;
    s.disk.writeRate = 500'000'000;
    s.disk.writtenSinceLaunch = 1'000'000'000;
    app.deliver(s);
    ASSERT_TRUE(waitUntil([&] { return app.pipeline().today().writtenSinceLaunch.has_value(); }));
    // Written after the totals were read: on both at once.
    s.date += 2;
    s.disk.writtenSinceLaunch = 3'500'000'000;
    app.deliver(s);
    ASSERT_TRUE(
        waitUntil([&] { return app.monitor->reader().snapshot().disk.writtenSinceLaunch == 3'500'000'000; }));
    ASSERT_FALSE(view.tiles().empty());
    EXPECT_EQ(view.tiles()[0].label, tray().label);
    EXPECT_EQ(tray().value, "4.10 GB") << "600 MB before the launch and 3.5 GB since";
    EXPECT_EQ(view.tiles()[0].value, tray().value);
    const auto numbers = view.findChildren<BigNumber*>();
    EXPECT_TRUE(std::any_of(numbers.begin(), numbers.end(), [&](const BigNumber* n) {
        return n->isVisibleTo(&view) && n->text() == tray().value;
    }));
}

// A history holding app rows stamped 2^62 s either side of 1970, as a damaged file might: the app keeps
// handling its snapshots (the leak forecast reads the app's windows), and the page reads its range and says
// the row ahead was left out (the one before 1970 goes with the rows older than the days kept, at launch).
TEST(HistoryPage, FarStampedRowsAreSaidAndTheAppKeepsGoing) {
    const fs::path file = fs::path(homeDir()) / "history-far-stamped.sqlite";
    fs::remove(file);
    { HistoryStore create(file); }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO apps (ts, app_id, name, cpu, mem, procs) "
                                     "VALUES (?, 'app:editor', 'Editor', 20, 1e9, 1)",
                                     -1, &insert, nullptr),
                  SQLITE_OK);
        const auto far = std::int64_t{1} << 62;
        for (const std::int64_t ts : {static_cast<std::int64_t>(wallNow()) - 3600, far, -far}) {
            sqlite3_bind_int64(insert, 1, ts);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    test::AppFixture app(file);
    HistoryView view(app.pipeline(), app.monitor->reader(), app.pageRequest, app.background);
    SystemSnapshot s;
    s.date = app.clock.now() + 2;
    AppGroup editor;
    editor.id = "app:editor";
    editor.name = "Editor";
    editor.kind = AppGroup::Kind::app;
    editor.memory = 1'000'000'000;
    editor.processes.resize(1);
    s.apps = {editor};
    app.deliver(s);
    ASSERT_TRUE(waitUntil([&] { return app.monitor->reader().sampleCount() >= 1; }));
    const auto said = [&] {
        for (const auto* label : view.findChildren<QLabel*>())
            if (label->text().toStdString().starts_with(leftOutRowsText(1))) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(said)) << [&] {
        std::string all;
        for (const auto* label : view.findChildren<QLabel*>()) all += label->text().toStdString() + " | ";
        return all;
    }();
}

// A session still recording shows its figures so far in its row and in its detail, dashes before its first
// measurement, never zeros it did not measure; its charts grow with each snapshot.
TEST(SessionsPage, ARecordingShowsItsRunningFigures) {
    test::AppFixture app;
    SessionsView view(app.pipeline(), app.monitor->reader(), app.monitor->control(), app.background);
    view.resize(1000, 900);
    view.show();
    const auto shows = [&](const std::string& text) {
        // A rebuilt detail hides the widgets it replaces and deletes them later: only the shown ones count.
        for (const auto* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view) && label->text().toStdString() == text) return true;
        return false;
    };
    const auto chartPoints = [&]() -> std::optional<std::size_t> {
        for (const auto* chart : view.detail()->findChildren<PlotChart*>())
            if (chart->isVisibleTo(&view) && !chart->plot().series.empty())
                return chart->plot().series.front().points.size();
        return std::nullopt;
    };
    const std::string average = "\u2300 " + Format::percent(50, 0);

    app.pipeline().startRecording("Build");
    ASSERT_TRUE(app.pipeline().recording());
    ASSERT_TRUE(waitUntil([&] { return view.detail() != nullptr && view.detail()->isLoadedForTests(); }));
    ASSERT_EQ(view.sessions().size(), 1u);
    // A layout shows the widgets it was given on the next turn of the event loop.
    EXPECT_TRUE(
        waitUntil([&] { return shows("\u2013") && shows(std::string(SessionRules::recordingNote)); }));
    EXPECT_FALSE(shows("\u2300 " + Format::percent(0, 0)));
    EXPECT_FALSE(shows(Format::memory(0)));

    for (int i = 1; i <= 3; ++i) {
        SystemSnapshot s;
        s.date = app.clock.now() + 2.0 * i;
        s.cpu.user = 50;
        s.memory.app = 3'000'000'000;
        app.deliver(s);
    }
    // The row and the detail are read one after the other, so one may be a measurement ahead for a moment.
    ASSERT_TRUE(waitUntil([&] {
        return view.detail()->samples().size() == 3 && view.sessions().front().samples == 3 &&
               shows(average) && chartPoints() == 3u;
    })) << "points charted: "
        << chartPoints().value_or(0);
    EXPECT_TRUE(shows(Format::memory(3'000'000'000)));

    // Stopped, it is read whole once more.
    app.pipeline().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return view.sessions().size() == 1 && view.sessions().front().ended; }));
    EXPECT_TRUE(waitUntil([&] { return !shows(std::string(SessionRules::recordingNote)); }));
}
