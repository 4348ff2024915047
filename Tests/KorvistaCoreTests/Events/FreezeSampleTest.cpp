/*
 * Tests the path from raw stack samples to a readable freeze report and back. Tool output is
 * parsed into stacks, stacks are merged into a call graph text, and that text is read again for
 * the main thread's heaviest path and the program's binary. Most tests use fixed text, while one
 * samples a real spinning child with an installed tool. The last two tests also work on the report
 * folder on disk, which pruning keeps to a given number of reports.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "KorvistaCore/Events/FreezeSample.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Desktop/Trash.hpp"
#include "Support/PlatformWords.hpp"

// Handed to the spawned child so that it runs with this process's environment.
extern char** environ;

namespace korvista {
namespace {

namespace fs = std::filesystem;

// Built so that each rule of the path reader decides something: the first child of start is the
// lighter one, two children tie at 150, an unnamed frame sits deepest, and the line with 999 would
// win if it were taken for a frame. The second thread is not marked as main and must not
// contribute.
const char* kCallGraph =
    "Process:         Editor [42]\n"
    "Path:            /opt/Editor/bin/editor\n"
    "\n"
    "Call graph:\n"
    "    400 Thread_42: editor (main thread)\n"
    "    + 400 start  (in dyld) + 1942  [0x18a3e0274]\n"
    "    +   100 main  (in editor) + 20  [0x1000]\n"
    "    +   ! 100 quiet  (in editor) + 4  [0x1010]\n"
    "    +   300 main  (in editor) + 24  [0x1004]\n"
    "    +   x 999 bogus line\n"
    "    +   : 300 Editor::save()  (in editor) + 88  [0x2000]\n"
    "    +   :   150 write  (in libc.so.6) + 20  [0x7000]\n"
    "    +   :   150 poll  (in libc.so.6) + 20  [0x7100]\n"
    "    +   :     150 ???  (in libc.so.6) + 3  [0x7200]\n"
    "    400 Thread_43\n"
    "    + 400 worker  (in editor) + 1  [0x3000]\n";

TEST(FreezeSample, HeaviestMainThreadPath) {
    // The result runs from the outermost frame inwards; start and main are left out of it.
    const auto path = FreezeSample::mainThreadPath(kCallGraph);
    // The 300 branch wins; equal children take the upper one; idle frames go wherever they stand.
    EXPECT_EQ(path, (std::vector<std::string>{"Editor::save() (editor)", "write (libc.so.6)"}));
    // Comes from the last component of the Path line, not from the process name, which is
    // capitalised here.
    EXPECT_EQ(FreezeSample::binaryName(kCallGraph), "editor");
    FreezeSample::Report r{"/x", path, FreezeSample::binaryName(kCallGraph)};
    EXPECT_EQ(r.ownFrame(), "Editor::save() (editor)") << "innermost own frame, library frames below it";
    // Without a binary name there is nothing to compare frames with, so none counts as the
    // program's own.
    r.binary.reset();
    EXPECT_FALSE(r.ownFrame());

    EXPECT_TRUE(FreezeSample::mainThreadPath("Call graph:\n    1 Thread_1 (main thread)").empty());
    EXPECT_TRUE(FreezeSample::mainThreadPath("no threads here").empty());
    EXPECT_TRUE(FreezeSample::mainThreadPath("(main thread)\n    + 3 mach_msg  (in libsystem)\n"
                                             "    +   3 ???  (in x)\n")
                    .empty())
        << "a path of idle frames only";
    // Frame b would extend the path with the same count of 3 if reading went on past the gap.
    const auto blank = FreezeSample::mainThreadPath(
        "(main thread)\n    + 3 a  (in x) + 1  [0x1]\n\n"
        "    +   3 b  (in x) + 1  [0x2]\n");
    EXPECT_EQ(blank, (std::vector<std::string>{"a (x)"})) << "a blank line ends the section";
    EXPECT_FALSE(FreezeSample::binaryName("Process: x\n"));
    // A slash in the app's name would split the file name into folders, so it becomes a hyphen, as
    // do the colons of the time. The stamp is written in UTC: 1714551072 is 08:11:12 on 1 May
    // 2024.
    EXPECT_EQ(FreezeSample::fileName("A/B", 1714551072), "A-B 2024-05-01T08-11-12Z.txt");
}

// What a person reads of a report: the thread as Linux names it, and the program's unnamed code as its own,
// never the start-up symbol that every program runs.
TEST(FreezeSample, ReportWords) {
    // A stripped program: only its start-up symbol has a name.
    const FreezeSample::Stack stripped{42,
                                       {{0x7100, "clock_nanosleep", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
                                        {0x2000, "", "/opt/Editor/bin/editor"},
                                        {0x1800, "", "/opt/Editor/bin/editor"},
                                        {0x7000, "__libc_start_main", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
                                        {0x1000, "_start", "/opt/Editor/bin/editor"}}};
    // Stacks list the innermost frame first, the reverse of the path read back from the report.
    // The same stack is passed twice, so the thread's count is 2.
    const auto text = FreezeSample::reportText("Editor", 42, "/opt/Editor/bin/editor", 0, 1,
                                               {stripped, stripped}, 0, {}, "editor-main");
    EXPECT_NE(text.find("    2 Thread_42: editor-main (main thread)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("com.apple"), std::string::npos) << text;
    EXPECT_EQ(test::otherPlatformWord(text), "");
    const auto path = FreezeSample::mainThreadPath(text);
    // The two unnamed editor frames, at 0x2000 and 0x1800, show up as a single entry.
    EXPECT_EQ(path,
              (std::vector<std::string>{"the program's own code (editor)", "clock_nanosleep (libc.so.6)"}));
    const FreezeSample::Report report{"/x", path, FreezeSample::binaryName(text)};
    EXPECT_EQ(report.ownFrame(), "the program's own code (editor)");

    // Named code keeps its name; a thread whose name could not be read is still the main one.
    const FreezeSample::Stack named{
        42,
        {{0x2000, "save_document", "/opt/Editor/bin/editor"}, {0x1000, "_start", "/opt/Editor/bin/editor"}}};
    // No thread name is passed, so the header drops the colon and the name but must keep the main
    // thread mark, which the path reader looks for.
    const auto plain = FreezeSample::reportText("Editor", 42, "/opt/Editor/bin/editor", 0, 1, {named}, 0, {});
    EXPECT_NE(plain.find("    1 Thread_42 (main thread)\n"), std::string::npos) << plain;
    EXPECT_EQ(
        FreezeSample::Report({"/x", FreezeSample::mainThreadPath(plain), std::string("editor")}).ownFrame(),
        "save_document (editor)");
}

// The report's first line says what the sampling did: as many samples as were read, and how far apart they
// were over the time it took, however slow the tool.
TEST(FreezeSample, HeaderSaysHowOftenItSampled) {
    const FreezeSample::Stack stack{7, {{0x10, "main", "/bin/app"}}};
    struct Case {
        std::size_t read;
        int failed;
        double seconds;
        const char* first;
    };
    // Failed attempts count towards the spacing but not towards the samples. In the last case one
    // read and one failure in 1.0 s make two attempts, hence 500 milliseconds, while the text says
    // 1 sample. With no failures, 8.0 s over 80 reads gives 100.
    for (const auto& c : {
             Case{3, 0, 3.0,
                  "Analysis of sampling App (pid 7): 3 samples in 3.0 s, about one every 1000 milliseconds"},
             Case{80, 0, 8.0,
                  "Analysis of sampling App (pid 7): 80 samples in 8.0 s, about one every 100 milliseconds"},
             Case{1, 1, 1.0,
                  "Analysis of sampling App (pid 7): 1 sample in 1.0 s, about one every 500 milliseconds"},
         }) {
        const auto text =
            FreezeSample::reportText("App", 7, "/bin/app", 0, c.seconds,
                                     std::vector<FreezeSample::Stack>(c.read, stack), c.failed, {});
        // Only the text up to the first line break is compared, so the rest of the report may
        // change freely.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first) << text;
    }
}

TEST(FreezeSample, ToolOutputs) {
    // Covers a versioned symbol, a frame without a name, and a C++ name holding spaces and
    // brackets. A second thread follows, and its frame must not be added to the first one's four.
    const auto eu = FreezeSample::parseEuStack(
        "TID 26070:\n"
        "#0  0x00007fe55a284503 clock_nanosleep@GLIBC_2.2.5 - /usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "#1  0x00007fe55a288e53 __nanosleep - /usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "#2  0x000055bedfd984af - /usr/bin/sleep\n"
        "#3  0x000055bedfd984b0 QEventLoop::exec(QFlags<QEventLoop::ProcessEventsFlag>) - "
        "/usr/lib/libQt6Core.so.6\n"
        "TID 26071:\n"
        "#0  0x0000000000000001 other - /x\n");
    ASSERT_TRUE(eu);
    EXPECT_EQ(eu->tid, 26070);
    ASSERT_EQ(eu->frames.size(), 4u);
    // The version suffix after the at sign is cut from the function name.
    EXPECT_EQ(eu->frames[0], (FreezeSample::StackFrame{0x7fe55a284503, "clock_nanosleep",
                                                       "/usr/lib/x86_64-linux-gnu/libc.so.6"}));
    EXPECT_EQ(eu->frames[2], (FreezeSample::StackFrame{0x55bedfd984af, "", "/usr/bin/sleep"}));
    EXPECT_EQ(eu->frames[3].function, "QEventLoop::exec(QFlags<QEventLoop::ProcessEventsFlag>)");
    // An error message has no thread in it, which gives no stack instead of an empty one.
    EXPECT_FALSE(
        FreezeSample::parseEuStack("eu-stack: dwfl_linux_proc_attach pid 1: Operation not permitted\n"));

    // The middle frame has neither an address nor a library, a form the parser has to accept
    // without losing the frames around it.
    const auto gdb = FreezeSample::parseGdb(
        "#0  0x00007f1 in clock_nanosleep () from /lib/x86_64-linux-gnu/libc.so.6\n"
        "#1  spin (n=3) at child.c:4\n"
        "#2  0x0000555 in ?? ()\n");
    ASSERT_TRUE(gdb);
    ASSERT_EQ(gdb->frames.size(), 3u);
    EXPECT_EQ(gdb->frames[0],
              (FreezeSample::StackFrame{0x7f1, "clock_nanosleep", "/lib/x86_64-linux-gnu/libc.so.6"}));
    EXPECT_EQ(gdb->frames[1].function, "spin");
    // The question marks become an empty name, the same form an unnamed eu-stack frame gets, so
    // later steps treat both alike.
    EXPECT_EQ(gdb->frames[2].function, "");

    // Merged stacks make a report the path reader understands.
    FreezeSample::Stack a{
        7, {{0x10, "inner", "/bin/app"}, {0x20, "outer", "/bin/app"}, {0x30, "main", "/bin/app"}}};
    FreezeSample::Stack b{
        7, {{0x11, "other", "/bin/app"}, {0x20, "outer", "/bin/app"}, {0x30, "main", "/bin/app"}}};
    // The outer frame is shared by all three stacks and merges to 3, though the addresses below it
    // differ. Inner has 2 and other has 1, so the path goes through inner.
    const auto text = FreezeSample::reportText("App", 7, "/bin/app", 0, 1, {a, a, b}, 1, {{"/bin/app", 0x8}});
    // The offset is the frame's address less the 0x8 given for the binary: 0x20 - 0x8 is 0x18,
    // printed as decimal 24.
    EXPECT_NE(text.find("+   3 outer  (in app) + 24  [0x20]\n"), std::string::npos) << text;
    EXPECT_EQ(FreezeSample::mainThreadPath(text), (std::vector<std::string>{"outer (app)", "inner (app)"}));
    EXPECT_EQ(FreezeSample::binaryName(text), "app");
}

TEST(FreezeSample, SamplesAFrozenChild) {
    if (platform::resolveTool("/usr/bin/eu-stack").empty() && platform::resolveTool("/usr/bin/gdb").empty())
        GTEST_SKIP() << "neither eu-stack nor gdb is installed (scripts/setup)";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe, which is how it tells the test that it is
    // running.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(KORVISTA_FREEZE_CHILD), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, KORVISTA_FREEZE_CHILD, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char ready[6] = {};
    // Blocks until the child has written something, so sampling can't begin before it is up. The
    // parent's write end is closed first; otherwise a child that died early would leave this read
    // waiting instead of returning 0.
    ASSERT_GT(::read(out[0], ready, 5), 0) << "the child starts spinning";
    ::close(out[0]);

    // Runs while the child is still alive. The child is killed and reaped before anything is
    // asserted, so a failed check doesn't leave it spinning.
    const auto report = FreezeSample::captureNow(pid, "Freeze Child", 1.0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(report);
    const std::string binary = fs::path(KORVISTA_FREEZE_CHILD).filename().string();
    ASSERT_FALSE(report->mainThreadPath.empty());
    // The last entry is the innermost one, so the spinning function itself has to be there, not
    // just one of its callers.
    EXPECT_EQ(report->mainThreadPath.back(), "korvista_spin_in_here (" + binary + ")");
    EXPECT_EQ(report->ownFrame(), report->mainThreadPath.back());
    EXPECT_EQ(report->binary, binary);
    EXPECT_EQ(report->url.parent_path(), FreezeSample::folder());
    EXPECT_TRUE(fs::is_regular_file(report->url));
    std::ifstream file(report->url);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Linux keeps at most 15 characters of a thread's comm, hence the cut. The main thread's id
    // equals the process id.
    EXPECT_NE(text.find(fmt::format("Thread_{}: {} (main thread)\n", pid, binary.substr(0, 15))),
              std::string::npos)
        << "the main thread named by its comm\n"
        << text;

    // A process that is gone gives no report and leaves no file.
    const auto before =
        std::distance(fs::directory_iterator(FreezeSample::folder()), fs::directory_iterator());
    // The child has been reaped by now, so its id no longer refers to it.
    EXPECT_FALSE(FreezeSample::captureNow(pid, "Gone", 0.5));
    EXPECT_EQ(std::distance(fs::directory_iterator(FreezeSample::folder()), fs::directory_iterator()),
              before);
}

TEST(FreezeSample, PruneMovesTheOldestReportsToTheTrash) {
    const auto dir = FreezeSample::folder();
    // Starts from an empty folder, since reports left by another test would change how many are
    // over the limit.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // One report more than the limit of 30, so exactly one has to go.
    for (int i = 0; i < 31; ++i) {
        const auto p = dir / ("App " + std::to_string(i) + ".txt");
        std::ofstream(p) << i;
        // The files are written almost at once, so their times are set by hand, one second apart.
        // That makes App 0 clearly the oldest.
        const timespec times[2] = {{1'700'000'000 + i, 0}, {1'700'000'000 + i, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
    std::ofstream(dir / "notes.log") << "keep";
    // A named pipe with a report's extension: the name alone must not make it a report.
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);

    FreezeSample::prune(30);
    EXPECT_FALSE(fs::exists(dir / "App 0.txt"));
    // Also shows that the log and the pipe aren't counted: either one would raise the total to 32
    // and push this report out too.
    EXPECT_TRUE(fs::exists(dir / "App 1.txt"));
    EXPECT_TRUE(fs::exists(dir / "notes.log"));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.txt"));
    const auto trash = platform::homeTrash();
    // The desktop trash keeps the file itself under files and a matching record of where it came
    // from under info.
    EXPECT_TRUE(fs::is_regular_file(trash / "files" / "App 0.txt"));
    std::ifstream info(trash / "info" / "App 0.txt.trashinfo");
    std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Path=" + dir.string().substr(0, 5)), std::string::npos) << text;
    // The record holds the path percent-encoded: the space turns into %20, and the 0 after it
    // belongs to the name.
    EXPECT_NE(text.find("App%200.txt"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvista
