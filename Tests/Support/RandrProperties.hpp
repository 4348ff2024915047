#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvista::test {

// Gives the connected outputs of an X server the properties a DRM driver would: "EDID" (the screen's bytes)
// and "vrr_capable", so a server whose outputs lack them (Xvfb) reads like real hardware. The connection
// stays open while the object lives: a server without -noreset forgets every change when its last client
// leaves.
class RandrProperties {
public:
    explicit RandrProperties(const std::string& display) {
        int screenNumber = 0;
        c_ = xcb_connect(display.c_str(), &screenNumber);
        if (xcb_connection_has_error(c_) != 0) return;
        // The server takes a client's RandR requests by the version the client asked for.
        std::free(xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 2), nullptr));
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem > 0) root_ = it.data->root;
    }
    ~RandrProperties() { xcb_disconnect(c_); }
    RandrProperties(const RandrProperties&) = delete;
    RandrProperties& operator=(const RandrProperties&) = delete;

    // Sets both on every connected output; returns how many were changed.
    int set(const std::vector<std::uint8_t>& edid, bool vrr) {
        if (root_ == XCB_NONE) return 0;
        const xcb_atom_t edidAtom = atom("EDID");
        const xcb_atom_t vrrAtom = atom("vrr_capable");
        int changed = 0;
        auto* resources = xcb_randr_get_screen_resources_current_reply(
            c_, xcb_randr_get_screen_resources_current(c_, root_), nullptr);
        if (resources == nullptr) return 0;
        const auto* outputs = xcb_randr_get_screen_resources_current_outputs(resources);
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources); ++i) {
            auto* info = xcb_randr_get_output_info_reply(
                c_, xcb_randr_get_output_info(c_, outputs[i], resources->config_timestamp), nullptr);
            const bool connected = info != nullptr && info->connection == XCB_RANDR_CONNECTION_CONNECTED;
            std::free(info);
            if (!connected) continue;
            const std::uint32_t flag = vrr ? 1 : 0;
            xcb_randr_change_output_property(c_, outputs[i], vrrAtom, XCB_ATOM_INTEGER, 32,
                                             XCB_PROP_MODE_REPLACE, 1, &flag);
            xcb_randr_change_output_property(c_, outputs[i], edidAtom, XCB_ATOM_INTEGER, 8,
                                             XCB_PROP_MODE_REPLACE, static_cast<std::uint32_t>(edid.size()),
                                             edid.data());
            ++changed;
        }
        std::free(resources);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // the changes are made
        return changed;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            c_,
            xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name),
            nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
};

}  // namespace korvista::test
