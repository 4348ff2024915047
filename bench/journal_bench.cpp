// The journal readers against journalctl on one generated journal file of about 500,000 entries over the
// last day: app stops (kernel OOM lines, unit notices), the user's core dumps and the week's power log
// (sleeps, resumes, the program's wake-source entries, a wake timer's unit starts), each compared with
// `journalctl --file=<f> -o json` and the same matches. Needs systemd-journal-remote (scripts/setup).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Journal/Journal.hpp"
#include "Platform/Power/PowerLog.hpp"

namespace {

namespace fs = std::filesystem;

// At this count generate() places one entry every 165,600 µs: 82,800 s (23 hours) divided by
// 500,000. The rare kinds repeat by index, so changing the count changes how many of them the
// readers find.
constexpr int kEntries = 500'000;
fs::path gFolder;
// Filled once by generate(). The journalctl runs name these files one by one, while the korvista
// readers are given gFolder, so both sides work on the same journal.
std::vector<std::string> gFiles;

// Appends one entry in the journal export format: one FIELD=value line per field, then an empty
// line that ends the entry. Values must not contain a newline, since this text form would take the
// rest for another field.
void writeEntry(std::ofstream& out, std::uint64_t usec, int i,
                const std::vector<std::pair<std::string, std::string>>& f) {
    // The monotonic stamp starts at 1,000 s and grows by 1 ms an entry, far slower than the wall
    // clock's 165.6 ms. With one boot ID for all entries, it only has to keep rising with i.
    out << "__REALTIME_TIMESTAMP=" << usec << "\n__MONOTONIC_TIMESTAMP=" << (1'000'000 + i) * 1000ull
        << "\n_BOOT_ID=6c7c6013a8544c14a8ec5a9d7c1ae5f4\n";
    for (const auto& [k, v] : f) out << k << '=' << v << '\n';
    out << '\n';
}

// Mostly ordinary messages of programs and the kernel, with an OOM kill, a unit notice, a failed unit, a
// core dump or a sleep and its resume every few thousand entries.
bool generate() {
    char templ[] = "/tmp/korvista-journal-bench-XXXXXX";
    // mkdtemp replaces the X's in templ itself, so the array holds the real path afterwards.
    if (::mkdtemp(templ) == nullptr) return false;
    gFolder = templ;
    const auto exportFile = gFolder / "entries.export";
    std::ofstream out(exportFile, std::ios::binary);
    const auto now = static_cast<std::uint64_t>(::time(nullptr)) * 1'000'000;
    // 23 hours back rather than 24, so the oldest entry stays under a day old for the first hour
    // of the run. The newest lies one step before now.
    const std::uint64_t start = now - 23ull * 3600 * 1'000'000;
    const std::uint64_t step = (now - start) / kEntries;
    const std::string uid = std::to_string(::getuid());
    for (int i = 0; i < kEntries; ++i) {
        const std::uint64_t t = start + static_cast<std::uint64_t>(i) * step;
        const std::string pid = std::to_string(1000 + i % 30000);
        // The branches are tried in order and the rare ones must come before i % 20: 1200, 1300
        // and 2500 are multiples of 20 and would otherwise become plain kernel lines. Each rare
        // remainder of 5000 gives 100 entries, each of 2500 gives 200. The app number i % 7 runs
        // 3, 5, 0 and so on for i = 17, 5017, 10017, so the kills spread over seven apps.
        if (i % 5000 == 17) {
            writeEntry(out, t, i,
                       {{"_TRANSPORT", "kernel"},
                        {"MESSAGE",
                         "oom-kill:constraint=CONSTRAINT_NONE,nodemask=(null),cpuset=/,mems_allowed=0,"
                         "global_oom,task_memcg=/user.slice/user-1000.slice/user@1000.service/app.slice/"
                         "app-gnome-org.example.App" +
                             std::to_string(i % 7) + "-1.scope,task=app,pid=" + pid + ",uid=1000"}});
        } else if (i % 5000 == 99) {
            writeEntry(out, t, i,
                       {{"MESSAGE_ID", "d9b373ed55a64feb8242e02dbe79a49c"},
                        {"UNIT", "job.service"},
                        {"UNIT_RESULT", i % 2 ? "watchdog" : "exit-code"},
                        {"MESSAGE", "job.service: Failed with result."}});
        } else if (i % 5000 == 2500) {
            // The dumps carry the uid of whoever runs the benchmark, the same one BM_CoreDumps
            // passes to its reader.
            writeEntry(out, t, i,
                       {{"MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1"},
                        {"COREDUMP_UID", uid},
                        {"COREDUMP_GID", uid},
                        {"COREDUMP_PID", pid},
                        {"COREDUMP_COMM", "crashy"},
                        {"COREDUMP_EXE", "/usr/bin/crashy"},
                        {"COREDUMP_SIGNAL_NAME", "SIGSEGV"},
                        {"COREDUMP_SIGNAL", "11"},
                        {"MESSAGE", "Process " + pid + " (crashy) dumped core."}});
        } else if (i % 2500 == 1200 || i % 2500 == 1300) {
            // A sleep at remainder 1200 and its resume at 1300 lie 100 steps apart, so each
            // suspend lasts 16.56 s.
            writeEntry(out, t, i,
                       {{"MESSAGE_ID", i % 2500 == 1200 ? "6bbd95ee977941e497c48be27c254128"
                                                        : "8811e6df2a8e40f58a94cea26f8ebf14"},
                        {"SLEEP_OPERATION", "suspend"},
                        {"SYSLOG_IDENTIFIER", "systemd-sleep"},
                        {"MESSAGE", i % 2500 == 1200 ? "Entering sleep state 'suspend'..."
                                                     : "System returned "
                                                       "from sleep."}});
        } else if (i % 2500 == 1301) {
            // Written right after the resume, so t - step is exactly the time stamp of the resume
            // entry at remainder 1300.
            writeEntry(out, t, i,
                       {{"MESSAGE_ID", std::string(korvista::platform::kWakeSourceMessageId)},
                        {"WAKE_SOURCE", "rtc"},
                        {"SLEEP_USEC", std::to_string(t - 100 * step)},
                        {"RESUME_USEC", std::to_string(t - step)},
                        {"MESSAGE", "Woke from sleep due to rtc"}});
        } else if (i % 2500 == 1302) {
            // The unit start follows two entries, about a third of a second, after the resume. Its
            // UNIT has to be the service named in kWakeTimers and in the journalctl match.
            writeEntry(out, t, i,
                       {{"MESSAGE_ID", "39f53479d3a045ac8e11786248231fbf"},
                        {"UNIT", "backup.service"},
                        {"MESSAGE", "Started backup.service."}});
        } else if (i % 20 == 0) {
            writeEntry(
                out, t, i,
                {{"_TRANSPORT", "kernel"}, {"MESSAGE", "usb 1-1: new device number " + std::to_string(i)}});
        } else {
            // Everything else, 474,400 of the 500,000 entries, is the bulk that a reader has to
            // get past to reach its matches.
            writeEntry(out, t, i,
                       {{"_TRANSPORT", "journal"},
                        {"_PID", pid},
                        {"_COMM", "worker"},
                        {"SYSLOG_IDENTIFIER", "worker"},
                        {"PRIORITY", "6"},
                        {"MESSAGE",
                         "request " + std::to_string(i) + " served in " + std::to_string(i % 97) + " ms"}});
        }
    }
    // Closing flushes the stream's buffer; without it the converter could read a file that lacks
    // its last entries.
    out.close();
    korvista::platform::SpawnOptions options;
    options.timeoutSeconds = 600;
    const auto r = korvista::platform::spawn({"/lib/systemd/systemd-journal-remote", "-o",
                                              (gFolder / "bench.journal").string(), exportFile.string()},
                                             options);
    fs::remove(exportFile);
    // The files are collected by extension instead of assuming bench.journal, so a journal split
    // over several files is still read whole.
    for (const auto& e : fs::directory_iterator(gFolder))
        if (e.path().extension() == ".journal") gFiles.push_back(e.path().string());
    return r.exited() && r.exitStatus == 0 && !gFiles.empty();
}

// Times a whole journalctl process, from start to exit, for entries that fit at least one of the
// matches.
void runJournalctl(benchmark::State& state, const std::vector<std::string>& matches) {
    std::vector<std::string> argv{"/usr/bin/journalctl", "-o", "json", "--no-pager", "-q"};
    for (const auto& f : gFiles) argv.push_back("--file=" + f);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        // journalctl joins matches on different fields with AND; a "+" between them makes it OR.
        // The power log needs this, as it asks for three MESSAGE_ID values or a UNIT.
        if (i > 0) argv.push_back("+");
        argv.push_back(matches[i]);
    }
    korvista::platform::SpawnOptions options;
    options.timeoutSeconds = 600;
    options.outputLimit = 1;  // read and dropped, as a reader that keeps nothing
    for (auto _ : state) {
        const auto r = korvista::platform::spawn(argv, options);
        if (!r.exited()) state.SkipWithError("journalctl failed");
    }
}

