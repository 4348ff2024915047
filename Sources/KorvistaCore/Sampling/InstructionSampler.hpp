#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "Platform/Cpu/PerfCounters.hpp"

namespace korvista {

class Clock;

// Instructions and cycles per second of the busiest processes, from performance counters kept open across
// calls on the few busiest only (a counter per thread is a descriptor, and opening one is a system call):
// a process that leaves the busiest few or ends has its counters closed.
//
// Not thread-safe: called from the system sampler's serial context only.
class InstructionSampler {
public:
    // How many processes are counted at once.
    static constexpr std::size_t kCounted = 8;

    InstructionSampler(platform::PerfCounters& counters, const Clock& clock, uid_t ownUid);
    ~InstructionSampler();
    InstructionSampler(const InstructionSampler&) = delete;
    InstructionSampler& operator=(const InstructionSampler&) = delete;

    // Sets `instructionRate` and `cycleRate` of the busiest processes counted since the previous call (by
    // processor use, then processor time, so a first reading without rates picks the long-busy ones). An
    // unprivileged user counts only their own processes.
    InstructionCounting sample(std::vector<ProcessSample>& samples);

private:
    using Key = std::pair<std::int32_t, double>;  // pid and start time
    struct Open {
        double startTime = 0;
        platform::PerfTotals last;
        std::uint64_t at = 0;  // boot-time clock of `last`, ns
    };

    void closeAll();

    platform::PerfCounters& counters_;
    const Clock& clock_;
    uid_t ownUid_;
    std::optional<bool> privileged_;
    bool unsupported_ = false;
    std::map<std::int32_t, Open> open_;  // by pid
    std::set<Key> refused_;              // processes the kernel would not let us count
};

}  // namespace korvista
