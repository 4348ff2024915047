#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "App/DesktopRig.hpp"

using namespace korvista;
using namespace korvista::test;
namespace fs = std::filesystem;

// The file manager and the previewer are asked on the background queue with the file's URI, and the answers
// come back on the main thread. The URI escapes the name's bytes as they are, UTF-8 or not.
TEST(DesktopActions, RevealAndPreviewReachTheDesktop) {
    qtApp();
    if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    DesktopRig rig;
    ASSERT_TRUE(rig.ready());

    std::optional<bool> available;
    rig.actions.checkPreviewer([&](bool answer) { available = answer; });
    const std::vector<std::pair<std::string, std::string>> names = {
        {"/home/ann/a b#1.txt", "file:///home/ann/a%20b%231.txt"},
        {"/home/ann/Film \xC3\xA9.mp4", "file:///home/ann/Film%20%C3%A9.mp4"},
        {"/tmp/bad\xFF\xFE", "file:///tmp/bad%FF%FE"},
    };
    std::vector<std::optional<bool>> shown(names.size()), previewed(names.size());
    std::vector<std::string> uris;
    for (std::size_t i = 0; i < names.size(); ++i) {
        rig.actions.reveal(names[i].first, [&shown, i](bool answer) { shown[i] = answer; });
        rig.actions.preview(names[i].first, [&previewed, i](bool answer) { previewed[i] = answer; });
        uris.push_back(names[i].second);
    }
    EXPECT_FALSE(shown[0]) << "answered later, on the main thread";
    rig.queue.settle();
    EXPECT_EQ(shown, std::vector<std::optional<bool>>(names.size(), true));
    EXPECT_EQ(previewed, shown);
    EXPECT_EQ(available, std::optional(true));
    const auto held = rig.desktop.hold();
    EXPECT_EQ(rig.desktop.shown, uris);
    EXPECT_EQ(rig.desktop.previewed, uris);
}

// Without a file manager or a previewer on the bus the answers say so.
TEST(DesktopActions, NoServiceAnswersNo) {
    qtApp();
    if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    PrivateBus empty;
    ASSERT_TRUE(empty.ready());
    OneWorkerQueue queue;
    BackgroundTasks tasks(queue.queue);
    DesktopActions actions(tasks, platform::DesktopBus::at(empty.address()));
    std::optional<bool> shown, available, previewed;
    actions.reveal("/tmp/x", [&](bool answer) { shown = answer; });
    actions.checkPreviewer([&](bool answer) { available = answer; });
    actions.preview("/tmp/x", [&](bool answer) { previewed = answer; });
    queue.settle();
    EXPECT_EQ(shown, std::optional(false));
    EXPECT_EQ(available, std::optional(false));
    EXPECT_EQ(previewed, std::optional(false));
}

// The views reach the desktop's services through the app core's DesktopActions and SessionActions only:
// none includes the bus or names one, and none starts work on Qt's global pool.
TEST(DesktopActions, NoViewCallsTheBus) {
    const fs::path views = fs::path(KORVISTA_FIXTURES).parent_path().parent_path() / "Sources/Korvista/Views";
    ASSERT_TRUE(fs::is_directory(views));
    const std::regex bus(
        R"(Platform/Desktop/(DesktopBus|BusSignals)\.hpp|platform::(DesktopBus|BusSignalWatch)|QThreadPool)");
    std::string found;
    for (const auto& entry : fs::recursive_directory_iterator(views)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        if (std::regex_search(text.str(), bus)) found += " " + entry.path().filename().string();
    }
    EXPECT_EQ(found, "");
}
