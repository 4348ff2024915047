// A program that stands for an app's window: it maps one normal top-level window that takes
// _NET_WM_PING and answers every ping until it is killed. Prints "ready" once the window is mapped.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Waits for the server's reply, so each call costs one round trip. The 0 makes the server create a
// name it does not know yet; with no reply the result is XCB_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}
}  // namespace

int main(int argc, char** argv) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int size = argc > 1 ? std::atoi(argv[1]) : 200;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, static_cast<uint16_t>(size),
                      static_cast<uint16_t>(size), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                      nullptr);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), ping = atom(c, "_NET_WM_PING");
    const xcb_atom_t list[] = {atom(c, "WM_DELETE_WINDOW"), ping};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 2, list);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Format 8 counts bytes: 11 is the length of "Ping window" and must change with the text.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 11, "Ping window");
    xcb_map_window(c, w);
    // Requests wait in xcb's buffer until flushed, so this comes before "ready" is printed.
    xcb_flush(c);
    std::puts("ready");
    std::fflush(stdout);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        // The top bit marks an event sent by another client, as a ping is: 161 & 0x7f gives 33,
        // XCB_CLIENT_MESSAGE.
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (m->type == protocols && m->data.data32[0] == ping) {
                // The answer is the same message sent to the root window; its data stays untouched
                // so that the asker can match it to its ping.
                m->window = screen->root;
                xcb_send_event(c, 0, screen->root,
                               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                               reinterpret_cast<const char*>(m));
                xcb_flush(c);
            }
        }
        std::free(e);
    }
    // Reached once the connection breaks, when xcb_wait_for_event returns null.
    return 0;
}
