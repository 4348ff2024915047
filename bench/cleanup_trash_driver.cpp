// The clean-up's Move to Trash on many small cache folders while many processes run, beside trash-put and
// gio trash on as many folders, in one run: prints the processor time (user and system) of each, and of one
// walk of /proc that looks for holders of the whole batch at once.
//
//   cleanup_trash_driver [folders] [processes] [kept] [only] [rounds]
//   cleanup_trash_driver move FOLDER...
//
// folders: cache folders per tool (default 200); processes: idle children started first (default 3000);
// kept: descriptors of /proc files this process keeps open, as the application does (default 12000);
// only: "walk", "cleanup", "trash-put" or "gio" runs just that one (for strace -c), default all; rounds: how
// often each runs, on fresh folders, interleaved (default 3; the median is printed with each round).
// HOME and the XDG folders point into a scratch folder for the run, so nothing reaches the real Trash.
// "move" moves the given folders (beneath HOME) with the clean-up's Move to Trash and nothing else, as one
// command to time beside `trash-put` and `gio trash` (bench/cleanup-trash-compare.sh): the processes and the
// descriptors then belong to others, as they do for the application.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "Platform/Processes/OpenFiles.hpp"

namespace fs = std::filesystem;
using namespace korvista;

namespace {

double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

std::vector<fs::path> makeFolders(const fs::path& top, const std::string& prefix, int count) {
    std::vector<fs::path> out;
    for (int i = 0; i < count; ++i) {
        const fs::path folder = top / (prefix + "-" + std::to_string(i));
        fs::create_directories(folder / "sub");
        std::ofstream(folder / "index.bin") << std::string(2048, 'x');
        std::ofstream(folder / "sub" / "entry") << std::string(512, 'y');
        out.push_back(folder);
    }
    return out;
}

// Runs `argv` (with the folders appended) and waits; the processor time of that child.
double runTool(std::vector<std::string> argv, const std::vector<fs::path>& folders) {
    for (const auto& f : folders) argv.push_back(f.string());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s ended with status %d\n", argv[0].c_str(), status);
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

std::size_t leftCount(const std::vector<fs::path>& folders) {
    std::size_t n = 0;
    for (const auto& f : folders) n += fs::exists(f) ? 1 : 0;
    return n;
}

// The clean-up's Move to Trash of `paths`, each a cache entry of its own: 0 when each moved.
int moveOnly(int count, char** paths) {
    std::vector<CleanupEntry> entries;
    for (int i = 0; i < count; ++i) {
        const fs::path f = paths[i];
        entries.push_back(CleanupEntry{ReclaimableItem{"sys:" + f.filename().string(),
                                                       f.filename().string(),
                                                       "",
                                                       {f},
                                                       2560,
                                                       Safety::safeToClear,
                                                       "",
                                                       std::nullopt},
                                       CleanupSection::caches, std::nullopt});
    }
    const char* home = std::getenv("HOME");
    const auto outcome = CleanupPlan::trash(entries, home ? home : "/", {}, {});
    if (outcome.movedPaths.size() == entries.size()) return 0;
    for (const auto& f : outcome.failures)
        std::fprintf(stderr, "%s: %s\n", f.title.c_str(), f.reason.c_str());
    for (const auto& s : outcome.skippedRunning) std::fprintf(stderr, "left alone: %s\n", s.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "move") return moveOnly(argc - 2, argv + 2);
    const int folders = argc > 1 ? std::atoi(argv[1]) : 200;
    const int processes = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int kept = argc > 3 ? std::atoi(argv[3]) : 12000;
    const std::string only = argc > 4 ? argv[4] : "all";
    const int rounds = std::max(1, argc > 5 ? std::atoi(argv[5]) : 3);

    // Idle children first, so they hold none of the descriptors opened below.
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::prctl(PR_SET_NAME, "idle-child", 0, 0, 0);
            for (;;) ::pause();
        }
        if (pid < 0) break;
        children.push_back(pid);
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> keptFiles;
    static const char* const kFiles[] = {"stat", "statm", "status", "io"};
    for (int i = 0; i < kept && !children.empty(); ++i) {
        const std::string path = "/proc/" +
                                 std::to_string(children[static_cast<std::size_t>(i / 4) % children.size()]) +
                                 "/" + kFiles[i % 4];
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) keptFiles.push_back(fd);
    }

