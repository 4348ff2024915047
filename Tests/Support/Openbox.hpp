#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "Support/Waiting.hpp"
#include "Support/Xvfb.hpp"

namespace korvista::test {

// Openbox managing a display of the test's. It sets its root properties as it starts, a moment before its
// event loop takes the screen's map requests, and a window mapped in between stays unmapped for good (seen
// with several displays starting at once). So it counts as running only once it manages a window of its own,
// mapped again until it does; the clients the test opens afterwards are managed as they map.
class Openbox {
public:
    static bool available() { return Xvfb::available() && !toolPath("openbox").empty(); }

    explicit Openbox(const std::string& display)
        : wm_({toolPath("openbox"), "--sm-disable"}, {"DISPLAY=" + display}),
          c_(xcb_connect(display.c_str(), nullptr)) {}
    ~Openbox() { xcb_disconnect(c_); }
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;

    pid_t pid() const { return wm_.pid(); }

    // Waits until openbox manages a probe window, which it then closes again; false if it never does.
    bool running() {
        if (xcb_connection_has_error(c_) != 0) return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const xcb_window_t probe = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        int looks = 0;
        const bool managed = pollUntil([&] {
            if (looks++ % 40 == 0) {
                xcb_map_window(c_, probe);
                xcb_flush(c_);
            }
            return lists(root, probe);
        });
        xcb_destroy_window(c_, probe);
        xcb_flush(c_);
        // Gone from the list again, so the test counts only its own windows.
        return managed && pollUntil([&] { return !lists(root, probe); });
    }

private:
    bool lists(xcb_window_t root, xcb_window_t window) {
        const char name[] = "_NET_CLIENT_LIST";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr), &std::free);
        if (!atom) return false;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1024),
                                   nullptr),
            &std::free);
        if (!r) return false;
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
        const int n = xcb_get_property_value_length(r.get()) / 4;
        return std::find(ids, ids + n, window) != ids + n;
    }

    Child wm_;
    xcb_connection_t* c_;
};

}  // namespace korvista::test
