/*
 * Backs the chip report with two kernel sources: powercap energy counters, and cpufreq times per
 * clock gathered into clusters of cores. A caller takes the channels of a group, passes them back
 * to be sampled, and subtracts two samples to get the change between them. Energy channels carry
 * their zone's folder name as subgroup, which is how sampling finds the counter file again.
 * Cluster channels are found by name in a list that is built once and then kept, so the states of
 * successive samples line up by position.
 */
#include "Platform/Power/Powercap.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "Platform/Base/ProcText.hpp"
#include "Platform/Cpu/CpuLevels.hpp"
#include "Platform/Cpu/Cpufreq.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kPowercap = "/sys/class/powercap";
constexpr std::string_view kEnergyGroup = "Energy Model";
constexpr std::string_view kCpuGroup = "CPU Stats";
constexpr std::string_view kClusterSubgroup = "CPU Complex Performance States";
// Clock steps of the table made up for a driver without statistics.
constexpr std::int64_t kGridKHz = 100'000;

// A file that cannot be read and one that holds no whole unsigned number look the same to the
// caller: no value.
std::optional<std::uint64_t> number(const FsRoot& root, const std::string& path) {
    const auto line = root.readLine(path);
    if (!line) return std::nullopt;
    return text::integer<std::uint64_t>(text::trim(*line));
}

// Two packages can both offer "CPU Energy"; the subgroup, which holds the zone's id, keeps them
// apart. Two absent fields count as equal.
bool sameChannel(const ReportChannel& a, const ReportChannel& b) {
    return a.group == b.group && a.subgroup == b.subgroup && a.name == b.name;
}

// A cluster that makes it into the kept list has at least one policy and a table that is not
// empty, sorted and without duplicates; the lookups while sampling rely on that order.
struct Cluster {
    std::string name;                   // "ECPU", "PCPU", "PCPU2"
    std::vector<std::string> policies;  // policy folder names
    std::vector<std::int64_t> table;    // kHz, ascending
    bool hasStatistics = false;
};

class LinuxChipReportSource final : public ChipReportSource {
public:
    explicit LinuxChipReportSource(FsRoot root) : root_(std::move(root)) {}

