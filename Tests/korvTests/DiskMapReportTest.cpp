// "korv --diskmap" end to end: the built program on a small tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "Platform/Base/Spawn.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

// The macro is a string literal joined to the path at compile time, so the korv program must be
// built before these tests run.
const std::string kKorv = KORVISTA_BINARY_DIR "/Sources/korv";

// A fresh folder for each test with two parts: "map", which the program scans, and "tmp", which it
// gets as TMPDIR. Keeping them apart lets a test check that no temporary file is left and keeps
// such files out of the counts.
struct Tree {
    fs::path root;
    fs::path tmp;
    Tree() {
        std::string templ = korvista::test::homeDir() + "/diskmap-XXXXXX";
        root = ::mkdtemp(templ.data());
        tmp = root / "tmp";
        fs::create_directories(tmp);
    }
    ~Tree() {
        std::error_code ec;
        // The error_code form reports a failed removal through ec instead of throwing out of the
        // destructor.
        fs::remove_all(root, ec);
    }
    // The path is relative to "map", and missing parents are made on the way, so "code/main.cpp"
    // also adds the folder "code" to the entries counted. A size of 0 still creates the file.
    void file(const std::string& rel, std::size_t size) const {
        fs::create_directories((root / "map" / rel).parent_path());
        std::ofstream(root / "map" / rel, std::ios::binary) << std::string(size, 'x');
    }
};

// A final newline adds no empty element, so the size is the number of lines printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Runs korv with its temporary folder inside the tree. The working directory is a parameter
// because relative folders, and a flag without a folder, depend on it.
platform::SpawnResult run(const Tree& t, std::vector<std::string> args, const fs::path& cwd) {
    std::vector<std::string> argv{kKorv};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.timeoutSeconds = 120;
    options.workingDirectory = cwd.string();
    options.environment = {{"TMPDIR", t.tmp.string()}};
    return platform::spawn(argv, options);
}

TEST(DiskMapReport, PrintsTheMapOfAFolder) {
    Tree t;
    t.file("videos/trip.mkv", 300000);
    t.file("code/main.cpp", 20000);
    t.file("code/a-very-long-name-of-a-kind-that-is-long.cpp", 1);
    t.file("notes.txt", 5000);
    t.file("empty", 0);
    // The 8 entries in the first line are the 5 files, the folders "videos" and "code", and the
    // root itself.
    const auto r = run(t, {"--diskmap", (t.root / "map").string()}, t.root);
    ASSERT_TRUE(r.exited()) << r.startError;
    EXPECT_EQ(r.exitStatus, 0);
    const auto out = lines(r.output);
    // Two head lines, one line for each of the four entries directly in the folder, then the kinds
    // and the biggest files. The count is asserted because the checks below index into the lines.
    ASSERT_EQ(out.size(), 2u + 4 + 2) << r.output;
    EXPECT_TRUE(std::regex_match(
        out[0], std::regex(std::regex_replace((t.root / "map").string(),
                                              std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                           ": [0-9.]+ kB in 5 files, 8 entries, built in [0-9]+\\.[0-9]{2} s")))
        << out[0];
    EXPECT_TRUE(std::regex_match(
        out[1],
        std::regex("cache [0-9.]+ [kM]?B: save [0-9]+\\.[0-9]{3} s, load [0-9]+\\.[0-9]{3} s \\(ok\\)")))
        << out[1];
    // Size, count and kind fitted to 10, 8 and 10 characters, then the whole name; largest first.
    EXPECT_EQ(out[2].substr(10, 1 + 8 + 1), " 1        ");
    // With one blank between columns, the count starts at offset 11, the kind at 20 and the name
    // at 31.
    EXPECT_EQ(out[2].substr(20, 12), "video      v");
    EXPECT_EQ(out[2].substr(31), "videos");
    EXPECT_EQ(out[3].substr(31), "code");
    EXPECT_EQ(out[4].substr(31), "notes.txt");
    EXPECT_EQ(out[5].substr(20), "other      empty");
    EXPECT_EQ(out[5].substr(0, 10), "0 B       ");
    // The kind "other" is absent although "empty" was listed with it: its only file holds 0 bytes.
    // The biggest files below leave "empty" out in the same way.
    EXPECT_TRUE(std::regex_match(
        out[6],
        std::regex(
            "kinds \\([0-9]+\\.[0-9]{3} s\\): video [0-9.]+ kB, code [0-9.]+ kB, document [0-9.]+ kB")))
        << out[6];
    EXPECT_TRUE(std::regex_match(
        out[7],
        std::regex("biggest files \\([0-9]+\\.[0-9]{3} s\\): trip\\.mkv [0-9.]+ kB, main\\.cpp [0-9.]+ kB, "
                   "notes\\.txt [0-9.]+ kB, a-very-long-name-of-a-kind-that-is-long\\.cpp [0-9.]+ kB")))
        << out[7];
    EXPECT_TRUE(fs::is_empty(t.tmp)) << "temporary index left behind";
}

TEST(DiskMapReport, FolderArgumentRules) {
    Tree t;
    t.file("f", 10);
    // A folder named like a flag. It exists only below "map", so the same arguments find it from
    // there and miss it from the root of the tree.
    fs::create_directories(t.root / "map/--json");
    // The word after the flag is the folder, whatever it says; without one, the current folder.
    struct Case {
        std::vector<std::string> args;
        fs::path cwd;
        std::string first;
    };
    // The folder is printed as it was typed: "map" stays relative, while no argument prints the
    // full current folder. In the last case the first --diskmap wins and "nope" is ignored.
    const Case cases[] = {
        {{"--diskmap"}, t.root / "map", (t.root / "map").string() + ": "},
        {{"--diskmap", "--json"}, t.root / "map", "--json: 0 B in 0 files, 1 entry"},
        {{"--diskmap", "--json"}, t.root, "--json: 0 B in 0 files, 1 entry"},  // no such folder
        {{"--diskmap", "map", "--diskmap", "nope"}, t.root, "map: "},
    };
    for (const auto& c : cases) {
        const auto r = run(t, c.args, c.cwd);
        ASSERT_TRUE(r.exited());
        EXPECT_EQ(r.exitStatus, 0);
        const auto out = lines(r.output);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0].substr(0, c.first.size()), c.first) << out[0];
        // No brace anywhere shows that "--json" was taken as the folder and did not switch the
        // output to JSON.
        EXPECT_EQ(r.output.find('{'), std::string::npos);
    }
    // An empty folder: the lists end after the colon's blank.
    const auto r = run(t, {"--diskmap", "--json"}, t.root / "map");
    const auto out = lines(r.output);
    // Two head lines and the two lists; an empty folder has no entry lines between them.
    ASSERT_EQ(out.size(), 4u) << r.output;
    EXPECT_TRUE(std::regex_match(out[2], std::regex("kinds \\([0-9.]+ s\\): "))) << out[2];
    EXPECT_TRUE(std::regex_match(out[3], std::regex("biggest files \\([0-9.]+ s\\): "))) << out[3];
    EXPECT_TRUE(fs::is_empty(t.tmp));
}

