/*
 * Turns one system snapshot into the texts, bar widths and file name of a picture of this machine.
 * barWidth depends on the order apps leaves behind: it takes the first entry as the largest and
 * does not search for it. No function here keeps state between calls.
 */
#include "Korvista/Models/Sharing/ShareCardRules.hpp"

#include <algorithm>
#include <ctime>

#include "KorvistaCore/Format/Format.hpp"

namespace korvista::ShareCardRules {

std::vector<AppGroup> apps(const SystemSnapshot& snapshot) {
    std::vector<AppGroup> out;
    for (const auto& group : snapshot.apps)
        if (group.kind != AppGroup::Kind::system) out.push_back(group);
    std::stable_sort(out.begin(), out.end(),
                     [](const AppGroup& a, const AppGroup& b) { return a.memory > b.memory; });
    // Cut after the sort, or the first five of the snapshot would stay rather than the five
    // largest.
    if (out.size() > 5) out.resize(5);
    return out;
}

double barWidth(double available, std::uint64_t memory, const std::vector<AppGroup>& apps) {
    const double largest = apps.empty() ? 1.0 : static_cast<double>(apps.front().memory);
    // Guards the division below. With 200 points available, 2 GB against 8 GB gives 50, while 0.1
    // GB would give 2.5 and is raised to 6.
    if (largest <= 0) return 6;
    return std::max(6.0, available * static_cast<double>(memory) / largest);
}

std::string modelLine(const std::string& model, const std::string& chip) {
    std::string name = chip;
    // The trailing space is part of the match, so "Apple M2" leaves "M2" with no gap in front.
    for (auto at = name.find("Apple "); at != std::string::npos; at = name.find("Apple ")) name.erase(at, 6);
    return model + " \u00B7 " + name;
}

std::pair<std::string, std::string> memoryInUse(const MemoryStats& memory) {
    const auto split = Format::split(Format::memory(memory.used()));
    return {split.value, split.unit + " of " + Format::memory(memory.total)};
}

std::vector<std::pair<std::string, std::string>> figures(const SystemSnapshot& s) {
    std::vector<std::pair<std::string, std::string>> out{
        {"CPU", Format::percent(s.cpu.user + s.cpu.system, 0)}};
    if (s.gpu) out.emplace_back("GPU", Format::percent(s.gpu->utilization, 0));
    out.emplace_back("Apps", std::to_string(s.apps.size()));
    out.emplace_back("Processes", std::to_string(s.processCount));
    return out;
}

std::string fileName(double now, bool dark) {
    const auto t = static_cast<std::time_t>(now);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H.%M.%S", &utc);
    return std::string("Korvista ") + stamp + (dark ? " dark" : "") + ".png";
}

}  // namespace korvista::ShareCardRules
