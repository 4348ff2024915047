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

#include "Platform/Windows/X11Windows.hpp"
#include "Support/Openbox.hpp"
#include "Support/Waiting.hpp"
#include "Support/Xvfb.hpp"

using namespace korvista;

namespace {

template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t internedAtom(xcb_connection_t* c, const char* name) {
    XReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A mapped top-level window of the connection, taking WM_DELETE_WINDOW or not.
xcb_window_t mappedWindow(xcb_connection_t* c, bool takesDelete) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (takesDelete) {
        const xcb_atom_t remove = internedAtom(c, "WM_DELETE_WINDOW");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, internedAtom(c, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32,
                            1, &remove);
    }
    xcb_map_window(c, w);
    xcb_flush(c);
    return w;
}

// Openbox starts slowly on a loaded machine: up to a minute.
bool soon(const std::function<bool()>& done) {
    for (int i = 0; i < 2400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

// Whether a WM_DELETE_WINDOW request for the window reached its client.
bool deleteArrived(xcb_connection_t* c, xcb_window_t w) {
    const xcb_atom_t protocols = internedAtom(c, "WM_PROTOCOLS"),
                     remove = internedAtom(c, "WM_DELETE_WINDOW");
    return soon([&] {
        while (XReply<xcb_generic_event_t> e{xcb_poll_for_event(c), &std::free}) {
            if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e.get());
            if (m->window == w && m->type == protocols && m->data.data32[0] == remove) return true;
        }
        return false;
    });
}

}  // namespace

// A close request goes as the close button's would: straight to a window that takes WM_DELETE_WINDOW while no
// window manager runs (one that takes none is not asked), through the window manager while one runs (which
// also ends a client that takes no request), and straight again once it has gone, its properties left behind.
TEST(X11Windows, CloseAsksAsTheCloseButtonDoes) {
    if (!test::Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup)";
    test::Xvfb x;
    ASSERT_TRUE(x.ready());
    xcb_connection_t* app = xcb_connect(x.display().c_str(), nullptr);
    xcb_connection_t* plain = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(app), 0);
    ASSERT_EQ(xcb_connection_has_error(plain), 0);
    const xcb_window_t asks = mappedWindow(app, true);
    const xcb_window_t deaf = mappedWindow(plain, false);
    auto session = platform::connectX11(x.display());
    ASSERT_TRUE(session);
    const auto listed = [&](xcb_window_t id) -> std::optional<platform::TopLevelWindow> {
        for (const auto& w : session->windows())
            if (w.id == id) return w;
        return std::nullopt;
    };
    ASSERT_TRUE(soon([&] { return listed(asks) && listed(deaf); }));
    const auto asking = *listed(asks);
    EXPECT_TRUE(asking.takesDelete);
    EXPECT_FALSE(listed(deaf)->takesDelete);

    EXPECT_TRUE(session->close(asking));
    EXPECT_TRUE(deleteArrived(app, asks));
    EXPECT_FALSE(session->close(*listed(deaf))) << "nothing can ask it";

    const std::string openbox = test::toolPath("openbox");
    if (openbox.empty()) GTEST_SKIP() << "openbox is not installed (scripts/setup)";
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(app)).data->root;
    const auto checkWindow = [&]() -> std::optional<xcb_window_t> {
        XReply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(
                app,
                xcb_get_property(app, 0, root, internedAtom(app, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW,
                                 0, 1),
                nullptr),
            &std::free);
        if (!r || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    };
    std::optional<xcb_window_t> manager;
    {
        test::Child wm({openbox, "--sm-disable"}, {"DISPLAY=" + x.display()});
        // Managed once openbox has put it on a desktop.
        ASSERT_TRUE(soon([&] {
            const auto w = listed(deaf);
            return w && w->desktop.has_value();
        })) << "openbox manages the windows";
        manager = checkWindow();
        ASSERT_TRUE(manager);
        EXPECT_TRUE(session->close(*listed(deaf)));
        EXPECT_TRUE(soon([&] {
            std::free(xcb_get_input_focus_reply(plain, xcb_get_input_focus(plain), nullptr));
            return xcb_connection_has_error(plain) != 0;
        })) << "openbox ended the client that takes no request";
    }
    // Openbox was killed: its check window goes with its connection, its root properties stay.
    ASSERT_TRUE(soon([&] {
        XReply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(app, xcb_get_window_attributes(app, *manager), nullptr),
            &std::free);
        return a == nullptr;
    }));
    EXPECT_EQ(checkWindow(), manager);
    EXPECT_TRUE(session->close(asking));
    EXPECT_TRUE(deleteArrived(app, asks)) << "sent to the window itself, with no manager to pass it on";
    xcb_disconnect(plain);
    xcb_disconnect(app);
}

// A window's pid is what its client wrote (_NET_WM_PID), which may name any process; the X server names the
// local client's own process apart, and stands in for a window that claims none.
TEST(X11Windows, TheServerNamesTheClientsOwnProcess) {
    if (!test::Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup)";
    test::Xvfb x;
    ASSERT_TRUE(x.ready());
    xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t claiming = mappedWindow(c, true);
    const std::uint32_t init = 1;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, claiming, internedAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &init);
    const xcb_window_t silent = mappedWindow(c, true);
    xcb_flush(c);
    auto session = platform::connectX11(x.display());
    ASSERT_TRUE(session);
    std::vector<platform::TopLevelWindow> listed;
    ASSERT_TRUE(soon([&] {
        listed = session->windows();
        return listed.size() == 2 && listed[0].pid && listed[1].pid;
    }));
    const auto of = [&](xcb_window_t id) {
        return *std::find_if(listed.begin(), listed.end(), [id](const auto& w) { return w.id == id; });
    };
    EXPECT_EQ(of(claiming).pid, 1);
    EXPECT_EQ(of(claiming).clientPid, ::getpid());
    EXPECT_EQ(of(silent).pid, ::getpid());
    EXPECT_EQ(of(silent).clientPid, ::getpid());
    xcb_disconnect(c);
}

// What a display rests on, as its server names it: the server itself, the window manager (its selection and
// check window) and a tray host's selection. A client that holds none of them is not named.
TEST(X11Windows, DisplayHoldersAreTheServerTheWindowManagerAndTheTray) {
    if (!test::Openbox::available()) GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/setup)";
    test::Xvfb x;
    ASSERT_TRUE(x.ready());
    test::Openbox wm(x.display());
    ASSERT_TRUE(wm.running()) << "openbox did not start";
    xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t tray = mappedWindow(c, false);
    const auto holders = [&] {
        auto pids = platform::displayHolders(x.display());
        std::sort(pids.begin(), pids.end());
        pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
        return pids;
    };
    const auto sorted = [](std::vector<std::int32_t> pids) {
        std::sort(pids.begin(), pids.end());
        return pids;
    };
    EXPECT_EQ(holders(), sorted({x.pid(), wm.pid()})) << "a window alone holds nothing";

    xcb_set_selection_owner(c, tray, internedAtom(c, "_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    // A round trip: the server has taken the request before another connection asks.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    EXPECT_EQ(holders(), sorted({x.pid(), wm.pid(), ::getpid()})) << "the tray's selection names its owner";
    xcb_disconnect(c);
    EXPECT_TRUE(platform::displayHolders(":9999").empty()) << "no such display";
}
