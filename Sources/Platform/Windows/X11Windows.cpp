/*
 * Lists and steers other programs' top-level windows over an X11 connection. X11WindowSystem
 * interns its atoms once, reads windows and desktops from properties, and acts through client
 * messages, sent to the root for the window manager or straight to a window. Bulk queries are all
 * sent before the first answer is read. A window can vanish between two requests, so a missing
 * reply counts as an absent value. Ping answers wait in the connection's event queue until
 * replies() drains it. displayHolders opens and closes a connection of its own.
 */
#include "Platform/Windows/X11Windows.hpp"

#include <sys/socket.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace korvista::platform {

namespace {

constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kSourcePager = 2;  // a request from a pager: window managers honour it

// Indexes both kAtomNames and atoms_, so the names below must stand in this order. atomCount has
// to stay last, since it sizes both arrays.
enum Atom : std::size_t {
    netClientList,
    netWmPid,
    wmProtocols,
    netWmPing,
    netWmWindowType,
    netWmWindowTypeNormal,
    netWmState,
    netWmStateHidden,
    wmState,
    netWmDesktop,
    netCurrentDesktop,
    netActiveWindow,
    wmChangeState,
    wmDeleteWindow,
    netSupported,
    netSupportingWmCheck,
    netCloseWindow,
    atomCount
};
// Too few names would still compile and leave empty ones at the end, so the enum and this list
// have to grow together.
constexpr std::array<std::string_view, atomCount> kAtomNames{"_NET_CLIENT_LIST",
                                                             "_NET_WM_PID",
                                                             "WM_PROTOCOLS",
                                                             "_NET_WM_PING",
                                                             "_NET_WM_WINDOW_TYPE",
                                                             "_NET_WM_WINDOW_TYPE_NORMAL",
                                                             "_NET_WM_STATE",
                                                             "_NET_WM_STATE_HIDDEN",
                                                             "WM_STATE",
                                                             "_NET_WM_DESKTOP",
                                                             "_NET_CURRENT_DESKTOP",
                                                             "_NET_ACTIVE_WINDOW",
                                                             "WM_CHANGE_STATE",
                                                             "WM_DELETE_WINDOW",
                                                             "_NET_SUPPORTED",
                                                             "_NET_SUPPORTING_WM_CHECK",
                                                             "_NET_CLOSE_WINDOW"};

// A reply owned by a unique_ptr that frees it.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

// The pid of a window's client as the server knows it (X-Resource): a local client's only.
std::optional<std::int32_t> localClientPid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t asked) {
    auto r = own(xcb_res_query_client_ids_reply(c, asked, nullptr));
    if (!r) return std::nullopt;
    // Takes the first usable pid. An entry of another kind, one without data, or a pid outside 1
    // to 2147483647 is passed over.
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
        if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
        const auto pid = *xcb_res_client_id_value_value(it.data);
        if (pid > 0 && pid <= INT32_MAX) return static_cast<std::int32_t>(pid);
    }
    return std::nullopt;
}

// Only sends the question; localClientPid waits for the answer. Callers can therefore send many
// before reading the first, and each cookie is answered once.
xcb_res_query_client_ids_cookie_t askClientPid(xcb_connection_t* c, xcb_window_t window) {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(c, 1, &spec);
}

// A connection to `display` (empty: $DISPLAY) and its screen's root; a null connection when none.
std::pair<xcb_connection_t*, xcb_screen_t*> openDisplay(const std::string& display) {
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    // An empty DISPLAY counts as an unset one.
    if (name == nullptr || *name == '\0') return {nullptr, nullptr};
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name, &screenNumber);
    // xcb_connect reports failure through a connection in an error state, which still has to be
    // disconnected.
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        if (c != nullptr) xcb_disconnect(c);
        return {nullptr, nullptr};
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(c);
        return {nullptr, nullptr};
    }
    // The screen points into setup data owned by the connection, so it is valid only until
    // xcb_disconnect.
    return {c, it.data};
}

