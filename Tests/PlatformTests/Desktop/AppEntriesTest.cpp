// Desktop entries and app units, read from a captured tree of data folders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Platform/Desktop/AppEntries.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::TempTree;

namespace {

FsRoot appsRoot() {
    return FsRoot(std::filesystem::path(KORVISTA_FIXTURES) / "Sampling" / "apps");
}

AppEntries fixtureEntries() {
    return AppEntries(appsRoot(), {"/home/user/.local/share", "/usr/local/share", "/usr/share",
                                   "/var/lib/flatpak/exports/share", "/var/lib/snapd/desktop"});
}

}  // namespace

TEST(DesktopEntry, ReadsTheDesktopEntryGroupOnly) {
    const auto entry = parseDesktopEntry(
        "# comment\n[Desktop Entry]\nName=Files\nName[de]=Dateien\nIcon=org.gnome.Nautilus\n"
        "Exec=nautilus --new-window %U\nType=Application\n\n[Desktop Action "
        "x]\nName=Other\nExec=/bin/other\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Files");
    EXPECT_EQ(entry->icon, "org.gnome.Nautilus");
    EXPECT_EQ(entry->exec, "nautilus --new-window %U");
    EXPECT_EQ(entry->program, "nautilus");
    EXPECT_FALSE(entry->terminal);
}

TEST(DesktopEntry, RefusesWhatIsNoApplication) {
    EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nName=Web\nType=Link\nURL=x\n"));
    EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nName=Gone\nType=Application\nHidden=true\n"));
    EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nType=Application\nExec=x\n"));  // no name
    EXPECT_FALSE(parseDesktopEntry("[Other Group]\nName=X\nType=Application\n"));
}

TEST(DesktopEntry, ExecProgramUndoesQuotingAndEnvPrefixes) {
    const struct {
        const char* exec;
        const char* program;
    } cases[] = {
        {"/usr/bin/firefox %u", "/usr/bin/firefox"},
        {"\"/opt/My App/app\" --flag", "/opt/My App/app"},
        {"env GDK_BACKEND=x11 LANG=C /usr/bin/tool %F", "/usr/bin/tool"},
        {"env -u FOO prog", "prog"},
        {"FOO=1 prog", "prog"},
        {"\"/a \\\"quoted\\\" b\"", "/a \"quoted\" b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(execProgram(c.exec), c.program) << c.exec;
    // The general value escapes come first: \s is a blank inside the value.
    const auto entry =
        parseDesktopEntry("[Desktop Entry]\nName=A\nType=Application\nExec=\"/opt/a\\sb/run\" x\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->program, "/opt/a b/run");
}

TEST(AppUnits, NameTheirDesktopIds) {
    const struct {
        const char* cgroup;
        std::vector<std::string> contains;  // candidates that must be offered, in this relative order
    } cases[] = {
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-4242.scope",
         {"firefox-esr"}},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-77.scope",
         {"org.mozilla.firefox"}},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/snap.chromium.chromium-1b2c3d4e.scope",
         {"chromium_chromium"}},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/"
         "vte-spawn-0f1e2d3c.scope",
         {"org.gnome.Terminal"}},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole@a1b2.service",
         {"org.kde.konsole"}},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-dbus\\x2d:1.2\\x2dorg.gnome.Nautilus.slice/"
         "dbus-:1.2-org.gnome.Nautilus@0.service",
         {"org.gnome.Nautilus"}},
    };
    for (const auto& c : cases) {
        const auto ids = scopeDesktopIds(c.cgroup);
        for (const auto& id : c.contains)
            EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << c.cgroup << " lacks " << id;
    }
    EXPECT_TRUE(scopeDesktopIds("/user.slice/user-1000.slice/session-2.scope").empty());
    EXPECT_TRUE(scopeDesktopIds("/").empty());
    EXPECT_TRUE(
        scopeDesktopIds("/user.slice/user-1000.slice/user@1000.service/app.slice/pipewire.service").empty());
}