    std::optional<ReportChannels> copyChannels(std::string_view group) override {
        ReportChannels out;
        if (group == kEnergyGroup) {
            const auto zones = readPowercapZones(root_);
            for (const auto& z : zones) {
                // A counter that exists but cannot be read now is not offered, so nobody
                // subscribes to it.
                if (!z.energyUj) continue;
                ReportChannel c;
                c.group = std::string(kEnergyGroup);
                c.subgroup = z.id;
                c.name = energyChannelName(z, zones);
                c.unit = "uJ";
                c.wrapsAt = z.maxEnergyRangeUj.value_or(0);
                out.push_back(std::move(c));
            }
        } else if (group == kCpuGroup) {
            for (const auto& cluster : clusters()) {
                ReportChannel c;
                c.group = std::string(kCpuGroup);
                c.subgroup = std::string(kClusterSubgroup);
                c.name = cluster.name;
                // The states are listed with no residency yet; only a sample fills them in.
                for (const auto khz : cluster.table) c.states.push_back({stateName(khz), 0});
                out.push_back(std::move(c));
            }
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

    // Channels of both groups may be mixed in one request. One that cannot be read is left out
    // while the others are still returned, so a sample may be shorter than the subscription.
    std::optional<ReportChannels> createSamples(const ReportChannels& subscribed) override {
        ReportChannels out;
        std::optional<std::vector<CpufreqPolicy>> policies;
        for (const auto& channel : subscribed) {
            if (channel.group == kEnergyGroup && channel.subgroup) {
                const auto energy =
                    number(root_, std::string(kPowercap) + "/" + *channel.subgroup + "/energy_uj");
                if (!energy) continue;
                auto c = channel;
                c.value = static_cast<std::int64_t>(*energy);
                out.push_back(std::move(c));
            } else if (channel.group == kCpuGroup && channel.name) {
                // The policies are read at most once per call, and only when a cluster is asked
                // for, so that all clusters of a sample come from the same reading.
                if (!policies) policies = readCpufreqPolicies(root_);
                if (auto c = clusterSample(channel, *policies)) out.push_back(std::move(*c));
            }
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

    // The result follows the later sample's order and skips channels the earlier one lacks. When
    // none match, it is an empty list, not an absent one.
    std::optional<ReportChannels> createDelta(const ReportChannels& earlier,
                                              const ReportChannels& later) override {
        ReportChannels out;
        for (const auto& now : later) {
            const auto before = std::find_if(earlier.begin(), earlier.end(),
                                             [&](const ReportChannel& c) { return sameChannel(c, now); });
            if (before == earlier.end()) continue;
            auto c = now;
            c.value = counterDelta(before->value, now.value, now.wrapsAt);
            for (std::size_t i = 0; i < c.states.size(); ++i) {
                // States are paired by index, not by name, which holds because both samples list
                // the same kept table. A residency that went backwards, say from 500 to 300,
                // counts as 0 instead of wrapping around the unsigned type.
                const auto old = i < before->states.size() ? before->states[i].residency : 0;
                c.states[i].residency = now.states[i].residency >= old ? now.states[i].residency - old : 0;
            }
            out.push_back(std::move(c));
        }
        return out;
    }

    std::optional<std::string> frequencyTable(std::string_view property) override {
        std::string_view wanted;
        if (property == "voltage-states1-sram")
            wanted = "ECPU";
        else if (property == "voltage-states5-sram")
            wanted = "PCPU";
        else
            return std::nullopt;
        // Only the clusters named exactly "ECPU" and "PCPU" can be reached here; those with a
        // numbered name have no property.
        for (const auto& cluster : clusters()) {
            if (cluster.name != wanted) continue;
            std::string data;
            for (const auto khz : cluster.table) {
                const auto v = static_cast<std::uint32_t>(khz);
                // The lowest byte goes first: 2,400,000 kHz is 0x00249F00 and is written as 00 9F
                // 24 00, followed by the four zero bytes of the voltage.
                for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
                data.append(4, '\0');
            }
            return data;
        }
        return std::nullopt;
    }

private:
    // The division drops what is below a megahertz: 2,400,000 gives "2400MHz" and 1,333,333 gives
    // "1333MHz".
    static std::string stateName(std::int64_t khz) { return std::to_string(khz / 1000) + "MHz"; }

    // The cores' energy goes under the processor; the package stands for it only where it has no core zone.
    static std::string energyChannelName(const PowercapZone& z, const std::vector<PowercapZone>& zones) {
        if (z.isSubzone) {
            if (z.name == "core") return "CPU Energy";
            if (z.name == "uncore") return "GPU Energy";
            if (z.name == "dram") return "DRAM";
            return z.name;
        }
        if (z.name == "dram") return "DRAM";
        if (z.name.starts_with("package")) {
            // The closing colon keeps "intel-rapl:1" from claiming "intel-rapl:10:0" as its own
            // subzone.
            const auto prefix = z.id + ":";
            const bool hasCore = std::any_of(zones.begin(), zones.end(), [&](const PowercapZone& s) {
                return s.isSubzone && s.id.starts_with(prefix) && s.name == "core" && s.energyUj;
            });
            // With a readable core zone the package keeps its own name, since its energy already
            // includes the cores' and both under "CPU Energy" would count them twice.
            return hasCore ? z.name : "CPU Energy";
        }
        return z.name;
    }

    const std::vector<Cluster>& clusters() {
        if (clusters_) return *clusters_;
        // The list is set before anything is read, so an empty outcome is kept too and later calls
        // don't look again.
        clusters_.emplace();
        const auto policies = readCpufreqPolicies(root_);
        if (policies.empty()) return *clusters_;
        const auto levels = readPerfLevels(root_);
        std::vector<std::pair<std::string, std::vector<int>>> groups;
        if (levels.empty()) {
            // An empty core list stands for all cores, so without performance levels every policy
            // joins this one group.
            groups.push_back({"PCPU", {}});
        } else {
            for (std::size_t i = 0; i < levels.size(); ++i) {
                const auto& name = levels[i].name;
                // Levels other than the two known names get their index, so a level at index 2
                // becomes "PCPU2" and doesn't collide with "PCPU".
                groups.push_back({name == "Efficiency"    ? "ECPU"
                                  : name == "Performance" ? "PCPU"
                                                          : "PCPU" + std::to_string(i),
                                  levels[i].cpus});
            }
        }
        for (const auto& group : groups) {
            const auto& cpus = group.second;
            Cluster cluster;
            cluster.name = group.first;
            std::vector<const CpufreqPolicy*> members;
            for (const auto& p : policies) {
                // A policy belongs to the group as soon as one of its cores does.
                const bool inGroup = cpus.empty() || std::any_of(p.cpus.begin(), p.cpus.end(), [&](int cpu) {
                                         return std::find(cpus.begin(), cpus.end(), cpu) != cpus.end();
                                     });
                if (inGroup) members.push_back(&p);
            }
            if (members.empty()) continue;
            // One policy without statistics is enough to switch the whole cluster to counting
            // current clocks, since times and counts cannot be added up in one table.
            cluster.hasStatistics = std::all_of(members.begin(), members.end(),
                                                [](const auto* p) { return !p->timeInState.empty(); });
            if (cluster.hasStatistics) {
                // The table is the union of the members' clocks, so policies with different steps
                // can share it.
                for (const auto* p : members)
                    for (const auto& [khz, time] : p->timeInState) cluster.table.push_back(khz);
                std::sort(cluster.table.begin(), cluster.table.end());
                cluster.table.erase(std::unique(cluster.table.begin(), cluster.table.end()),
                                    cluster.table.end());
            } else {
                std::optional<std::int64_t> low, high;
                for (const auto* p : members) {
                    if (p->minimumKHz) low = std::min(low.value_or(*p->minimumKHz), *p->minimumKHz);
                    if (p->maximumKHz) high = std::max(high.value_or(*p->maximumKHz), *p->maximumKHz);
                }
                if (!low || !high || *high <= 0 || *low > *high) continue;
                // The lowest clock is rounded down to a step, but not below the first one: a range
                // of 408,000 to 1,850,000 kHz gives 400,000, 500,000 and so on up to 1,800,000. A
                // range that ends below the first step gives an empty table, and the cluster is
                // dropped.
                for (std::int64_t khz = std::max<std::int64_t>(*low / kGridKHz * kGridKHz, kGridKHz);
                     khz <= *high; khz += kGridKHz)
                    cluster.table.push_back(khz);
            }
            for (const auto* p : members) cluster.policies.push_back(p->name);
            if (!cluster.table.empty()) clusters_->push_back(std::move(cluster));
        }
        return *clusters_;
    }

    // Combines fresh policy readings with the kept table. The channel passed in supplies the
    // names, and its states are replaced.
    std::optional<ReportChannel> clusterSample(const ReportChannel& channel,
                                               const std::vector<CpufreqPolicy>& policies) {
        const auto& all = clusters();
        const auto cluster =
            std::find_if(all.begin(), all.end(), [&](const Cluster& c) { return c.name == *channel.name; });
        if (cluster == all.end()) return std::nullopt;
        std::vector<std::uint64_t> residency(cluster->table.size(), 0);
        auto& observed = observed_[cluster->name];
        // This sizes the counts at the first sample; the table never changes afterwards, so later
        // calls leave them as they are.
        observed.resize(cluster->table.size(), 0);
        for (const auto& p : policies) {
            if (std::find(cluster->policies.begin(), cluster->policies.end(), p.name) ==
                cluster->policies.end())
                continue;
            if (cluster->hasStatistics) {
                for (const auto& [khz, time] : p.timeInState) {
                    // The table is sorted, so a binary search finds the clock's place. A clock
                    // that was not there when the table was built is ignored, and the times of
                    // several policies at the same clock add up.
                    const auto at = std::lower_bound(cluster->table.begin(), cluster->table.end(), khz);
                    if (at != cluster->table.end() && *at == khz)
                        residency[static_cast<std::size_t>(at - cluster->table.begin())] += time;
                }
            } else if (p.currentKHz) {
                // One count per core at its current clock, on the nearest step of the table.
                std::size_t nearest = 0;
                // The comparison is strict, so a clock halfway between two steps goes to the lower
                // one: 1,850,000 kHz is counted at 1,800,000.
                for (std::size_t i = 1; i < cluster->table.size(); ++i)
                    if (std::llabs(cluster->table[i] - *p.currentKHz) <
                        std::llabs(cluster->table[nearest] - *p.currentKHz))
                        nearest = i;
                // A policy that drives four cores adds 4; one that lists no cores still adds 1.
                observed[nearest] += std::max<std::size_t>(p.cpus.size(), 1);
            }
        }
        // The counts run on from sample to sample and never fall, like the kernel's own times, so
        // the same subtraction works for both. Each sample of the cluster raises them, whoever
        // asked for it.
        if (!cluster->hasStatistics) residency = observed;
        auto c = channel;
        c.states.clear();
        for (std::size_t i = 0; i < cluster->table.size(); ++i)
            c.states.push_back({stateName(cluster->table[i]), residency[i]});
        return c;
    }

    FsRoot root_;
    // Absent until the first use; present but empty when no cluster could be built.
    std::optional<std::vector<Cluster>> clusters_;
    // The running counts per cluster name, one for each step of its table.
    std::map<std::string, std::vector<std::uint64_t>> observed_;
};

}  // namespace

std::vector<PowercapZone> readPowercapZones(const FsRoot& root) {
    std::vector<PowercapZone> out;
    for (const auto& id : root.list(kPowercap)) {
        // Zones are "<type>:<package>[:<subzone>]"; the MMIO interface repeats the package's counter.
        const auto colons = std::count(id.begin(), id.end(), ':');
        // "intel-rapl" alone has no colon and is the control type, not a zone; "intel-rapl:0" has
        // one and is a parent, "intel-rapl:0:1" has two and is a subzone.
        if (colons < 1 || colons > 2 || id.find("mmio") != std::string::npos) continue;
        const std::string base = std::string(kPowercap) + "/" + id;
        // Existence is checked apart from reading: a zone whose counter is there but may not be
        // read is still listed, without an energy value.
        if (!root.exists(base + "/energy_uj")) continue;
        PowercapZone z;
        z.id = id;
        z.name = std::string(text::trim(root.readLine(base + "/name").value_or("")));
        z.isSubzone = colons == 2;
        z.energyUj = number(root, base + "/energy_uj");
        z.maxEnergyRangeUj = number(root, base + "/max_energy_range_uj");
        out.push_back(std::move(z));
    }
    return out;
}

// With a wrap at 100, going from 90 to 5 gives 10 up to the wrap plus 5, so 15. A counter that
// fell without a known wrap, or from a value beyond it, counts as unchanged, so the result is not
// negative.
std::int64_t counterDelta(std::int64_t earlier, std::int64_t later, std::uint64_t wrapsAt) {
    if (later >= earlier) return later - earlier;
    if (wrapsAt > 0 && static_cast<std::uint64_t>(earlier) <= wrapsAt)
        return static_cast<std::int64_t>(wrapsAt - static_cast<std::uint64_t>(earlier)) + later;
    return 0;
}

std::unique_ptr<ChipReportSource> makeLinuxChipReportSource(const FsRoot& root) {
    return std::make_unique<LinuxChipReportSource>(root);
}

}  // namespace korvista::platform
