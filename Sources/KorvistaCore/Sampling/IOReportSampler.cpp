/*
 * Turns a chip report source's cumulative channels into average power and clock speeds over the
 * interval between two calls. The constructor picks the channels once; each sample() takes a
 * reading, has the source compute the difference from the stored one, sorts the channels by group
 * and name, and stores the new reading as the next baseline. Energy becomes watts through the
 * elapsed time, while state residencies become megahertz through the frequency tables. The first
 * call therefore returns an empty result, and channelDump() takes its own pair of readings without
 * touching that baseline.
 */
#include "KorvistaCore/Sampling/IOReportSampler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace {

using platform::ReportChannel;

enum class Component { cpu, gpu, ane, dram };

}  // namespace

IOReportSampler::IOReportSampler(std::unique_ptr<platform::ChipReportSource> source, CoreTopology topology,
                                 const Clock& clock)
    : source_(std::move(source)), topology_(std::move(topology)), clock_(clock) {
    // Without a source, or when no group yields channels, channels_ stays empty, and both sample()
    // and channelDump() return empty results.
    if (!source_) return;
    for (const auto* group : {"Energy Model", "CPU Stats", "GPU Stats"}) {
        auto channels = source_->copyChannels(group);
        // A group that is not available is skipped, and the others are still sampled.
        if (!channels) continue;
        if (!channels_)
            channels_ = std::move(*channels);
        else
            channels_->insert(channels_->end(), channels->begin(), channels->end());
    }
}

IOReportSampler::IOReportSampler()
    : IOReportSampler(platform::makeLinuxChipReportSource(), CoreTopology::current(), Clock::system()) {}

double IOReportSampler::joules(std::int64_t value, const std::optional<std::string>& unit) {
    const auto label = unit ? ascii::lowered(*unit) : std::string("mj");
    // Millijoules are the fallback, for a missing unit as well as for a label not matched below:
    // 2500 then gives 2.5 J.
    double divisor = 1e3;
    if (label.starts_with("nj"))
        divisor = 1e9;
    else if (label.starts_with("uj") || label.starts_with("\u00b5j"))
        divisor = 1e6;
    return static_cast<double>(value) / divisor;
}

std::vector<double> IOReportSampler::decodeFrequencyTable(std::string_view data) {
    std::vector<double> out;
    // Entries are 8 bytes long and only the first four are used, read as a little-endian number
    // whatever the host's byte order. A trailing partial entry is ignored.
    for (std::size_t offset = 0; offset + 8 <= data.size(); offset += 8) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(
                     static_cast<unsigned char>(data[offset + static_cast<std::size_t>(i)]))
                 << (8 * i);
        if (v == 0) continue;
        // The result is in MHz, and the size of the value decides its scale: 600000000 is taken as
        // Hz and gives 600, while 2064000 is taken as kHz and gives 2064.
        out.push_back(v > 10'000'000 ? v / 1e6 : v / 1e3);
    }
    return out;
}

const IOReportSampler::Frequencies& IOReportSampler::frequencies() {
    if (frequencies_) return *frequencies_;
    // The tables are read once and kept. Emplacing first means that a missing source or property
    // is remembered as an empty table, for which averageFrequency() returns nothing.
    frequencies_.emplace();
    if (!source_) return *frequencies_;
    const auto table = [&](std::string_view property) {
        const auto data = source_->frequencyTable(property);
        return data ? decodeFrequencyTable(*data) : std::vector<double>{};
    };
    frequencies_->efficiency = table("voltage-states1-sram");
    frequencies_->performance = table("voltage-states5-sram");
    frequencies_->gpu = table("voltage-states9");
    return *frequencies_;
}

std::optional<IOReportSampler::ClockAverage> IOReportSampler::averageFrequency(
    const ReportChannel& channel, const std::vector<double>& table) {
    if (table.empty() || channel.states.empty()) return std::nullopt;
    std::size_t i = 0;
    double weighted = 0;
    double total = 0;
    for (const auto& state : channel.states) {
        // Inactive states are passed over without advancing i, because the table has entries for
        // active states only: the first active state pairs with table[0].
        if (state.name.starts_with("IDLE") || state.name.starts_with("OFF") || state.name.starts_with("DOWN"))
            continue;
        // Active states beyond the table's end count in neither sum. With a table of 600 and 1200,
        // and residencies IDLE 50, then 25 and 75, the average is (600 * 25 + 1200 * 75) / 100 =
        // 1050 MHz, with weight 100.
        if (i < table.size()) {
            const auto r = static_cast<double>(state.residency);
            weighted += table[i] * r;
            total += r;
        }
        ++i;
    }
    // A channel that was inactive throughout has no average, which also avoids dividing by zero.
    if (total <= 0) return std::nullopt;
    return ClockAverage{weighted / total, total};
}

