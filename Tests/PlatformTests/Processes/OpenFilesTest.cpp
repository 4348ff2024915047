// Running programs and what they hold open, from a captured /proc.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Processes/OpenFiles.hpp"
#include "Support/TempTree.hpp"

namespace korvista::platform {
namespace {

TEST(ProgramUsing, TheFirstHolderOfAPlaceFromACapturedProc) {
    test::TempTree t;
    // openbox: its cache file open, a socket, a pipe, a replaced file and its working folder.
    t.file("/proc/812/comm", "openbox\n");
    t.file("/proc/812/cmdline", std::string("/usr/bin/openbox\0--startup\0", 27));
    t.link("/proc/812/exe", "/usr/bin/openbox");
    t.link("/proc/812/fd/0", "/dev/null");
    t.link("/proc/812/fd/3", "socket:[4711]");
    t.link("/proc/812/fd/4", "pipe:[4712]");
    t.link("/proc/812/fd/5", "/home/al/.cache/openbox/openbox.log");
    t.link("/proc/812/fd/6", "/home/al/.cache/thumbs/old.png (deleted)");
    t.link("/proc/812/cwd", "/home/al/work");
    // A script: the kernel names it after the interpreter's first argument; the executable is python.
    t.file("/proc/90/comm", "sync-notes\n");
    t.file("/proc/90/cmdline", std::string("/usr/bin/python3\0/home/al/bin/sync-notes\0", 41));
    t.link("/proc/90/exe", "/usr/bin/python3.11");
    t.link("/proc/90/fd/7", "/home/al/.cache/openbox/menu.xml");
    // Another user's process: names only.
    t.file("/proc/95/comm", "cupsd\n");
    t.file("/proc/95/cmdline", std::string("/usr/sbin/cupsd\0-l\0", 19));
    // A kernel thread, and a folder that is no process.
    t.file("/proc/2/comm", "kthreadd\n");
    t.file("/proc/2/cmdline", "");
    t.folder("/proc/self-not-a-pid");

    struct Case {
        const char* what;
        std::vector<std::string> places;
        std::vector<std::string> names;  // accepted by name; empty: not asked
        std::optional<RunningProgram> found;
    };
    const RunningProgram script{90, {"sync-notes", "python3.11", "python3"}, {}};
    const Case cases[] = {
        {"the lowest pid holding a file below",
         {"/home/al/.cache/openbox"},
         {},
         RunningProgram{90, script.names, {"/home/al/.cache/openbox/menu.xml"}}},
        {"the file itself",
         {"/home/al/.cache/openbox/openbox.log"},
         {},
         RunningProgram{812, {"openbox"}, {"/home/al/.cache/openbox/openbox.log"}}},
        {"a replaced file",
         {"/home/al/.cache/thumbs"},
         {},
         RunningProgram{812, {"openbox"}, {"/home/al/.cache/thumbs/old.png"}}},
        {"a working folder",
         {"/nowhere", "/home/al/work"},
         {},
         RunningProgram{812, {"openbox"}, {"/home/al/work"}}},
        {"a name beside the path", {"/home/al/.cache/thumbnails"}, {}, std::nullopt},
        {"by name", {"/none"}, {"cupsd"}, RunningProgram{95, {"cupsd"}, {}}},
        {"by the script's name", {"/none"}, {"sync-notes"}, script},
        {"a kernel thread has no name to match", {"/none"}, {"kthreadd"}, std::nullopt},
        {"a socket is no place", {"socket:[4711]"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::function<bool(const std::string&)> named;
        if (!c.names.empty())
            named = [&c](const std::string& n) {
                return std::find(c.names.begin(), c.names.end(), n) != c.names.end();
            };
        EXPECT_EQ(programUsing(c.places, named, t.root()), c.found) << c.what;
    }
}

}  // namespace
}  // namespace korvista::platform
