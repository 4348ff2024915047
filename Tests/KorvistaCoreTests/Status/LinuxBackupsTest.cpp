#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <tuple>

#include "KorvistaCore/Status/BackupAlert.hpp"
#include "KorvistaCore/Status/LinuxBackups.hpp"
#include "Platform/Base/Files.hpp"
#include "Support/TempTree.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;
using Destination = TimeMachineInfo::Destination;

const fs::path kFixtures = fs::path(KORVISTA_FIXTURES) / "Backups";
constexpr double kDay = 86'400;
constexpr double kCaptured = 1'709'649'001;  // 2024-03-05T14:30:01Z, the captures' last backup
const char* kDriveUUID = "2f5c7d9e-1234-4a6b-9c0d-112233445566";
const char* kTimeshiftUUID = "7d1c3b9a-5e2f-4c8d-a1b3-9f8e7d6c5b4a";

std::string fixture(const char* name) {
    return platform::readFile(kFixtures / name, 1 << 20).value_or("");
}

Backups::Sources sourcesOver(const test::TempTree& tree) {
    Backups::Sources s;
    s.root = tree.root();
    s.home = "/home/anna";
    return s;
}

// A USB disk at /dev/<name> with its file system's UUID and label, mounted where given (or not at all).
void usbDisk(test::TempTree& t, const char* name, const char* majorMinor, const char* uuid, const char* label,
             std::string mountinfo) {
    t.link(std::string("/dev/disk/by-uuid/") + uuid, std::string("../../") + name);
    if (label) t.link(std::string("/dev/disk/by-label/") + label, std::string("../../") + name);
    t.file(std::string("/sys/class/block/") + name + "/dev", std::string(majorMinor) + "\n");
    t.file("/proc/self/mountinfo",
           "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n" + mountinfo);
}

// A process table: pid, name and parent.
void processes(test::TempTree& t, const std::vector<std::tuple<int, std::string, int>>& table) {
    for (const auto& [pid, comm, parent] : table)
        t.file("/proc/" + std::to_string(pid) + "/stat",
               std::to_string(pid) + " (" + comm + ") S " + std::to_string(parent) + " 1 1 0 -1\n");
}

TEST(LinuxBackups, DejaDupFromItsCapturedDconfDatabase) {
    test::TempTree t;
    usbDisk(t, "sdb1", "8:17", kDriveUUID, nullptr,
            "40 22 8:17 / /media/anna/My\\040Passport rw,nosuid - ext4 /dev/sdb1 rw\n");
    auto sources = sourcesOver(t);
    sources.dconfDatabase = kFixtures / "dconf-user";
    const auto info = Backups::read(sources);
    EXPECT_EQ(info.tool, "Déjà Dup");
    EXPECT_EQ(info.destinations,
              (std::vector<Destination>{{"My Passport", "drive", std::string("/media/anna/My Passport")}}));
    ASSERT_TRUE(info.lastBackup);
    EXPECT_NEAR(*info.lastBackup, kCaptured + 0.123456, 1e-6);
    EXPECT_TRUE(info.destinationReachable);
    EXPECT_FALSE(info.progress.running);
    EXPECT_FALSE(info.needsFullDiskAccess);

    // The drive unplugged: the settings still give the date, and the disk is said to be away.
    test::TempTree away;
    auto unplugged = sourcesOver(away);
    unplugged.dconfDatabase = kFixtures / "dconf-user";
    const auto gone = Backups::read(unplugged);
    EXPECT_FALSE(gone.destinationReachable);
    EXPECT_EQ(gone.destinations.at(0).mountPoint, std::nullopt);
    EXPECT_EQ(gone.lastBackup, info.lastBackup);

    // While Déjà Dup's copying tool runs below it, a backup runs.
    processes(t, {{1, "systemd", 0}, {900, "deja-dup", 1}, {901, "duplicity", 900}, {950, "restic", 1}});
    EXPECT_EQ(Backups::read(sources).progress,
              (TimeMachineInfo::Progress{true, "Copying files", std::nullopt}));
    processes(t, {{901, "bash", 900}});
    EXPECT_FALSE(Backups::read(sources).progress.running) << "a restic of the user's own is not Déjà Dup's";
}

