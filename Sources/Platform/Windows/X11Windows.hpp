#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The top-level windows of the X11 session (Xwayland's too), reached through a connection of the caller's
// own: listing them with their owners, asking them whether they still answer (_NET_WM_PING), iconifying,
// activating and closing them. Native Wayland windows are not seen: no protocol lets one client ask about
// another's.
namespace korvista::platform {

struct TopLevelWindow {
    std::uint32_t id = 0;
    std::optional<std::int32_t> pid;       // _NET_WM_PID, else the owning client's pid from X-Resource
    bool normal = true;                    // a normal window (_NET_WM_WINDOW_TYPE normal or unset)
    bool answersPing = false;              // WM_PROTOCOLS lists _NET_WM_PING
    bool hidden = false;                   // iconified (WM_STATE) or _NET_WM_STATE_HIDDEN
    std::optional<std::uint32_t> desktop;  // _NET_WM_DESKTOP; 0xFFFFFFFF: every desktop
    std::uint64_t area = 0;                // width × height in pixels
    bool takesDelete = false;              // WM_PROTOCOLS lists WM_DELETE_WINDOW
    // The owning client's pid as the X server knows it (X-Resource, a local client only): what a client
    // cannot claim for itself, unlike _NET_WM_PID.
    std::optional<std::int32_t> clientPid{};
    friend bool operator==(const TopLevelWindow&, const TopLevelWindow&) = default;
};

// One ping's answer: the window and the serial the ping carried.
struct PingReply {
    std::uint32_t window = 0;
    std::uint32_t serial = 0;
    friend bool operator==(const PingReply&, const PingReply&) = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The window manager's client list (_NET_CLIENT_LIST); without one, the root's mapped children.
    virtual std::vector<TopLevelWindow> windows() = 0;
    virtual std::optional<std::uint32_t> currentDesktop() = 0;
    virtual std::optional<std::uint32_t> activeWindow() = 0;
    // Sends a _NET_WM_PING carrying `serial`; the reply comes back through `replies`.
    virtual void ping(std::uint32_t window, std::uint32_t serial) = 0;
    // The ping replies that arrived since the last call.
    virtual std::vector<PingReply> replies() = 0;
    // Asks the window manager to iconify the window (ICCCM WM_CHANGE_STATE).
    virtual void iconify(std::uint32_t window) = 0;
    // Asks the window manager to show, raise and focus the window (_NET_ACTIVE_WINDOW).
    virtual void activate(std::uint32_t window) = 0;
    // Whether the window is still iconified or hidden; false when it is gone.
    virtual bool isHidden(std::uint32_t window) = 0;
    // Whether the window still exists.
    virtual bool exists(std::uint32_t window) = 0;
    // Asks the window to close, as the window manager's close button does: _NET_CLOSE_WINDOW to the window
    // manager when a running one supports it, else WM_DELETE_WINDOW to a window that takes it. The app may
    // ask to save first, or decline. False when neither applies and nothing was sent.
    virtual bool close(const TopLevelWindow& window) = 0;
};

// Whether the session's own windows are X11 ones: a display is named and the session is not a Wayland one
// (there only Xwayland's windows are X11 windows, the native ones none).
bool x11Session();

// A connection to the display named `display` (empty: $DISPLAY); none when there is no display or it cannot
// be reached.
std::unique_ptr<WindowSystem> connectX11(const std::string& display = {});

// The processes the display (empty: $DISPLAY) rests on, as its server names them: the X server itself (the
// peer of a local connection), and the local clients that own the screen's window-manager, compositor and
// tray selections (WM_Sn, _NET_WM_CM_Sn, _NET_SYSTEM_TRAY_Sn) or the window manager's check window. Empty
// without a display; a client on another host is not named.
std::vector<std::int32_t> displayHolders(const std::string& display = {});

}  // namespace korvista::platform
