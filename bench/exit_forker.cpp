// Processes that end at a steady rate: each a forked child that exits at once, reaped by the kernel (SIGCHLD
// ignored), made by eight workers (each a vfork: no copy of its memory) of this program so a loaded machine's
// scheduling delays do not set the pace. The count and the span are bounded (at most 50,000 a second, for at
// most 120 s); where the machine cannot keep the rate, the forker stops at SECONDS all the same, so the most
// it reaches is asked with a rate above it. Every process made is named exit_forker, as this program and its
// workers are.
//
//   exit_forker RATE SECONDS
//
// Prints the processes made and the seconds it took.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: exit_forker RATE SECONDS\n", stderr);
        return 2;
    }
    const long rate = std::strtol(argv[1], nullptr, 10);
    const double seconds = std::strtod(argv[2], nullptr);
    if (rate < 1 || rate > 50'000 || !(seconds > 0) || seconds > 120) {
        std::fputs("exit_forker: RATE 1 to 50000, SECONDS above 0 up to 120\n", stderr);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    constexpr int kWorkers = 8;
    const long total = static_cast<long>(static_cast<double>(rate) * seconds) / kWorkers;
    // Each worker's count of processes made, shared with this process.
    auto* counts = static_cast<long*>(
        ::mmap(nullptr, sizeof(long) * kWorkers, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (counts == MAP_FAILED) return 1;
    pid_t workers[kWorkers];
    int self = -1;
    for (int w = 0; w < kWorkers; ++w) {
        workers[w] = ::fork();
        if (workers[w] == 0) {
            self = w;
            break;
        }
    }
    if (self < 0) {
        for (const auto worker : workers) ::waitpid(worker, nullptr, 0);
        long made = 0;
        for (int w = 0; w < kWorkers; ++w) made += counts[w];
        std::printf("%ld %.3f\n", made, std::chrono::duration<double>(Clock::now() - start).count());
        return 0;
    }
    ::signal(SIGCHLD, SIG_IGN);
    const long share = rate / kWorkers;
    long made = 0;
    for (;;) {
        // Catch up to where the rate says this moment should be, in slices of a millisecond.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (made >= total || elapsed >= seconds) break;
        const long due = std::min(total, static_cast<long>(elapsed * static_cast<double>(share)) + 1);
        while (made < due) {
            const pid_t pid = ::vfork();
            if (pid == 0) ::_exit(0);
            if (pid < 0) ::_exit(1);
            ++made;
            // A worker far behind stops at the span, not after the count.
            if (made % 64 == 0 && Clock::now() - start >= std::chrono::duration<double>(seconds)) break;
        }
        counts[self] = made;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    counts[self] = made;
    ::_exit(0);
}
