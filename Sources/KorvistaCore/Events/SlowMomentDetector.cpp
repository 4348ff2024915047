/*
 * Turns a stream of system snapshots into finished slow moments. Each observe() call tests the
 * snapshot against the limits and adds the sample's seconds, highest figure and app shares to one
 * tally per kind in the open episode. When a gap, a backward clock step or a long dip ends the
 * episode, close() drops short causes, ranks the rest by weighted time and keeps three at most.
 * The culprits and the severity are worked out only then, from the finished tallies. Snapshots
 * have to arrive in time order, because the episode and the last sample time carry over between
 * calls.
 */
#include "KorvistaCore/Events/SlowMomentDetector.hpp"

#include <algorithm>

#include "KorvistaCore/Format/ThermalText.hpp"

namespace korvista {

namespace {

using Kind = SlowMoment::Kind;

// Multiplies a cause's seconds when close() ranks causes: 20 s of memory (60) comes before 25 s of
// cpu (50).
double weight(Kind kind) {
    switch (kind) {
        case Kind::memory: return 3;
        case Kind::swap: return 2;
        case Kind::cpu: return 2;
        case Kind::gpu: return 1;
        case Kind::thermal: return 2.5;
        case Kind::hang: return 3;
        case Kind::disk: return 1;
    }
    return 0;
}

// Compared with the final culprit value, which is an average percentage for these three kinds. The
// other kinds keep every tallied app.
double minimumCulprit(Kind kind) {
    switch (kind) {
        case Kind::cpu: return 10;
        case Kind::gpu: return 5;
        case Kind::thermal: return 10;
        default: return 0;
    }
}

// Pairs each limit the sample reaches with the figure that competes for the cause's peak. Memory
// is triggered by critical pressure but carries the swap in use as its figure.
std::vector<std::pair<Kind, double>> conditions(const SlowMomentDetector::Thresholds& t,
                                                const SystemSnapshot& s, bool hanging) {
    std::vector<std::pair<Kind, double>> out;
    if (s.memory.pressure == MemoryPressure::critical)
        out.emplace_back(Kind::memory, static_cast<double>(s.memory.swapUsed));
    if (s.memory.swapOutRate >= t.swapOut) out.emplace_back(Kind::swap, s.memory.swapOutRate);
    if (s.cpu.user + s.cpu.system >= t.cpu) out.emplace_back(Kind::cpu, s.cpu.user + s.cpu.system);
    if (s.gpu && s.gpu->utilization >= t.gpu) out.emplace_back(Kind::gpu, s.gpu->utilization);
    // A device at its own alarm counts too; its cause is worded as the device's.
    if (const auto heat = thermaltext::heat(s.thermal, s.thermalSignals);
        heat && level(*heat) >= level(ThermalLevel::serious))
        out.emplace_back(Kind::thermal, static_cast<double>(level(*heat)));
    // The figure is 0 because addApps() works out the peak of a hang from the apps' hanging time.
    if (hanging) out.emplace_back(Kind::hang, 0);
    if (s.disk.readRate + s.disk.writeRate >= t.disk)
        out.emplace_back(Kind::disk, s.disk.readRate + s.disk.writeRate);
    return out;
}

// The reference points into the vector, so a later call that adds an app can invalidate it; use it
// before calling again. The name from the first sighting is kept.
SlowMomentDetector::AppTally& tallyOf(SlowMomentDetector::CauseTally& tally, const std::string& id,
                                      const std::string& name) {
    for (auto& [key, app] : tally.apps)
        if (key == id) return app;
    tally.apps.push_back({id, {name, 0}});
    return tally.apps.back().second;
}

// What a tally value holds depends on the kind: seconds for a hang, the highest footprint for
// memory and swap, and a figure times seconds for the rest. Heat is charged to apps by their
// processor use. A sample under an app's cutoff adds nothing for that app.
void addApps(Kind kind, SlowMomentDetector::CauseTally& tally, const SystemSnapshot& s,
             const std::vector<SlowMomentDetector::Hanging>& hanging, double dt) {
    if (kind == Kind::hang) {
        for (const auto& h : hanging) tallyOf(tally, h.id, h.name).value += dt;
        // The peak is the longest total of a single app, not a sum: two apps hanging 6 s each give
        // 6.
        double peak = 0;
        for (const auto& [id, app] : tally.apps) peak = std::max(peak, app.value);
        tally.peak = peak;
        return;
    }
    for (const auto& app : s.apps) {
        switch (kind) {
            case Kind::memory:
            case Kind::swap:
                if (app.memory > 100'000'000) {
                    auto& t = tallyOf(tally, app.id, app.name);
                    t.value = std::max(t.value, static_cast<double>(app.memory));
                }
                break;
            case Kind::cpu:
            case Kind::thermal:
                if (app.cpuPercent > 5) tallyOf(tally, app.id, app.name).value += dt * app.cpuPercent;
                break;
            case Kind::gpu:
                if (app.gpuPercent && *app.gpuPercent > 2)
                    tallyOf(tally, app.id, app.name).value += dt * *app.gpuPercent;
                break;
            case Kind::disk:
                if (const auto rate = app.diskRate(); rate && *rate > 1'000'000)
                    tallyOf(tally, app.id, app.name).value += dt * *rate;
                break;
            case Kind::hang: break;
        }
    }
}

// The signs that made the reading hot; a zone that is only warm beside them is not a cause.
void addSignals(SlowMomentDetector::CauseTally& tally, const SystemSnapshot& s) {
    for (const auto& signal : s.thermalSignals)
        if (level(platform::levelOf(signal.kind)) >= level(ThermalLevel::serious) &&
            std::find(tally.signs.begin(), tally.signs.end(), signal) == tally.signs.end())
            tally.signs.push_back(signal);
}

}  // namespace

std::optional<SlowMoment> SlowMomentDetector::observe(const SystemSnapshot& s,
                                                      const std::vector<Hanging>& hanging) {
    std::optional<SlowMoment> result;
    const double now = s.date;
    const double dt = s.interval;
    if (lastSample && (now - *lastSample > maxGap || dt > maxGap || now < *lastSample)) result = close();
    lastSample = now;
    // Written as a negation so that a NaN interval is refused along with zero and negative ones. A
    // moment closed just above is still returned.
    if (!(dt > 0) || dt > maxGap) return result;

    const auto held = conditions(thresholds, s, !hanging.empty());
    if (!held.empty()) {
        // A sample covers the interval before its date: date 1000 with interval 5 starts the
        // episode at 995.
        if (!episode) episode = Episode{now - dt, now, {}};
        episode->lastActive = now;
        for (const auto& [kind, value] : held) {
            auto& tally = episode->causes[kind];
            tally.seconds += dt;
            tally.peak = std::max(tally.peak, value);
            // Apps do not heat a drive or the graphics to its own alarm: no culprits for that.
            if (kind != Kind::thermal || !thermaltext::onlyDevicesHot(s.thermalSignals))
                addApps(kind, tally, s, hanging, dt);
            if (kind == Kind::thermal) addSignals(tally, s);
        }
    } else if (episode && now - episode->lastActive > dipTolerance) {
        // With a tolerance of 10 and the last slow sample at 100, a calm sample at 110 keeps the
        // episode open and one at 111 ends it. This cannot overwrite a moment closed for a gap,
        // since no episode is open then.
        if (auto m = close()) result = std::move(m);
    }
    return result;
}

std::optional<SlowMoment> SlowMomentDetector::close() {
    if (!episode) return std::nullopt;
    const Episode e = std::move(*episode);
    episode.reset();
    // Measured to the last slow sample, so bridged dips count but the calm tail does not.
    const double duration = e.lastActive - e.start;
    if (duration < minimumDuration) return std::nullopt;
    // Half the duration matters only for episodes under 20 s, which need a lower minimumDuration:
    // one of 8 s asks 4 s of a cause.
    const double minimum = std::min(duration / 2, 10.0);
    // Holds pointers into `e`, which has to outlive this list.
    std::vector<std::pair<Kind, const CauseTally*>> kept;
    for (const auto& [kind, tally] : e.causes)
        if (tally.seconds >= minimum) kept.emplace_back(kind, &tally);
    // The map is in kind order already, so a stable sort breaks ties by kind.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.second->seconds * weight(a.first) > b.second->seconds * weight(b.first);
    });
    if (kept.empty()) return std::nullopt;
    if (kept.size() > 3) kept.resize(3);
    std::vector<SlowMoment::Cause> causes;
    for (const auto& [kind, tally] : kept)
        causes.push_back({kind, tally->seconds, tally->peak, culprits(kind, *tally), tally->signs});
    const auto sev = severity(causes, duration);
    return SlowMoment{e.start, e.lastActive, sev, std::move(causes)};
}

