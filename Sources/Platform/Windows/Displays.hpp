#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The screens as the X server's RandR extension sees them: each connected output's current mode and the rates
// of its modes at the same size. Wayland gives no such list to a client, so there the answer is empty.
namespace korvista::platform {

struct OutputMode {
    std::string connector;  // "eDP-1", "HDMI-1"
    double refresh = 0;     // the current mode's rate in Hz; 0 when it cannot be computed
    int width = 0;          // the current mode in pixels
    int height = 0;
    std::vector<double> sameSizeRates;  // the rates of the output's modes of the current size
    bool builtIn = false;               // a laptop panel: eDP, LVDS or DSI
    friend bool operator==(const OutputMode&, const OutputMode&) = default;
};

// Over a connection of its own to `display` (null: $DISPLAY), closed before it returns; empty without an X
// server or RandR 1.2.
std::vector<OutputMode> randrOutputs(const char* display = nullptr);

// The connector names of built-in panels.
bool isBuiltInConnector(std::string_view connector);
// A mode's vertical rate from its timings: the dot clock over the frame, doubled for interlaced modes and
// halved for double-scanned ones; 0 without a frame.
double modeRate(std::uint32_t dotClock, std::uint16_t htotal, std::uint16_t vtotal, bool interlace,
                bool doubleScan);

}  // namespace korvista::platform
