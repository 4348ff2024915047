/*
 * Answers for several desktop services over one bus connection that owns all their names. The
 * handlers append what they were asked to public vectors and take their variable answers from
 * `locked` and `doubleWrapped`, while announceSleep() and announceUnlock() send logind's signals
 * from the test's side. A test checks ready(), lets the client make its calls and then reads the
 * vectors under hold(), because the handlers do no locking themselves.
 */
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Support/PrivateBus.hpp"

namespace korvista::test {

// Both the path the session object is registered at and the answer of GetSessionByPID, so a client
// that follows the answer finds LockedHint there.
inline constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

// The desktop's services as one connection on a private bus: the file manager, the file previewer, logind
// with one session and the settings portal. What they were asked is kept for the test to read.
class FakeDesktop {
public:
    std::vector<std::string> shown;      // the uris ShowItems got
    std::vector<std::string> previewed;  // the uris the previewer's ShowFile got
    // Holds pid 0 too, though that call is answered with an error.
    std::vector<std::uint32_t> sessionPids;
    std::vector<bool> reboots;  // Reboot's interactive flag
    // Read afresh at each LockedHint request. Changing it sends no signal, and announceUnlock()
    // does not change it.
    bool locked = true;
    bool doubleWrapped = true;  // the portal's value in two variants, as portals send it

    explicit FakeDesktop(const std::string& address) : service_(address) {
        sd_bus* bus = service_.bus();
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1", kFileManager, this);
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kManager, this);
        sd_bus_add_object_vtable(bus, nullptr, kSessionPath, "org.freedesktop.login1.Session", kSession,
                                 this);
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.Settings", kPortal, this);
        sd_bus_add_object_vtable(bus, nullptr, "/org/gnome/NautilusPreviewer", "org.gnome.NautilusPreviewer",
                                 kPreviewer, this);
        // A name that another connection owns makes its request negative, and && then skips the
        // rest, serve() included. The names come after the vtables so that a client that sees a
        // name also finds its objects.
        ready_ = sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0 &&
                 sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) >= 0 &&
                 sd_bus_request_name(bus, "org.gnome.NautilusPreviewer", 0) >= 0 &&
                 service_.serve("org.freedesktop.FileManager1");
    }
    bool ready() const { return ready_; }
    std::unique_lock<std::mutex> hold() { return service_.hold(); }

    // logind's announcement of a sleep (true) or a resume (false), and of an unlock of the session at `path`.
    void announceSleep(bool starting) {
        // An sd-bus connection must not be used by two threads at once, so emitting takes the
        // lock. A test already holding it must let go first: one thread cannot lock a std::mutex
        // twice.
        const auto held = hold();
        sd_bus_emit_signal(service_.bus(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", starting ? 1 : 0);
    }
    // The path needs no object behind it, so a test can also send the unlock of a session other
    // than kSessionPath.
    void announceUnlock(const char* path) {
        const auto held = hold();
        sd_bus_emit_signal(service_.bus(), path, "org.freedesktop.login1.Session", "Unlock", "");
    }

private:
    static FakeDesktop& self(void* data) { return *static_cast<FakeDesktop*>(data); }

    static int showItems(sd_bus_message* m, void* data, sd_bus_error*) {
        char** uris = nullptr;
        const char* startup = nullptr;
        sd_bus_message_read_strv(m, &uris);
        sd_bus_message_read(m, "s", &startup);
        // sd_bus_message_read_strv hands over the array and its strings, so both are freed here
        // once copied.
        for (char** u = uris; u != nullptr && *u != nullptr; ++u) {
            self(data).shown.emplace_back(*u);
            free(*u);
        }
        free(uris);
        return sd_bus_reply_method_return(m, "");
    }
    static int showFile(sd_bus_message* m, void* data, sd_bus_error*) {
        const char* uri = nullptr;
        std::int32_t window = 0;
        // sd-bus writes a "b" as an int; a C++ bool would be too small for it.
        int closeIfShown = 0;
        sd_bus_message_read(m, "sib", &uri, &window, &closeIfShown);
        self(data).previewed.emplace_back(uri != nullptr ? uri : "");
        return sd_bus_reply_method_return(m, "");
    }
    static int sessionByPid(sd_bus_message* m, void* data, sd_bus_error* error) {
        std::uint32_t pid = 0;
        sd_bus_message_read(m, "u", &pid);
        self(data).sessionPids.push_back(pid);
        // Any other pid is said to belong to the one session.
        if (pid == 0) return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID", "none");
        return sd_bus_reply_method_return(m, "o", kSessionPath);
    }
    static int reboot(sd_bus_message* m, void* data, sd_bus_error*) {
        int interactive = 0;
        sd_bus_message_read(m, "b", &interactive);
        self(data).reboots.push_back(interactive != 0);
        return sd_bus_reply_method_return(m, "");
    }
    // sd_bus_error_set returns a negative number for the error it fills in, and returning that
    // makes sd-bus send the error as the reply.
    static int refuse(sd_bus_message*, void*, sd_bus_error* error) {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
    }
    static int lockedHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                          sd_bus_error*) {
        return sd_bus_message_append(reply, "b", self(data).locked ? 1 : 0);
    }
    static int read(sd_bus_message* m, void* data, sd_bus_error* error) {
        const char* ns = nullptr;
        const char* key = nullptr;
        sd_bus_message_read(m, "ss", &ns, &key);
        if (std::string(ns) != "org.freedesktop.appearance" || std::string(key) != "color-scheme")
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "no such key");
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        if (self(data).doubleWrapped) {
            // A variant holding a variant holding 1, while the plain form below holds 2. The two
            // numbers let a test tell which form the client unpacked.
            sd_bus_message_open_container(reply, 'v', "v");
            sd_bus_message_append(reply, "v", "u", 1u);
            sd_bus_message_close_container(reply);
        } else {
            sd_bus_message_append(reply, "v", "u", 2u);
        }
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static constexpr sd_bus_vtable kFileManager[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("ShowItems", "ass", "", showItems, 0), SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kPreviewer[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("ShowFile", "sib", "", showFile, 0), SD_BUS_VTABLE_END};
    // PowerOff goes to refuse(), so it fails each time and leaves no entry in `reboots`.
    static constexpr sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetSessionByPID", "u", "o", sessionByPid, 0),
        SD_BUS_METHOD("Reboot", "b", "", reboot, 0), SD_BUS_METHOD("PowerOff", "b", "", refuse, 0),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kSession[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("LockedHint", "b", lockedHint, 0, 0), SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kPortal[] = {SD_BUS_VTABLE_START(0),
                                                SD_BUS_METHOD("Read", "ss", "v", read, 0), SD_BUS_VTABLE_END};

    // Declared after the fields its handlers use, so it is destroyed before them.
    BusService service_;
    bool ready_ = false;
};

}  // namespace korvista::test
