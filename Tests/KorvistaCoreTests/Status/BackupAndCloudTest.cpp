#include <gtest/gtest.h>

#include <ctime>

#include "KorvistaCore/Status/ICloudStatus.hpp"
#include "KorvistaCore/Status/TimeMachine.hpp"

namespace korvista {
namespace {

TEST(TimeMachine, StatusDestinationsAndDates) {
    const auto running = TimeMachine::parseStatus(
        "Backup session status:\n{\n    BackupPhase = Copying;\n    Percent = \"0.42\";\n    Running = "
        "1;\n}\n");
    EXPECT_TRUE(running.running);
    EXPECT_EQ(running.phase, "Copying");
    EXPECT_EQ(running.fraction, 0.42);
    EXPECT_EQ(TimeMachine::parseStatus("Running = 0;\nBackupPhase = Copying;\nPercent = 0.5;"),
              TimeMachineInfo::Progress{});
    EXPECT_EQ(TimeMachine::parseStatus("Running = 1;\nPercent = -1;").fraction, std::nullopt);
    EXPECT_EQ(TimeMachine::parseStatus("Running = 1;\nPercent = 1.5;").fraction, 1.0);
    EXPECT_FALSE(TimeMachine::parseStatus("RunningTotal = 1;").running) << "a longer key is another key";

    const auto destinations = TimeMachine::parseDestinations(
        "====================================================\n"
        "Name          : Backup A\nKind          : Local\nMount Point   : /Volumes/A:B\n"
        "====================================================\n"
        "Kind          : Network\n"
        "====================================================\n"
        "Name          : Backup B\nKind          : Network\n");
    ASSERT_EQ(destinations.size(), 2u);
    EXPECT_EQ(destinations[0].mountPoint, "/Volumes/A:B");
    EXPECT_EQ(destinations[1].name, "Backup B");
    EXPECT_EQ(destinations[1].mountPoint, std::nullopt);

    std::tm tm{};
    tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 14, tm.tm_min = 30, tm.tm_sec = 1;
    tm.tm_isdst = -1;
    const auto expected = static_cast<double>(std::mktime(&tm));
    EXPECT_EQ(TimeMachine::parseLatestBackup("/Volumes/B/2023-01-01-000000/2024-03-05-143001\n"), expected);
    EXPECT_EQ(TimeMachine::parseLatestBackup("No machine directory found\n"), std::nullopt);
    EXPECT_EQ(TimeMachine::backupDate("2024-03-05-1430"), std::nullopt);
    EXPECT_TRUE(TimeMachine::needsFullDiskAccess("tmutil: Operation NOT permitted"));

    TimeMachineInfo info;
    info.destinations = destinations;
    const double now = 1'700'000'000;
    info.lastBackup = now - 7 * 86400 + 3600;
    EXPECT_FALSE(TimeMachine::isStale(info, 7, now));
    info.lastBackup = now - 7 * 86400;
    EXPECT_TRUE(TimeMachine::isStale(info, 7, now));
    info.progress.running = true;
    EXPECT_FALSE(TimeMachine::isStale(info, 7, now)) << "not while a backup runs";
    EXPECT_EQ(TimeMachine::daysSince(now + 10, now), 0);
}

TEST(ICloudStatus, ContainersItemsAndQuota) {
    struct Case {
        const char* what;
        const char* status;
        ICloudStatus::Health health;
        int pending, stalled, disabled;
    };
    const Case cases[] = {
        {"idle", "<com.apple.CloudDocs[1] {client:idle server:idle}>", ICloudStatus::Health::idle, 0, 0, 0},
        {"coloured", "\x1b[1m<c {client:idle|needs-sync sync:ok}>\x1b[0m", ICloudStatus::Health::syncing, 1,
         0, 0},
        {"other case", "<c {client:Needs-Sync}>", ICloudStatus::Health::idle, 0, 0, 0},
        {"uninstalled", "<c {client:blocked-app-uninstalled|needs-sync}>", ICloudStatus::Health::idle, 0, 0,
         1},
        {"stalled", "<a {client:needs-sync}>\n<b {client:idle sync:STALLED}>", ICloudStatus::Health::stalled,
         1, 1, 0},
        {"signed out", "You are not signed in", ICloudStatus::Health::notSignedIn, 0, 0, 0},
        {"off", "iCloud Drive is turned off", ICloudStatus::Health::off, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto s = ICloudStatus::parse(c.status, "");
        EXPECT_EQ(s.health, c.health) << c.what;
        EXPECT_EQ(s.pendingContainers, c.pending) << c.what;
        EXPECT_EQ(s.stalledContainers, c.stalled) << c.what;
        EXPECT_EQ(s.disabledContainers, c.disabled) << c.what;
    }
    const auto items = ICloudStatus::parse(
        "<c {client:idle}>\n3 items to upload\nuploading 1,234 items\n2 items to download and upload\n"
        "upload pending\n",
        "52428800 bytes of quota remaining");
    EXPECT_EQ(items.itemsToUpload, 1239);
    EXPECT_EQ(items.itemsToDownload, std::nullopt);
    EXPECT_EQ(items.health, ICloudStatus::Health::syncing);
    EXPECT_EQ(items.bytesRemaining, 52428800);
    EXPECT_EQ(ICloudStatus::itemCount("1\u202f234 items"), 1234);
    EXPECT_EQ(ICloudStatus::read(), ICloudStatus{}) << "no drive tool here";
}

}  // namespace
}  // namespace korvista
