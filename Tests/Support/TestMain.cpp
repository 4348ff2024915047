// Every suite runs with a private home: nothing a test does may touch the real user's files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "Support/MachineSkip.hpp"
#include "Support/TestEnv.hpp"

namespace {
std::string gHome;

// CI installs every tool the tests use and runs them as root, so a test that skips there hides a fault: it
// fails, naming itself and why it skipped, unless the machine lacks what it needs (MachineSkip.hpp).
// Elsewhere a skip stays a skip.
class SkipFailsInCI : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const ::testing::TestResult& result = *info.result();
        if (!result.Skipped()) return;
        std::string why;
        for (int i = 0; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult(i).skipped()) why = result.GetTestPartResult(i).message();
        if (why.find(korvista::test::kMachineLacks) != std::string::npos) return;
        // Reported while the test is still the current one, so the failure is the test's own.
        ADD_FAILURE() << "skipped in CI: " << info.test_suite_name() << "." << info.name() << ": " << why;
    }
};

bool inCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string_view(ci) != "false" && std::string_view(ci) != "0";
}
}  // namespace

namespace korvista::test {
const std::string& homeDir() {
    return gHome;
}
}  // namespace korvista::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Appended after the printer, so it hears of a test's end first and the printer reports the failure.
    if (inCI()) ::testing::UnitTest::GetInstance()->listeners().Append(new SkipFailsInCI);
    char templ[] = "/tmp/korvista-test-XXXXXX";
    const char* dir = ::mkdtemp(templ);
    if (dir == nullptr) return 2;
    gHome = dir;
    namespace fs = std::filesystem;
    const auto sub = [](const char* name) { return gHome + "/" + name; };
    for (const char* d : {".local/share", ".cache", ".local/state", ".config", "run"})
        fs::create_directories(sub(d));
    fs::permissions(sub("run"), fs::perms::owner_all);  // a runtime folder is the user's alone
    ::setenv("HOME", gHome.c_str(), 1);
    ::setenv("XDG_DATA_HOME", sub(".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", sub(".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", sub(".local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", sub(".config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", sub("run").c_str(), 1);
    ::setenv("KORVISTA_HISTORY_DB", sub("history.sqlite").c_str(), 1);
    ::setenv("KORVISTA_SECRETS_DIR", sub("secrets").c_str(), 1);
    // No helper the machine may have installed: a test that wants one serves it here or names its own.
    ::setenv("KORVISTA_HELPER_SOCKET", sub("run/helper.sock").c_str(), 1);
    ::setenv("TZ", "UTC", 0);
    // Nothing of the desktop the tests were started from: its session bus (with a notification daemon and a
    // file manager), its display, its sound server and the folders its session adds. A developer's desktop
    // then runs every test as a bare machine does.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sub("run/bus")).c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "XDG_CURRENT_DESKTOP",
                             "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "XDG_SESSION_TYPE"})
        ::unsetenv(name);
    ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
    ::setenv("XDG_CONFIG_DIRS", "/etc/xdg", 1);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(gHome, ec);
    return rc;
}
