/*
 * Builds a file tree with one program of each installation kind, looks up its desktop entries by
 * id and checks what the locator makes of each. Entries and locator must use the same tree root,
 * since the locator resolves what the entries name.
 */
#include <gtest/gtest.h>

#include "Platform/Desktop/InstalledPrograms.hpp"
#include "Support/InstalledAppsTree.hpp"

using namespace korvista::platform;
using Kind = InstalledProgram::Kind;

TEST(ProgramLocator, EachKindOfInstallation) {
    korvista::test::TempTree tree;
    korvista::test::installApps(tree);
    AppEntries entries(tree.root(), korvista::test::dataFolders());
    const auto locator = makeLinuxProgramLocator(tree.root());
    // The entry is dereferenced unchecked, so each id used here must have a desktop entry in the
    // tree. That includes `ghost`, which has an entry but no program behind it.
    const auto at = [&](const char* id) { return locator->locate(*entries.byId(id)); };

    const auto editor = at("org.example.Editor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->kind, Kind::package);
    EXPECT_EQ(editor->name, "editor");
    EXPECT_EQ(editor->path, "/usr/bin/editor");
    EXPECT_EQ(editor->files.size(), 8u);  // every listed path but "/."
    EXPECT_EQ(editor->files[2], "/usr/bin/editor");

    EXPECT_EQ(at("tool"), (InstalledProgram{Kind::appImage, "/opt/Tool-1.2.AppImage", {}, {}}));
    EXPECT_EQ(at("org.gnome.Maps"),
              (InstalledProgram{Kind::flatpak,
                                "/var/lib/flatpak/app/org.gnome.Maps/x86_64/stable/0123abcd",
                                {},
                                "org.gnome.Maps"}));
    EXPECT_EQ(at("firefox_firefox"),
              (InstalledProgram{Kind::snap, "/var/lib/snapd/snaps/firefox_4200.snap", {}, "firefox"}));
    EXPECT_FALSE(at("ghost"));
}
