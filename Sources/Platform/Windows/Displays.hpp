#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The screens as the X server's RandR extension sees them: each connected output's current mode, the rates of
// its modes at the same size, and what the output's properties tell of HDR and variable refresh. Wayland
// gives no such list to a client, so there the answer is empty.
namespace korvista::platform {

struct OutputMode {
    std::string connector;  // "eDP-1", "HDMI-1"
    double refresh = 0;     // the current mode's rate in Hz; 0 when it cannot be computed
    int width = 0;          // the current mode in pixels
    int height = 0;
    std::vector<double> sameSizeRates;  // the rates of the output's modes of the current size
    bool builtIn = false;               // a laptop panel: eDP, LVDS or DSI
    bool hdr = false;                   // the screen's EDID offers an HDR transfer function
    bool variableRefresh = false;       // the driver's "vrr_capable" is set
    friend bool operator==(const OutputMode&, const OutputMode&) = default;
};

// Over a connection of its own to `display` (null: $DISPLAY), closed before it returns; empty without an X
// server or RandR 1.2.
std::vector<OutputMode> randrOutputs(const char* display = nullptr);

// Whether an EDID (the base block and its extensions, as the output's "EDID" property holds it) has a CTA
// extension whose HDR static metadata names SMPTE ST 2084 (PQ) or HLG among the screen's transfer functions.
bool edidOffersHdr(std::span<const std::uint8_t> edid);

// The connector names of built-in panels.
bool isBuiltInConnector(std::string_view connector);
// A mode's vertical rate from its timings: the dot clock over the frame, doubled for interlaced modes and
// halved for double-scanned ones; 0 without a frame.
double modeRate(std::uint32_t dotClock, std::uint16_t htotal, std::uint16_t vtotal, bool interlace,
                bool doubleScan);

}  // namespace korvista::platform
