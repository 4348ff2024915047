#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>

#include "App/AppTestSupport.hpp"
#include "Support/TestEnv.hpp"
#include "WidgetData/WidgetStore.hpp"

namespace fs = std::filesystem;

namespace {

struct SystemRows {
    long long count = 0;
    long long latest = 0;
};

// The system rows of the history file, read as another program would while the application runs.
SystemRows systemRows(const fs::path& file) {
    SystemRows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*), COALESCE(MAX(ts), 0) FROM system", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        rows.count = sqlite3_column_int64(statement, 0);
        rows.latest = sqlite3_column_int64(statement, 1);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

}  // namespace

// The built application, run for a bit over a minute in a private home: it records a system row, publishes
// the widget file and, on SIGTERM, writes the minute it was collecting before it exits.
TEST(AppEndToEnd, RecordsHistoryPublishesWidgetsAndFlushesOnSigterm) {
    korvista::test::qtApp();
    const QString binary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the application is not built";

    const fs::path home = fs::path(korvista::test::homeDir()) / "end-to-end";
    for (const char* sub : {"data", "config", "cache", "state", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all);
    const fs::path database = home / "history.sqlite";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
    env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
    env.insert("KORVISTA_HISTORY_DB", QString::fromStdString(database.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // no notification service: the application must keep running

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted(30'000));

    // A minute is written at the first snapshot 60 s or more after its start; with nothing on screen the
    // application samples every 5 s.
    QElapsedTimer clock;
    clock.start();
    SystemRows rows;
    while (clock.elapsed() < 150'000 && app.state() == QProcess::Running) {
        rows = systemRows(database);
        if (rows.count > 0) break;
        QThread::msleep(1000);
    }
    ASSERT_EQ(app.state(), QProcess::Running) << "the application stopped on its own";
    ASSERT_GE(rows.count, 1) << "no system row after " << clock.elapsed() / 1000 << " s";

    const auto widgetFile = fs::path(home / "data" / std::string(korvista::WidgetStore::appGroup) /
                                     std::string(korvista::WidgetStore::fileName));
    const auto widget = korvista::WidgetStore::read(widgetFile);
    ASSERT_TRUE(widget) << "no widget snapshot at " << widgetFile;
    EXPECT_FALSE(widget->cpu.text.empty());

    // Let the next minute collect a few snapshots, then ask the application to quit.
    QThread::msleep(12'000);
    const auto before = systemRows(database);
    app.terminate();  // SIGTERM
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const auto after = systemRows(database);
    EXPECT_EQ(after.count, before.count + 1) << "the partial minute was written at quit";
    EXPECT_GT(after.latest, before.latest);
}
