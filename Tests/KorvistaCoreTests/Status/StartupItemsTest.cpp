/*
 * Checks how startup items are found, judged, switched and removed, on machines built from
 * temporary folders, fake service managers on private buses and made-up process lists. A scan
 * takes its inputs from a StartupSources value: unit files and states from the managers, entries
 * from the autostart folders, apps for ownership, and processes for what runs now. Most tests
 * write files, fill the fakes, scan, and look items up by label. Other tests call the rules for
 * owners, leftovers and admin commands directly, or change files between reads to see that kept
 * answers do not go stale. Where a fake manager is used, its recorded calls show what was asked of
 * it and in which order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "KorvistaCore/Status/StartupItems.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Support/FakeSystemd.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;
using Scope = StartupItem::Scope;

// Makes the missing parent folders first, because an ofstream does not create them and would fail
// silently. An existing file is replaced whole, which the tests use to change a file in place.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The text of a small service unit. The tests vary the command and the restart policy, which feed
// an item's program and its keepAlive flag.
std::string unit(const std::string& exec, const std::string& restart = "no") {
    return "[Unit]\nDocumentation=man:x(1)\n\n[Service]\nExecStart=" + exec + "\nRestart=" + restart + "\n";
}

// A path in the fixture folder that the build passes in as KORVISTA_FIXTURES.
fs::path startupFixture(std::string_view name) {
    return fs::path(KORVISTA_FIXTURES) / "Startup" / name;
}

// A fixture machine: a user manager and a system manager on their own private buses, and the folders of a
// home, the shared configuration and the system.
struct Machine {
    // Declared before the fakes, whose initialisers take the bus addresses. Members are destroyed
    // in reverse order, so each fake goes before the bus it is connected to.
    test::PrivateBus userBus, systemBus;
    test::FakeSystemd user{userBus.address()}, system{systemBus.address()};
    // The counter gives each machine of one test process its own folder, so two tests do not see
    // each other's files.
    fs::path base = fs::path(test::homeDir()) / ("startup-" + std::to_string(counter++));
    StartupSources sources;

    Machine() {
        // The counter starts at 0 again in the next run, so a folder of the same name may be left
        // from an earlier one.
        fs::remove_all(base);
        sources.folders.userUnits = (base / "home/.config/systemd/user").string();
        sources.folders.userAutostart = (base / "home/.config/autostart").string();
        sources.folders.sharedAutostart = {(base / "etc/xdg/autostart").string()};
        sources.user = platform::makeSystemdManager(false, userBus.address(), 5);
        sources.systemManager = platform::makeSystemdManager(true, systemBus.address(), 5);
        // Reads the set at the time of the scan, so a test can fill it after construction. The
        // function holds this machine's address, so a copied or moved machine would leave it
        // pointing at the old one.
        sources.essentialFiles = [this](const std::vector<std::string>&) { return essential; };
    }
    std::string path(std::string_view rel) const { return (base / rel).string(); }
    // Unit files that count as the system's own; empty unless a test fills it.
    std::set<std::string> essential;
    static inline int counter = 0;
};

// The pointer leads into the given vector and is valid only as long as that vector lives and is
// not changed. Null when no item has the label.
const StartupItem* find(const std::vector<StartupItem>& items, std::string_view label) {
    for (const auto& i : items)
        if (i.label == label) return &i;
    return nullptr;
}

TEST(StartupItemsScanner, ScopesStatesOwnersSortingAndLeftovers) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    Machine m;
    ASSERT_TRUE(m.user.ready() && m.system.ready());
    const auto bin = m.path("bin");
    write(bin + "/syncd", "");
    write(bin + "/trayd", "");
    write(bin + "/sysd", "");
    const auto units = m.sources.folders.userUnits;
    // Any program path here must exist on disk for the item not to be a leftover, which is why the
    // empty files in bin are written first.
    write(units + "/sync.service", unit(bin + "/syncd --quiet", "on-failure"));
    // The leading dash is systemd's mark for a command whose failure is ignored. It is not part of
    // the path, and the leftover's path below comes without it.
    write(units + "/gone.service", unit("-" + bin + "/removed-tool"));
    write(units + "/later.timer", "[Timer]\nOnCalendar=daily\n");
    write(m.path("usr/lib/systemd/user/shared.service"), unit(bin + "/trayd"));
    write(m.path("system/daemon.service"), unit(bin + "/sysd", "always"));
    // Relies on the machine that runs the test having no such folder in /opt.
    write(m.path("system/vendor.service"), unit("/opt/KorvistaGoneApp/bin/foo"));
    write(m.sources.folders.userAutostart + "/notes.desktop",
          "[Desktop Entry]\nType=Application\nName=Notes\nExec=" + bin + "/trayd %U\n");
    // Hidden here but not in the shared folder: the scan must list the entry once, from the user's
    // copy.
    write(m.sources.folders.userAutostart + "/hidden.desktop",
          "[Desktop Entry]\nType=Application\nName=Hidden\nExec=" + bin + "/trayd\nHidden=true\n");
    write(m.sources.folders.sharedAutostart[0] + "/hidden.desktop",
          "[Desktop Entry]\nType=Application\nName=Hidden\nExec=" + bin + "/trayd\n");
    write(m.sources.folders.sharedAutostart[0] + "/shared.desktop",
          "[Desktop Entry]\nType=Application\nName=Shared\nExec=/bin/sh -c 'exit 0'\n");
    // Without a [Desktop Entry] group the file yields no item, and it does not stop the scan of
    // the others.
    write(m.sources.folders.sharedAutostart[0] + "/broken.desktop", "no group here\n");
    fs::copy_file(startupFixture("systemd/user/dbus.service"), units + "/dbus.service");
    {
        auto hold = m.user.hold();
        // Template, socket and static files are reported by the manager but never written to disk,
        // as the scan must pass over them. The masked unit does have a file, so that the test can
        // tell it is not read.
        m.user.unitFiles = {
            {units + "/sync.service", "enabled"},  {units + "/gone.service", "disabled"},
            {units + "/later.timer", "enabled"},   {units + "/tpl@.service", "disabled"},
            {units + "/sync.socket", "enabled"},   {units + "/static.service", "static"},
            {units + "/dbus.service", "disabled"}, {m.path("usr/lib/systemd/user/shared.service"), "masked"}};
        // A unit's state and main pid are reported apart from its file. A failed unit has pid 0
        // and must not count as running.
        m.user.units = {{"sync.service", {"active", 4242}}, {"gone.service", {"failed", 0}}};
    }
    {
        auto hold = m.system.hold();
        m.system.unitFiles = {{m.path("system/daemon.service"), "enabled"},
                              {m.path("system/vendor.service"), "disabled"}};
        m.system.units = {{"daemon.service", {"active", 77}}};
    }
    // Named by its full file path. This is what sets isApple on the daemon and sorts it after the
    // other owners, although "Daemon" would come early by name.
    m.essential = {m.path("system/daemon.service")};
    platform::DesktopEntry syncApp;
    syncApp.path = "/usr/share/applications/org.example.Sync.desktop";
    syncApp.id = "org.example.Sync";
    syncApp.name = "Sync";
    // The link between app and item: sync.service starts this same executable, so the app becomes
    // its owner.
    syncApp.executable = bin + "/syncd";
    m.sources.apps = {syncApp};

    const auto items = StartupItemsScanner::scan(m.sources);
    std::vector<std::string> labels;
    for (const auto& i : items) labels.push_back(i.label + "|" + i.ownerName);
    // Owners in name order, the system's own item last; units that are sockets, templates or static are not
    // items, and the user's copy of an entry stands for the shared one.
    // A unit of no app is named by its description.
    EXPECT_EQ(labels, (std::vector<std::string>{"dbus.service|D-Bus User Message Bus", "gone.service|Gone",
                                                "hidden|Hidden", "later.timer|Later", "notes|Notes",
                                                "shared.service|Shared", "shared|Shared", "sync.service|Sync",
                                                "vendor.service|Vendor", "daemon.service|Daemon"}));

    const auto* sync = find(items, "sync.service");
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->scope, Scope::userAgent);
    // Three facts from three places: enabled in the unit files gives runAtLoad, Restart=on-failure
    // gives keepAlive, and the active state gives isRunning.
    EXPECT_TRUE(sync->runAtLoad && sync->keepAlive && sync->isRunning);
    EXPECT_FALSE(sync->isDisabled);
    EXPECT_EQ(sync->pid, 4242);
    EXPECT_EQ(sync->program, bin + "/syncd");
    EXPECT_EQ(sync->arguments, (std::vector<std::string>{bin + "/syncd", "--quiet"}));
    EXPECT_EQ(sync->ownerBundlePath, syncApp.path);
    EXPECT_FALSE(sync->orphan);

    const auto* gone = find(items, "gone.service");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->isDisabled);
    EXPECT_FALSE(gone->isRunning);
    ASSERT_TRUE(gone->orphan);
    // The missing program lies under the test's home and not in an app's folder in /opt, so the
    // program itself is named as missing.
    EXPECT_EQ(gone->orphan->reason, OrphanedItem::Reason::programMissing);
    EXPECT_EQ(gone->orphan->path, bin + "/removed-tool");

    const auto* shared = find(items, "shared.service");
    ASSERT_NE(shared, nullptr);
    // The unit's file is outside the user's own unit folder, so the item belongs to the whole
    // machine even though the user's manager listed it.
    EXPECT_EQ(shared->scope, Scope::globalAgent);
    EXPECT_TRUE(shared->isDisabled) << "masked";
    EXPECT_FALSE(shared->program) << "a masked unit's file is not read";

    const auto* daemon = find(items, "daemon.service");
    ASSERT_NE(daemon, nullptr);
    EXPECT_EQ(daemon->scope, Scope::globalDaemon);
    EXPECT_TRUE(daemon->isApple);
    EXPECT_TRUE(daemon->isRunning) << "running state is read for system units too";
    EXPECT_EQ(daemon->pid, 77);

    const auto* vendor = find(items, "vendor.service");
    ASSERT_NE(vendor, nullptr);
    ASSERT_TRUE(vendor->orphan);
    EXPECT_EQ(vendor->orphan->reason, OrphanedItem::Reason::appMissing);
    EXPECT_EQ(vendor->orphan->path, "/opt/KorvistaGoneApp") << "an /opt folder stands for the app";

    const auto* hidden = find(items, "hidden");
    ASSERT_NE(hidden, nullptr);
    // The user's scope shows that the copy in the home folder won over the one in the shared
    // folder.
    EXPECT_EQ(hidden->scope, Scope::userAgent);
    EXPECT_TRUE(hidden->isDisabled);
    EXPECT_EQ(find(items, "shared")->scope, Scope::globalAgent);
    EXPECT_EQ(find(items, "notes")->arguments, (std::vector<std::string>{bin + "/trayd"}))
        << "field codes dropped";
}

// Without systemd the desktop's own entries are still listed, named as they name themselves in the user's
// language, and the scan says that no manager answered, so the page can tell why services are missing.
TEST(StartupItemsScanner, NoManagerStillListsEntriesByTheirOwnNames) {
    StartupSources sources;
    const auto base = fs::path(test::homeDir()) / "startup-nomanager";
    sources.folders.userAutostart = (base / "autostart").string();
    sources.folders.sharedAutostart = {startupFixture("xdg/autostart").string()};
    write(base / "autostart/a.desktop", "[Desktop Entry]\nName=A\nExec=a\n");
    // Nothing listens at this address, so the user's manager exists but cannot answer. The system
    // manager is not set at all, and both cases must report services as not listed.
    sources.user = platform::makeSystemdManager(false, "unix:path=/nonexistent/bus", 0.5);
    // Scans afresh on each call, so the second call picks up the locale set in between.
    const auto owners = [&] {
        const auto scan = StartupItemsScanner::scanAll(sources);
        EXPECT_FALSE(scan.userServicesListed);
        EXPECT_FALSE(scan.systemServicesListed);
        std::vector<std::string> out;
        for (const auto& item : scan.items) {
            EXPECT_FALSE(item.orphan) << "a program named without a path is not judged";
            out.push_back(item.label + "|" + item.ownerName);
        }
        return out;
    };
    EXPECT_EQ(owners(), (std::vector<std::string>{"a|A", "at-spi-dbus-bus|AT-SPI D-Bus Bus",
                                                  "pulseaudio|PulseAudio Sound System",
                                                  "xdg-user-dirs|User folders update"}));
    sources.locale = "de_DE.UTF-8";
    // Sorting follows the translated names and ignores case: "Aktualisierung" comes before
    // "AT-SPI" because k sorts before t, which moves the user folders entry up from last place.
    EXPECT_EQ(owners(), (std::vector<std::string>{"a|A", "xdg-user-dirs|Aktualisierung der Benutzerordner",
                                                  "at-spi-dbus-bus|AT-SPI D-Bus Bus",
                                                  "pulseaudio|PulseAudio-Soundsystem"}));
}

// A process as a source lists it: read whole, and the short name a source has where the executable cannot be
// read. The source hands the scanner only those its names admit, as this machine's sources do, and with
// `runnersAlone` set, only those of them that run one of the programs, as the server's source does.
struct ListedProcess {
    UserProcess process;
    std::string shortName;
};

// Builds a process source from a fixed list. A non-null `admitted` collects the pids that passed
// the name check. Both pointers are read when the source is called, so what they point to must
// outlive it.
StartupSources::ProcessesFn listing(std::vector<ListedProcess> processes, std::set<std::int32_t>* admitted,
                                    const bool* runnersAlone = nullptr) {
    return [processes = std::move(processes), admitted, runnersAlone](const MayRunProgram& mayRun) {
        auto out = std::make_shared<std::vector<UserProcess>>();
        for (const auto& p : processes) {
            // The names alone decide whether a process is read; its arguments are not used yet.
            if (!mayRun(p.process.executable, p.shortName)) continue;
            // Noted before the runnersAlone filter, so the set means the same with that filter on
            // or off.
            if (admitted) admitted->insert(p.process.pid);
            if (runnersAlone && *runnersAlone && !mayRun.runsOne(p.process.executable, p.process.arguments))
                continue;
            out->push_back(p.process);
        }
        return UserProcesses(std::move(out));
    };
}

// An autostart entry has no manager to ask: it runs while one of this user's processes runs its program. Only
// processes whose executable (or short name) may be an entry's program or an interpreter are read, and only
// one that runs a program is asked whose it is.
TEST(StartupItemsScanner, AutostartEntriesRunWhileTheirProgramRuns) {
    StartupSources sources;
    const auto base = fs::path(test::homeDir()) / "startup-running";
    // Entries left by an earlier run would otherwise join the scan.
    fs::remove_all(base);
    sources.folders.userAutostart = (base / "autostart").string();
    // A link whose target has another name: the process's executable is the target, its first word the link.
    write(base / "lib/relinked-real", "#!/bin/true\n");
    fs::create_directories(base / "bin");
    fs::create_symlink(base / "lib/relinked-real", base / "bin/relinked");
    const auto relinked = (base / "bin/relinked").string();
    std::set<std::int32_t> admitted;
    // Switched on for the last round of scans; the source sees the change through its pointer.
    bool runnersAlone = false;
    // Pid 18 is listed before pid 9 with the same program, so taking the first match instead of
    // the lowest pid would show. Pid 15 has neither an executable nor a short name.
    const auto listed = listing(
        {
            {{18, "/usr/bin/twice", {"/usr/bin/twice"}}, ""},
            {{9, "/usr/bin/twice", {"/usr/bin/twice"}}, ""},
            {{10, "/usr/bin/notes", {"/usr/bin/notes", "--hidden"}}, ""},
            {{11, "/opt/linked/bin/linked", {"/usr/bin/linked"}}, ""},
            {{12, "/usr/bin/python3.11", {"/usr/bin/python3", "/home/u/bin/sync.py"}}, ""},
            {{13, "/usr/local/bin/tray-tool", {"tray-tool"}}, ""},
            {{14, "/usr/bin/tar", {"tar", "backup"}}, ""},
            {{15, std::nullopt, {}}, ""},
            {{16, (base / "lib/relinked-real").string(), {relinked}}, ""},
            // Its executable cannot be read; the kernel keeps 15 bytes of its name.
            {{17, std::nullopt, {"/usr/bin/a-very-long-program-name", "-q"}}, "a-very-long-pro"},
            {{19, "/usr/bin/theirs", {"/usr/bin/theirs"}}, ""},  // another user's
            // An interpreter is admitted whatever its script; this one runs none of the programs.
            {{8, "/usr/bin/bash", {"bash", "/home/u/bin/other.sh"}}, ""},
            {{7, "/usr/bin/bash", {"bash", "/home/u/bin/tray-script"}}, ""},
        },
        &admitted, &runnersAlone);
    // The pids that the scanner received in its latest listing, to compare with those admitted by
    // name.
    std::set<std::int32_t> handed;
    sources.userProcesses = [&](const MayRunProgram& mayRun) {
        auto processes = listed(mayRun);
        // Cleared on each listing, while the other two sets are cleared by the loop before each
        // scan.
        handed.clear();
        for (const auto& p : *processes) handed.insert(p.pid);
        return processes;
    };
    std::set<std::int32_t> ownerAsked;
    // Records who was asked about and refuses pid 19, which stands for another user's process that
    // runs a listed program.
    sources.ownProcess = [&](std::int32_t pid) {
        ownerAsked.insert(pid);
        return pid != 19;
    };
    // One autostart entry: its file name and label, its Exec line and the pid expected to run it.
    struct Case {
        const char* label;
        std::string exec;
        std::optional<std::int32_t> pid;  // none: not running
    };
    const Case cases[] = {
        {"notes", "/usr/bin/notes --hidden", 10},
        {"linked", "/usr/bin/linked", 11},  // a link to the program that runs
        {"sync", "/home/u/bin/sync.py", 12},
        {"tray", "tray-tool", 13},
        {"script", "tray-script", 7},  // a bare name, the script an interpreter runs
        {"idle", "/usr/bin/idle", std::nullopt},
        {"note", "/usr/bin/note", std::nullopt},
        {"backup", "backup", std::nullopt},  // a word of another command, not a program
        {"twice", "/usr/bin/twice", 9},      // the lowest pid, whatever the listing's order
        {"relinked", relinked, 16},
        {"long", "/usr/bin/a-very-long-program-name", 17},
        {"theirs", "/usr/bin/theirs", std::nullopt},
    };
    for (const auto& c : cases)
        write(base / "autostart" / (std::string(c.label) + ".desktop"),
              std::string("[Desktop Entry]\nType=Application\nName=") + c.label + "\nExec=" + c.exec + "\n");
    // Scanned afresh, then as a server scans, keeping its files and programs between scans and handing on
    // only the processes that run a program.
    const auto kept = std::make_shared<StartupFilesKept>();
    // The order matters: "kept" starts with an empty store and fills it, and "kept again" must
    // give the same answers from the filled one.
    for (const std::string_view how : {"afresh", "kept", "kept again", "runners alone"}) {
        admitted.clear();
        ownerAsked.clear();
        sources.kept = how == "afresh" ? nullptr : kept;
        runnersAlone = how == "runners alone";
        const auto items = StartupItemsScanner::scan(sources);
        for (const auto& c : cases) {
            const auto* item = find(items, c.label);
            ASSERT_NE(item, nullptr) << c.label << " " << how;
            EXPECT_EQ(item->isRunning, c.pid.has_value()) << c.label << " " << how;
            // For an entry that is not running, the expected pid is empty, so a stale pid fails as
            // well.
            EXPECT_EQ(item->pid, c.pid) << c.label << " " << how;
        }
        // Pids 14 and 15 are absent. The word "backup" in tar's arguments does not admit it,
        // although an entry has that command.
        EXPECT_EQ(admitted, (std::set<std::int32_t>{7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19}))
            << "a process whose names run no entry's program (tar) or tell nothing is not read; " << how;
        // Pid 8 is absent because its script is no entry's program. Pid 18 is absent because pid 9
        // already answers for the same program. Pid 19 is asked about, and the refusal leaves
        // "theirs" not running.
        EXPECT_EQ(ownerAsked, (std::set<std::int32_t>{7, 9, 10, 11, 12, 13, 16, 17, 19}))
            << "only a process that runs an entry's program is asked whose it is; " << how;
        if (runnersAlone) {
            // Pid 18 is handed on, since it does run a program; choosing the lowest pid happens
            // later, in the scanner.
            EXPECT_EQ(handed, (std::set<std::int32_t>{7, 9, 10, 11, 12, 13, 16, 17, 18, 19}))
                << "the processes that run a program, not the interpreter of another script";
        }
    }
}

// Asked about leftovers alone, a scan matches only their programs against processes, and lists none when
// there is no leftover.
TEST(StartupItemsScanner, LeftoversAloneAreMatchedWhenAsked) {
    StartupSources sources;
    const auto base = fs::path(test::homeDir()) / "startup-leftovers-running";
    fs::remove_all(base);
    sources.folders.userAutostart = (base / "autostart").string();
    // Replaces the look at the disk: a path under /gone/ is missing and any other exists, so no
    // real programs are needed.
    sources.fileExists = [](const std::string& path) { return !path.starts_with("/gone/"); };
    int listings = 0;
    const auto processes = listing(
        {{{20, "/gone/bin/stale", {"/gone/bin/stale"}}, ""}, {{21, "/usr/bin/kept", {"/usr/bin/kept"}}, ""}},
        nullptr);
    // Counts the calls, because listing processes is the work that a scan without leftovers must
    // avoid.
    sources.userProcesses = [&](const MayRunProgram& mayRun) {
        ++listings;
        return processes(mayRun);
    };
    write(base / "autostart/kept.desktop",
          "[Desktop Entry]\nType=Application\nName=kept\nExec=/usr/bin/kept\n");
    // Maps each label to its pid. An item whose program was not matched is still listed, with an
    // empty pid.
    const auto running = [&](bool leftoversOnly) {
        std::map<std::string, std::optional<std::int32_t>> out;
        for (const auto& item : StartupItemsScanner::scanAll(sources, leftoversOnly).items)
            out[item.label] = item.pid;
        return out;
    };
    EXPECT_EQ(running(true), (std::map<std::string, std::optional<std::int32_t>>{{"kept", std::nullopt}}));
    EXPECT_EQ(listings, 0) << "no leftover: the processes are not listed";

    write(base / "autostart/stale.desktop",
          "[Desktop Entry]\nType=Application\nName=stale\nExec=/gone/bin/stale\n");
    // Pid 21 does run the kept program, but it is not looked for, so an empty pid in this mode
    // does not mean that the item is stopped.
    EXPECT_EQ(running(true),
              (std::map<std::string, std::optional<std::int32_t>>{{"kept", std::nullopt}, {"stale", 20}}));
    // A full scan matches both entries.
    EXPECT_EQ(running(false),
              (std::map<std::string, std::optional<std::int32_t>>{{"kept", 21}, {"stale", 20}}));
}

// A server keeps one list of desktop entries for all its scans: each scan reads it again where a folder of
// it changed, so an app installed since the last scan owns its items.
TEST(StartupSources, AKeptListOfAppsIsReadAgainWhenItsFolderChanges) {
    const auto data = fs::path(test::homeDir()) / "kept-apps";
    fs::remove_all(data);
    write(data / "applications/one.desktop", "[Desktop Entry]\nType=Application\nName=One\nExec=one\n");
    // An hour back, so the next entry written moves the folder's time whatever its grain.
    fs::last_write_time(data / "applications", fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Given one data folder, so the apps installed on the test machine do not appear. The object
    // lives across both reads, which is what makes its list a kept one.
    platform::AppEntries apps(platform::FsRoot::system(), {data.string()});
    // Builds the sources again on each call from the same kept list, as two scans of a server
    // would.
    const auto names = [&] {
        std::set<std::string> out;
        for (const auto& app : StartupSources::system(apps).apps) out.insert(app.name);
        return out;
    };
    EXPECT_EQ(names(), (std::set<std::string>{"One"}));
    // Adding a file changes the time of the applications folder, not that of one.desktop.
    write(data / "applications/two.desktop", "[Desktop Entry]\nType=Application\nName=Two\nExec=two\n");
    EXPECT_EQ(names(), (std::set<std::string>{"One", "Two"}));
}

// PATH for a test's lifetime.
struct PathSet {
    // Initialised before the constructor's body runs, so it holds the old value. A PATH that was
    // unset comes back as an empty string.
    std::string before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    explicit PathSet(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }
    ~PathSet() { ::setenv("PATH", before.c_str(), 1); }
    // A copy would set PATH back a second time when it is destroyed, perhaps in the middle of a
    // later change.
    PathSet(const PathSet&) = delete;
    PathSet& operator=(const PathSet&) = delete;
};

// A folder's time an hour back, so that the next change in it moves the time whatever its grain.
void ageFolder(const fs::path& folder) {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// The file needs its execute permission, since a search along PATH looks for programs that can be
// run.
void program(const fs::path& path) {
    write(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
}

// What a server keeps between scans answers as a fresh look would, after each change a scan must see.
TEST(StartupFilesKept, AnswersAsAFreshLookAfterEachChange) {
    const auto base = fs::path(test::homeDir()) / "kept-files";
    fs::remove_all(base);
    // One store for the whole test, so each answer after a change is at risk of coming from the
    // earlier reading.
    StartupFilesKept kept;

    const auto entry = base / "autostart/a.desktop";
    // Joins the name and the first word of the command, for example "One|one", so a change in
    // either shows. Empty when the store has no entry for the file.
    const auto read = [&](const std::string& locale = "") -> std::optional<std::string> {
        const auto info = kept.autostartEntry(entry.string(), locale);
        if (!info) return std::nullopt;
        return info->name + "|" + (info->exec.empty() ? "" : info->exec.front());
    };
    write(entry, "[Desktop Entry]\nName=One\nName[de]=Eins\nExec=one\n");
    // An hour back, so the rewrite below surely gives the file another time even on a file system
    // with coarse times.
    fs::last_write_time(entry, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(read(), "One|one");
    EXPECT_EQ(read("de_DE.UTF-8"), "Eins|one") << "parsed again in another language";
    // "two" has as many bytes as "one", so the size cannot reveal the change and the file's time
    // has to.
    write(entry, "[Desktop Entry]\nName=One\nName[de]=Eins\nExec=two\n");  // the same size
    EXPECT_EQ(read(), "One|two");
    // The same path is also read as a unit, and that reading must be forgotten too once the file
    // is gone.
    EXPECT_TRUE(kept.unit(entry.string()));
    fs::remove(entry);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_FALSE(kept.unit(entry.string()));

    // Three folders along PATH: a program found in the second, then one of its name put in the first; a link
    // that leads through a folder off PATH (as a system's alternatives do) to a file in the second.
    const auto first = base / "first", second = base / "second", links = base / "links", alt = base / "alt";
    fs::create_directories(first);
    program(second / "tool");
    program(second / "tool-1.0");
    fs::create_directories(links);
    fs::create_directories(alt);
    // The chain runs from links/linked to alt/linked to second/tool-1.0. The middle link can
    // change without any change in a folder on PATH.
    fs::create_symlink(second / "tool-1.0", alt / "linked");
    fs::create_symlink(alt / "linked", links / "linked");
    // Stays in force to the end of the test, since bare names are looked up again in each call.
    // The alt folder is left out on purpose.
    const PathSet path(first.string() + ":" + second.string() + ":" + links.string());
    // Done after the files are in place, because creating them would set the folders' times to now
    // again.
    for (const auto& folder : {first, second, links}) ageFolder(folder);
    // Asks for bare names and for a full path to a link. The answers come in the order asked, with
    // an empty one for a program that is not found.
    const auto targets = [&] {
        return kept.linkTargets({"tool", "linked", "missing", (links / "linked").string()});
    };
    using Targets = std::vector<std::optional<std::string>>;
    const Targets before{(second / "tool").string(), (second / "tool-1.0").string(), std::nullopt,
                         (second / "tool-1.0").string()};
    EXPECT_EQ(targets(), before);
    // Nothing changed in between, so this call may use what the first one stored and must give the
    // same result.
    EXPECT_EQ(targets(), before) << "kept";

    // Now stands before the tool in the second folder, so a stored path that still exists is
    // nevertheless no longer the right one.
    program(first / "tool");
    // An answer of "not found" must not be kept either once the program appears.
    program(first / "missing");
    fs::remove(alt / "linked");
    // Points the middle link elsewhere while links/linked itself stays as it was, so the whole
    // chain has to be looked at and not just its first link.
    fs::create_symlink(first / "tool", alt / "linked");
    EXPECT_EQ(targets(), (Targets{(first / "tool").string(), (first / "tool").string(),
                                  (first / "missing").string(), (first / "tool").string()}));
}

TEST(StartupItemsScanner, SwitchingUnitsAndEntries) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    Machine m;
    ASSERT_TRUE(m.user.ready());
    // The scope is left at its default, which the switch accepts as the user's own until the test
    // changes it further down.
    StartupItem item;
    item.id = m.sources.folders.userUnits + "/sync.service";
    item.plistPath = item.id;
    item.label = "sync.service";
    item.isRunning = true;

    // An empty result means success. The item still says that it is running, so turning it off
    // also has to stop it.
    EXPECT_EQ(StartupItemsScanner::setEnabled(false, item, m.sources), std::nullopt);
    EXPECT_EQ(StartupItemsScanner::setEnabled(true, item, m.sources), std::nullopt);
    {
        auto hold = m.user.hold();
        // The unit is disabled before it is stopped, and enabled before it is started. If the
        // second step fails, the choice for the next login has already been made.
        EXPECT_EQ(m.user.calls,
                  (std::vector<std::string>{"DisableUnitFiles sync.service", "StopUnit sync.service",
                                            "EnableUnitFiles sync.service", "StartUnit sync.service"}));
        m.user.failing["StopUnit"] = "Access denied";
    }
    auto error = StartupItemsScanner::setEnabled(false, item, m.sources);
    ASSERT_TRUE(error);
    // The disable worked and the stop did not, so the message reports both instead of calling the
    // whole switch a failure.
    EXPECT_EQ(
        *error,
        "It will not start at login any more, but it could not be stopped now: systemctl --user stop -- "
        "sync.service failed: Access denied");
    // The fake still refuses StopUnit, so success here proves that no stop was tried.
    item.isRunning = false;
    EXPECT_EQ(StartupItemsScanner::setEnabled(false, item, m.sources), std::nullopt)
        << "a unit that was not running need not stop";
    {
        auto hold = m.user.hold();
        m.user.failing["DisableUnitFiles"] = "No such file";
        // Empties the record, so the count below covers the next switch alone.
        m.user.calls.clear();
    }
    error = StartupItemsScanner::setEnabled(false, item, m.sources);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "systemctl --user disable -- sync.service failed: No such file");
    {
        auto hold = m.user.hold();
        EXPECT_EQ(m.user.calls.size(), 1u) << "no stop after a failed disable";
        m.user.calls.clear();
    }
    // A shared item is refused before the manager is asked, which the empty call list confirms.
    item.scope = Scope::globalAgent;
    EXPECT_EQ(StartupItemsScanner::setEnabled(false, item, m.sources),
              "Only your own startup applications and user services can be turned on or off.");
    {
        auto hold = m.user.hold();
        EXPECT_TRUE(m.user.calls.empty());
    }

    // An entry is switched by its Hidden= line; the rest of the file stays.
    StartupItem entry;
    entry.id = m.sources.folders.userAutostart + "/notes.desktop";
    entry.plistPath = entry.id;
    entry.label = "notes";
    // The file starts with Hidden=false and has a second group, so the edit must replace one line
    // and must not put the new one at the end of the file.
    write(entry.id,
          "[Desktop Entry]\nName=Notes\nHidden=false\nExec=notes\n[Desktop Action New]\nName=New\n");
    ASSERT_EQ(StartupItemsScanner::setEnabled(false, entry, m.sources), std::nullopt);
    // The old Hidden line is gone and the new one closes the [Desktop Entry] group. Further down
    // it would belong to the action's group and hide nothing.
    EXPECT_EQ(platform::readFile(entry.id, 4096),
              "[Desktop Entry]\nName=Notes\nExec=notes\nHidden=true\n[Desktop Action New]\nName=New\n");
    ASSERT_EQ(StartupItemsScanner::setEnabled(true, entry, m.sources), std::nullopt);
    // Turning the entry on removes the line instead of writing Hidden=false.
    EXPECT_EQ(platform::readFile(entry.id, 4096),
              "[Desktop Entry]\nName=Notes\nExec=notes\n[Desktop Action New]\nName=New\n");
}

TEST(StartupItemsScanner, AdminCommandsQuoteWhatTheyInsert) {
    platform::StartupFolders folders;
    // The quote in the home folder's name tests the target path of the command, not just the
    // item's own path and label.
    folders.userAutostart = "/home/o'neil/.config/autostart";
    const auto item = [](Scope scope, std::string path, std::string label) {
        StartupItem i;
        i.scope = scope;
        i.id = path;
        i.plistPath = path;
        i.label = label;
        return i;
    };
    struct Case {
        StartupItem item;
        std::string command;
    };
    // Inside single quotes a shell takes no escapes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'. The double dash keeps a name that starts
    // with a dash from being read as an option. A shared entry is not edited; a copy with
    // Hidden=true in the user's folder stands before it. The user's own unit gives an empty
    // command.
    const Case cases[] = {
        {item(Scope::globalDaemon, "/lib/systemd/system/x.service", "x.service"),
         "sudo systemctl disable --now -- 'x.service'"},
        {item(Scope::globalDaemon, "/etc/systemd/system/it's.service", "it's.service"),
         "sudo systemctl disable --now -- 'it'\\''s.service'"},
        {item(Scope::globalAgent, "/usr/lib/systemd/user/y.service", "y.service"),
         "systemctl --user mask --now -- 'y.service'"},
        {item(Scope::globalAgent, "/etc/xdg/autostart/z.desktop", "z"),
         "mkdir -p -- '/home/o'\\''neil/.config/autostart' && sed '/^\\[Desktop Entry\\]/a Hidden=true' -- "
         "'/etc/xdg/autostart/z.desktop' > '/home/o'\\''neil/.config/autostart/z.desktop'"},
        {item(Scope::userAgent, "/home/u/.config/systemd/user/u.service", "u.service"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartupItemsScanner::adminCommand(c.item, folders), c.command) << c.item.id;
    // Without a file path there is nothing to build a command from, even for an item that
    // otherwise has one.
    auto noPath = cases[0].item;
    noPath.plistPath.reset();
    EXPECT_EQ(StartupItemsScanner::adminCommand(noPath, folders), "");
}

TEST(StartupItemsScanner, OwnersByLabel) {
    const auto app = [](std::string id, std::string name) {
        platform::DesktopEntry e;
        e.id = id;
        e.path = "/usr/share/applications/" + id + ".desktop";
        e.name = name;
        return e;
    };
    // Two apps share the prefix com.two, so that prefix alone cannot pick an owner, while
    // com.vendor belongs to one app.
    const std::vector<platform::DesktopEntry> apps{app("com.vendor.Editor", "Editor"),
                                                   app("org.other.Player", "Media Player"),
                                                   app("com.two.A", "A1"), app("com.two.B", "B1")};
    const auto none = [](const std::string&) { return false; };
    struct Case {
        const char* label;
        std::optional<std::string> path;
        const char* name;
    };
    // A label may start with an app's id, or with its name without spaces and in lower case.
    // Failing that, a vendor prefix counts when a single app has it: com.vendor.keystone.agent
    // goes to the Editor, but com.two.keystone.agent fits two apps and gets a name made from the
    // label. There "agent" is dropped after "keystone", yet kept in com.example.agent, where
    // nothing better remains.
    const Case cases[] = {
        {"com.vendor.Editor.helper.service", apps[0].path, "Editor"},
        {"mediaplayer-tray", apps[1].path, "Media Player"},
        {"com.vendor.keystone.agent", apps[0].path, "Editor"},
        {"com.two.keystone.agent", std::nullopt, "Keystone"},
        {"com.example.agent", std::nullopt, "Agent"},
        {"single", std::nullopt, "Single"},
        {"MyHelperTool.desktop", std::nullopt, "My Helper Tool"},
        {"sync-agent_x", std::nullopt, "Sync Agent X"},
    };
    for (const auto& c : cases) {
        // No program is given and no file exists, so the label is the only thing that can decide.
        const auto owner = StartupItemsScanner::ownerInfo(std::nullopt, c.label, apps, none);
        EXPECT_EQ(owner.path, c.path) << c.label;
        EXPECT_EQ(owner.name, c.name) << c.label;
    }
}

TEST(OrphanedItems, WhatCountsAsALeftover) {
    // The whole file system of this test. A folder or mount point that is not in the set counts as
    // missing.
    const std::set<std::string> present{"/bin/bash",    "/usr/bin/python3",    "/opt/Kept",
                                        "/media/alice", "/media/alice/Backup", "/mnt/usb"};
    const auto exists = [&](const std::string& p) { return present.contains(p); };
    using R = OrphanedItem::Reason;
    struct Case {
        std::optional<std::string> program;
        std::vector<std::string> args;
        std::optional<OrphanedItem> verdict;
    };
    // A program on a removable disk is judged only while the disk is there: /media/alice/Backup
    // exists, so its missing tool is a leftover, but /media/alice/Other may just be unplugged. For
    // an interpreter the script is judged, after options such as -l. With -c the next word is a
    // command text, and no verdict follows. The same goes for relative names and for paths with
    // placeholders such as $USER or %h, which do not name a file as they stand.
    const Case cases[] = {
        {"/usr/local/bin/foo", {}, OrphanedItem{R::programMissing, "/usr/local/bin/foo"}},
        {"/opt/Gone/bin/foo", {}, OrphanedItem{R::appMissing, "/opt/Gone"}},
        {"/opt/Kept/bin/foo", {}, OrphanedItem{R::programMissing, "/opt/Kept/bin/foo"}},
        {"/media/bob/Disk/tool", {}, std::nullopt},
        {"/media/alice/Other/tool", {}, std::nullopt},
        {"/media/alice/Backup/tool", {}, OrphanedItem{R::programMissing, "/media/alice/Backup/tool"}},
        {"/mnt/gone/tool", {}, std::nullopt},
        {"/run/media/alice/X/tool", {}, std::nullopt},
        {"/bin/bash",
         {"/bin/bash", "-l", "/home/x/run.sh"},
         OrphanedItem{R::programMissing, "/home/x/run.sh"}},
        {"/bin/bash", {"/bin/bash", "-l", "-c", "/home/x/run.sh"}, std::nullopt},
        {"/usr/bin/python3", {"/usr/bin/python3", "script.py"}, std::nullopt},
        {"tool", {}, std::nullopt},
        {"/home/$USER/tool", {}, std::nullopt},
        {"%h/bin/tool", {}, std::nullopt},
        {std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrphanedItems::check(c.program, c.args, exists), c.verdict) << c.program.value_or("(none)");

    // The explanation uses the last part of the path as the name, "Foo" for the folder and "foo"
    // for the program below.
    const OrphanedItem app{R::appMissing, "/opt/Foo"};
    EXPECT_EQ(app.badge(), "App missing");
    EXPECT_TRUE(app.explanation().starts_with("Foo was deleted, but this item stayed behind."));
    const OrphanedItem program{R::programMissing, "/usr/local/bin/foo"};
    EXPECT_EQ(program.badge(), "Program missing");
    EXPECT_TRUE(program.explanation().starts_with("The program it should start, foo, is not there"));
}

TEST(OrphanedItems, TrashMovesOnlyOwnLeftovers) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    Machine m;
    ASSERT_TRUE(m.user.ready());
    const auto unitPath = m.sources.folders.userUnits + "/gone.service";
    write(unitPath, unit(m.path("bin/gone")));
    StartupItem item;
    item.id = unitPath;
    item.plistPath = unitPath;
    item.label = "gone.service";
    item.program = m.path("bin/gone");
    // The verdict stored in the item, as an earlier scan would have left it. Removal does not rely
    // on it alone.
    item.orphan = OrphanedItem{OrphanedItem::Reason::programMissing, *item.program};

    auto old = item;
    // The path begins with the same characters as the user's unit folder but lies in a sibling, so
    // a plain comparison of prefixes would wrongly accept it.
    old.plistPath = m.path("home/.config/systemd/userOld/gone.service");
    EXPECT_FALSE(OrphanedItems::canRemove(old, m.sources.folders)) << "the folder must match whole";
    auto shared = item;
    shared.scope = Scope::globalAgent;
    EXPECT_EQ(OrphanedItems::trash(shared, m.sources), OrphanedItems::kNotOwnItem);

    // The program comes back after the scan. The check is made again at the moment of removal, so
    // the item is refused and its file stays.
    write(m.path("bin/gone"), "");
    EXPECT_EQ(OrphanedItems::trash(item, m.sources), OrphanedItems::kNoLongerOrphaned);
    EXPECT_TRUE(fs::exists(unitPath));
    fs::remove(m.path("bin/gone"));

    ASSERT_TRUE(OrphanedItems::canRemove(item, m.sources.folders));
    // An empty result means that the file has left the unit folder.
    EXPECT_EQ(OrphanedItems::trash(item, m.sources), std::nullopt);
    EXPECT_FALSE(fs::exists(unitPath));
    auto hold = m.user.hold();
    // The unit is stopped first, and the manager then reloads to forget the file. The record was
    // never cleared, so it also shows that the two refused attempts asked nothing of the manager.
    EXPECT_EQ(m.user.calls, (std::vector<std::string>{"StopUnit gone.service", "Reload"}));
}

}  // namespace
}  // namespace korvista