std::vector<SlowMoment::Culprit> SlowMomentDetector::culprits(Kind kind, const CauseTally& tally) {
    std::vector<SlowMoment::Culprit> out;
    const bool average = kind == Kind::cpu || kind == Kind::gpu || kind == Kind::thermal;
    for (const auto& [id, app] : tally.apps) {
        // Divides by the time the cause held, not the time the app was busy: 50% during 10 s of a
        // 20 s cause gives 25. The floor of 1 avoids dividing by zero.
        const double value = average ? app.value / std::max(tally.seconds, 1.0) : app.value;
        if (value >= minimumCulprit(kind)) out.push_back({id, app.name, value});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.value > b.value; });
    if (out.size() > 3) out.resize(3);
    return out;
}

SlowMoment::Severity SlowMomentDetector::severity(const std::vector<SlowMoment::Cause>& causes,
                                                  double duration) {
    // Works on a scale where 3 is the most a cause can give, so the plain assignments of 3 below
    // never lower it.
    int lvl = 1;
    int heavyKinds = 0;
    for (const auto& c : causes) {
        switch (c.kind) {
            case Kind::memory: lvl = 3; break;
            case Kind::swap: lvl = std::max(lvl, 2); break;
            case Kind::cpu:
                if (c.peak >= 98 && c.seconds >= 60) lvl = std::max(lvl, 2);
                break;
            case Kind::gpu:
            case Kind::disk: break;
            case Kind::thermal: lvl = c.peak >= 3 ? 3 : std::max(lvl, 2); break;
            case Kind::hang: lvl = c.peak >= 10 ? 3 : std::max(lvl, 2); break;
        }
        if (c.kind != Kind::gpu && c.kind != Kind::disk) ++heavyKinds;
    }
    // Length and multiple heavy causes together still add a single step. Processor at 99% for 70 s
    // alone gives 2; with swap beside it, 3.
    if (duration >= 300 || heavyKinds > 1) ++lvl;
    if (lvl <= 1) return SlowMoment::Severity::noticeable;
    if (lvl == 2) return SlowMoment::Severity::bad;
    return SlowMoment::Severity::severe;
}

}  // namespace korvista
