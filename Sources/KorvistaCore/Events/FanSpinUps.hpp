#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvista {

// The moments the fans sped up well above their resting speed, and the apps that loaded the machine just
// before. The history supplies the fan series and the app windows (HistoryReader::fanSeries, appLoadWindows,
// fanSpinUps); the analysis here is pure.
namespace FanSpinUps {

inline constexpr double riseRPM = 800;   // above the series' lowest speed: spun up
inline constexpr double lookback = 600;  // seconds before a spin-up whose app load is examined

struct FanPoint {
    double date = 0;
    double rpm = 0;
    friend bool operator==(const FanPoint&, const FanPoint&) = default;
};

struct AppLoad {
    std::string appID;
    std::string name;
    double cpu = 0;             // percent of one core
    std::optional<double> gpu;  // percent; absent where the window did not measure it
    const std::string& id() const { return appID; }
    friend bool operator==(const AppLoad&, const AppLoad&) = default;
};

// One closed five-minute app window of the history.
struct AppWindow {
    double end = 0;
    std::vector<AppLoad> apps;
    friend bool operator==(const AppWindow&, const AppWindow&) = default;
};

struct Culprit {
    std::string appID;
    std::string name;
    double cpu = 0;             // average over the examined windows, percent of one core
    std::optional<double> gpu;  // average, percent; absent when no examined window measured it
    double score = 0;           // processor use in percent of the whole machine plus graphics percent
    const std::string& id() const { return appID; }
    friend bool operator==(const Culprit&, const Culprit&) = default;
};

struct SpinUp {
    double start = 0;  // 60 s before the first high reading
    double end = 0;    // the last high reading
    double peakRPM = 0;
    std::vector<Culprit> topApps;  // highest score first
    double id() const { return start; }
    friend bool operator==(const SpinUp&, const SpinUp&) = default;
};

std::vector<SpinUp> detect(std::vector<FanPoint> fan, const std::vector<AppWindow>& windows, int cores,
                           int maxApps);
std::vector<Culprit> culprits(double before, double until, const std::vector<AppWindow>& windows, int cores,
                              int limit);

}  // namespace FanSpinUps

}  // namespace korvista