TEST(LinuxBackups, DejaDupFromItsSandboxKeyfileShowsNoPassword) {
    test::TempTree t;
    auto sources = sourcesOver(t);
    sources.sandboxKeyfile = kFixtures / "dejadup-keyfile";
    const auto info = Backups::read(sources);
    ASSERT_EQ(info.destinations.size(), 1u);
    EXPECT_EQ(info.destinations[0].name, "sftp://anna@nas.local/backups/laptop");
    EXPECT_EQ(info.destinations[0].kind, "remote");
    EXPECT_EQ(info.lastBackup, kCaptured + kDay / 24 - 3600);  // 15:30:01 at +01:00
    EXPECT_TRUE(info.destinationReachable) << "a network place has no disk to connect";
    EXPECT_TRUE(Backups::goesOverNetwork(info));
}

TEST(LinuxBackups, DejaDupDestinationsAndWhenItCountsAsSetUp) {
    struct Case {
        const char* what;
        const char* keyfile;
        std::optional<std::string> name;  // none: not set up
        bool reachable;
    };
    const Case cases[] = {
        {"installed, never set up", "[org/gnome/deja-dup]\nbackend='auto'\nperiodic=true\n", std::nullopt,
         false},
        {"a folder relative to the home",
         "[org/gnome/deja-dup]\nbackend='local'\n[org/gnome/deja-dup/local]\n"
         "folder='Backups/deja'\n",
         "~/Backups/deja", true},
        {"a folder that is gone",
         "[org/gnome/deja-dup]\nbackend='local'\n[org/gnome/deja-dup/local]\n"
         "folder='/mnt/nas/deja'\n",
         "/mnt/nas/deja", false},
        {"a cloud", "[org/gnome/deja-dup]\nbackend='google'\nlast-backup='2024-03-05T14:30:01Z'\n",
         "Google Drive", true},
        {"an older version's last run", "[org/gnome/deja-dup]\nlast-run='2024-03-05T14:30:01Z'\n",
         "the backup location", true},
    };
    for (const auto& c : cases) {
        test::TempTree t;
        t.folder("/home/anna/Backups/deja");
        const auto info = Backups::dejaDup(platform::parseSettingsKeyfile(c.keyfile), sourcesOver(t));
        if (!c.name) {
            EXPECT_EQ(info, TimeMachineInfo{}) << c.what;
            continue;
        }
        ASSERT_EQ(info.destinations.size(), 1u) << c.what;
        EXPECT_EQ(info.destinations[0].name, *c.name) << c.what;
        EXPECT_EQ(info.destinationReachable, c.reachable) << c.what;
    }
    // A drive's UUID from the settings never leads out of /dev/disk/by-uuid.
    test::TempTree t;
    t.link("/dev/disk/sdb1", "../sdb1");
    const auto climbing = Backups::dejaDup(
        platform::parseSettingsKeyfile("[org/gnome/deja-dup]\nbackend='drive'\n[org/gnome/deja-dup/drive]\n"
                                       "uuid='../sdb1'\nname='Disk'\n"),
        sourcesOver(t));
    EXPECT_FALSE(climbing.destinationReachable);
}