void BM_AppStops(benchmark::State& state) {
    // Made once before the loop, so only the reading is timed.
    auto journal = korvista::platform::makeJournalDirectory(gFolder);
    std::size_t found = 0;
    for (auto _ : state) {
        const auto stops = korvista::AppStops::read(0, 600, *journal, nullptr, korvista::Clock::system());
        if (!stops.value) state.SkipWithError("journal not read");
        found = stops.value ? stops.value->size() : 0;
    }
    // The count shows that the time belongs to a read that found something: a quick run with 0
    // stops measures nothing useful.
    state.counters["stops"] = static_cast<double>(found);
}

void BM_JournalctlAppStops(benchmark::State& state) {
    // Takes the matches from the reader's own mapper, so the two benchmarks keep asking for the
    // same entries when the mapper changes.
    runJournalctl(state, korvista::AppStops::JournalMapper::matches());
}

void BM_CoreDumps(benchmark::State& state) {
    auto journal = korvista::platform::makeJournalDirectory(gFolder);
    std::size_t found = 0;
    for (auto _ : state) {
        const auto dumps = korvista::CrashReports::coreDumps(*journal, nullptr, 0, ::getuid());
        // A read without a value does not stop this benchmark; it shows up as 0 crashes.
        found = dumps.value ? dumps.value->size() : 0;
    }
    state.counters["crashes"] = static_cast<double>(found);
}

