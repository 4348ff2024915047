/*
 * Serves a small NetworkManager object tree on a private bus, with its answers computed from
 * `connections_` and the scan fields at the time of each call. The constructor fixes the set of
 * connections, makes one Entry for each and publishes a settings object and an active-connection
 * object for it, both with that Entry as callback data. A client starts from the listed paths or
 * from the device path and reads on from there. A test checks serving() first, then changes fields
 * under hold() to script what the client sees next.
 */
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Support/PrivateBus.hpp"

namespace korvista::test {

// NetworkManager as far as the program asks it, on a private bus: saved connections with their type, uuid
// and name, which of them are activated, and one wireless device whose RequestScan answers as scripted.
// Change its state only under `hold()`.
class FakeNetworkManager {
public:
    struct Connection {
        std::string type;  // "vpn", "wireguard", "802-11-wireless", ...
        std::string uuid;
        std::string id;
        // Decides only whether ActiveConnections lists the connection; its active object is there
        // either way.
        bool activated = false;
        std::uint32_t state = 2;  // the active connection's state while listed; 2 is activated
    };
    // `scan` accepts the request and moves LastScan on; `never` accepts it too but leaves LastScan
    // alone, so a client waiting for a new value waits in vain. `justScanned` and `fail` refuse
    // with the same error name and differ only in the message, which for `fail` is `failText`.
    enum class ScanAnswer { scan, justScanned, fail, never };

    FakeNetworkManager(const std::string& address, std::vector<Connection> connections,
                       std::string interface = "wlan0")
        : connections_(std::move(connections)), interface_(std::move(interface)) {
        // Each Entry has its own allocation because sd-bus keeps its address, which would change
        // if the entries lay in the vector itself and it grew.
        for (std::size_t i = 0; i < connections_.size(); ++i)
            entries_.push_back(std::make_unique<Entry>(Entry{this, i}));
        // Created only now, when the connections, the interface name and the entries that
        // callbacks read are all in place.
        service_ = std::make_unique<BusService>(address);
        serving_ = publish();
    }

    bool serving() const { return serving_; }
    std::unique_lock<std::mutex> hold() { return service_->hold(); }

