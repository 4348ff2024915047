#include <gtest/gtest.h>

#include <filesystem>

#include "AppTestSupport.hpp"
#include "Korvista/App/BackupService.hpp"
#include "KorvistaCore/Status/BackupAlert.hpp"
#include "KorvistaCore/Status/LinuxBackups.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/TempTree.hpp"

namespace korvista {
namespace {

constexpr double kDay = 86'400;
constexpr double kCaptured = 1'709'649'001.123456;  // the captured settings' last backup

// The watcher over Déjà Dup's captured settings, its drive plugged in, with a clock and settings of the test.
struct Watcher {
    test::TempTree machine;
    Backups::Sources sources;
    std::vector<AppAlert> alerts;
    std::unique_ptr<BackupService> status;
    // Declared after the watcher: its reads in flight end before it goes.
    BackgroundQueue queue{"test.backups"};
    BackgroundTasks tasks{queue};

    Watcher(ManualClock& clock, Defaults& defaults) {
        machine.link("/dev/disk/by-uuid/2f5c7d9e-1234-4a6b-9c0d-112233445566", "../../sdb1");
        sources.root = machine.root();
        sources.home = "/home/anna";
        sources.dconfDatabase = std::filesystem::path(KORVISTA_FIXTURES) / "Backups/dconf-user";
        status = std::make_unique<BackupService>(tasks);
        BackupService::Watch watch;
        watch.read = [this] { return Backups::read(sources); };
        watch.clock = &clock;
        watch.defaults = &defaults;
        watch.alertSettings = [] { return AlertSettings{}; };
        watch.record = [this](AppAlert alert) { alerts.push_back(std::move(alert)); };
        status->start(std::move(watch));
        readDone();
    }
    // Waits for the read in flight to be published.
    void readDone() {
        ASSERT_TRUE(test::waitUntil([&] { return status->readAt().has_value(); }));
    }
    // A card appearing more than a minute after the last read reads again.
    void readAgain() {
        const auto before = *status->readAt();
        status->cardAppeared();
        status->cardDisappeared();
        ASSERT_TRUE(test::waitUntil([&] { return status->readAt() != before; }));
    }
};

TEST(BackupWatcher, ACaptureEightDaysOldRaisesOneAlertAndNoSecondWithinThreeDays) {
    test::qtApp();
    ManualClock clock(kCaptured + 8 * kDay);
    MemoryDefaults defaults;
    Watcher w(clock, defaults);
    ASSERT_TRUE(w.status->info());
    EXPECT_EQ(w.status->info()->tool, "Déjà Dup");
    ASSERT_EQ(w.alerts.size(), 1u);
    EXPECT_EQ(w.alerts[0].kind, AppAlert::Kind::backup);
    EXPECT_EQ(w.alerts[0].title, "No backup for 8 days");
    EXPECT_EQ(w.alerts[0].detail, "The last Déjà Dup backup to My Passport was 8 days ago.");
    EXPECT_EQ(defaults.getDouble(BackupAlert::warnedKey), clock.now());

    clock.advance(3600);
    w.readAgain();
    EXPECT_EQ(w.alerts.size(), 1u) << "an hour later";

    // Across a restart the stored moment still holds the next alert back.
    clock.advance(kDay);
    Watcher restarted(clock, defaults);
    EXPECT_TRUE(restarted.alerts.empty());

    clock.advance(2 * kDay - 3600 + 1);  // three days and a second after the alert
    w.readAgain();
    ASSERT_EQ(w.alerts.size(), 2u);
    EXPECT_EQ(w.alerts[1].title, "No backup for 11 days");
}

}  // namespace
}  // namespace korvista
