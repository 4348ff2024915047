// The apps' processor time and storage writes over a span, as the application's list adds them up: the
// sampler reads the machine every --interval seconds for --seconds, and each app's figures are summed over
// the ticks (rate × the tick's interval). Beside them, the machine's busy time from /proc/stat over the same
// span (from the first reading to the last), so what the apps leave out shows.
//
//   app_totals [--seconds S] [--interval I] [--ticks] [--each PREFIX] [--while PID]
//
// With --while, the span ends with the first tick after process PID has ended (a build of unknown length).
// With --ticks, one line per tick as it is taken: the machine's user+nice+system over the tick, the apps'
// processor time summed, what no app could be given, the busiest app, and the machine's user+nice+system
// from the start of the tick before's reading to the end of this one's (every process read in the two
// readings was read within it, so the apps' sum stays under it however long a reading took), in seconds;
// then the machine's whole busy time (irq, softirq and steal too) over the tick, how the ended processes'
// time was had (1 from their exit records, 0 estimated, - without records), the exit records missing, and
// the machine's busy time as the sampler itself read it (what it keeps the apps within):
//   tick <interval> <machine> <apps> <unplaced> <busiest app's seconds> <its id> <machine, outer> <busy>
//        <exact> <lost> <sampler's machine> <reading before: start end> <this reading: start end>
// (the readings' times in CLOCK_BOOTTIME seconds). With --each, after each tick line one line per app whose
// id starts with PREFIX and that used any processor time in the tick:
//   each <cpu seconds> <id>
// Prints, once the span is over, one line per app that used any processor time or wrote anything:
//   app <cpu seconds> <bytes written> <id>
// and then
//   machine <busy seconds> <of which user+nice+system> <span seconds> <unplaced seconds>
// Used by bench/short-lives-vs-top.sh and bench/ended-time-vs-kernel.sh.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "HelperShared/HelperConnection.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"

using namespace korvista;

namespace {

// Busy time (everything but idle and iowait) and the part charged to processes (user, nice, system), in
// seconds, from the first line of /proc/stat.
std::pair<double, double> machineBusy() {
    std::ifstream stat("/proc/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line);
    std::string cpu;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    const auto hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {(user + nice + system + irq + softirq + steal) / hz, (user + nice + system) / hz};
}

double bootSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A rate, measured or not (unmeasured counts as nothing here).
[[maybe_unused]] double valueOf(double rate) {
    return rate;
}
[[maybe_unused]] double valueOf(const std::optional<double>& rate) {
    return rate.value_or(0);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30, interval = 2;
    bool ticks = false;
    pid_t watched = 0;
    std::string each;
    bool eachApp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--ticks") ticks = true;
        if (i + 1 >= argc) continue;
        if (flag == "--seconds") seconds = std::atof(argv[++i]);
        if (flag == "--interval") interval = std::atof(argv[++i]);
        if (flag == "--while") watched = static_cast<pid_t>(std::atol(argv[++i]));
        if (flag == "--each") each = argv[++i], eachApp = true;
    }
    SystemSampler sampler;
    // As the application: processes that end are placed from the kernel's exit records (as root, else the
    // helper's); KORVISTA_NO_EXIT_RECORDS=1 leaves them out, so only the estimate places them.
    if (std::getenv("KORVISTA_NO_EXIT_RECORDS") == nullptr) {
        std::shared_ptr<platform::ExitRecordSource> exits = exitRecords(ConnectionBox::Options::live());
        sampler.setExitRecords([exits] { return exits->take(); });
    }
    std::map<std::string, std::pair<double, double>> apps;  // id -> cpu seconds, bytes written
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    std::pair<double, double> first, previous, previousBefore;
    double span = 0, unplaced = 0;
    std::pair<double, double> readingBefore{0, 0};
    for (bool firstTick = true;; firstTick = false) {
        const auto before = machineBusy();
        const double readingStart = bootSeconds();
        const auto snapshot = sampler.sample();
        const double readingEnd = bootSeconds();
        const auto busy = machineBusy();
        if (firstTick) first = busy;
        if (!firstTick) {
            span += snapshot.interval;
            unplaced += snapshot.unattributedCpuPercent / 100 * snapshot.interval;
            double sum = 0, most = 0;
            std::string busiest = "-";
            for (const auto& app : snapshot.apps) {
                auto& [cpu, written] = apps[app.id];
                const double used = app.cpuPercent / 100 * snapshot.interval;
                cpu += used;
                sum += used;
                if (used > most) most = used, busiest = app.id;
                written += valueOf(app.diskWriteRate) * snapshot.interval;
            }
            if (ticks) {
                const char* exact = !snapshot.endedTimeExact ? "-" : (*snapshot.endedTimeExact ? "1" : "0");
                const double own = snapshot.cpu.total() / 100 *
                                   static_cast<double>(snapshot.cpu.perCore.size()) * snapshot.interval;
                std::printf("tick %.3f %.3f %.3f %.3f %.3f %s %.3f %.3f %s %llu %.3f %.4f %.4f %.4f %.4f\n",
                            snapshot.interval, busy.second - previous.second, sum,
                            snapshot.unattributedCpuPercent / 100 * snapshot.interval, most, busiest.c_str(),
                            busy.second - previousBefore.second, busy.first - previous.first, exact,
                            static_cast<unsigned long long>(snapshot.exitLoss.records), own,
                            readingBefore.first, readingBefore.second, readingStart, readingEnd);
                if (eachApp)
                    for (const auto& app : snapshot.apps)
                        if (app.cpuPercent > 0 && app.id.starts_with(each))
                            std::printf("each %.4f %s\n", app.cpuPercent / 100 * snapshot.interval,
                                        app.id.c_str());
                std::fflush(stdout);
            }
        }
        previous = busy;
        previousBefore = before;
        readingBefore = {readingStart, readingEnd};
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(interval));
        if (std::chrono::duration<double>(next - start).count() > seconds + 1e-3) break;
        // Another user's process answers EPERM while it lives.
        if (watched > 0 && ::kill(watched, 0) != 0 && errno == ESRCH) break;
        std::this_thread::sleep_until(next);
    }
    const auto last = machineBusy();
    for (const auto& [id, figures] : apps) {
        if (figures.first <= 0 && figures.second <= 0) continue;
        std::printf("app %.3f %.0f %s\n", figures.first, figures.second, id.c_str());
    }
    std::printf("machine %.3f %.3f %.3f %.3f\n", last.first - first.first, last.second - first.second, span,
                unplaced);
    return 0;
}
