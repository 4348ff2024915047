// Running programs and what they hold open, from a captured /proc.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Processes/OpenFiles.hpp"
#include "Support/TempTree.hpp"

namespace korvista::platform {
namespace {

TEST(RunningPrograms, NamesAndPathsOfACapturedProc) {
    test::TempTree t;
    // openbox: its cache file open, a socket, a pipe, a replaced file and its working folder.
    t.file("/proc/812/comm", "openbox\n");
    t.file("/proc/812/cmdline", std::string("/usr/bin/openbox\0--startup\0", 27));
    t.link("/proc/812/exe", "/usr/bin/openbox");
    t.link("/proc/812/fd/0", "/dev/null");
    t.link("/proc/812/fd/3", "socket:[4711]");
    t.link("/proc/812/fd/4", "pipe:[4712]");
    t.link("/proc/812/fd/5", "/home/al/.cache/openbox/openbox.log");
    t.link("/proc/812/fd/6", "/home/al/.cache/openbox/old.log (deleted)");
    t.link("/proc/812/cwd", "/home/al");
    // A script: the kernel names it after the interpreter's first argument; the executable is python.
    t.file("/proc/90/comm", "sync-notes\n");
    t.file("/proc/90/cmdline", std::string("/usr/bin/python3\0/home/al/bin/sync-notes\0", 41));
    t.link("/proc/90/exe", "/usr/bin/python3.11");
    // Another user's process: names only.
    t.file("/proc/95/comm", "cupsd\n");
    t.file("/proc/95/cmdline", std::string("/usr/sbin/cupsd\0-l\0", 19));
    // A kernel thread, and a folder that is no process.
    t.file("/proc/2/comm", "kthreadd\n");
    t.file("/proc/2/cmdline", "");
    t.folder("/proc/self-not-a-pid");

    const auto programs = runningPrograms(t.root());
    const std::vector<RunningProgram> expected{
        {90, {"sync-notes", "python3.11", "python3"}, {}},
        {95, {"cupsd"}, {}},
        {812,
         {"openbox"},
         {"/dev/null", "/home/al/.cache/openbox/openbox.log", "/home/al/.cache/openbox/old.log", "/home/al"}},
    };
    EXPECT_EQ(programs, expected);
}

}  // namespace
}  // namespace korvista::platform
