// A program that stands for an app with a document open: it maps one normal top-level window that takes
// WM_DELETE_WINDOW. Asked to close, it prints "close asked", then quits ("accept") or stays, as an app does
// whose user chose to keep working ("decline"), and prints "declined". With "child" it first starts a
// windowless child of its own and prints "child <pid>". SIGTERM prints "SIGTERM" and ends it. Prints "ready"
// once the window is mapped.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

void terminated(int) {
    constexpr char text[] = "SIGTERM\n";
    (void)!::write(STDOUT_FILENO, text, sizeof text - 1);
    ::_exit(143);
}
}  // namespace

int main(int argc, char** argv) {
    const bool accept = argc > 1 && std::strcmp(argv[1], "accept") == 0;
    const bool child = argc > 2 && std::strcmp(argv[2], "child") == 0;
    std::signal(SIGTERM, terminated);
    if (child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // It ends with its parent, whatever ends that.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::signal(SIGTERM, SIG_DFL);
            for (;;) ::pause();
        }
        std::printf("child %d\n", static_cast<int>(pid));
        std::fflush(stdout);
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 240, 160, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t protocols = internAtom(c, "WM_PROTOCOLS"), remove = internAtom(c, "WM_DELETE_WINDOW");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1, &remove);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, internAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 8, "Document");
    xcb_map_window(c, w);
    xcb_flush(c);
    std::puts("ready");
    std::fflush(stdout);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (m->type == protocols && m->data.data32[0] == remove) {
                std::puts("close asked");
                if (accept) {
                    std::free(e);
                    xcb_disconnect(c);
                    return 0;
                }
                std::puts("declined");
                std::fflush(stdout);
            }
        }
        std::free(e);
    }
    return 0;
}
