/*
 * Collects the clock policies found under the cpufreq folder, sorted by policy number. For each
 * numbered policy folder it gathers the governed CPUs, the current and limiting clocks and the
 * time spent at each clock. A file that is missing or unreadable leaves its field absent or empty,
 * and the policy is still returned.
 */
#include "Platform/Cpu/Cpufreq.hpp"

#include <algorithm>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kCpufreq = "/sys/devices/system/cpu/cpufreq";

std::optional<std::int64_t> number(const FsRoot& root, const std::string& path) {
    const auto line = root.readLine(path);
    if (!line) return std::nullopt;
    return text::integer<std::int64_t>(text::trim(*line));
}

}  // namespace

std::vector<CpufreqPolicy> readCpufreqPolicies(const FsRoot& root) {
    std::vector<std::pair<int, CpufreqPolicy>> found;
    for (const auto& name : root.list(kCpufreq)) {
        if (!name.starts_with("policy")) continue;
        const auto n = text::integer<int>(std::string_view(name).substr(6));
        // Without a number there is nothing to sort by, so the folder is left out.
        if (!n) continue;
        const std::string base = std::string(kCpufreq) + "/" + name;
        CpufreqPolicy p;
        p.name = name;
        for (const auto* file : {"/affected_cpus", "/related_cpus"}) {
            const auto line = root.readLine(base + file);
            if (!line) continue;
            // A plain list of numbers separated by blanks.
            for (const auto field : text::fields(*line))
                if (const auto cpu = text::integer<int>(field)) p.cpus.push_back(*cpu);
            // related_cpus is read just when affected_cpus gave no number, so the two lists are
            // never mixed.
            if (!p.cpus.empty()) break;
        }
        p.currentKHz = number(root, base + "/scaling_cur_freq");
        p.minimumKHz = number(root, base + "/cpuinfo_min_freq");
        p.maximumKHz = number(root, base + "/cpuinfo_max_freq");
        if (const auto stats = root.read(base + "/stats/time_in_state", 1 << 16)) {
            for (const auto line : text::lines(*stats)) {
                const auto fields = text::fields(line);
                if (fields.size() < 2) continue;
                const auto khz = text::integer<std::int64_t>(fields[0]);
                const auto time = text::integer<std::uint64_t>(fields[1]);
                // A malformed line is dropped alone; the others keep the kernel's order.
                if (khz && time && *khz > 0) p.timeInState.push_back({*khz, *time});
            }
        }
        found.push_back({*n, std::move(p)});
    }
    // Compares numbers, not names: as text, policy10 would come before policy2.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CpufreqPolicy> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

}  // namespace korvista::platform
