/*
 * Checks the parsers for systemd units and desktop autostart entries, and the cache that remembers
 * which files dpkg calls essential. The parsers turn text into plain structures, so most cases are
 * strings written in place, with fixture files for names and descriptions as shipped. The cache is
 * given two callables: one answers for a list of paths, the other returns a stamp of the package
 * database, and a changed stamp discards the earlier answers. The last test holds the stamp
 * function to its side of that bargain: equal while the database rests, different after an
 * install.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "Platform/Base/Files.hpp"
#include "Platform/Startup/StartupFiles.hpp"
#include "Support/TempTree.hpp"

namespace korvista::platform {
namespace {

TEST(StartupFiles, UnitFilesAndCommandLines) {
    struct Case {
        const char* text;
        std::vector<std::string> exec;
        const char* restart;
    };
    // In the first case the quotes group words, so "b c" is one argument. A leading - is dropped,
    // and a second ExecStart does not replace or extend the first. After @ the next word is the
    // name to show, not an argument, so "shown-name" is left out. Keys outside [Service] and
    // commented lines do not count, which leaves the oneshot unit with an empty command. A unit
    // without Restart= reports "no", as systemd itself would take it.
    const Case cases[] = {
        {"[Service]\nExecStart=/usr/bin/foo --a \"b c\" 'd e'\nRestart=always\n",
         {"/usr/bin/foo", "--a", "b c", "d e"},
         "always"},
        {"[Service]\nExecStart=-/usr/bin/foo\nExecStart=/usr/bin/second\n", {"/usr/bin/foo"}, "no"},
        {"[Service]\nExecStart=@/usr/bin/foo shown-name --x\n", {"/usr/bin/foo", "--x"}, "no"},
        {"[Unit]\nExecStart=/not/service\n[Service]\n# ExecStart=/commented\nType=oneshot\n", {}, "no"},
        {"[Service]\nExecStart=/bin/sh -c \"echo \\\"hi\\\"\"\n", {"/bin/sh", "-c", "echo \"hi\""}, "no"},
    };
    for (const auto& c : cases) {
        const auto info = parseUnitFile(c.text);
        EXPECT_EQ(info.execStart, c.exec) << c.text;
        EXPECT_EQ(info.restart, c.restart) << c.text;
    }
}

TEST(StartupFiles, AutostartEntries) {
    // %U is a place for the launcher to put URLs, so it is no argument of the command. The Exec=
    // of the action group that follows must not replace the entry's own.
    const auto entry = parseAutostartEntry(
        "[Desktop Entry]\nName=Tray\nExec=/usr/bin/tray --minimized %U\nHidden=true\n[Desktop Action "
        "A]\nExec=/x\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Tray");
    EXPECT_EQ(entry->exec, (std::vector<std::string>{"/usr/bin/tray", "--minimized"}));
    EXPECT_TRUE(entry->hidden);
    EXPECT_FALSE(parseAutostartEntry("Name=No group\n"));
    // Hiding adds a line to the group; showing takes the line out instead of writing Hidden=false.
    // The comment and the other keys stay as they were.
    EXPECT_EQ(withHidden("[Desktop Entry]\nName=A\n", true), "[Desktop Entry]\nName=A\nHidden=true\n");
    EXPECT_EQ(withHidden("# c\n[Desktop Entry]\nHidden=true\nName=A\n", false),
              "# c\n[Desktop Entry]\nName=A\n");
}

// Entries and units as the desktop ships them name themselves: the entry in the user's language, as the
// desktop entry rules pick it (country and modifier first, then the language alone, else the plain Name=).
TEST(StartupFiles, NamesAsTheDesktopShowsThem) {
    // A fixture that cannot be read becomes empty text, so it shows up as a failed check below.
    const auto fixture = [](std::string_view name) {
        return readFile(std::filesystem::path(KORVISTA_FIXTURES) / "Startup" / name, 1 << 16).value_or("");
    };
    struct Case {
        const char* file;
        const char* locale;
        const char* name;
    };
    // The encoding plays no part in the match. For pulseaudio pt_PT gets the plain name although
    // pt_BR has a translation: another country's text is not borrowed.
    const Case cases[] = {
        {"xdg/autostart/at-spi-dbus-bus.desktop", "", "AT-SPI D-Bus Bus"},
        {"xdg/autostart/pulseaudio.desktop", "", "PulseAudio Sound System"},
        {"xdg/autostart/pulseaudio.desktop", "C.UTF-8", "PulseAudio Sound System"},
        {"xdg/autostart/pulseaudio.desktop", "de_DE.UTF-8", "PulseAudio-Soundsystem"},
        {"xdg/autostart/pulseaudio.desktop", "fr_FR.UTF-8@euro", "Système de son PulseAudio"},
        {"xdg/autostart/pulseaudio.desktop", "pt_BR.UTF-8", "Sistema de som PulseAudio"},
        {"xdg/autostart/pulseaudio.desktop", "pt_PT.UTF-8", "PulseAudio Sound System"},
        {"xdg/autostart/xdg-user-dirs.desktop", "en_GB.UTF-8", "User folders update"},
        {"xdg/autostart/xdg-user-dirs.desktop", "pt_PT.UTF-8", "Atualização das pastas do utilizador"},
        {"xdg/autostart/xdg-user-dirs.desktop", "pt_BR", "Atualização das pastas do usuário"},
    };
    for (const auto& c : cases) {
        const auto entry = parseAutostartEntry(fixture(c.file), c.locale);
        ASSERT_TRUE(entry) << c.file;
        EXPECT_EQ(entry->name, c.name) << c.file << " in " << c.locale;
    }
    // A localised name before the plain one still wins.
    EXPECT_EQ(parseAutostartEntry("[Desktop Entry]\nName[de]=Notizen\nName=Notes\n", "de_AT")->name,
              "Notizen");

    EXPECT_EQ(parseUnitFile(fixture("systemd/user/dbus.service")).description, "D-Bus User Message Bus");
    // A Description= counts in [Unit] alone.
    EXPECT_EQ(parseUnitFile("[Service]\nDescription=not the unit's\nExecStart=/x\n").description, "");
}

// Asking dpkg costs two program runs; the answer is kept until an install or removal changes the database.
TEST(EssentialFilesCache, AsksOnlyAboutNewPathsUntilTheDatabaseChanges) {
    // Records the paths of every query, so the checks below see both how often dpkg was asked and
    // about what.
    std::vector<std::vector<std::string>> asked;
    std::string stamp = "a";
    bool dpkgAnswers = true;
    std::set<std::string> essentialNow{"/usr/lib/systemd/system/ssh.service"};
    // Both callables hold the locals above by reference, so the test can change the database and
    // its stamp between calls while the cache keeps its memory.
    EssentialFilesCache cache(
        [&](const std::vector<std::string>& paths) -> std::optional<std::set<std::string>> {
            asked.push_back(paths);
            // No answer differs from an empty set, which would say that none of the paths is
            // essential. The query has been recorded by now, so failed ones count too.
            if (!dpkgAnswers) return std::nullopt;
            std::set<std::string> out;
            for (const auto& p : paths)
                if (essentialNow.contains(p)) out.insert(p);
            return out;
        },
        [&] { return stamp; });
    const std::string ssh = "/usr/lib/systemd/system/ssh.service", mine = "/etc/systemd/system/mine.service";
    const std::set<std::string> sshOnly{ssh};

    EXPECT_EQ(cache.essential({ssh, mine}), sshOnly);
    // The answer for mine was no, and that has to be remembered as well, or this call would ask
    // about it again.
    EXPECT_EQ(cache.essential({ssh, mine}), sshOnly);
    ASSERT_EQ(asked.size(), 1u) << "the same files, the same database: dpkg is not asked again";

    const std::string added = "/usr/lib/systemd/system/cron.service";
    essentialNow.insert(added);
    // The result joins the remembered answer for ssh with the fresh one for the added path.
    EXPECT_EQ(cache.essential({ssh, added}), (std::set<std::string>{ssh, added}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], std::vector<std::string>{added}) << "only the path not asked about before";

    essentialNow.erase(ssh);  // removed, so the database changes
    stamp = "b";
    // With a new stamp both paths are asked about again; the old yes for ssh would be wrong by
    // now.
    EXPECT_EQ(cache.essential({ssh, mine}), std::set<std::string>{});
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2], (std::vector<std::string>{ssh, mine}));

    // dpkg could not answer: nothing is remembered, so the next call asks again.
    stamp = "c";
    dpkgAnswers = false;
    // The caller gets an empty set when dpkg fails, the same as for files that are not essential.
    EXPECT_EQ(cache.essential({added}), std::set<std::string>{});
    dpkgAnswers = true;
    EXPECT_EQ(cache.essential({added}), std::set<std::string>{added});
    // Three queries before, the failed one and its repeat make five, with the stamp at "c" for
    // both of the last.
    EXPECT_EQ(asked.size(), 5u);
}

TEST(EssentialFilesCache, DatabaseStampChangesWithAnInstall) {
    test::TempTree tree;
    EXPECT_EQ(packageDatabaseStamp(tree.root()), "-;-;-;") << "no dpkg: a stamp that stays the same";
    tree.file("/var/lib/dpkg/status", "Package: a\n")
        .folder("/var/lib/dpkg/info")
        .folder("/var/lib/dpkg/updates");
    const auto before = packageDatabaseStamp(tree.root());
    // Were the stamp to differ without a change, the cache would ask dpkg on every call.
    EXPECT_EQ(packageDatabaseStamp(tree.root()), before);
    // dpkg writes the new status file beside the old one and renames it over it.
    tree.file("/var/lib/dpkg/status-new", "Package: a\n\nPackage: b\n");
    std::filesystem::rename(tree.root().path("/var/lib/dpkg/status-new"),
                            tree.root().path("/var/lib/dpkg/status"));
    EXPECT_NE(packageDatabaseStamp(tree.root()), before);
    // Left a day behind, so the file list added below moves it however coarse the clock of the file system.
    const auto info = tree.root().path("/var/lib/dpkg/info");
    std::filesystem::last_write_time(info, std::filesystem::last_write_time(info) - std::chrono::hours(24));
    // Taken after the folder's time was set back, so that step cannot be what makes the stamps
    // differ.
    const auto installed = packageDatabaseStamp(tree.root());
    tree.file("/var/lib/dpkg/info/b.list", "/usr/bin/b\n");
    EXPECT_NE(packageDatabaseStamp(tree.root()), installed) << "a new file list";
}

}  // namespace
}  // namespace korvista::platform
