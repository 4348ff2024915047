// The run time of a process's BPF programs. A program attached to a tracepoint runs in the kernel in whatever
// task hits it (an ended task's release, an RCU callback), so its time counts in no process's utime or stime:
// a source of exit records that is a BPF program is measured by the kernel's own count of its run time, on
// only while someone holds it on (enableBpfRunTime), and read per program by its id.
#pragma once

#include <linux/bpf.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace bench {

inline long bpfCall(int command, bpf_attr& attr) {
    return ::syscall(SYS_bpf, command, &attr, sizeof attr);
}

// Turns the kernel's run-time count of BPF programs on while the returned descriptor stays open (the kernel
// counts holders, so another holder or the sysctl is left as it was); -1 where refused (not root, no BPF).
inline int enableBpfRunTime() {
    bpf_attr attr{};
    attr.enable_stats.type = BPF_STATS_RUN_TIME;
    return static_cast<int>(bpfCall(BPF_ENABLE_STATS, attr));
}

struct BpfRunTime {
    std::uint64_t nanos = 0;  // run time of the programs, while the count was on
    std::uint64_t runs = 0;
    int programs = 0;
};

// The programs `pid` holds, by the descriptors it has open (a program's own or a link's that names it), each
// counted once: their run time and runs so far. Nothing where it holds none or the kernel refuses the ids.
inline BpfRunTime bpfRunTime(pid_t pid) {
    std::set<std::uint32_t> ids;
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fdinfo";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("prog_id:", 0) == 0)
                ids.insert(static_cast<std::uint32_t>(std::strtoul(line.c_str() + 8, nullptr, 10)));
    }
    BpfRunTime total;
    for (const auto id : ids) {
        bpf_attr byId{};
        byId.prog_id = id;
        const int fd = static_cast<int>(bpfCall(BPF_PROG_GET_FD_BY_ID, byId));
        if (fd < 0) continue;
        bpf_prog_info info{};
        bpf_attr get{};
        get.info.bpf_fd = static_cast<std::uint32_t>(fd);
        get.info.info_len = sizeof info;
        get.info.info = reinterpret_cast<std::uint64_t>(&info);
        if (bpfCall(BPF_OBJ_GET_INFO_BY_FD, get) == 0) {
            total.nanos += info.run_time_ns;
            total.runs += info.run_cnt;
            ++total.programs;
        }
        ::close(fd);
    }
    return total;
}

}  // namespace bench
