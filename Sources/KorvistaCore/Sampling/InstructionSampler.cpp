/*
 * Turns the running totals of performance counters into instructions and cycles per second for the
 * busiest processes. Each sample() first settles whether counting is possible at all, then ranks
 * the eligible processes, closes the counters of those that dropped out, and reads or opens
 * counters for the rest. Opening only sets a baseline, so a process gets its first rates on a
 * later call. Open counters and refusals carry over between calls, and both keep the start time
 * beside the pid so that a reused pid is not taken for the old process.
 */
#include "KorvistaCore/Sampling/InstructionSampler.hpp"

#include <algorithm>

#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

// The highest kernel.perf_event_paranoid at which a user may count their own processes' user-space work.
constexpr int kOwnProcessesParanoid = 2;
// The kernel's thread daemon; its children are kernel threads, which run no user-space code to count.
constexpr std::int32_t kKernelThreadDaemon = 2;

}  // namespace

InstructionSampler::InstructionSampler(platform::PerfCounters& counters, const Clock& clock, uid_t ownUid)
    : counters_(counters), clock_(clock), ownUid_(ownUid) {}

InstructionSampler::~InstructionSampler() {
    closeAll();
}

void InstructionSampler::closeAll() {
    for (const auto& [pid, open] : open_) counters_.close(pid);
    open_.clear();
}

InstructionCounting InstructionSampler::sample(std::vector<ProcessSample>& samples) {
    InstructionCounting state;
    // Privilege is asked once and kept, while the paranoid level is read on every call, so a
    // change of that setting takes effect at the next sample.
    if (!privileged_) privileged_ = counters_.privileged();
    state.privileged = *privileged_;
    state.paranoid = counters_.paranoid();
    if (unsupported_) {
        state.state = InstructionCounting::State::unsupported;
        return state;
    }
    // An absent level does not count as a refusal; opening is simply tried. Forgetting the
    // refusals here lets every process be asked again once the level is lowered.
    if (!state.privileged && state.paranoid && *state.paranoid > kOwnProcessesParanoid) {
        closeAll();
        refused_.clear();
        state.state = InstructionCounting::State::refused;
        return state;
    }

    std::vector<ProcessSample*> busiest;
    for (auto& s : samples)
        if (s.pid > kKernelThreadDaemon && s.ppid != kKernelThreadDaemon && s.hasDetails &&
            (state.privileged || s.uid == ownUid_))
            busiest.push_back(&s);
    const auto busier = [](const ProcessSample* a, const ProcessSample* b) {
        if (a->cpuPercent != b->cpuPercent) return a->cpuPercent > b->cpuPercent;
        return a->cpuTime > b->cpuTime;
    };
    // Only the leading places need an order. The minimum keeps the middle iterator within the
    // vector: 3 eligible processes give 3, 200 give 8.
    const auto count = std::min(busiest.size(), kCounted);
    std::partial_sort(busiest.begin(), busiest.begin() + static_cast<std::ptrdiff_t>(count), busiest.end(),
                      busier);
    busiest.resize(count);

    // Counters of a process that left the busiest few, or ended (its pid gone or taken by another), close.
    for (auto it = open_.begin(); it != open_.end();) {
        const bool kept = std::any_of(busiest.begin(), busiest.end(), [&](const ProcessSample* s) {
            return s->pid == it->first && s->startTime == it->second.startTime;
        });
        if (kept) {
            ++it;
        } else {
            counters_.close(it->first);
            it = open_.erase(it);
        }
    }
    std::set<Key> stillRefused;
    bool refused = false;
    for (auto* s : busiest) {
        const Key key{s->pid, s->startTime};
        if (const auto it = open_.find(s->pid); it != open_.end()) {
            auto& open = it->second;
            const auto totals = counters_.read(s->pid);
            const auto now = clock_.monotonicNanos();
            // A failed read drops the entry, so a process still among the busiest is opened anew,
            // with a new baseline, on the next call.
            if (!totals) {
                counters_.close(s->pid);
                open_.erase(it);
                continue;
            }
            // These checks keep the differences from going negative and the divisor above zero.
            // For example, 3,000,000 more instructions over 1.5 s give a rate of 2,000,000 per
            // second.
            if (now > open.at && totals->instructions >= open.last.instructions &&
                totals->cycles >= open.last.cycles) {
                const double dt = static_cast<double>(now - open.at) / 1e9;
                s->instructionRate = static_cast<double>(totals->instructions - open.last.instructions) / dt;
                s->cycleRate = static_cast<double>(totals->cycles - open.last.cycles) / dt;
            }
            // The baseline moves even when no rate was set, so one odd reading costs a single
            // interval.
            open.last = *totals;
            open.at = now;
            continue;
        }
        // A refused process is not asked again while it stays among the busiest.
        if (refused_.contains(key)) {
            stillRefused.insert(key);
            refused = true;
            continue;
        }
        switch (counters_.open(s->pid)) {
            case platform::PerfOpen::counting:
                // Counters start from zero when they open.
                open_.emplace(s->pid, Open{s->startTime, {}, clock_.monotonicNanos()});
                break;
            case platform::PerfOpen::refused:
                stillRefused.insert(key);
                refused = true;
                break;
            case platform::PerfOpen::unsupported:
                // The hardware will not change while we run: no more asking.
                unsupported_ = true;
                closeAll();
                refused_.clear();
                state.state = InstructionCounting::State::unsupported;
                return state;
            // Neither outcome is remembered, so the process is tried again if the next call still
            // ranks it.
            case platform::PerfOpen::gone:
            case platform::PerfOpen::failed: break;
        }
    }
    // Replacing the set rather than adding to it forgets processes that ended or left the busiest
    // few, which keeps it at kCounted entries or fewer.
    refused_ = std::move(stillRefused);
    // One open counter outweighs any refusals. Without either, nothing eligible was found or the
    // attempts ended as gone or failed.
    state.state = !open_.empty() ? InstructionCounting::State::counting
                  : refused      ? InstructionCounting::State::refused
                                 : InstructionCounting::State::notTried;
    return state;
}

}  // namespace korvista
