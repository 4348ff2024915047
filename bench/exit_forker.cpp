// Processes that end at a steady rate: each a vfork child that exits at once, reaped by this program. The
// count and the span are bounded (at most 50,000 a second, for at most 120 s).
//
//   exit_forker RATE SECONDS
//
// Prints the processes made and the seconds it took.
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
    const long total = static_cast<long>(static_cast<double>(rate) * seconds);
    long made = 0;
    while (made < total) {
        // Catch up to where the rate says this moment should be, in slices of a millisecond.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const long due = std::min(total, static_cast<long>(elapsed * static_cast<double>(rate)) + 1);
        for (; made < due; ++made) {
            const pid_t pid = ::vfork();
            if (pid == 0) ::_exit(0);
            if (pid < 0) return 1;
            ::waitpid(pid, nullptr, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("%ld %.3f\n", made, std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
}
