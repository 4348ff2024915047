#include "KorvistaCore/Sampling/CPUSampler.hpp"

#include "Platform/Cpu/Cpu.hpp"

namespace korvista {

namespace {

std::array<std::uint32_t, 4> asArray(const platform::CpuTicks& t) {
    return {t.user, t.system, t.idle, t.nice};
}

// The kernel's counters are 32 bits wide; unsigned subtraction gives the true increase across a wrap.
double delta(std::uint32_t now, std::uint32_t before) {
    return static_cast<double>(static_cast<std::uint32_t>(now - before));
}

}  // namespace

CPUSampler::CPUSampler() : CPUSampler(platform::CpuSource::system(), CoreTopology::current()) {}

CPUSampler::CPUSampler(platform::CpuSource& source, CoreTopology topology)
    : source_(source), topology_(std::move(topology)) {}

CPUStats CPUSampler::sample() {
    CPUStats stats;  // user 0, system 0, idle 100, no cores, load (0, 0, 0)

    const auto ticks = source_.ticks();
    if (const auto& total = ticks.total) {
        const auto now = asArray(*total);
        if (previousTotal_) {
            const auto& before = *previousTotal_;
            const double u = delta(now[0], before[0]) + delta(now[3], before[3]);
            const double s = delta(now[1], before[1]);
            const double i = delta(now[2], before[2]);
            const double t = u + s + i;
            if (t > 0) {
                stats.user = u / t * 100;
                stats.system = s / t * 100;
                stats.idle = i / t * 100;
            }
        }
        previousTotal_ = now;
    }

    std::vector<Ticks> cores;
    for (const auto& t : ticks.perCpu) cores.push_back(asArray(t));
    if (!cores.empty() && cores.size() == previousCores_.size()) {
        stats.perCore.reserve(cores.size());
        for (std::size_t c = 0; c < cores.size(); ++c) {
            const auto& now = cores[c];
            const auto& before = previousCores_[c];
            const double busy =
                delta(now[0], before[0]) + delta(now[1], before[1]) + delta(now[3], before[3]);
            const double all = busy + delta(now[2], before[2]);
            stats.perCore.push_back(all > 0 ? busy / all * 100 : 0);
        }
    } else if (!cores.empty()) {
        stats.perCore.assign(cores.size(), 0);
    }
    // A failed per-CPU read keeps the last good counters, so the next reading measures across the gap
    // instead of starting over from zeros.
    if (!cores.empty()) previousCores_ = std::move(cores);

    stats.clusters = topology_.fitted(static_cast<int>(stats.perCore.size())).clusters;
    if (const auto load = source_.loadAverage()) stats.loadAverage = *load;
    return stats;
}

}  // namespace korvista
