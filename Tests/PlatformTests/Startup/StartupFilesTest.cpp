#include <gtest/gtest.h>

#include "Platform/Startup/StartupFiles.hpp"

namespace korvista::platform {
namespace {

TEST(StartupFiles, UnitFilesAndCommandLines) {
    struct Case {
        const char* text;
        std::vector<std::string> exec;
        const char* restart;
    };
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
    const auto entry = parseAutostartEntry(
        "[Desktop Entry]\nName=Tray\nExec=/usr/bin/tray --minimized %U\nHidden=true\n[Desktop Action "
        "A]\nExec=/x\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Tray");
    EXPECT_EQ(entry->exec, (std::vector<std::string>{"/usr/bin/tray", "--minimized"}));
    EXPECT_TRUE(entry->hidden);
    EXPECT_FALSE(parseAutostartEntry("Name=No group\n"));
    EXPECT_EQ(withHidden("[Desktop Entry]\nName=A\n", true), "[Desktop Entry]\nName=A\nHidden=true\n");
    EXPECT_EQ(withHidden("# c\n[Desktop Entry]\nHidden=true\nName=A\n", false),
              "# c\n[Desktop Entry]\nName=A\n");
}

}  // namespace
}  // namespace korvista::platform
