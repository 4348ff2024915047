/*
 * Reads or changes one entry in a window's _NET_WM_STATE list. Until the window is shown its
 * client may edit the property, so the list is read, altered and written back; afterwards the
 * window manager keeps it, and a client message to the root asks for the change. A null or failed
 * connection or a zero window makes both functions return early, and setSkipTaskbar reports no
 * failure to its caller.
 */
#include "Platform/Windows/TaskbarEntry.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace korvista::platform {

namespace {

constexpr std::uint32_t kRemove = 0;
constexpr std::uint32_t kAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The 0 lets the server create a missing atom, so a none result means the request itself failed.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A window without the property answers with type none, which fails the type test and gives an
// empty list. The 1024 counts 4-byte units, one atom each, and the byte length is divided by 4 for
// the same reason.
std::vector<xcb_atom_t> states(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state) {
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr),
        &std::free);
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32) return {};
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    return {data, data + xcb_get_property_value_length(reply.get()) / 4};
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    const Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    return reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

void setSkipTaskbar(xcb_connection_t* c, std::uint32_t window, bool shown, bool skip) {
    if (c == nullptr || window == 0 || xcb_connection_has_error(c) != 0) return;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) return;
    if (!shown) {
        auto list = states(c, window, state);
        const auto at = std::find(list.begin(), list.end(), skipTaskbar);
        // Leaves when the state is already as asked. Past this line, a false skip means the entry
        // was found, so the iterator given to erase is valid.
        if ((at != list.end()) == skip) return;
        if (skip)
            list.push_back(skipTaskbar);
        else
            list.erase(at);
        // This replaces the whole property, so the list must still carry the other states read
        // above.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(list.size()), list.data());
    } else {
        const xcb_window_t root = rootOf(c, window);
        if (root == XCB_WINDOW_NONE) return;
        xcb_client_message_event_t e;
        // xcb_send_event sends all 32 bytes of the event, so the unused ones are cleared first.
        std::memset(&e, 0, sizeof e);
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = state;
        e.data.data32[0] = skip ? kAdd : kRemove;
        e.data.data32[1] = skipTaskbar;
        // One message can change two states; 0 says there is no second.
        e.data.data32[2] = 0;
        e.data.data32[3] = kSourceApplication;
        // The window manager selects substructure redirection on the root, so this mask brings the
        // message to it.
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
    }
    // xcb buffers requests, and no reply is awaited after these that would push them out.
    xcb_flush(c);
}

bool skipsTaskbar(xcb_connection_t* c, std::uint32_t window) {
    if (c == nullptr || window == 0 || xcb_connection_has_error(c) != 0) return false;
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const auto list = states(c, window, atom(c, "_NET_WM_STATE"));
    return skipTaskbar != XCB_ATOM_NONE && std::find(list.begin(), list.end(), skipTaskbar) != list.end();
}

}  // namespace korvista::platform
