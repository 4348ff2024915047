#pragma once

#include <cstdint>

struct xcb_connection_t;

// Whether a top-level X11 window has an entry in the desktop's taskbar (EWMH _NET_WM_STATE_SKIP_TASKBAR),
// for the program's own windows, over the connection they were made on. Wayland has no common counterpart:
// there a window always keeps its entry.
namespace korvista::platform {

// A window not shown yet gets the state in its own list, which the window manager reads when it maps it (the
// other states in the list stay); a shown window's window manager is asked to change it.
void setSkipTaskbar(xcb_connection_t* connection, std::uint32_t window, bool shown, bool skip);

// Whether the window's state list holds _NET_WM_STATE_SKIP_TASKBAR.
bool skipsTaskbar(xcb_connection_t* connection, std::uint32_t window);

}  // namespace korvista::platform
