#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// Finds the stretches in which the machine was slow in the stream of snapshots: every slow sample joins one
// open episode, dips of up to `dipTolerance` are bridged, and a longer dip, a gap in the sampling or close()
// ends it; an episode of at least `minimumDuration` with a lasting cause becomes a SlowMoment. A plain value:
// no threads, no clock (all times come from the snapshots).
struct SlowMomentDetector {
    struct Thresholds {
        double cpu = 90;              // percent of the whole machine
        double gpu = 95;              // percent utilization
        double swapOut = 10'000'000;  // bytes swapped out per second
        double disk = 500'000'000;    // bytes per second read and written
        friend bool operator==(const Thresholds&, const Thresholds&) = default;
    };
    struct AppTally {
        std::string name;
        double value = 0;
        friend bool operator==(const AppTally&, const AppTally&) = default;
    };
    struct CauseTally {
        double seconds = 0;
        double peak = 0;
        std::vector<std::pair<std::string, AppTally>> apps;  // by app id, in the order first tallied
        std::vector<platform::ThermalSignal> signs{};        // heat's signs, in the order first seen
        friend bool operator==(const CauseTally&, const CauseTally&) = default;
    };
    struct Episode {
        double start = 0;
        double lastActive = 0;
        std::map<SlowMoment::Kind, CauseTally> causes;
        friend bool operator==(const Episode&, const Episode&) = default;
    };
    // An app that does not answer now: its id and name.
    struct Hanging {
        std::string id;
        std::string name;
    };

    Thresholds thresholds;
    double minimumDuration = 20;
    double dipTolerance = 10;
    double maxGap = 120;
    std::optional<Episode> episode;
    std::optional<double> lastSample;

    // At most one finished moment per call. A snapshot dated before the last one (the wall clock stepped
    // back) ends the episode like a gap, so no episode spans a clock step.
    std::optional<SlowMoment> observe(const SystemSnapshot& snapshot,
                                      const std::vector<Hanging>& hanging = {});
    // Ends the open episode whatever its state; its moment when it qualifies.
    std::optional<SlowMoment> close();

    static SlowMoment::Severity severity(const std::vector<SlowMoment::Cause>& causes, double duration);
    static std::vector<SlowMoment::Culprit> culprits(SlowMoment::Kind kind, const CauseTally& tally);
};

}  // namespace korvista