ChipPower IOReportSampler::sample() {
    if (!source_ || !channels_) return {};
    auto current = source_->createSamples(*channels_);
    // A failed reading leaves the old baseline in place, so the next successful call covers the
    // longer interval.
    if (!current) return {};
    // This moves `current` away and resets the start time, so it must run after the delta and the
    // elapsed time have been taken.
    const auto storeBaseline = [&] {
        previous_ = std::move(current);
        previousAt_ = clock_.now();
    };
    if (!previous_ || !previousAt_) {
        storeBaseline();
        return {};
    }
    const auto delta = source_->createDelta(*previous_, *current);
    if (!delta) {
        storeBaseline();
        return {};
    }
    const double elapsed = clock_.now() - *previousAt_;
    // Over so short an interval, or one where the clock did not advance, the division would give
    // meaningless or infinite power; the reading only serves as a new baseline.
    if (elapsed <= 0.02) {
        storeBaseline();
        return {};
    }

    ChipPower power;
    std::map<Component, double> energy;
    std::vector<ClockAverage> performance;
    for (const auto& channel : *delta) {
        if (!channel.group) continue;
        const auto& group = *channel.group;
        const std::string subgroup = channel.subgroup.value_or("");
        const std::string name = channel.name.value_or("");
        if (group == "Energy Model") {
            // Skipping these leaves a component without positive energy out of the map, so its
            // power is reported as absent and not as zero.
            if (channel.value <= 0) continue;
            std::optional<Component> component;
            if (name == "CPU Energy")
                component = Component::cpu;
            else if (name == "GPU Energy")
                component = Component::gpu;
            else if (name.starts_with("ANE"))
                component = Component::ane;
            else if (name.starts_with("DRAM"))
                component = Component::dram;
            // Several channels can belong to one component, such as names starting with DRAM, and
            // their units may differ, so they are summed in joules.
            if (component) energy[*component] += joules(channel.value, channel.unit);
        } else if (group == "CPU Stats" && subgroup == "CPU Complex Performance States" &&
                   topology_.isClassic()) {
            if (name == "ECPU") {
                if (const auto avg = averageFrequency(channel, frequencies().efficiency))
                    power.efficiencyMHz = avg->mhz;
            } else if (name.starts_with("PCPU")) {
                // More than one channel can match this prefix, so the averages are collected here
                // and merged after the loop.
                if (const auto avg = averageFrequency(channel, frequencies().performance))
                    performance.push_back(*avg);
            }
        } else if (group == "GPU Stats" && subgroup == "GPU Performance States" && name == "GPUPH") {
            const auto& table = frequencies().gpu;
            if (const auto avg = averageFrequency(channel, table)) power.gpuMHz = avg->mhz;
            // The maximum comes from the table alone, so it is set even when the GPU was idle and
            // has no average.
            if (!table.empty()) power.gpuMaxMHz = *std::max_element(table.begin(), table.end());
        }
    }
    double weight = 0;
    double weighted = 0;
    // Each average counts by its active residency, so a mostly idle cluster has little influence:
    // 3000 MHz with weight 100 and 1000 MHz with weight 300 give 1500 MHz.
    for (const auto& p : performance) {
        weight += p.weight;
        weighted += p.mhz * p.weight;
    }
    if (!performance.empty() && weight > 0) power.performanceMHz = weighted / weight;
    const auto watts = [&](Component c) -> std::optional<double> {
        const auto it = energy.find(c);
        if (it == energy.end()) return std::nullopt;
        // Joules over seconds: 3 J in 1.5 s is 2 W.
        return it->second / elapsed;
    };
    power.cpuWatts = watts(Component::cpu);
    power.gpuWatts = watts(Component::gpu);
    power.aneWatts = watts(Component::ane);
    power.dramWatts = watts(Component::dram);
    storeBaseline();
    return power;
}

double IOReportSampler::dumpSeconds(const std::optional<std::string>& text) {
    // Both missing and unparsable text give half a second.
    const auto value = parseDouble(text.value_or("0.5"));
    return value ? *value : 0.5;
}

std::vector<std::string> IOReportSampler::channelDump() {
    if (!source_ || !channels_) return {};
    const auto first = source_->createSamples(*channels_);
    if (!first) return {};
    const char* env = std::getenv("IOREPORT_SECONDS");
    const double seconds = dumpSeconds(env ? std::optional<std::string>(env) : std::nullopt);
    // This blocks the calling thread for the whole interval; zero or a negative value takes the
    // second reading at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto second = source_->createSamples(*channels_);
    if (!second) return {};
    const auto delta = source_->createDelta(*first, *second);
    if (!delta) return {};
    std::vector<std::string> lines;
    for (const auto& c : *delta) {
        std::string line = c.group.value_or("?") + " | " + c.subgroup.value_or("") + " | " +
                           c.name.value_or("") + " | " + c.unit.value_or("");
        // Energy channels print their value, others their residencies by state; a channel with
        // neither ends after its unit.
        if (c.group == "Energy Model") {
            line += " | " + std::to_string(c.value);
        } else if (!c.states.empty()) {
            line += " | ";
            for (std::size_t i = 0; i < c.states.size(); ++i) {
                if (i > 0) line += ' ';
                line += (c.states[i].name.empty() ? "?" : c.states[i].name) + "=" +
                        std::to_string(c.states[i].residency);
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace korvista