// A folder that is missing, no folder, unreadable, or one of the kernel's own file systems (not entered, also
// when reached through a link) gives the map of its root alone: the report in full, with status 0 and nothing
// on standard error.
TEST(DiskMapReport, AFolderThatCannotBeMappedGivesItsRootAlone) {
    Tree t;
    t.file("f", 10);
    fs::create_directories(t.root / "locked");
    // The folder is also empty, so the expected report is the same for a user whom the permissions
    // do not stop, such as root.
    fs::permissions(t.root / "locked", fs::perms::none);
    fs::create_symlink("/proc", t.root / "kernel");
    // "/proc/self/.." and the link "kernel" both lead to /proc under another spelling, so the path
    // text alone does not tell where they end. "map/f" holds 10 bytes, yet as a plain file it is
    // reported as 0 B.
    const std::string folders[] = {"/definitely/not/here",
                                   (t.root / "map/f").string(),
                                   (t.root / "locked").string(),
                                   "/proc",
                                   "/sys/class",
                                   "/dev",
                                   "/proc/self/..",
                                   (t.root / "kernel").string()};
    for (const auto& folder : folders) {
        const auto r = run(t, {"--diskmap", folder}, t.root);
        ASSERT_TRUE(r.exited()) << folder;
        EXPECT_EQ(r.exitStatus, 0) << folder;
        EXPECT_EQ(r.errorOutput, "") << folder;
        const auto out = lines(r.output);
        ASSERT_EQ(out.size(), 4u) << r.output;
        EXPECT_TRUE(out[0].starts_with(folder + ": 0 B in 0 files, 1 entry, built in ")) << out[0];
        EXPECT_TRUE(out[1].starts_with("cache ")) << out[1];
        EXPECT_TRUE(std::regex_match(out[2], std::regex("kinds \\([0-9.]+ s\\): "))) << out[2];
        EXPECT_TRUE(std::regex_match(out[3], std::regex("biggest files \\([0-9.]+ s\\): "))) << out[3];
    }
    // The permissions must come back before the tree goes, as its destructor has to open the
    // folder to remove it.
    fs::permissions(t.root / "locked", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(t.tmp));
}

TEST(DiskMapReport, InterruptedRunLeavesNoTemporaryFile) {
    Tree t;
    // Spreads 2000 files over 40 folders, 50 in each; file 41, for example, becomes "d1/f41". This
    // gives the program work for the later signals to interrupt.
    for (int i = 0; i < 2000; ++i) t.file("d" + std::to_string(i % 40) + "/f" + std::to_string(i), 1);
    // Stop it at several moments with every signal that ends it, the closing terminal's and SIGKILL too;
    // whenever it dies, nothing of it stays in the temporary folder.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        for (const int delayMs : {0, 5, 20, 60}) {
            // Forks by hand because the test needs the pid while the program runs. The child must
            // end in execl or _exit: returning would run the rest of the tests twice and remove
            // the parent's tree.
            const pid_t pid = ::fork();
            if (pid == 0) {
                const rlimit noCore{0, 0};  // SIGQUIT would leave a core file instead
                ::setrlimit(RLIMIT_CORE, &noCore);
                ::setenv("TMPDIR", t.tmp.c_str(), 1);
                ::execl(kKorv.c_str(), kKorv.c_str(), "--diskmap", (t.root / "map").c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::usleep(static_cast<useconds_t>(delayMs) * 1000);
            ::kill(pid, sig);
            // The status is not checked, as a run may finish before its signal. Until this wait
            // the ended child keeps its pid, so the kill above cannot hit another process.
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Nothing in the process can clean up after SIGKILL, so for that signal the folder
            // must stay empty without help from a handler or an exit path.
            std::string left;
            for (const auto& entry : fs::directory_iterator(t.tmp))
                left += " " + entry.path().filename().string();
            EXPECT_TRUE(left.empty()) << strsignal(sig) << " after " << delayMs << " ms:" << left;
        }
    }
}

}  // namespace
}  // namespace korvista
