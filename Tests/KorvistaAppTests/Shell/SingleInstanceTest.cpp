// One application per session: a later launch of the built application hands its request to the running
// instance, over the session bus or, with no bus, over the local socket in the runtime folder, and ends with
// status 0 before it starts anything of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <optional>

#include "App/AppTestSupport.hpp"
#include "Korvista/Shell/QuitWithoutTray.hpp"
#include "Korvista/Shell/SingleInstance.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TestEnv.hpp"

namespace fs = std::filesystem;
using korvista::SingleInstance;

namespace {

const QString kBinary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");

// A home of its own for one launch; `bus` is the session bus address, none for a session without one.
QProcessEnvironment launchEnvironment(const fs::path& home, const fs::path& runtime,
                                      const std::optional<std::string>& bus) {
    for (const char* sub : {"data", "config", "cache", "state"}) fs::create_directories(home / sub);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto put = [&](const char* name, const fs::path& path) {
        env.insert(name, QString::fromStdString(path.string()));
    };
    put("HOME", home);
    put("XDG_DATA_HOME", home / "data");
    put("XDG_CONFIG_HOME", home / "config");
    put("XDG_CACHE_HOME", home / "cache");
    put("XDG_STATE_HOME", home / "state");
    put("XDG_RUNTIME_DIR", runtime);
    put("KORVISTA_HISTORY_DB", home / "history.sqlite");
    put("KORVISTA_SECRETS_DIR", home / "secrets");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KORVISTA_HIDDEN", "");
    env.remove("KORVISTA_SNAPSHOTS");
    if (bus)
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(*bus));
    else
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

// A unix socket file that nothing listens on, as an instance that crashed leaves behind.
void leaveStaleSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));
}

}  // namespace

TEST(SingleInstance, ALaterLaunchHandsItsRequestToTheRunningOneAndEnds) {
    korvista::test::qtApp();
    if (!QFileInfo::exists(kBinary)) GTEST_SKIP() << "the application is not built";
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";

    struct Case {
        const char* name;
        bool bus;
        bool staleSocket;
    };
    for (const Case& c : {Case{"session bus", true, false}, Case{"no bus", false, false},
                          Case{"no bus, socket of a crashed instance", false, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::path(korvista::test::homeDir()) / c.name;
        const fs::path runtime = root / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::optional<korvista::test::PrivateBus> privateBus;
        std::optional<std::string> address;
        if (c.bus) {
            privateBus.emplace();
            ASSERT_TRUE(privateBus->ready());
            address = privateBus->address();
        }
        if (c.staleSocket) leaveStaleSocket(runtime / SingleInstance::serviceName);

        const QString connectionName = QString::fromUtf8(c.name);
        {
            QDBusConnection bus = QDBusConnection::connectToBus(
                QString::fromStdString(address.value_or("unix:path=" + (root / "no-bus").string())),
                connectionName);
            ASSERT_EQ(bus.isConnected(), c.bus);
            SingleInstance running(bus, QString::fromStdString(runtime.string()));
            int activations = 0;
            QObject::connect(&running, &SingleInstance::activated, [&] { ++activations; });
            ASSERT_EQ(running.claim(), SingleInstance::Claim::running);

            const fs::path secondHome = root / "second";
            QProcess second;
            second.setProcessEnvironment(launchEnvironment(secondHome, runtime, address));
            second.setProcessChannelMode(QProcess::ForwardedChannels);
            second.start(kBinary, {});
            ASSERT_TRUE(second.waitForStarted(30'000));
            ASSERT_TRUE(korvista::test::waitUntil([&] { return second.state() == QProcess::NotRunning; }));
            EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(second.exitCode(), 0);
            EXPECT_TRUE(korvista::test::waitUntil([&] { return activations == 1; }));
            // It ended before starting anything: no history of its own, no settings written.
            EXPECT_FALSE(fs::exists(secondHome / "history.sqlite"));
            EXPECT_FALSE(fs::exists(secondHome / "config" / "Korvista"));
        }
        QDBusConnection::disconnectFromBus(connectionName);
    }
}

// Both launches are the built application on a private session bus: the second ends with status 0 and the
// first keeps running (and still ends cleanly).
TEST(SingleInstance, TwoLaunchesOfTheApplicationLeaveOneRunning) {
    korvista::test::qtApp();
    if (!QFileInfo::exists(kBinary)) GTEST_SKIP() << "the application is not built";
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    korvista::test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    const fs::path root = fs::path(korvista::test::homeDir()) / "two launches";
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    const auto env = launchEnvironment(root, root / "run", bus.address());

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(kBinary, {});
    ASSERT_TRUE(first.waitForStarted(30'000));
    // The first owns the name once it is up.
    const QString probeName = QStringLiteral("probe");
    {
        QDBusConnection probe =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), probeName);
        ASSERT_TRUE(korvista::test::waitUntil([&] {
            return probe.interface()
                ->isServiceRegistered(QString::fromLatin1(SingleInstance::serviceName))
                .value();
        }));
    }
    QDBusConnection::disconnectFromBus(probeName);

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(kBinary, {});
    ASSERT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(60'000));
    EXPECT_EQ(first.exitCode(), 0);
}

// Closing the last window: with a tray host the application keeps running in its tray items; with the taskbar
// alone the main window comes back minimized, as its entry is the way back (before, the process ran on with
// neither a window nor a tray item); with neither, it quits. The tray and presence are asked at the close.
TEST(QuitWithoutTray, ClosingTheLastWindowLeavesAWayBackOrQuits) {
    korvista::test::qtApp();
    using korvista::AppPresence;
    struct Case {
        AppPresence presence;
        bool tray;
        int quits;
        int kept;
    };
    const Case cases[] = {
        {AppPresence::both, false, 1, 0},        {AppPresence::both, true, 0, 0},
        {AppPresence::menuBarOnly, false, 1, 0}, {AppPresence::dockOnly, true, 0, 1},
        {AppPresence::dockOnly, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(korvista::toString(c.presence)) +
                     (c.tray ? " with a tray" : " without a tray"));
        bool trayNow = !c.tray;  // the opposite at install: only the answer at the close counts
        AppPresence presenceNow = AppPresence::both;
        int quits = 0;
        int kept = 0;
        const auto connection = korvista::QuitWithoutTray{
            [&] { return trayNow; }, [&] { return presenceNow; }, [&] { ++kept; },
            [&] { ++quits; }}.install();
        trayNow = c.tray;
        presenceNow = c.presence;
        QWidget window;
        window.show();
        QTimer::singleShot(0, &window, [&] { window.close(); });
        QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QObject::disconnect(connection);
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(kept, c.kept);
    }
}
