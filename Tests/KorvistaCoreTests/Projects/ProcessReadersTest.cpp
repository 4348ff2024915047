/*
 * Checks how the scanner turns a process's /proc entry into an argument list, a working folder and
 * a short label. Captured files go into a temporary tree, and an FsRoot on that tree makes the
 * scanner read them in place of the machine's own /proc. One test passes no root and reads the
 * running test process instead. The label rules are checked first on plain argument lists, then by
 * pid, where the arguments come out of the captured tree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCoreTests/Projects/ProjectTestSupport.hpp"

namespace korvista {
namespace {

using Args = std::vector<std::string>;

TEST(ProcessReaders, ArgumentsFromCapturedCmdline) {
    test::TempFolder tree;
    tree.write("proc/10/cmdline", test::cmdline({"node", "node_modules/.bin/vite", "--port", "5173"}));
    // The explicit length of 18 keeps the embedded zeros, where a plain literal would end at the
    // first one. It also leaves out the literal's closing zero, so the third argument has no
    // terminator and is dropped: only sh and -c come back.
    tree.write("proc/11/cmdline", std::string("sh\0-c\0unterminated", 18));
    tree.write("proc/12/cmdline", "");  // kernel thread or zombie
    // The literal is split because a hex escape swallows the hex digits after it, and b is one.
    // The bytes are a, 0xFF, b and a zero; the bad byte comes back as one U+FFFD.
    tree.write("proc/13/cmdline", std::string("a\xff"
                                              "b\0",
                                              4));              // not UTF-8
    tree.write("proc/14/cmdline", std::string("x\0\0y\0", 5));  // an empty argument is still one
    const platform::FsRoot root(tree.path());

    EXPECT_EQ(ProjectScanner::arguments(10, root),
              (Args{"node", "node_modules/.bin/vite", "--port", "5173"}));
    EXPECT_EQ(ProjectScanner::arguments(11, root), (Args{"sh", "-c"}));
    EXPECT_TRUE(ProjectScanner::arguments(12, root).empty());
    EXPECT_EQ(ProjectScanner::arguments(13, root), (Args{"a\uFFFDb"}));
    EXPECT_EQ(ProjectScanner::arguments(14, root), (Args{"x", "", "y"}));
    // Neither 99 nor 0 has a file in the tree, and a missing file gives an empty list just as an
    // empty one does.
    EXPECT_TRUE(ProjectScanner::arguments(99, root).empty());
    EXPECT_TRUE(ProjectScanner::arguments(0, root).empty());
}

TEST(ProcessReaders, WorkingDirectoryFromCapturedLink) {
    test::TempFolder tree;
    tree.symlink("/home/ann/code/app", "proc/20/cwd");
    tree.symlink("/", "proc/21/cwd");
    // Linux appends this suffix to the link's target once the folder is removed; the expected path
    // has it cut off.
    tree.symlink("/home/ann/old (deleted)", "proc/22/cwd");
    const platform::FsRoot root(tree.path());

    EXPECT_EQ(ProjectScanner::workingDirectory(20, root), "/home/ann/code/app");
    // A process sitting in / counts as having no folder, the same answer as for pid 23, which has
    // no link.
    EXPECT_EQ(ProjectScanner::workingDirectory(21, root), std::nullopt);
    EXPECT_EQ(ProjectScanner::workingDirectory(22, root), "/home/ann/old");
    EXPECT_EQ(ProjectScanner::workingDirectory(23, root), std::nullopt);
}

TEST(ProcessReaders, ReadsThisProcess) {
    const auto args = ProjectScanner::arguments(::getpid());
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("KorvistaCoreTests"), std::string::npos);
    const auto cwd = std::filesystem::current_path().string();
    if (cwd != "/") {
        EXPECT_EQ(ProjectScanner::workingDirectory(::getpid()), cwd);
    }
}

// A leading interpreter goes before the six parts are counted, so node s.js 1 2 3 4 5 6 still
// shows five arguments after the script.
TEST(ProcessReaders, ShortCommandRules) {
    struct Case {
        const char* what;
        Args args;
        std::string expected;
    };
    // Sits exactly on the length limit. One character more makes 61, which becomes 57 plus the
    // ellipsis, 58 in total.
    const std::string sixty(60, 'x');
    const Case cases[] = {
        {"no arguments give the fallback", {}, "fallback"},
        {"interpreter dropped for its script",
         {"/opt/homebrew/bin/node", "node_modules/.bin/vite", "--port", "5173"},
         "vite --port 5173"},
        {"interpreter kept before an option", {"python3", "-u", "server.py"}, "python3 -u server.py"},
        {"interpreter alone", {"node"}, "node"},
        {"node --inspect keeps node", {"node", "--inspect", "app.js"}, "node --inspect app.js"},
        {"interpreter names are matched lower-cased", {"Python3", "app.py"}, "app.py"},
        {"any python version counts", {"python3.12", "-m", "http.server"}, "python3.12 -m http.server"},
        {"python prefix counts", {"/usr/bin/python3.12", "manage.py", "runserver"}, "manage.py runserver"},
        {"other programs are kept", {"cargo", "run"}, "cargo run"},
        {"every argument shortened to its last component",
         {"/usr/bin/ruby", "/srv/app/bin/rails", "server", "--config=/etc/app.yml"},
         "rails server app.yml"},
        {"only six parts",
         {"tool", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
         "tool 1 2 3 4 5"},
        {"six parts after the interpreter", {"node", "s.js", "1", "2", "3", "4", "5", "6"}, "s.js 1 2 3 4 5"},
        {"exactly 60 characters stay", {sixty}, sixty},
        {"61 characters are cut to 57 and an ellipsis", {sixty + "y"}, std::string(57, 'x') + "\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectScanner::shortCommand(c.args, "fallback"), c.expected) << c.what;
}

TEST(ProcessReaders, ShortCommandByPid) {
    test::TempFolder tree;
    tree.write("proc/30/cmdline", test::cmdline({"/usr/bin/node", "/home/ann/app/server.js"}));
    const platform::FsRoot root(tree.path());
    EXPECT_EQ(ProjectScanner::shortCommand(30, "node", root), "server.js");
    EXPECT_EQ(ProjectScanner::shortCommand(31, "ended", root), "ended");
}

}  // namespace
}  // namespace korvista
