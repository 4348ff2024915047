#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/QtDefaults.hpp"
#include "Korvista/App/SettingsTransfer.hpp"
#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationMemory.hpp"
#include "KorvistaCore/Diagnosis/CheckUpRecords.hpp"
#include "KorvistaCore/Diagnosis/HangDetector.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/Sharing/RemoteMachinesCore.hpp"
#include "KorvistaCore/Sharing/SecretStore.hpp"
#include "KorvistaCore/Sharing/ThisMac.hpp"
#include "KorvistaVersion.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Xvfb.hpp"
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

// The causes of every slow moment in the history file.
std::vector<std::vector<korvista::SlowMoment::Cause>> slowMoments(const fs::path& file) {
    std::vector<std::vector<korvista::SlowMoment::Cause>> moments;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT causes FROM slow_moments ORDER BY start", -1, &statement,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                if (auto causes = korvista::decodeCauses(text ? text : ""))
                    moments.push_back(std::move(*causes));
            }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return moments;
}

// The environment of an application run in its own home, without a screen or a session bus (so no
// notification service: the application must keep running).
QProcessEnvironment privateEnvironment(const fs::path& home) {
    for (const char* sub : {"data", "config", "cache", "state", "run", "secrets"})
        fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
    env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
    env.insert("KORVISTA_HISTORY_DB", QString::fromStdString((home / "history.sqlite").string()));
    env.insert("KORVISTA_SECRETS_DIR", QString::fromStdString((home / "secrets").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

// A loopback port that nothing listens on at the moment.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

// The built application, run for a bit over a minute in a private home: it records a system row, publishes
// the widget file and, on SIGTERM, writes the minute it was collecting before it exits.
TEST(AppEndToEnd, RecordsHistoryPublishesWidgetsAndFlushesOnSigterm) {
    korvista::test::qtApp();
    const QString binary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the application is not built";

    const fs::path home = fs::path(korvista::test::homeDir()) / "end-to-end";
    const fs::path database = home / "history.sqlite";
    QProcessEnvironment env = privateEnvironment(home);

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

// With sharing forced on and held to loopback, the running application answers a plain HTTP client: the
// information route needs no token, the summary does; SIGTERM still ends it cleanly.
TEST(AppEndToEnd, SharesThisMachineOnLoopback) {
    korvista::test::qtApp();
    const QString binary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the application is not built";
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) GTEST_SKIP() << "curl is not installed";

    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    QProcessEnvironment env = privateEnvironment(fs::path(korvista::test::homeDir()) / "sharing");
    env.insert("KORVISTA_SHARE", "1");
    env.insert("KORVISTA_SHARE_LOOPBACK", "1");
    env.insert("KORVISTA_SHARE_PORT", QString::number(port));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted(30'000));

    const auto get = [&](const QString& path) {
        QProcess client;
        client.start(curl, {"-s", "-m", "5", "-w", "\n%{http_code}",
                            QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)});
        client.waitForFinished(10'000);
        const auto text = client.readAllStandardOutput().toStdString();
        const auto cut = text.rfind('\n');
        return std::pair{cut == std::string::npos ? std::string() : text.substr(0, cut),
                         cut == std::string::npos ? text : text.substr(cut + 1)};
    };
    std::pair<std::string, std::string> info;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30'000 && app.state() == QProcess::Running) {
        info = get("/v1/info");
        if (info.second == "200") break;
        QThread::msleep(200);
    }
    ASSERT_EQ(info.second, "200") << "no answer on port " << port;
    const auto doc = nlohmann::json::parse(info.first);
    EXPECT_EQ(doc, (nlohmann::json{{"app", "Korvista"},
                                   {"appVersion", doc.value("appVersion", "")},
                                   {"name", korvista::ThisMac::name()},
                                   {"pairing", false},
                                   {"schema", 1}}));
    EXPECT_FALSE(doc.value("appVersion", "").empty());
    EXPECT_EQ(doc.value("appVersion", ""), std::string(korvista::buildVersion))
        << "the application tells the build's version";
    EXPECT_EQ(get("/v1/summary").second, "401");

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

// The application started over files of its own that are damaged or are no files at all: it reaches its
// first sample (its widget file appears), ends with status 0 on SIGTERM, and what it could not use is found
// aside, byte for byte.
TEST(AppEndToEnd, StartsAndQuitsOverDamagedFiles) {
    korvista::test::qtApp();
    const QString binary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the application is not built";

    enum class Damage { folder, pipe, truncated };
    struct Case {
        const char* what;
        fs::path file;  // under the home
        Damage damage;
    };
    const fs::path alerts = fs::path("data") / "Korvista" / "alerts.json";
    const Case cases[] = {
        {"alert log as a folder", alerts, Damage::folder},
        {"alert log as a pipe", alerts, Damage::pipe},
        {"alert log cut short", alerts, Damage::truncated},
        {"history as a folder", "history.sqlite", Damage::folder},
        {"history cut short", "history.sqlite", Damage::truncated},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path home = fs::path(korvista::test::homeDir()) / ("damaged-" + std::to_string(n++));
        fs::remove_all(home);
        QProcessEnvironment env = privateEnvironment(home);
        const fs::path file = home / c.file;
        fs::create_directories(file.parent_path());
        std::string bytes;
        switch (c.damage) {
            case Damage::folder: fs::create_directories(file / "inside"); break;
            case Damage::pipe: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << c.what; break;
            case Damage::truncated:
                bytes = c.file == alerts
                            ? std::string(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":7)")
                            : std::string("SQLite format 3") + '\0' + std::string(84, '\x01');
                std::ofstream(file, std::ios::binary) << bytes;
                break;
        }

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer clock;
        clock.start();
        app.start(binary, {});
        ASSERT_TRUE(app.waitForStarted(30'000)) << c.what;
        const auto widgetFile = home / "data" / std::string(korvista::WidgetStore::appGroup) /
                                std::string(korvista::WidgetStore::fileName);
        while (clock.elapsed() < 60'000 && app.state() == QProcess::Running && !fs::exists(widgetFile))
            QThread::msleep(50);
        ASSERT_EQ(app.state(), QProcess::Running) << c.what << ": the application stopped on its own";
        ASSERT_TRUE(fs::exists(widgetFile)) << c.what << ": no first sample";
        std::cout << c.what << ": first sample after " << clock.elapsed() << " ms\n";

        app.terminate();
        ASSERT_TRUE(app.waitForFinished(60'000)) << c.what << ": SIGTERM did not end it";
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(app.exitCode(), 0) << c.what;

        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(file.parent_path())) {
            const auto name = e.path().filename().string();
            if (name.starts_with(file.filename().string() + ".damaged-") && !name.ends_with("-wal") &&
                !name.ends_with("-shm"))
                aside.push_back(e.path());
        }
        ASSERT_EQ(aside.size(), 1u) << c.what;
        switch (c.damage) {
            case Damage::folder: EXPECT_TRUE(fs::is_directory(aside[0] / "inside")) << c.what; break;
            case Damage::pipe: EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside[0]))) << c.what; break;
            case Damage::truncated: {
                std::ifstream in(aside[0], std::ios::binary);
                const std::string kept((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                EXPECT_EQ(kept, bytes) << c.what << ": kept byte for byte";
                break;
            }
        }
    }
}

// The application with a temporary history while one busy child per processor this test may use runs for
// 40 s: the moment is recorded, at the latest when the application quits, with the processor as its cause
// and the children named among the culprits. A moment of the processor needs 90 % of the whole machine: a
// test pinned to fewer processors than that (taskset) cannot make one by itself: a moment then comes from
// what the rest of the machine runs, whose own busy programs may rightly fill the three culprits' places, so
// the children are only looked for where they loaded the machine enough.
TEST(AppEndToEnd, BusyChildrenMakeASlowMomentOfTheProcessor) {
    korvista::test::qtApp();
    const QString binary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the application is not built";

    const fs::path home = fs::path(korvista::test::homeDir()) / "slow-moment";
    const fs::path database = home / "history.sqlite";
    QProcess app;
    app.setProcessEnvironment(privateEnvironment(home));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted(30'000));
    QThread::msleep(6'000);  // past the first reading, which only sets the baseline

    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    const int usable = std::max(1, CPU_COUNT(&mine));
    const long online = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    const bool enough = 100.0 * usable / static_cast<double>(online) >= 90;
    {
        std::vector<std::unique_ptr<korvista::test::Child>> busy;
        for (int i = 0; i < usable; ++i) {
            busy.push_back(
                std::make_unique<korvista::test::Child>(std::vector<std::string>{KORVISTA_FREEZE_CHILD}));
            ASSERT_EQ(busy.back()->readLine(), "ready");
        }
        QThread::msleep(40'000);
    }
    ASSERT_EQ(app.state(), QProcess::Running) << "the application stopped on its own";
    app.terminate();  // the open episode is closed and stored at quit
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitCode(), 0);

    bool found = false;
    for (const auto& causes : slowMoments(database))
        for (const auto& cause : causes)
            if (cause.kind == korvista::SlowMoment::Kind::cpu)
                for (const auto& culprit : cause.apps)
                    found = found || culprit.name.find("korvista_freeze") != std::string::npos;
    if (enough) {
        EXPECT_TRUE(found) << "no slow moment of the processor naming the busy children (" << usable << " of "
                           << online << " processors loaded)";
    }
}

// Settings travel between two installations: one application exports its settings, another imports them and
// starts again as the same process (its image replaced, so the import's variable is gone from its
// environment), with the imported values in its settings file and its share server back on its port.
TEST(AppEndToEnd, ImportedSettingsComeBackAfterTheRestart) {
    korvista::test::qtApp();
    const QString binary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the application is not built";
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) GTEST_SKIP() << "curl is not installed";

    const fs::path root = fs::path(korvista::test::homeDir()) / "settings-transfer";
    const fs::path exported = root / "Korvista Settings.plist";
    const auto settingsFile = [](const fs::path& home) {
        return QString::fromStdString((home / "config" / "Korvista" / "Korvista.conf").string());
    };

    // The first installation, with choices of its own, writes its settings file.
    const fs::path first = root / "first";
    QProcessEnvironment env = privateEnvironment(first);
    {
        QSettings s(settingsFile(first), QSettings::IniFormat);
        s.setValue("textSize", "large");
        s.setValue("perf.sensors", false);
        s.setValue("chartMinutes", 30);
        s.setValue("pingTarget", "example.org");
    }
    env.insert("KORVISTA_TEST_EXPORT_SETTINGS", QString::fromStdString(exported.string()));
    QProcess exporter;
    exporter.setProcessEnvironment(env);
    exporter.setProcessChannelMode(QProcess::ForwardedChannels);
    exporter.start(binary, {});
    ASSERT_TRUE(exporter.waitForStarted(30'000));
    QElapsedTimer clock;
    clock.start();
    while (!fs::exists(exported) && clock.elapsed() < 60'000) QThread::msleep(100);
    exporter.terminate();
    ASSERT_TRUE(exporter.waitForFinished(60'000));
    ASSERT_TRUE(fs::exists(exported));

    // The second installation imports it while it shares on loopback.
    const fs::path second = root / "second";
    env = privateEnvironment(second);
    {
        QSettings s(settingsFile(second), QSettings::IniFormat);
        s.setValue("textSize", "small");
        s.setValue("hiddenPages", "storage");
    }
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    env.insert("KORVISTA_SHARE", "1");
    env.insert("KORVISTA_SHARE_LOOPBACK", "1");
    env.insert("KORVISTA_SHARE_PORT", QString::number(port));
    env.insert("KORVISTA_TEST_IMPORT_SETTINGS", QString::fromStdString(exported.string()));
    QProcess importer;
    importer.setProcessEnvironment(env);
    importer.setProcessChannelMode(QProcess::ForwardedChannels);
    importer.start(binary, {});
    ASSERT_TRUE(importer.waitForStarted(30'000));
    const qint64 pid = importer.processId();

    const auto environment = [pid] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto info = [&] {
        QProcess client;
        client.start(curl, {"-s", "-m", "3", "-o", "/dev/null", "-w", "%{http_code}",
                            QStringLiteral("http://127.0.0.1:%1/v1/info").arg(port)});
        client.waitForFinished(10'000);
        return client.readAllStandardOutput().toStdString();
    };
    clock.restart();
    bool restarted = false;
    while (clock.elapsed() < 90'000 && importer.state() == QProcess::Running) {
        restarted = environment().find("KORVISTA_TEST_IMPORT_SETTINGS") == std::string::npos;
        if (restarted && info() == "200") break;
        QThread::msleep(200);
    }
    ASSERT_EQ(importer.state(), QProcess::Running) << "the application ended instead of starting again";
    EXPECT_EQ(importer.processId(), pid);
    ASSERT_TRUE(restarted) << "the process image was not replaced";
    EXPECT_EQ(info(), "200") << "the share server is back on port " << port;

    importer.terminate();
    ASSERT_TRUE(importer.waitForFinished(60'000));
    EXPECT_EQ(importer.exitCode(), 0);
    QSettings s(settingsFile(second), QSettings::IniFormat);
    EXPECT_EQ(s.value("textSize").toString(), "large");
    EXPECT_EQ(s.value("perf.sensors").toString(), "false");
    EXPECT_EQ(s.value("chartMinutes").toString(), "30");
    EXPECT_EQ(s.value("pingTarget").toString(), "example.org");
    EXPECT_FALSE(s.contains("hiddenPages")) << "a setting the file does not hold returns to its default";
}

namespace {

// The stored lists the application reads at start, each one byte past its bound: its good bytes followed by
// spaces, so that only its size is wrong.
struct OversizedStore {
    fs::path file;  // under the home
    std::string good;
    std::size_t limit;
};

std::vector<OversizedStore> oversizedStores() {
    const korvista::AppAlert alert(1'700'000'000, korvista::AppAlert::Kind::cpu, "x.desktop", "x",
                                   "x is busy", "d");
    const korvista::HangDetector::Hang hang{
        "6F9619FF-8B86-D011-B42D-00C04FC964FF", 42, "x.desktop", "x", 1.7e9, 1.7e9 + 9};
    korvista::RemoteMachine machine;
    machine.id = "6A1C4F59-3C7B-4F38-9E1E-0F3B7C1D2E4A";
    machine.name = "A";
    machine.host = "10.0.0.2";
    const fs::path data = fs::path("data") / "Korvista";
    return {
        {data / "alerts.json", *korvista::AlertLog::encode({alert}), korvista::AlertLog::fileLimit},
        {data / "alerts-fired.json", *korvista::AlertFirings::encode({{"cpu:x.desktop", 1.7e9}}),
         korvista::AlertFirings::fileLimit},
        {data / "automation-memory.json",
         *korvista::AutomationMemory::encode({{{"rule:x.desktop", 1.7e9}}, {{1.7e9, "Asked x to quit."}}}),
         korvista::AutomationMemory::fileLimit},
        {data / "hangs.json", korvista::HangDetector::encode({hang}), korvista::HangDetector::fileLimit},
        // Beside the history file named by KORVISTA_HISTORY_DB.
        {"checkup.json", korvista::CheckUpReport{1.7e9, {}, {"Backups were not checked."}}.json(),
         korvista::CheckUpReport::fileLimit},
        {fs::path("secrets") / "machines.json", nlohmann::json(std::vector{machine}).dump(),
         korvista::RemoteMachinesCore::machinesFileLimit},
        // The paired viewers' list, an empty one ("[]" in Base64).
        {fs::path("secrets") / "secrets.json", R"({"at.quorvel.korvista.sharing/viewers":"W10="})",
         korvista::SecretStore::fileLimit},
        {fs::path("config") / "Korvista" / "Korvista.conf", "[General]\ntextSize=large\n",
         korvista::QtDefaults::fileLimit},
    };
}

}  // namespace

// Stored lists far larger than the application ever writes cost it neither its start nor its answer: each is
// kept aside unread, the event loop runs (the first sample is published) and a later launch is handed over.
TEST(AppEndToEnd, StoresPastTheirBoundsAreKeptAsideAndTheApplicationAnswers) {
    korvista::test::qtApp();
    const QString binary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the application is not built";

    const fs::path home = fs::path(korvista::test::homeDir()) / "oversized-stores";
    fs::remove_all(home);
    const QProcessEnvironment env = privateEnvironment(home);
    const auto stores = oversizedStores();
    for (const auto& store : stores) {
        fs::create_directories((home / store.file).parent_path());
        std::string bytes = store.good;
        bytes.resize(store.limit + 1, store.file.extension() == ".conf" ? '\n' : ' ');
        std::ofstream(home / store.file, std::ios::binary) << bytes;
    }

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted(30'000));
    const auto widgetFile = home / "data" / std::string(korvista::WidgetStore::appGroup) /
                            std::string(korvista::WidgetStore::fileName);
    ASSERT_TRUE(korvista::test::waitUntil(
        [&] { return app.state() != QProcess::Running || fs::exists(widgetFile); }, 120'000));
    ASSERT_EQ(app.state(), QProcess::Running) << "the application stopped on its own";
    ASSERT_TRUE(fs::exists(widgetFile)) << "no first sample";

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(binary, {});
    ASSERT_TRUE(second.waitForFinished(60'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << "the running application did not take the later launch";
    EXPECT_EQ(app.state(), QProcess::Running);

    for (const auto& store : stores) {
        std::vector<fs::path> aside;
        const fs::path file = home / store.file;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u) << store.file;
        EXPECT_EQ(fs::file_size(aside[0]), store.limit + 1) << store.file << " kept aside whole";
    }

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitCode(), 0);
}

namespace {

// Whether a signal is still waiting for the process to take it (pending for the whole process).
bool signalPending(qint64 pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("ShdPnd:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

}  // namespace

// A SIGTERM that comes while the application starts itself again after a settings import ends it: the stop
// is not lost with the event loop that would have read it. The test holds the settings file's lock, so the
// import's write of the settings, the step before the restart, waits for it; the test sees the waiting
// application open the lock file, sends SIGTERM, sees it taken, and lets the lock go.
TEST(AppEndToEnd, ASigtermDuringTheRestartAfterAnImportEndsTheApplication) {
    korvista::test::qtApp();
    const QString binary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the application is not built";

    const fs::path home = fs::path(korvista::test::homeDir()) / "sigterm-restart";
    fs::remove_all(home);
    QProcessEnvironment env = privateEnvironment(home);
    const fs::path exported = home / "Korvista Settings.plist";
    {
        korvista::QtDefaults source(QString::fromStdString((home / "source.conf").string()));
        source.setString("textSize", "large");
        ASSERT_FALSE(korvista::SettingsTransfer::exportTo(source, exported, 1.7e9));
    }
    // The settings already hold what a hidden launch stores of its own (the first tray items), so the first
    // write of the settings file, and so the first wait for its lock, is the import's.
    const fs::path settings = home / "config" / "Korvista" / "Korvista.conf";
    {
        korvista::QtDefaults target(QString::fromStdString(settings.string()));
        korvista::MenuBarItemStore::load(target);
        target.setString("textSize", "small");
        ASSERT_TRUE(target.sync());
    }
    env.insert("KORVISTA_HIDDEN", "1");

    const QString lockPath = QString::fromStdString(settings.string() + ".lock");
    QLockFile lock(lockPath);
    ASSERT_TRUE(lock.tryLock(0));
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, lockPath.toLocal8Bit().constData(), IN_OPEN), 0);

    env.insert("KORVISTA_TEST_IMPORT_SETTINGS", QString::fromStdString(exported.string()));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted(30'000));
    const qint64 pid = app.processId();

    // A lock older than 30 s counts as abandoned: it is kept fresh while the test waits.
    const auto openedByApplication = [&] {
        ::utimensat(AT_FDCWD, lockPath.toLocal8Bit().constData(), nullptr, 0);
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0) return false;
        char events[4096];
        return ::read(watch, events, sizeof events) > 0;
    };
    ASSERT_TRUE(korvista::test::waitUntil(
        [&] { return app.state() != QProcess::Running || openedByApplication(); }, 120'000));
    ::close(watch);
    ASSERT_EQ(app.state(), QProcess::Running) << "the application stopped on its own";
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    ASSERT_TRUE(korvista::test::waitUntil([&] { return !signalPending(pid, SIGTERM); }));
    lock.unlock();

    const auto restarted = [pid] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return !environment.empty() && environment.find("KORVISTA_TEST_IMPORT_SETTINGS") == std::string::npos;
    };
    ASSERT_TRUE(korvista::test::waitUntil([&] { return app.state() == QProcess::NotRunning || restarted(); },
                                          120'000));
    EXPECT_EQ(app.state(), QProcess::NotRunning) << "the application started again after SIGTERM";
    if (app.state() != QProcess::NotRunning) {
        app.terminate();
        app.waitForFinished(60'000);
        return;
    }
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(QSettings(QString::fromStdString(settings.string()), QSettings::IniFormat).value("textSize"),
              "large")
        << "the import was put in place before the stop";
}
