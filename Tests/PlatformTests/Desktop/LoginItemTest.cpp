/*
 * Drives a login item through its whole life: absent, enabled as an autostart file, read back and
 * removed. State lives in the file alone, so tests may also write it by hand and ask a new item
 * what it sees. Changes report failure as an optional error text, where an empty optional means
 * success.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Platform/Desktop/LoginItem.hpp"
#include "Support/TempTree.hpp"

using namespace korvista;
using namespace korvista::platform;

namespace {

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LoginItem, WritesReadsAndRemovesTheAutostartEntry) {
    test::TempTree tree;
    const auto file = tree.root().path("/config/autostart/Korvista.desktop");
    // The space and the dollar sign both force quoting in the Exec line.
    const LoginItem item(file, "/opt/My Apps/Korvista $1");
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.disable(), std::nullopt) << "nothing to remove is no failure";

    EXPECT_EQ(item.enable(), std::nullopt);
    EXPECT_TRUE(item.isEnabled());
    const std::string text = contents(file);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Korvista\n"), std::string::npos);
    // The file holds two backslashes before $1. Reading the entry's string value turns \\$ into
    // \$, and undoing the Exec quoting then leaves the plain $1.
    EXPECT_NE(text.find("\nExec=\"/opt/My Apps/Korvista \\\\$1\"\n"), std::string::npos) << text;

    EXPECT_EQ(item.disable(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(item.isEnabled());
}

TEST(LoginItem, ReadsTheEntryAsTheDesktopDoes) {
    test::TempTree tree;
    struct Case {
        const char* what;
        const char* text;
        bool enabled;
    };
    // Only keys in the [Desktop Entry] group count, and spaces around the equals sign do not hide
    // a value.
    const Case cases[] = {
        {"plain entry", "[Desktop Entry]\nExec=korvista\n", true},
        {"hidden", "[Desktop Entry]\nExec=korvista\nHidden=true\n", false},
        {"switched off", "[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", false},
        {"hidden in another group", "[Desktop Entry]\nExec=k\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const auto& c : cases) {
        tree.file("/autostart/Korvista.desktop", c.text);
        EXPECT_EQ(LoginItem(tree.root().path("/autostart/Korvista.desktop"), "k").isEnabled(), c.enabled)
            << c.what;
    }
    tree.folder("/folder/Korvista.desktop");
    EXPECT_FALSE(LoginItem(tree.root().path("/folder/Korvista.desktop"), "k").isEnabled())
        << "a folder is no entry";
}

TEST(LoginItem, FailsWhereAFileStandsForTheAutostartFolder) {
    test::TempTree tree;
    // A regular file takes the place of the parent folder, so creating the entry fails with the
    // system's own text for ENOTDIR.
    tree.file("/config/autostart", "not a folder");
    const LoginItem item(tree.root().path("/config/autostart/Korvista.desktop"), "/usr/bin/Korvista");
    const auto error = item.enable();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Not a directory");
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(contents(tree.root().path("/config/autostart")), "not a folder") << "left as it was";
}

}  // namespace