class X11WindowSystem final : public WindowSystem {
public:
    // Takes over the connection, which the destructor closes. The atom requests all go out before
    // the first reply is read, so seventeen names cost about one wait. A failed request leaves its
    // atom at 0, which is XCB_ATOM_NONE; cardinals() and managerCloses() check for that.
    X11WindowSystem(xcb_connection_t* connection, xcb_window_t root) : c_(connection), root_(root) {
        std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
        for (std::size_t i = 0; i < atomCount; ++i)
            cookies[i] = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(kAtomNames[i].size()),
                                         kAtomNames[i].data());
        for (std::size_t i = 0; i < atomCount; ++i)
            if (auto r = own(xcb_intern_atom_reply(c_, cookies[i], nullptr))) atoms_[i] = r->atom;
        // Ping replies go to the root window with the substructure masks.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Event masks are kept per client, so this does not disturb what the window manager has
        // selected on the root.
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~X11WindowSystem() override { xcb_disconnect(c_); }

    std::vector<TopLevelWindow> windows() override {
        std::vector<xcb_window_t> ids = cardinals(root_, atoms_[netClientList], XCB_ATOM_WINDOW);
        // Without a window manager that keeps the client list, the root's visible children stand
        // in for it.
        if (ids.empty()) ids = mappedChildren();
        // Every question about every window is sent before the first answer is awaited: one round trip
        // to the server for the list, not seven per window.
        struct Asked {
            xcb_get_property_cookie_t pid, type, protocols, state, netState, desktop;
            xcb_get_geometry_cookie_t geometry;
        };
        // Asks for up to 4096 values of 4 bytes. The cookie has to be read later through answer()
        // with the same type.
        const auto ask = [&](xcb_window_t id, Atom property, xcb_atom_t type) {
            return xcb_get_property(c_, 0, id, atoms_[property], type, 0, 4096);
        };
        std::vector<Asked> asked;
        asked.reserve(ids.size());
        for (const auto id : ids)
            asked.push_back({ask(id, netWmPid, XCB_ATOM_CARDINAL), ask(id, netWmWindowType, XCB_ATOM_ATOM),
                             ask(id, wmProtocols, XCB_ATOM_ATOM), ask(id, wmState, atoms_[wmState]),
                             ask(id, netWmState, XCB_ATOM_ATOM), ask(id, netWmDesktop, XCB_ATOM_CARDINAL),
                             xcb_get_geometry(c_, id)});
        std::vector<TopLevelWindow> out;
        // asked[i] belongs to ids[i]. A window that closed after the list was read still gets an
        // entry, with default values and normal set, because its answers come back empty.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto& a = asked[i];
            TopLevelWindow w;
            w.id = ids[i];
            if (const auto pid = answer(a.pid, XCB_ATOM_CARDINAL); !pid.empty() && pid[0] > 0)
                w.pid = static_cast<std::int32_t>(pid[0]);
            const auto types = answer(a.type, XCB_ATOM_ATOM);
            // A window without a type counts as normal. Only the first type is looked at, since
            // clients list them in order of preference.
            w.normal = types.empty() || types[0] == atoms_[netWmWindowTypeNormal];
            const auto protocols = answer(a.protocols, XCB_ATOM_ATOM);
            w.answersPing =
                std::find(protocols.begin(), protocols.end(), atoms_[netWmPing]) != protocols.end();
            w.takesDelete =
                std::find(protocols.begin(), protocols.end(), atoms_[wmDeleteWindow]) != protocols.end();
            w.hidden = hidden(answer(a.state, atoms_[wmState]), answer(a.netState, XCB_ATOM_ATOM));
            // Kept as the property holds it, so a window shown on all desktops has 0xFFFFFFFF
            // here.
            if (const auto d = answer(a.desktop, XCB_ATOM_CARDINAL); !d.empty()) w.desktop = d[0];
            // Widened before multiplying, because 65535 times 65535 does not fit in a 32-bit int.
            if (auto g = own(xcb_get_geometry_reply(c_, a.geometry, nullptr)))
                w.area = static_cast<std::uint64_t>(g->width) * g->height;
            out.push_back(w);
        }
        // The server knows the process of a local client; _NET_WM_PID is only what the client says, and one
        // on another host can name any local pid. All asked at once: one more round trip.
        if (const auto* res = xcb_get_extension_data(c_, &xcb_res_id); res && res->present) {
            std::vector<xcb_res_query_client_ids_cookie_t> clients;
            clients.reserve(out.size());
            for (const auto& w : out) clients.push_back(askClientPid(c_, w.id));
            for (std::size_t i = 0; i < out.size(); ++i) {
                out[i].clientPid = localClientPid(c_, clients[i]);
                // The claimed pid stays even where the server's differs; the server's fills in
                // only when the client gave none.
                if (!out[i].pid) out[i].pid = out[i].clientPid;
            }
        }
        return out;
    }

    std::optional<std::uint32_t> currentDesktop() override {
        const auto d = cardinals(root_, atoms_[netCurrentDesktop], XCB_ATOM_CARDINAL);
        if (d.empty()) return std::nullopt;
        return d[0];
    }

    std::optional<std::uint32_t> activeWindow() override {
        const auto w = cardinals(root_, atoms_[netActiveWindow], XCB_ATOM_WINDOW);
        // A window manager writes 0 here when no window is active, which is reported as absent.
        if (w.empty() || w[0] == XCB_NONE) return std::nullopt;
        return w[0];
    }

    // A client that takes part sends this message back to the root, where replies() finds it with
    // the same serial and window. No answer is awaited here.
    void ping(std::uint32_t window, std::uint32_t serial) override {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = atoms_[wmProtocols];
        e.data.data32[0] = atoms_[netWmPing];
        e.data.data32[1] = serial;  // the timestamp slot: any value comes back unchanged
        e.data.data32[2] = window;
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

    // Takes what has arrived and does not wait for more. Everything else in the queue is
    // discarded, such as the window notices the root mask brings in and the errors of requests
    // without replies, so no other code can rely on events from this connection.
    std::vector<PingReply> replies() override {
        std::vector<PingReply> out;
        while (auto event = own(xcb_poll_for_event(c_))) {
            // An event made by another client has the top bit of its type set: 0xA1 masked with
            // 0x7f is 33, a client message.
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            // The answering client changes the window field to the root and keeps the rest, so the
            // pinged window has to be read from slot 2 and the serial from slot 1.
            if (m->window != root_ || m->type != atoms_[wmProtocols] || m->format != 32 ||
                m->data.data32[0] != atoms_[netWmPing])
                continue;
            out.push_back({m->data.data32[2], m->data.data32[1]});
        }
        return out;
    }

    // Asks the window manager to minimise the window; the manager makes the change in its own
    // time, so isHidden() may still say false right after.
    void iconify(std::uint32_t window) override {
        sendToRoot(window, atoms_[wmChangeState], {kIconicState, 0, 0});
    }

    void activate(std::uint32_t window) override {
        // Mapping is how a client brings back an iconified window; the message after it asks for
        // the focus.
        xcb_map_window(c_, window);
        // This message takes the source first and then the time. _NET_CLOSE_WINDOW in close() has
        // them the other way round.
        sendToRoot(window, atoms_[netActiveWindow], {kSourcePager, XCB_CURRENT_TIME, 0});
    }

    // Applies the rule of windows() to a single window, with fresh answers. A window that has gone
    // reads as not hidden, so exists() is needed to tell the two apart.
    bool isHidden(std::uint32_t window) override {
        return hidden(cardinals(window, atoms_[wmState], atoms_[wmState]),
                      cardinals(window, atoms_[netWmState], XCB_ATOM_ATOM));
    }

    bool exists(std::uint32_t window) override {
        return own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr)) !=
               nullptr;
    }

    // True means a request was sent, not that the window closed: its program may ask the user
    // first or ignore it. False means neither way is open and nothing was sent. The manager's way
    // is tried first and does not depend on takesDelete.
    bool close(const TopLevelWindow& window) override {
        if (managerCloses()) {
            sendToRoot(window.id, atoms_[netCloseWindow], {XCB_CURRENT_TIME, kSourcePager, 0});
            // Flushing only hands the bytes to the socket. The round trip in settle() shows that
            // the server has processed them, since it takes one client's requests in order.
            settle();
            return true;
        }
        if (!window.takesDelete || atoms_[wmDeleteWindow] == XCB_NONE) return false;
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window.id;
        e.type = atoms_[wmProtocols];
        e.data.data32[0] = atoms_[wmDeleteWindow];
        e.data.data32[1] = XCB_CURRENT_TIME;
        // WM_DELETE_WINDOW goes to the window itself, not the root; with an empty event mask the
        // server delivers it to the client that created the window.
        xcb_send_event(c_, 0, window.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        settle();
        return true;
    }

private:
    // A window manager runs and lists _NET_CLOSE_WINDOW among what it supports. The root's properties outlive
    // a manager that ended, so its check window must still name itself.
    bool managerCloses() {
        if (atoms_[netCloseWindow] == XCB_NONE || atoms_[netSupportingWmCheck] == XCB_NONE) return false;
        // If the root names window 0x400003, that window must hold 0x400003 in the same property.
        // Once the manager has ended and its window is gone, the second read is absent and the
        // comparison fails.
        const auto check = first(root_, atoms_[netSupportingWmCheck], XCB_ATOM_WINDOW);
        if (!check || *check == XCB_NONE ||
            first(*check, atoms_[netSupportingWmCheck], XCB_ATOM_WINDOW) != check)
            return false;
        const auto supported = cardinals(root_, atoms_[netSupported], XCB_ATOM_ATOM);
        return std::find(supported.begin(), supported.end(), atoms_[netCloseWindow]) != supported.end();
    }

    // Waits for the server to take every request sent so far: a connection closed right after a request may
    // lose it.
    void settle() { own(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // The first value of a property of 32-bit values; absent when there is none.
    std::optional<std::uint32_t> first(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        // The length of 1 asks for a single 4-byte value, so a long property is not transferred
        // whole.
        auto r =
            own(xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, 1), nullptr));
        if (!r || r->format != 32 || r->type != type || xcb_get_property_value_length(r.get()) < 4)
            return std::nullopt;
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    }

    // A property of 32-bit values of the given type; empty when absent or of another form.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        // Asking about a none atom would only earn an error, so the round trip is spared.
        if (property == XCB_NONE) return {};
        return answer(xcb_get_property(c_, 0, window, property, type, 0, 4096), type);
    }
    // The answer to a property question already sent, in the form cardinals() gives.
    std::vector<std::uint32_t> answer(xcb_get_property_cookie_t cookie, xcb_atom_t type) {
        auto r = own(xcb_get_property_reply(c_, cookie, nullptr));
        // Covers an error, a missing property, whose type is none, and a property of another type.
        // The caller cannot tell these from a property that is empty.
        if (!r || r->format != 32 || r->type != type) return {};
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        // The length is in bytes: 12 gives three values.
        const int n = xcb_get_property_value_length(r.get()) / 4;
        return {values, values + std::max(n, 0)};
    }

    // Iconic in WM_STATE, or hidden in _NET_WM_STATE.
    bool hidden(const std::vector<std::uint32_t>& state, const std::vector<std::uint32_t>& net) const {
        // WM_STATE holds the state in its first value. The second list is searched whole, as its
        // entries have no fixed order.
        if (!state.empty() && state[0] == kIconicState) return true;
        return std::find(net.begin(), net.end(), atoms_[netWmStateHidden]) != net.end();
    }

    // Waits for each child's attributes in turn, so its cost grows with the number of children;
    // windows() falls back on it only when the client list is empty. Unmapped windows are left
    // out, and so are override-redirect ones such as menus and tooltips, which bypass the window
    // manager.
    std::vector<xcb_window_t> mappedChildren() {
        std::vector<xcb_window_t> out;
        auto tree = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
        if (!tree) return out;
        const auto* children = xcb_query_tree_children(tree.get());
        const int n = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < n; ++i) {
            auto a =
                own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr));
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect)
                out.push_back(children[i]);
        }
        return out;
    }

    // Sends the window manager a request about a window; the manager receives it through its
    // redirect selection on the root. The three values fill the first slots of data32 and the last
    // two stay 0.
    void sendToRoot(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 3> data) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = type;
        std::copy(data.begin(), data.end(), e.data.data32);
        xcb_send_event(c_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    std::array<xcb_atom_t, atomCount> atoms_{};
};

}  // namespace