void BM_JournalctlCoreDumps(benchmark::State& state) {
    // No match on the uid is needed for the same set of entries, since every generated dump has
    // the current user's.
    runJournalctl(state, {"MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1"});
}

const std::vector<korvista::platform::WakeTimer> kWakeTimers{{"backup.timer", "backup.service"}};

void BM_PowerLogWeek(benchmark::State& state) {
    auto journal = korvista::platform::makeJournalDirectory(gFolder);
    std::size_t lines = 0;
    for (auto _ : state) {
        // The week (604,800 s) reaches far behind the oldest entry, so the lower bound cuts
        // nothing off. That keeps the comparison with journalctl even, which is given no start
        // time: 800 entries fit its matches, 200 of each kind.
        const auto log = korvista::platform::powerLogLines(
            *journal, korvista::Clock::system().now() - 604'800, kWakeTimers);
        if (!log.value) state.SkipWithError("journal not read");
        lines = log.value ? log.value->size() : 0;
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_JournalctlPowerLogWeek(benchmark::State& state) {
    runJournalctl(
        state,
        {"MESSAGE_ID=6bbd95ee977941e497c48be27c254128", "MESSAGE_ID=8811e6df2a8e40f58a94cea26f8ebf14",
         "MESSAGE_ID=" + std::string(korvista::platform::kWakeSourceMessageId), "UNIT=backup.service"});
}

// Wall time is needed because journalctl works in a child process, whose CPU time does not count
// as this process's. The readers use it too, so the figures can be compared.
BENCHMARK(BM_AppStops)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JournalctlAppStops)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreDumps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JournalctlCoreDumps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PowerLogWeek)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JournalctlPowerLogWeek)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Has to come before the benchmarks run, as they read gFolder and gFiles; the generation
    // itself is in no measured time.
    if (!generate()) {
        fmt::print(stderr,
                   "journal_bench: could not make the journal file (systemd-journal-remote missing?)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // With an error code passed, a failed removal does not throw, and the finished run still
    // returns 0.
    fs::remove_all(gFolder, ec);
    return 0;
}
