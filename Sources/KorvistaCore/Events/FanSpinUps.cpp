/*
 * Finds stretches of high fan speed and ranks the apps whose load came with them. Readings are
 * sorted by date, those far enough above the lowest one are joined into stretches, and each
 * stretch is then matched against the app windows around its start. Nothing is kept between calls.
 */
#include "KorvistaCore/Events/FanSpinUps.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace korvista::FanSpinUps {

std::vector<SpinUp> detect(std::vector<FanPoint> fan, const std::vector<AppWindow>& windows, int cores,
                           int maxApps) {
    std::stable_sort(fan.begin(), fan.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    if (fan.empty()) return {};
    double lowest = fan.front().rpm;
    for (const auto& p : fan) lowest = std::min(lowest, p.rpm);
    const double threshold = lowest + riseRPM;

    struct Open {
        double start, end, peak;
    };
    std::vector<Open> kept;
    std::optional<Open> open;
    for (const auto& p : fan) {
        if (!(p.rpm >= threshold)) continue;
        // High readings up to 180 s apart belong to one spin-up, even when lower readings lie
        // between them.
        if (open && p.date - open->end <= 180) {
            open->end = p.date;
            open->peak = std::max(open->peak, p.rpm);
            continue;
        }
        if (open) kept.push_back(*open);
        open = Open{p.date - 60, p.date, p.rpm};
    }
    if (open) kept.push_back(*open);

    std::vector<SpinUp> out;
    for (const auto& k : kept)
        out.push_back({k.start, k.end, k.peak, culprits(k.start, k.end, windows, cores, maxApps)});
    return out;
}

std::vector<Culprit> culprits(double before, double until, const std::vector<AppWindow>& windows, int cores,
                              int limit) {
    const double lower = before - lookback;
    const double upper = std::min(before + 300, until);
    struct Sum {
        std::string name;
        double cpu = 0;
        double gpu = 0;
        bool gpuMeasured = false;
    };
    std::map<std::string, Sum> sums;
    std::vector<std::string> order;
    int counted = 0;
    for (const auto& w : windows) {
        // A window covers the 300 s up to its end and counts if it overlaps the range. For before
        // 1000 and until 1060 the range is 400 to 1060.
        if (!(w.end > lower && w.end - 300 < upper)) continue;
        ++counted;
        for (const auto& a : w.apps) {
            auto [it, fresh] = sums.try_emplace(a.appID);
            if (fresh) order.push_back(a.appID);
            it->second.cpu += a.cpu;
            if (a.gpu) {
                it->second.gpu += *a.gpu;
                it->second.gpuMeasured = true;
            }
            it->second.name = a.name;
        }
    }
    if (counted == 0) return {};
    const double machine = 100.0 * std::max(cores, 1);
    std::vector<Culprit> out;
    for (const auto& id : order) {
        const auto& s = sums[id];
        // Divided by all examined windows, not just those listing the app: 100 percent in one of
        // two windows averages 50.
        const double cpu = s.cpu / counted;
        const double gpu = s.gpu / counted;
        // On 4 cores, 200 percent of one core is 50 percent of the machine; with 10 percent
        // graphics the score is 60.
        const double score = cpu / machine * 100 + gpu;
        if (score >= 3)
            out.push_back({id, s.name, cpu, s.gpuMeasured ? std::optional(gpu) : std::nullopt, score});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (out.size() > static_cast<std::size_t>(std::max(limit, 0)))
        out.resize(static_cast<std::size_t>(std::max(limit, 0)));
    return out;
}

}  // namespace korvista::FanSpinUps
