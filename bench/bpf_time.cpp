// The run time of the BPF programs a process holds, for the shell drivers (bench/idle-app.sh): a BPF source
// of exit records runs in the kernel at each task's end, outside its process's own processor time.
//
//   bpf_time hold        keeps the kernel's count of BPF run time on until it is ended; prints "on" once it
//                        is (root), "off" where the kernel refused
//   bpf_time PID ...     one line per process: PID, run time in ns, runs, programs (0 0 0 where it holds
//   none)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bpf_run_time.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: bpf_time hold | bpf_time PID ...\n", stderr);
        return 2;
    }
    if (std::string(argv[1]) == "hold") {
        const int fd = bench::enableBpfRunTime();
        std::puts(fd >= 0 ? "on" : "off");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    for (int i = 1; i < argc; ++i) {
        const auto pid = static_cast<pid_t>(std::atoi(argv[i]));
        const auto time = bench::bpfRunTime(pid);
        std::printf("%d %llu %llu %d\n", pid, static_cast<unsigned long long>(time.nanos),
                    static_cast<unsigned long long>(time.runs), time.programs);
    }
    return 0;
}