TEST(LinuxBackups, TimeshiftFromItsSettingsAndSnapshotFolders) {
    const auto snapshotsAt = [](test::TempTree& t, const std::string& folder) {
        t.file(folder + "/2024-03-01_10-00-00/info.json", "{\"created\": \"1709287200\"}");
        t.file(folder + "/2024-03-05_14-30-01/info.json", fixture("info.json"));
        t.folder(folder + "/not-a-snapshot");
    };
    {
        test::TempTree t;
        t.file("/etc/timeshift/timeshift.json", fixture("timeshift.json"));
        usbDisk(t, "sdc1", "8:33", kTimeshiftUUID, "Backup\\x20Disk",
                "41 22 8:33 / /media/anna/Backup\\040Disk rw - ext4 /dev/sdc1 rw\n");
        snapshotsAt(t, "/media/anna/Backup Disk/timeshift/snapshots");
        const auto info = Backups::read(sourcesOver(t));
        EXPECT_EQ(info.tool, "Timeshift");
        EXPECT_EQ(
            info.destinations,
            (std::vector<Destination>{{"Backup Disk", "rsync", std::string("/media/anna/Backup Disk")}}));
        EXPECT_EQ(info.lastBackup, kCaptured);
        EXPECT_TRUE(info.destinationReachable);
        EXPECT_FALSE(info.needsFullDiskAccess);

        processes(t, {{1, "systemd", 0}, {700, "timeshift", 1}, {701, "rsync", 700}});
        EXPECT_TRUE(Backups::read(sourcesOver(t)).progress.running);
    }
    {
        // The disk connected but not mounted: the snapshots cannot be listed, so their date is unknown.
        test::TempTree t;
        t.file("/etc/timeshift/timeshift.json", fixture("timeshift.json"));
        usbDisk(t, "sdc1", "8:33", kTimeshiftUUID, nullptr, "");
        const auto info = Backups::read(sourcesOver(t));
        EXPECT_EQ(info.destinations.at(0).name, "/dev/sdc1");
        EXPECT_TRUE(info.needsFullDiskAccess);
        EXPECT_TRUE(info.destinationReachable);
        EXPECT_EQ(info.lastBackup, std::nullopt);
        EXPECT_EQ(Backups::unreadable(info),
                  "Korvista can't read Timeshift's snapshots: its backup device is not mounted where your "
                  "account can open it.");
    }
    {
        // Not connected at all.
        test::TempTree t;
        t.file("/etc/timeshift/timeshift.json", fixture("timeshift.json"));
        const auto info = Backups::read(sourcesOver(t));
        EXPECT_EQ(info.destinations.at(0).name, std::string("the disk with UUID ") + kTimeshiftUUID);
        EXPECT_FALSE(info.destinationReachable);
        EXPECT_TRUE(info.needsFullDiskAccess);
        EXPECT_EQ(Backups::unreadable(info),
                  "Timeshift's backup device is not connected, so the date of its last backup is unknown.");
    }
    {
        // btrfs mode: the snapshots show only where the file system's top is mounted, here by Timeshift
        // itself; the system's own mount of "/@" does not show them. A folder without snapshots yet is
        // read: no backup yet, not "unknown".
        test::TempTree t;
        std::string config = fixture("timeshift.json");
        config.replace(config.find("\"btrfs_mode\" : \"false\""), 22, "\"btrfs_mode\" : \"true\"");
        t.file("/etc/timeshift/timeshift.json", config);
        usbDisk(t, "nvme0n1p2", "259:2", kTimeshiftUUID, nullptr,
                "50 22 0:27 /@home /home rw - btrfs /dev/nvme0n1p2 rw\n"
                "60 22 0:27 / /run/timeshift/4242/backup rw - btrfs /dev/nvme0n1p2 rw\n");
        t.folder("/run/timeshift/4242/backup/timeshift-btrfs/snapshots");
        const auto empty = Backups::read(sourcesOver(t));
        EXPECT_EQ(empty.destinations.at(0).kind, "btrfs");
        EXPECT_FALSE(empty.needsFullDiskAccess);
        EXPECT_EQ(empty.lastBackup, std::nullopt);
        snapshotsAt(t, "/run/timeshift/4242/backup/timeshift-btrfs/snapshots");
        t.folder("/run/timeshift/4242/backup/timeshift-btrfs/snapshots/2024-03-06_09-00-00");  // no info.json
        std::tm tm{};
        tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 6, tm.tm_hour = 9, tm.tm_isdst = -1;
        EXPECT_EQ(Backups::read(sourcesOver(t)).lastBackup, static_cast<double>(std::mktime(&tm)))
            << "a snapshot without its info file is dated by its name";
    }
}

TEST(LinuxBackups, TheStateThatSaysMostIsShown) {
    const auto state = [](const char* tool, std::optional<double> last, bool running = false,
                          bool unreadable = false) {
        TimeMachineInfo s;
        s.tool = tool;
        s.destinations = {{"D", "", std::nullopt}};
        s.lastBackup = last;
        s.progress.running = running;
        s.needsFullDiskAccess = unreadable;
        return s;
    };
    struct Case {
        const char* what;
        std::vector<TimeMachineInfo> states;
        std::string tool;
    };
    const Case cases[] = {
        {"nothing set up", {TimeMachineInfo{}, TimeMachineInfo{}}, ""},
        {"the newer backup", {state("A", 100), state("B", 200)}, "B"},
        {"a running one", {state("A", 200), state("B", 100, true)}, "B"},
        {"a known date over an unknown one", {state("A", std::nullopt, false, true), state("B", 100)}, "B"},
        {"an unknown date over none yet",
         {state("A", std::nullopt), state("B", std::nullopt, false, true)},
         "B"},
        {"set up over nothing", {TimeMachineInfo{}, state("B", std::nullopt)}, "B"},
    };
    for (const auto& c : cases) EXPECT_EQ(Backups::choose(c.states).tool, c.tool) << c.what;
}