// DISPLAY alone does not decide, because a Wayland session sets it too for Xwayland. A non-empty
// WAYLAND_DISPLAY or a session type of "wayland" makes the answer false, while an unset session
// type does not.
bool x11Session() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland != '\0')
        return false;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type == nullptr || std::string_view(type) != "wayland";
}

std::unique_ptr<WindowSystem> connectX11(const std::string& display) {
    const auto [c, screen] = openDisplay(display);
    if (c == nullptr) return nullptr;
    // The new object takes over the connection and copies the root's id, so the screen pointer is
    // not needed afterwards.
    return std::make_unique<X11WindowSystem>(c, screen->root);
}

// Collects the pids of the processes behind a display: the X server, the owners of the window
// manager, compositor and tray selections, and the client of the manager's check window. One
// process can appear several times, since a manager may hold more than one of these roles. The
// list is empty when the display cannot be opened.
std::vector<std::int32_t> displayHolders(const std::string& display) {
    std::vector<std::int32_t> out;
    const auto [c, screen] = openDisplay(display);
    if (c == nullptr) return out;
    // The server at the other end of a local socket; a TCP peer has no pid.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
        out.push_back(peer.pid);
    const auto* res = xcb_get_extension_data(c, &xcb_res_id);
    // Without X-Resource a window cannot be traced to its process, so the server's pid is all that
    // can be returned.
    if (res == nullptr || !res->present) {
        xcb_disconnect(c);
        return out;
    }
    // Which screen the selections are of: the root's index among the setup's screens.
    int number = 0;
    // Comparing pointers works because the iterator walks the same setup data that openDisplay
    // took the screen from. For the second screen the number is 1, which gives names such as
    // WM_S1.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0 && it.data != screen;
         xcb_screen_next(&it))
        ++number;
    const std::string n = std::to_string(number);
    std::vector<xcb_intern_atom_cookie_t> interned;
    // Asks for existing atoms only: a selection whose name was never used has no owner, and the
    // query leaves no new names on the server.
    for (const auto& name : {"WM_S" + n, "_NET_WM_CM_S" + n, "_NET_SYSTEM_TRAY_S" + n})
        interned.push_back(xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()));
    constexpr std::string_view kCheck = "_NET_SUPPORTING_WM_CHECK";
    const auto checkAtom = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(kCheck.size()), kCheck.data());
    std::vector<xcb_window_t> owners;
    for (const auto cookie : interned) {
        const auto atom = own(xcb_intern_atom_reply(c, cookie, nullptr));
        if (!atom || atom->atom == XCB_ATOM_NONE) continue;
        const auto owner =
            own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
        if (owner && owner->owner != XCB_WINDOW_NONE) owners.push_back(owner->owner);
    }
    if (const auto atom = own(xcb_intern_atom_reply(c, checkAtom, nullptr));
        atom && atom->atom != XCB_ATOM_NONE) {
        // This window is added without checking that the manager still runs; if the window is
        // gone, the pid lookup below finds nothing for it.
        const auto r = own(xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (r && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4)
            owners.push_back(*static_cast<const xcb_window_t*>(xcb_get_property_value(r.get())));
    }
    // The pid questions go out together before the first is read. An owner on another host, or one
    // that has gone, adds no pid.
    std::vector<xcb_res_query_client_ids_cookie_t> asked;
    for (const auto window : owners) asked.push_back(askClientPid(c, window));
    for (const auto cookie : asked)
        if (const auto pid = localClientPid(c, cookie)) out.push_back(*pid);
    xcb_disconnect(c);
    return out;
}

}  // namespace korvista::platform