TEST(AppUnits, TellSystemServicesFromUserSessions) {
    struct Case {
        const char* cgroup;
        bool system, session;
    };
    const Case cases[] = {
        {"/system.slice/cron.service", true, false},
        {"/system.slice", true, false},
        {"/init.scope", true, false},
        {"/machine.slice/libpod-4f2a.scope", true, false},
        {"/custom.slice/backup.service", true, false},  // a service in a slice of its own
        {"/user.slice/user-1000.slice/session-2.scope", false, true},
        {"/user.slice/user-0.slice/user@0.service/app.slice/app-gnome-firefox-4242.scope", false, true},
        {"/session-7.scope", false, true},  // a session outside the usual slices
        {"/user.slice", false, true},
        {"/system.slicer/x", false, false},
        {"/", false, false},  // no systemd, or a container's own namespace
        {"", false, false},
        {"/docker/4f2a9c", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSystemCgroup(c.cgroup), c.system) << c.cgroup;
        EXPECT_EQ(isUserSessionCgroup(c.cgroup), c.session) << c.cgroup;
    }
}

TEST(AppEntries, ListsEveryFolderWithTheFirstWinning) {
    auto entries = fixtureEntries();
    const auto* terminal = entries.byId("org.gnome.Terminal");
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->name, "My Terminal");  // the user's own entry comes first
    EXPECT_EQ(terminal->path, "/home/user/.local/share/applications/org.gnome.Terminal.desktop");
    // A hidden entry of the user's folder removes the system's entry of the same id.
    EXPECT_EQ(entries.byId("removed"), nullptr);
    EXPECT_EQ(entries.byId("link"), nullptr);
    // Entries in subfolders get the folder in their id.
    const auto* konsole = entries.byId("kde-konsole");
    ASSERT_TRUE(konsole);
    EXPECT_EQ(konsole->name, "Konsole");
    ASSERT_TRUE(entries.byId("chromium_chromium"));
    ASSERT_TRUE(entries.byId("org.mozilla.firefox"));
}

TEST(AppEntries, FindsTheAppOfAnExecutable) {
    auto entries = fixtureEntries();
    // Exec=/usr/bin/firefox-esr is a link to the program the running process shows.
    const auto* firefox = entries.byExecutable("/usr/lib/firefox-esr/firefox-esr");
    ASSERT_TRUE(firefox);
    EXPECT_EQ(firefox->id, "firefox-esr");
    EXPECT_EQ(firefox->icon, "firefox-esr");
    // A bare program name is looked up in the program folders.
    ASSERT_TRUE(entries.byExecutable("/usr/bin/konsole"));
    // Two entries of one program: the one shown in menus wins.
    ASSERT_TRUE(entries.byExecutable("/usr/bin/code"));
    EXPECT_EQ(entries.byExecutable("/usr/bin/code")->id, "code");
    // Terminal programs and interpreters claim nothing by their executable.
    EXPECT_EQ(entries.byExecutable("/usr/bin/vim"), nullptr);
    EXPECT_EQ(entries.byExecutable("/usr/bin/python3"), nullptr);
    EXPECT_EQ(entries.byExecutable("/usr/bin/flatpak"), nullptr);
    EXPECT_EQ(entries.byExecutable("/usr/bin/nothing"), nullptr);
}

TEST(AppEntries, ResolvesLinksAlongThePath) {
    const auto root = appsRoot();
    EXPECT_EQ(resolvedPath(root, "/bin/firefox-esr"), "/usr/lib/firefox-esr/firefox-esr");
    EXPECT_EQ(resolvedPath(root, "/usr/bin/../bin/vim"), "/usr/bin/vim");
    EXPECT_EQ(resolvedPath(root, "/usr/bin/missing"), "/usr/bin/missing");
    TempTree loop;
    loop.link("/a", "/b").link("/b", "/a");
    EXPECT_FALSE(resolvedPath(loop.root(), "/a").empty());  // a link cycle ends
}

TEST(AppEntries, ReadsAgainWhenAFolderChanges) {
    TempTree tree;
    tree.file("/share/applications/one.desktop", "[Desktop Entry]\nName=One\nType=Application\n");
    AppEntries entries(tree.root(), {"/share"});
    ASSERT_EQ(entries.all().size(), 1u);
    EXPECT_EQ(entries.byId("two"), nullptr);
    // Folder times have a coarse grain on some file systems; wait until the change is visible as one.
    const auto folder = tree.root().path("/share/applications");
    const auto before = std::filesystem::last_write_time(folder);
    for (int i = 0; i < 200 && std::filesystem::last_write_time(folder) == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tree.file("/share/applications/two.desktop", "[Desktop Entry]\nName=Two\nType=Application\n");
    }
    entries.refresh();
    ASSERT_TRUE(entries.byId("two"));
    EXPECT_EQ(entries.byId("two")->name, "Two");
}
