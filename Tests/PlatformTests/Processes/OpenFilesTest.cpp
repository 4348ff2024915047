// Running programs and what they hold open, from a captured /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Processes/OpenFiles.hpp"
#include "Support/AsNobody.hpp"
#include "Support/TempTree.hpp"

namespace korvista::platform {
namespace {

namespace fs = std::filesystem;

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
    // A shader cache mapped and its descriptor closed, as graphics drivers and browsers keep theirs.
    t.file("/proc/90/maps",
           "55d0c000-55d0d000 r--p 00000000 08:01 131 /usr/bin/python3.11\n"
           "7f10a000-7f10b000 rw-p 00000000 00:00 0 \n"
           "7f10b000-7f10c000 r--s 00000000 08:01 4711                       /home/al/.cache/mesa shader/"
           "index\n"
           "7f10c000-7f10d000 r--s 00001000 08:01 4712 /home/al/.cache/fonts/gone.cache (deleted)\n"
           "7ffd0000-7ffd1000 rw-p 00000000 00:00 0                          [stack]\n");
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
        {"a mapped file, its path with a space",
         {"/home/al/.cache/mesa shader"},
         {},
         RunningProgram{90, script.names, {"/home/al/.cache/mesa shader/index"}}},
        {"a mapped file since deleted",
         {"/home/al/.cache/fonts"},
         {},
         RunningProgram{90, script.names, {"/home/al/.cache/fonts/gone.cache"}}},
        {"a name beside the path", {"/home/al/.cache/thumbnails"}, {}, std::nullopt},
        {"a memory region is no place", {"[stack]"}, {}, std::nullopt},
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

// Many places asked in one walk: each gets the first process that uses it, by path or by name, and the
// process that asks is never its own answer.
TEST(ProgramUsing, ManyPlacesInOneWalk) {
    test::TempTree t;
    t.file("/proc/40/comm", "indexer\n");
    t.file("/proc/40/cmdline", std::string("indexer\0", 8));
    t.link("/proc/40/fd/3", "/home/al/.cache/thumbs/a.png");
    t.link("/proc/40/cwd", "/home/al/.cache/work");
    t.file("/proc/41/comm", "Openbox\n");
    t.file("/proc/41/cmdline", std::string("openbox\0", 8));
    t.file("/proc/41/maps", "7f00-7f01 r--s 00000000 08:01 9 /home/al/.cache/thumbs/b.png\n");
    // This process: it keeps much of /proc open, and a cache of its own.
    t.file("/proc/50/comm", "korvista\n");
    t.file("/proc/50/cmdline", std::string("korvista\0", 9));
    t.link("/proc/50/fd/9", "/home/al/.cache/spare/own.db");
    t.link("/proc/self", "50");

    const auto lower = [](const std::string& name) {
        std::string out;
        for (const char c : name) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return out;
    };
    const std::vector<PlaceAsked> places = {
        {{"/home/al/.cache/thumbs"}, "", {}},
        {{"/home/al/.cache/work/"}, "", {}},
        {{"/nowhere", "/home/al/.cache/openbox"}, "openbox", {}},
        {{"/home/al/.cache/spare"}, "", {}},
        {{"/home/al/.cache/thumbs/b.png"}, "", {}},
        {{"/home/al/.cache/korvista"}, "korvista", {}},
    };
    const std::vector<std::optional<RunningProgram>> expected = {
        RunningProgram{40, {"indexer"}, {"/home/al/.cache/thumbs/a.png"}},
        RunningProgram{40, {"indexer"}, {"/home/al/.cache/work"}},
        RunningProgram{41, {"Openbox", "openbox"}, {}},
        std::nullopt,
        RunningProgram{41, {"Openbox", "openbox"}, {"/home/al/.cache/thumbs/b.png"}},
        std::nullopt,
    };
    EXPECT_EQ(programsUsing(places, lower, t.root()).found, expected);
}

// A child that makes itself undumpable (as agents do), under the kernel name "korv-agent", then holds `file`
// open until it is killed.
class HiddenHolder {
public:
    explicit HiddenHolder(const std::string& file) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_NAME, "korv-agent", 0, 0, 0);
            const char ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ::open(file.c_str(), O_RDONLY) >= 0;
            (void)!::write(fds[1], &ok, 1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char ok = 0;
        if (pid_ > 0 && ::read(fds[0], &ok, 1) == 1) ready_ = ok == 1;
        ::close(fds[0]);
    }
    ~HiddenHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    HiddenHolder(const HiddenHolder&) = delete;
    HiddenHolder& operator=(const HiddenHolder&) = delete;
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A program of this user that hides what it holds is said to be unchecked, and holds the places its name ties
// it to. Root reads every process, so as root the walk runs as another user, beside a holder of that user.
TEST(ProgramUsing, AProgramThatHidesWhatItHoldsIsUncheckedAndTiedByName) {
    const auto nobody = test::Nobody::find();
    std::optional<test::NobodyFolder> owned;
    test::TempTree t;
    fs::path top = t.root().path("/cache");
    if (nobody) {
        owned.emplace(*nobody);
        ASSERT_FALSE(owned->path().empty());
        top = owned->path();
    }
    const auto work = [&]() -> int {
        for (const char* folder : {"korv-agent-data", "other-data"}) {
            fs::create_directories(top / folder);
            std::ofstream(top / folder / "index") << "x";
        }
        HiddenHolder agent((top / "korv-agent-data/index").string());
        if (!agent.ready()) return 10;
        const auto key = [](const std::string& name) {
            std::string out;
            for (const char c : name)
                if (std::isalnum(static_cast<unsigned char>(c)))
                    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return out;
        };
        const std::vector<PlaceAsked> places = {
            {{(top / "korv-agent-data").string()}, "korvagentdata", {"korv", "agent", "data"}},
            {{(top / "other-data").string()}, "otherdata", {"other", "data"}},
            {{(top / "korv-agent-data").string()}, "", {}},  // asked by path alone
        };
        const auto users = programsUsing(places, key);
        const auto isAgent = [&](const RunningProgram& p) {
            return p.pid == agent.pid() && !p.checked && !p.names.empty() &&
                   p.names.front() == "korv-agent" && p.openPaths.empty();
        };
        if (std::none_of(users.unchecked.begin(), users.unchecked.end(), isAgent)) return 11;
        if (!users.found[0] || !isAgent(*users.found[0])) return 12;
        if (users.found[1]) return 13;
        if (users.found[2]) return 14;
        return 0;
    };
    const int status = nobody ? nobody->run(work) : work();
    EXPECT_EQ(status, 0)
        << "10: no holder; 11: not said unchecked; 12: its folder not tied; 13: another tied; "
           "14: a place asked by path alone tied";
}

}  // namespace
}  // namespace korvista::platform
