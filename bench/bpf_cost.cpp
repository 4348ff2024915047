// What BPF programs cost the kernel, measured without the kernel's own run-time count (which times every run
// with two clock reads and so weighs a program that returns at once as much as the reads). The same work is
// timed with no object loaded and with each object given loaded and attached, in turn, round by round (each
// round starting with the next state, so a load that changes meets every state alike), pinned to one
// processor:
//   - a context switch: a pipe ping-pong between two processes on that processor, TRIPS round trips (two
//     switches each); wall time and both processes' processor time per switch;
//   - an exit: vfork, _exit, wait, EXITS times; wall time and the parent's and children's processor time per
//     process, and the context switches each took.
// An object's rings are read after each step (so a full ring never makes its programs cheaper) and the
// records counted. Per round, each object's figures less the unloaded state's of the same round; last, the
// medians of those differences with their spread, and the cost of an exit net of the switches it takes.
//
//   bpf_cost [--rounds R] [--trips N] [--exits M] [--cpu C] OBJECT.bpf.o ...
//
// The last lines, one per object, for the drivers:
//   cost OBJECT SWITCH_NS EXIT_NS          (processor time; EXIT_NS net of its switches)
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

double seconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpuOf(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long switchesOf(const rusage& u) {
    return u.ru_nvcsw + u.ru_nivcsw;
}

struct Step {
    double wallNs = 0;
    double cpuNs = 0;
    double switches = 0;  // per exit
};

bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const auto n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Per switch: the ping-pong's wall time and both sides' processor time, each side timing its own loop.
Step pingPong(long trips) {
    int there[2], back[2];
    if (::pipe(there) != 0 || ::pipe(back) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child < 0) std::exit(1);
    char byte = 0;
    if (child == 0) {
        const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        for (long i = 0; i < trips; ++i)
            if (::read(there[0], &byte, 1) != 1 || ::write(back[1], &byte, 1) != 1) ::_exit(1);
        const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        ::_exit(::write(back[1], &cpu, sizeof cpu) == sizeof cpu ? 0 : 1);
    }
    const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (long i = 0; i < trips; ++i)
        if (::write(there[1], &byte, 1) != 1 || ::read(back[0], &byte, 1) != 1) std::exit(1);
    const double wall = seconds(CLOCK_MONOTONIC) - wall0, cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    double childCpu = 0;
    if (!readAll(back[0], &childCpu, sizeof childCpu)) std::exit(1);
    ::waitpid(child, nullptr, 0);
    for (const int fd : {there[0], there[1], back[0], back[1]}) ::close(fd);
    const double switches = 2.0 * static_cast<double>(trips);
    return {wall / switches * 1e9, (cpu + childCpu) / switches * 1e9, 0};
}

// Per process: vfork, _exit, wait; the parent's and the children's processor time and switches.
Step forkExit(long exits) {
    rusage self0{}, children0{}, self1{}, children1{};
    ::getrusage(RUSAGE_SELF, &self0);
    ::getrusage(RUSAGE_CHILDREN, &children0);
    const double wall0 = seconds(CLOCK_MONOTONIC);
    for (long i = 0; i < exits; ++i) {
        // vfork: a fork's copy of the memory would weigh hundreds of times the exit (milliseconds on a
        // virtual machine), and its noise would hide what the programs add.
        const pid_t child = ::vfork();
        if (child < 0) std::exit(1);
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
    }
    const double wall = seconds(CLOCK_MONOTONIC) - wall0;
    ::getrusage(RUSAGE_SELF, &self1);
    ::getrusage(RUSAGE_CHILDREN, &children1);
    const double cpu = cpuOf(self1) - cpuOf(self0) + cpuOf(children1) - cpuOf(children0);
    const double switches = static_cast<double>(switchesOf(self1) - switchesOf(self0) +
                                                switchesOf(children1) - switchesOf(children0));
    const auto n = static_cast<double>(exits);
    return {wall / n * 1e9, cpu / n * 1e9, switches / n};
}

int quiet(enum libbpf_print_level, const char*, va_list) {
    return 0;
}

int counted(void* records, void*, std::size_t) {
    ++*static_cast<long*>(records);
    return 0;
}

// An object loaded, its programs attached `copies` times each while attached (each attachment runs the
// program once more per event, so a cost far below the noise of one run shows multiplied), its rings read on
// request.
class Loaded {
public:
    explicit Loaded(const std::string& path) : path_(path) {
        object_ = bpf_object__open_file(path.c_str(), nullptr);
        if (object_ == nullptr || bpf_object__load(object_) != 0) fail("does not load");
        bpf_map* map;
        bpf_object__for_each_map(map, object_) {
            if (bpf_map__type(map) != BPF_MAP_TYPE_RINGBUF) continue;
            if (ring_ == nullptr)
                ring_ = ring_buffer__new(bpf_map__fd(map), counted, &records_, nullptr);
            else
                ring_buffer__add(ring_, bpf_map__fd(map), counted, &records_);
        }
    }
    ~Loaded() {
        detach();
        if (ring_ != nullptr) ring_buffer__free(ring_);
        bpf_object__close(object_);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    void attach(int copies) {
        for (int copy = 0; copy < copies; ++copy) {
            bpf_program* program;
            bpf_object__for_each_program(program, object_) {
                bpf_link* link = bpf_program__attach(program);
                if (link == nullptr) fail("has a program that does not attach (as often as asked?)");
                links_.push_back(link);
            }
        }
    }
    void detach() {
        for (auto* link : links_) bpf_link__destroy(link);
        links_.clear();
    }
    long drain() {
        if (ring_ != nullptr) ring_buffer__consume(ring_);
        return records_;
    }

private:
    [[noreturn]] void fail(const char* why) const {
        std::fprintf(stderr, "bpf_cost: %s %s (root, a kernel with BPF and BTF?)\n", path_.c_str(), why);
        std::exit(1);
    }
    std::string path_;
    bpf_object* object_ = nullptr;
    std::vector<bpf_link*> links_;
    ring_buffer* ring_ = nullptr;
    long records_ = 0;
};

struct Spread {
    double median, low, high;
};

Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

}  // namespace

void usage() {
    std::fputs(
        "usage: bpf_cost [--rounds R] [--trips N] [--exits M] [--copies K] [--cpu C] [--verbose] "
        "OBJECT.bpf.o ...\n",
        stderr);
}

int main(int argc, char** argv) {
    int rounds = 60, cpu = -1, copies = 20;
    long trips = 5'000, exits = 2'000;
    bool verbose = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = i + 1 < argc;
        if (arg == "--rounds" && valued)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--trips" && valued)
            trips = std::atol(argv[++i]);
        else if (arg == "--exits" && valued)
            exits = std::atol(argv[++i]);
        else if (arg == "--copies" && valued)
            copies = std::atoi(argv[++i]);
        else if (arg == "--cpu" && valued)
            cpu = std::atoi(argv[++i]);
        else if (arg == "--verbose")
            verbose = true;
        else if (!arg.empty() && arg[0] != '-')
            paths.push_back(arg);
        else {
            usage();
            return 2;
        }
    }
    if (paths.empty() || rounds < 1 || trips < 1 || exits < 1 || copies < 1) {
        usage();
        return 2;
    }
    libbpf_set_print(quiet);
    if (cpu < 0) cpu = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        std::perror("bpf_cost: sched_setaffinity");
        return 1;
    }
    if (FILE* f = std::fopen("/proc/sys/kernel/bpf_stats_enabled", "r")) {
        if (std::fgetc(f) == '1')
            std::fputs(
                "bpf_cost: kernel.bpf_stats_enabled is on: every program's runs are timed, costs inflated\n",
                stderr);
        std::fclose(f);
    }
    std::vector<std::unique_ptr<Loaded>> objects;
    for (const auto& path : paths) objects.push_back(std::make_unique<Loaded>(path));

    const std::size_t states = objects.size() + 1;  // 0: none attached
    const auto n = static_cast<std::size_t>(rounds);
    std::vector<std::vector<Step>> switchSteps(states, std::vector<Step>(n)), exitSteps = switchSteps;
    std::vector<long> records(states, 0);
    std::printf(
        "pinned to processor %d; %d rounds of %ld round trips and %ld exits in each state; each program "
        "attached %d times; ns per switch and per exit\n",
        cpu, rounds, trips, exits, copies);
    for (std::size_t round = 0; round < n; ++round) {
        for (std::size_t k = 0; k < states; ++k) {
            const std::size_t state = (k + round) % states;
            Loaded* loaded = state == 0 ? nullptr : objects[state - 1].get();
            if (loaded) {
                loaded->attach(copies);
                loaded->drain();
            }
            switchSteps[state][round] = pingPong(trips);
            const long before = loaded ? loaded->drain() : 0;
            exitSteps[state][round] = forkExit(exits);
            if (loaded) {
                records[state] += loaded->drain() - before;
                loaded->detach();
            }
            if (verbose) {
                const Step &s = switchSteps[state][round], &e = exitSteps[state][round];
                std::printf(
                    "round %zu %-50s switch wall %8.1f cpu %8.1f  exit wall %9.1f cpu %9.1f switches %.2f\n",
                    round + 1, state == 0 ? "(none attached)" : paths[state - 1].c_str(), s.wallNs, s.cpuNs,
                    e.wallNs, e.cpuNs, e.switches);
            }
        }
    }
    std::vector<Spread> base;
    for (const auto* steps : {&switchSteps[0], &exitSteps[0]})
        for (const auto member : {&Step::wallNs, &Step::cpuNs}) {
            std::vector<double> v;
            for (const auto& step : *steps) v.push_back(step.*member);
            base.push_back(spreadOf(v));
        }
    std::printf(
        "none attached: switch wall %.1f cpu %.1f [%.1f, %.1f], exit wall %.1f cpu %.1f [%.1f, %.1f]\n",
        base[0].median, base[1].median, base[1].low, base[1].high, base[2].median, base[3].median,
        base[3].low, base[3].high);
    std::printf(
        "per program run: medians over %d rounds of (attached - none) / %d in the same round, "
        "[min, max]:\n",
        rounds, copies);
    std::vector<std::pair<double, double>> costs;
    for (std::size_t state = 1; state < states; ++state) {
        std::vector<double> switchWall, switchCpu, exitWall, exitCpu, exitSwitches;
        const double k = copies;
        for (std::size_t r = 0; r < n; ++r) {
            const Step &s = switchSteps[state][r], &s0 = switchSteps[0][r];
            const Step &e = exitSteps[state][r], &e0 = exitSteps[0][r];
            switchWall.push_back((s.wallNs - s0.wallNs) / k);
            switchCpu.push_back((s.cpuNs - s0.cpuNs) / k);
            exitWall.push_back((e.wallNs - e0.wallNs) / k);
            exitCpu.push_back((e.cpuNs - e0.cpuNs) / k);
            exitSwitches.push_back(e0.switches);
        }
        const auto sw = spreadOf(switchWall), sc = spreadOf(switchCpu), ew = spreadOf(exitWall),
                   ec = spreadOf(exitCpu), es = spreadOf(exitSwitches);
        // An exit's own cost, without the switches it takes (a rate's context switches count those).
        const double net = ec.median - es.median * sc.median;
        costs.emplace_back(sc.median, net);
        std::printf(
            "%s (%ld records read)\n  per switch: wall %+.1f [%+.1f, %+.1f], cpu %+.1f [%+.1f, %+.1f]\n"
            "  per exit:   wall %+.1f [%+.1f, %+.1f], cpu %+.1f [%+.1f, %+.1f]; %.2f switches each, "
            "net of them %+.1f\n",
            paths[state - 1].c_str(), records[state], sw.median, sw.low, sw.high, sc.median, sc.low, sc.high,
            ew.median, ew.low, ew.high, ec.median, ec.low, ec.high, es.median, net);
    }
    for (std::size_t i = 0; i < costs.size(); ++i)
        std::printf("cost %s %.2f %.2f\n", paths[i].c_str(), costs[i].first, costs[i].second);
    return 0;
}
