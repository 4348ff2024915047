#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Windows/TaskbarEntry.hpp"
#include "Support/Xvfb.hpp"

using namespace korvista;

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool hasState(xcb_connection_t* c, xcb_window_t w, xcb_atom_t state) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                               nullptr),
        &std::free);
    if (!r) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    for (int i = 0; i < xcb_get_property_value_length(r.get()) / 4; ++i)
        if (atoms[i] == state) return true;
    return false;
}

// Openbox starts slowly on a loaded machine: up to half a minute.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

}  // namespace

// A window of the program leaves the taskbar before it is shown through its own state list (the states
// already there stay), and once shown through the window manager (openbox here), and comes back the same
// ways.
TEST(TaskbarEntry, SkipsTheTaskbarBeforeAndAfterTheWindowIsShown) {
    if (!test::Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup)";
    test::Xvfb x;
    ASSERT_TRUE(x.ready());
    xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &above);
    xcb_flush(c);

    platform::setSkipTaskbar(c, w, false, true);
    EXPECT_TRUE(platform::skipsTaskbar(c, w));
    EXPECT_TRUE(hasState(c, w, above)) << "the other states stay";
    platform::setSkipTaskbar(c, w, false, true);
    platform::setSkipTaskbar(c, w, false, false);
    EXPECT_FALSE(platform::skipsTaskbar(c, w));
    EXPECT_TRUE(hasState(c, w, above));

    if (const auto openbox = test::toolPath("openbox"); !openbox.empty()) {
        test::Child wm({openbox, "--sm-disable"}, {"DISPLAY=" + x.display()});
        // Openbox lists its clients (none yet) once it manages the screen.
        const xcb_atom_t clients = atom(c, "_NET_CLIENT_LIST");
        const auto clientList = [&] {
            std::vector<xcb_window_t> ids;
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, clients, XCB_ATOM_WINDOW, 0, 64),
                                       nullptr),
                &std::free);
            if (!r || r->type != XCB_ATOM_WINDOW) return std::optional<std::vector<xcb_window_t>>();
            const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
            ids.assign(data, data + xcb_get_property_value_length(r.get()) / 4);
            return std::optional(ids);
        };
        ASSERT_TRUE(eventually([&] { return clientList().has_value(); })) << "openbox runs";
        // Openbox may list its clients a moment before it takes the screen's map requests: a window mapped in
        // between stays its own, so it is mapped again until openbox has it.
        int tries = 0;
        ASSERT_TRUE(eventually([&] {
            const auto ids = clientList();
            if (ids && std::find(ids->begin(), ids->end(), w) != ids->end()) return true;
            if (tries++ % 40 == 0) {
                xcb_unmap_window(c, w);
                xcb_map_window(c, w);
                xcb_flush(c);
            }
            return false;
        })) << "openbox manages the window";
        platform::setSkipTaskbar(c, w, true, true);
        EXPECT_TRUE(eventually([&] { return platform::skipsTaskbar(c, w); }));
        platform::setSkipTaskbar(c, w, true, false);
        EXPECT_TRUE(eventually([&] { return !platform::skipsTaskbar(c, w); }));
    }
    xcb_disconnect(c);
}