TEST(LinuxBackups, DatesAndAddresses) {
    struct Case {
        const char* text;
        std::optional<double> date;
    };
    const Case cases[] = {
        {"2024-03-05T14:30:01Z", kCaptured},
        {"2024-03-05T14:30:01.5Z", kCaptured + 0.5},
        {"2024-03-05T16:30:01+02:00", kCaptured},
        {"2024-03-05T09:30:01-0500", kCaptured},
        {"2024-03-05 14:30:01", kCaptured},  // local time; the tests run in UTC
        {"2024-03-05", std::nullopt},
        {"2024-13-05T14:30:01Z", std::nullopt},
        {"2024-03-05T14:30:01+2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Backups::isoDate(c.text), c.date) << c.text;

    EXPECT_EQ(Backups::withoutPassword("sftp://anna:s3cret@nas.local:22/backups"),
              "sftp://anna@nas.local:22/backups");
    EXPECT_EQ(Backups::withoutPassword("smb://nas/share"), "smb://nas/share");
    EXPECT_EQ(Backups::withoutPassword("davs://host/a:b@c"), "davs://host/a:b@c")
        << "an @ in the path is no user";
}

TEST(BackupAlert, AWeekOldBackupIsToldOnceEveryThreeDays) {
    // Timeshift's capture, eight days after its snapshot.
    test::TempTree t;
    t.file("/etc/timeshift/timeshift.json", fixture("timeshift.json"));
    usbDisk(t, "sdc1", "8:33", kTimeshiftUUID, "Backup",
            "41 22 8:33 / /media/anna/Backup rw - ext4 /dev/sdc1 rw\n");
    t.file("/media/anna/Backup/timeshift/snapshots/2024-03-05_14-30-01/info.json", fixture("info.json"));
    const auto info = Backups::read(sourcesOver(t));
    const double now = kCaptured + 8 * kDay;
    const AlertSettings on;

    const auto alert = BackupAlert::check(info, on, std::nullopt, now);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->kind, AppAlert::Kind::backup);
    EXPECT_EQ(alert->appName, "Backup");
    EXPECT_EQ(alert->appID, std::nullopt);
    EXPECT_EQ(alert->title, "No backup for 8 days");
    EXPECT_EQ(alert->detail, "The last Timeshift backup to Backup was 8 days ago.");
    EXPECT_EQ(alert->date, now);

    EXPECT_FALSE(BackupAlert::check(info, on, now, now + 3600)) << "an hour after the last alert";
    EXPECT_FALSE(BackupAlert::check(info, on, now, now + BackupAlert::repeatSeconds - 1));
    const auto again = BackupAlert::check(info, on, now, now + BackupAlert::repeatSeconds + 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->title, "No backup for 11 days");

    auto unplugged = info;
    unplugged.destinationReachable = false;
    EXPECT_EQ(BackupAlert::check(unplugged, on, std::nullopt, now)->detail,
              "The last Timeshift backup to Backup was 8 days ago. Connect the backup disk to continue.");

    struct Quiet {
        const char* what;
        std::function<void(TimeMachineInfo&, AlertSettings&, double&)> change;
    };
    const Quiet quiet[] = {
        {"six days old", [](TimeMachineInfo&, AlertSettings&, double& at) { at = kCaptured + 6.9 * kDay; }},
        {"alerts off", [](TimeMachineInfo&, AlertSettings& s, double&) { s.enabled = false; }},
        {"system alerts off", [](TimeMachineInfo&, AlertSettings& s, double&) { s.systemAlerts = false; }},
        {"a backup running", [](TimeMachineInfo& i, AlertSettings&, double&) { i.progress.running = true; }},
        {"no backup yet", [](TimeMachineInfo& i, AlertSettings&, double&) { i.lastBackup.reset(); }},
        {"the date unknown",
         [](TimeMachineInfo& i, AlertSettings&, double&) { i.needsFullDiskAccess = true; }},
        {"nothing set up", [](TimeMachineInfo& i, AlertSettings&, double&) { i = TimeMachineInfo{}; }},
    };
    for (const auto& q : quiet) {
        auto i = info;
        AlertSettings s;
        double at = now;
        q.change(i, s, at);
        EXPECT_FALSE(BackupAlert::check(i, s, std::nullopt, at)) << q.what;
    }
}

}  // namespace
}  // namespace korvista
