#include "Platform/Windows/Displays.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace korvista::platform {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* raw) {
    return Reply<T>(raw, &std::free);
}

}  // namespace

bool isBuiltInConnector(std::string_view connector) {
    for (std::string_view prefix : {"eDP", "LVDS", "DSI"})
        if (connector.substr(0, prefix.size()) == prefix) return true;
    return false;
}

double modeRate(std::uint32_t dotClock, std::uint16_t htotal, std::uint16_t vtotal, bool interlace,
                bool doubleScan) {
    if (htotal == 0 || vtotal == 0) return 0;
    double lines = vtotal;
    if (doubleScan) lines *= 2;
    if (interlace) lines /= 2;
    return static_cast<double>(dotClock) / (static_cast<double>(htotal) * lines);
}

std::vector<OutputMode> randrOutputs(const char* display) {
    std::vector<OutputMode> out;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    if (c == nullptr) return out;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
    if (xcb_connection_has_error(c) != 0) return out;

    const auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 2), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2)) return out;

    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return out;
    const xcb_window_t root = it.data->root;

    const auto resources = reply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!resources) return out;

    std::map<std::uint32_t, xcb_randr_mode_info_t> modes;
    const xcb_randr_mode_info_t* modeInfo = xcb_randr_get_screen_resources_current_modes(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++i)
        modes[modeInfo[i].id] = modeInfo[i];
    const auto rateOf = [](const xcb_randr_mode_info_t& m) {
        return modeRate(m.dot_clock, m.htotal, m.vtotal, (m.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0,
                        (m.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0);
    };

    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
        const auto info = reply(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
        if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) continue;
        const auto crtc = reply(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp), nullptr));
        if (!crtc || crtc->mode == XCB_NONE) continue;
        const auto current = modes.find(crtc->mode);
        if (current == modes.end()) continue;

        OutputMode o;
        const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
        o.connector.assign(name, static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        o.refresh = rateOf(current->second);
        o.width = current->second.width;
        o.height = current->second.height;
        const xcb_randr_mode_t* own = xcb_randr_get_output_info_modes(info.get());
        for (int m = 0; m < xcb_randr_get_output_info_modes_length(info.get()); ++m)
            if (const auto found = modes.find(own[m]); found != modes.end() &&
                                                       found->second.width == current->second.width &&
                                                       found->second.height == current->second.height)
                o.sameSizeRates.push_back(rateOf(found->second));
        o.builtIn = isBuiltInConnector(o.connector);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace korvista::platform