    char scratchName[] = "/tmp/cleanup-trash-XXXXXX";
    const fs::path scratch = ::mkdtemp(scratchName);
    const fs::path home = scratch / "home";
    fs::create_directories(home / ".local/share");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);

    std::printf("%d folders per tool, %zu idle processes, %zu kept /proc descriptors, %d rounds\n", folders,
                children.size(), keptFiles.size(), rounds);
    const auto wanted = [&](const char* what) { return only == "all" || only == what; };
    std::map<std::string, std::vector<double>> seconds;
    for (int round = 0; round < rounds; ++round) {
        const std::string tag = "-" + std::to_string(round);
        if (wanted("walk")) {
            const auto batch = makeFolders(home / ".cache", "walk" + tag, folders);
            std::vector<std::string> places;
            std::set<std::string> keys;
            for (const auto& f : batch) {
                places.push_back(f.string());
                keys.insert(f.filename().string());
            }
            const double t0 = cpuSeconds(RUSAGE_SELF);
            const auto user = platform::programUsing(
                places, [&](const std::string& name) { return keys.count(name) != 0; });
            seconds["one walk for the batch"].push_back(cpuSeconds(RUSAGE_SELF) - t0);
            if (user) std::printf("(the walk found a holder: %s)\n", user->names.front().c_str());
        }
        if (wanted("cleanup")) {
            const auto ours = makeFolders(home / ".cache", "cleanup" + tag, folders);
            std::vector<CleanupEntry> entries;
            for (const auto& f : ours)
                entries.push_back(CleanupEntry{ReclaimableItem{"sys:" + f.filename().string(),
                                                               f.filename().string(),
                                                               "",
                                                               {f},
                                                               2560,
                                                               Safety::safeToClear,
                                                               "",
                                                               std::nullopt},
                                               CleanupSection::caches, std::nullopt});
            const double t0 = cpuSeconds(RUSAGE_SELF);
            const auto outcome = CleanupPlan::trash(entries, home, {}, {});
            seconds["clean-up Move to Trash"].push_back(cpuSeconds(RUSAGE_SELF) - t0);
            if (leftCount(ours) != 0 || !outcome.failures.empty())
                std::printf("(clean-up: %zu left, %zu failed)\n", leftCount(ours), outcome.failures.size());
        }
        if (wanted("trash-put")) {
            const auto theirs = makeFolders(home / ".cache", "trashput" + tag, folders);
            seconds["trash-put"].push_back(runTool({"trash-put"}, theirs));
            if (leftCount(theirs) != 0) std::printf("(trash-put left %zu)\n", leftCount(theirs));
        }
        if (wanted("gio")) {
            const auto theirs = makeFolders(home / ".cache", "gio" + tag, folders);
            seconds["gio trash"].push_back(runTool({"gio", "trash"}, theirs));
            if (leftCount(theirs) != 0) std::printf("(gio trash left %zu)\n", leftCount(theirs));
        }
    }
    // Processor seconds, user and system: the median of the rounds, and each round.
    std::map<std::string, double> median;
    for (auto& [what, list] : seconds) {
        auto sorted = list;
        std::sort(sorted.begin(), sorted.end());
        median[what] = sorted[sorted.size() / 2];
        std::string each;
        for (const double t : list) each += (each.empty() ? "" : " ") + std::to_string(t).substr(0, 5);
        std::printf("%-24s %.3f s (%.2f ms a folder)   rounds: %s\n", what.c_str(), median[what],
                    median[what] * 1000 / folders, each.c_str());
    }
    if (median.count("one walk for the batch") && median.count("clean-up Move to Trash"))
        std::printf("clean-up / one walk: %.2f\n",
                    median["clean-up Move to Trash"] / median["one walk for the batch"]);

    for (const int fd : keptFiles) ::close(fd);
    for (const pid_t pid : children) ::kill(pid, SIGKILL);
    for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
