#pragma once

#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"

namespace korvista {

class Defaults;

// The pace and the sampler switches of the live monitor, from what is on screen and the user's settings.
namespace MonitorPacing {

inline constexpr double defaultInterval = 2;
inline constexpr double defaultBackgroundInterval = 5;

struct Visibility {
    bool windowVisible = false;
    bool panelVisible = false;
    bool recordingActive = false;
};

// The setting `sampleInterval` as the monitor starts with it: missing, 0 or negative gives 2 s.
double initialInterval(const Defaults& defaults);
// The chosen interval while the window or panel shows or a recording runs; otherwise at least the
// background interval (`perf.backgroundInterval`, 5 s when missing, 0 or negative).
double effectiveInterval(double interval, Visibility visibility, const Defaults& defaults);
// The sampler's switches from the `perf.` settings; background while neither window nor panel shows (a
// recording does not count). `sensorsInBackground` comes from the menu-bar items and is passed in.
SystemSampler::Options samplerOptions(const Defaults& defaults, Visibility visibility,
                                      bool sensorsInBackground);
// Critical memory pressure, a serious or critical thermal level, or the last five processor values all above
// 90 %.
bool isUnderStrain(const SystemSnapshot& snapshot, const LiveHistory& history);

}  // namespace MonitorPacing

}  // namespace korvista