    // Change elements in place, but keep their number and order after construction. The entries
    // refer to them by index, and an added one would be listed without having an object at its
    // path.
    std::vector<Connection> connections_;
    ScanAnswer scanAnswer = ScanAnswer::scan;
    std::string failText = "Scanning not allowed while unavailable";
    // What LastScan returns. An accepted scan adds 5000, so the first takes it from 1000 to 6000
    // and the second to 11000.
    std::int64_t lastScanMs = 1000;
    // Counts refused requests as well as accepted ones.
    int scanRequests = 0;

private:
    bool publish() {
        sd_bus* bus = service_->bus();
        // The tables are static because sd-bus keeps pointers to them long after publish() has
        // returned.
        static const sd_bus_vtable manager[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("ActiveConnections", "ao", activeConnections, 0,
                            SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_METHOD("GetDeviceByIpIface", "s", "o", deviceByInterface, 0), SD_BUS_VTABLE_END};
        static const sd_bus_vtable settings[] = {
            SD_BUS_VTABLE_START(0), SD_BUS_METHOD("ListConnections", "", "ao", listConnections, 0),
            SD_BUS_VTABLE_END};
        static const sd_bus_vtable connection[] = {
            SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetSettings", "", "a{sa{sv}}", getSettings, 0),
            SD_BUS_VTABLE_END};
        static const sd_bus_vtable active[] = {
            SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("Uuid", "s", activeUuid, 0, 0),
            SD_BUS_PROPERTY("State", "u", activeState, 0, 0), SD_BUS_VTABLE_END};
        static const sd_bus_vtable wireless[] = {
            SD_BUS_VTABLE_START(0), SD_BUS_METHOD("RequestScan", "a{sv}", "", requestScan, 0),
            SD_BUS_PROPERTY("LastScan", "x", lastScan, 0, 0), SD_BUS_VTABLE_END};
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/NetworkManager",
                                 "org.freedesktop.NetworkManager", manager, this);
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/NetworkManager/Settings",
                                 "org.freedesktop.NetworkManager.Settings", settings, this);
        // Both objects of a connection are registered whether or not it is activated, so a test
        // can flip `activated` later without registering anything.
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            sd_bus_add_object_vtable(bus, nullptr, settingsPath(i).c_str(),
                                     "org.freedesktop.NetworkManager.Settings.Connection", connection,
                                     entries_[i].get());
            sd_bus_add_object_vtable(bus, nullptr, activePath(i).c_str(),
                                     "org.freedesktop.NetworkManager.Connection.Active", active,
                                     entries_[i].get());
        }
        sd_bus_add_object_vtable(bus, nullptr, kDevicePath, "org.freedesktop.NetworkManager.Device.Wireless",
                                 wireless, this);
        // Last, so that the objects are already there when a client sees the name.
        return service_->serve("org.freedesktop.NetworkManager");
    }

    // Given out by GetDeviceByIpIface and registered with the wireless vtable; the two must agree
    // for a client to get from the interface name to RequestScan.
    static constexpr const char* kDevicePath = "/org/freedesktop/NetworkManager/Devices/3";
    // A callback gets a single data pointer, and those for one connection need both the fake and
    // the position in `connections_`.
    struct Entry {
        FakeNetworkManager* owner;
        std::size_t index;
    };
    // Paths count from 1, so the connection at index 0 is Settings/1 and, in activePath(),
    // ActiveConnection/1.
    static std::string settingsPath(std::size_t i) {
        return "/org/freedesktop/NetworkManager/Settings/" + std::to_string(i + 1);
    }
    static std::string activePath(std::size_t i) {
        return "/org/freedesktop/NetworkManager/ActiveConnection/" + std::to_string(i + 1);
    }

    // A property getter only fills the reply it is given, and sd-bus sends it. With nothing
    // activated the client gets an empty array, not an error.
    static int activeConnections(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                 void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeNetworkManager*>(userdata);
        sd_bus_message_open_container(reply, 'a', "o");
        for (std::size_t i = 0; i < self->connections_.size(); ++i)
            if (self->connections_[i].activated) sd_bus_message_append(reply, "o", activePath(i).c_str());
        return sd_bus_message_close_container(reply);
    }
    static int deviceByInterface(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<FakeNetworkManager*>(userdata);
        const char* name = nullptr;
        sd_bus_message_read(m, "s", &name);
        // The null test must come first, as comparing a std::string with a null pointer is
        // undefined.
        if (name == nullptr || self->interface_ != name)
            return sd_bus_error_set(error, "org.freedesktop.NetworkManager.UnknownDevice",
                                    "No such device found");
        return sd_bus_reply_method_return(m, "o", kDevicePath);
    }
    static int listConnections(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeNetworkManager*>(userdata);
        // Built by hand because sd_bus_reply_method_return takes a fixed argument list, while the
        // number of paths is known only at run time. Inactive connections are listed too.
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        sd_bus_message_open_container(reply, 'a', "o");
        for (std::size_t i = 0; i < self->connections_.size(); ++i)
            sd_bus_message_append(reply, "o", settingsPath(i).c_str());
        sd_bus_message_close_container(reply);
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    static int getSettings(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const auto* entry = static_cast<Entry*>(userdata);
        // Looked up anew on each call, so a name or type the test has changed shows in the next
        // answer.
        const auto& c = entry->owner->connections_[entry->index];
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        sd_bus_message_open_container(reply, 'a', "{sa{sv}}");
        // A group before the one read, with a value of another type, to be skipped.
        sd_bus_message_append(reply, "{sa{sv}}", "ipv4", 1, "may-fail", "b", 1);
        // The 4 counts the key, type and value triples that follow: priority, type, uuid and id.
        // It must change with them, or sd-bus reads the variadic arguments wrongly. The integer
        // comes first, so a reader has to step over a value that is not a string before it reaches
        // the type.
        sd_bus_message_append(reply, "{sa{sv}}", "connection", 4, "autoconnect-priority", "i", 0, "type", "s",
                              c.type.c_str(), "uuid", "s", c.uuid.c_str(), "id", "s", c.id.c_str());
        sd_bus_message_close_container(reply);
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    static int activeUuid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* userdata, sd_bus_error*) {
        const auto* entry = static_cast<Entry*>(userdata);
        return sd_bus_message_append(reply, "s", entry->owner->connections_[entry->index].uuid.c_str());
    }
    static int activeState(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
        const auto* entry = static_cast<Entry*>(userdata);
        return sd_bus_message_append(reply, "u", entry->owner->connections_[entry->index].state);
    }
    static int requestScan(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<FakeNetworkManager*>(userdata);
        // Counted before the answer is chosen. The scan options in the message are left unread.
        ++self->scanRequests;
        switch (self->scanAnswer) {
            case ScanAnswer::justScanned:
                return sd_bus_error_set(error, "org.freedesktop.NetworkManager.Device.NotAllowed",
                                        "Scanning not allowed immediately following previous scan");
            case ScanAnswer::fail:
                return sd_bus_error_set(error, "org.freedesktop.NetworkManager.Device.NotAllowed",
                                        self->failText.c_str());
            // The time moves before the reply goes out, so a client that reads LastScan after the
            // reply finds the new value at once.
            case ScanAnswer::scan: self->lastScanMs += 5000; break;
            case ScanAnswer::never: break;
        }
        return sd_bus_reply_method_return(m, "");
    }
    static int lastScan(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
        // "x" takes a 64-bit argument, which `lastScanMs` already is; a plain int would be read
        // wrongly from the variadic list.
        return sd_bus_message_append(reply, "x", static_cast<FakeNetworkManager*>(userdata)->lastScanMs);
    }

    // The one interface name for which deviceByInterface() returns the device; others get
    // UnknownDevice.
    std::string interface_;
    std::vector<std::unique_ptr<Entry>> entries_;
    bool serving_ = false;
    // Last, so its thread stops before the entries it calls back with go.
    std::unique_ptr<BusService> service_;
};

}  // namespace korvista::test
