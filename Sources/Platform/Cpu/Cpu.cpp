/*
 * Turns the kernel's tick text into machine-wide and per-CPU counters and serves them, with the
 * load averages, behind CpuSource. parseProcStatTicks splits the text and ticksOf folds one line's
 * columns into four buckets. ticks() feeds the parser one reading of /proc/stat plus the count of
 * present CPUs, perCpu() goes through ticks(), and total() parses without the padding. A failed
 * read gives an absent or empty result, not zeros.
 */
#include "Platform/Cpu/Cpu.hpp"

#include "Platform/Base/KeptFile.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

std::optional<CpuTicks> ticksOf(const std::vector<std::string_view>& parts) {
    // cpu user nice system idle iowait irq softirq steal guest guest_nice; old kernels stop after idle.
    if (parts.size() < 5) return std::nullopt;
    // Starts at zero so that columns an old kernel lacks add nothing: a line ending after idle
    // leaves v[4] to v[6] at 0.
    std::uint64_t v[7] = {};
    for (std::size_t i = 0; i < 7 && i + 1 < parts.size(); ++i) {
        const auto n = text::integer<std::uint64_t>(parts[i + 1]);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    CpuTicks t;
    t.user = static_cast<std::uint32_t>(v[0]);
    t.nice = static_cast<std::uint32_t>(v[1]);
    // The cast after the 64-bit sum keeps the low 32 bits: a sum of 4294967300 is stored as 4.
    t.system = static_cast<std::uint32_t>(v[2] + v[5] + v[6]);
    t.idle = static_cast<std::uint32_t>(v[3] + v[4]);
    return t;
}

class LinuxCpuSource final : public CpuSource {
public:
    explicit LinuxCpuSource(FsRoot root)
        : root_(std::move(root)),
          stat_(root_, "/proc/stat"),
          present_(root_, "/sys/devices/system/cpu/present"),
          loadavg_(root_, "/proc/loadavg") {}

    std::optional<CpuTicks> total() override {
        const auto stat = stat_.read();
        if (!stat) return std::nullopt;
        return parseProcStatTicks(*stat).total;
    }

    std::vector<CpuTicks> perCpu() override { return ticks().perCpu; }

    ProcStatTicks ticks() override {
        const auto stat = stat_.read();
        if (!stat) return {};
        std::size_t present = 0;
        if (const auto line = present_.readLine()) {
            const auto cpus = text::cpuList(*line);
            // The last CPU number plus one is the list length needed: 0-7 gives 8.
            if (!cpus.empty()) present = static_cast<std::size_t>(cpus.back()) + 1;
        }
        return parseProcStatTicks(*stat, present);
    }

    std::optional<std::array<double, 3>> loadAverage() override {
        const auto line = loadavg_.readLine();
        if (!line) return std::nullopt;
        const auto parts = text::fields(*line);
        if (parts.size() < 3) return std::nullopt;
        std::array<double, 3> out{};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto v = text::decimal(parts[i]);
            if (!v) return std::nullopt;
            out[i] = *v;
        }
        return out;
    }

private:
    // Comes before the readers because members are initialised in declaration order and theirs
    // take root_.
    FsRoot root_;
    KeptFile stat_, present_, loadavg_;
};

}  // namespace

ProcStatTicks CpuSource::ticks() {
    return {total(), perCpu()};
}

ProcStatTicks parseProcStatTicks(std::string_view procStat, std::size_t minimumCpus) {
    ProcStatTicks out;
    bool any = false;
    for (const auto line : text::lines(procStat)) {
        if (line.size() < 3 || line.substr(0, 3) != "cpu") continue;
        const auto parts = text::fields(line);
        if (parts.empty()) continue;
        if (parts[0] == "cpu") {
            out.total = ticksOf(parts);
            continue;
        }
        const auto n = text::integer<std::size_t>(parts[0].substr(3));
        const auto ticks = ticksOf(parts);
        // The ceiling keeps a stray number from growing the list past 65536 entries.
        if (!n || !ticks || *n > 65535) continue;
        if (out.perCpu.size() <= *n) out.perCpu.resize(*n + 1);
        out.perCpu[*n] = *ticks;
        any = true;
    }
    // Text without a usable cpuN line stays an empty list, so padding cannot pass for real
    // counters.
    if (any && out.perCpu.size() < minimumCpus) out.perCpu.resize(minimumCpus);
    return out;
}

CpuSource& CpuSource::system() {
    static const auto source = makeLinuxCpuSource(FsRoot::system());
    return *source;
}

std::unique_ptr<CpuSource> makeLinuxCpuSource(const FsRoot& root) {
    return std::make_unique<LinuxCpuSource>(root);
}

}  // namespace korvista::platform
