/*
 * Asks NetworkManager over D-Bus for its saved VPN connections and for Wi-Fi scans. The VPN list
 * takes two passes: the saved profiles are read and filtered first, then the active connections
 * are matched to them by uuid. A scan looks up the device, notes its LastScan value, sends the
 * request and polls until that value changes or the wait runs out. Both public functions open a
 * bus connection of their own and turn bus failures into an empty or partial result or an outcome,
 * while the helpers above them unpack replies and properties.
 */
#include "Platform/Network/NetworkManager.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "Platform/Base/Bus.hpp"

namespace korvista::platform {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettings = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kSettingsConnection = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr std::uint32_t kActivated = 2;  // NM_ACTIVE_CONNECTION_STATE_ACTIVATED

// Each call gives up after this long, so a stuck NetworkManager does not hold a background worker for the
// bus's default 25 s per call.
constexpr double kCallTimeout = 5;

// Reads an array of object paths. Each path is copied, because sd-bus hands out pointers into the
// message, which may be released before the caller is done. A read that returns 0 marks the end of
// the array; a negative one also stops the loop and keeps the paths read so far.
std::vector<std::string> readPaths(sd_bus_message* m) {
    std::vector<std::string> paths;
    if (lib::sd_bus_message_enter_container(m, 'a', "o") < 0) return paths;
    const char* path = nullptr;
    while (lib::sd_bus_message_read(m, "o", &path) > 0) paths.emplace_back(path);
    lib::sd_bus_message_exit_container(m);
    return paths;
}

std::optional<std::string> stringProperty(sd_bus* bus, const std::string& path, const char* interface,
                                          const char* name) {
    BusError error;
    char* value = nullptr;
    if (lib::sd_bus_get_property_string(bus, kService, path.c_str(), interface, name, &error.e, &value) < 0)
        return std::nullopt;
    std::string out = value != nullptr ? value : "";
    // sd-bus allocates the property string for the caller, so it is freed here once copied.
    free(value);
    return out;
}

// `type` and T must describe the same D-Bus type, 'u' with std::uint32_t or 'x' with std::int64_t:
// sd-bus writes through an untyped pointer, so the compiler cannot catch a mismatch.
template <typename T>
std::optional<T> trivialProperty(sd_bus* bus, const std::string& path, const char* interface,
                                 const char* name, char type) {
    BusError error;
    T value{};
    if (lib::sd_bus_get_property_trivial(bus, kService, path.c_str(), interface, name, &error.e, type,
                                         &value) < 0)
        return std::nullopt;
    return value;
}

// type, uuid and id of the "connection" group of a connection's settings (a{sa{sv}}).
struct ConnectionFields {
    std::string type, uuid, id;
};
// Walks two nested dictionaries: group name to settings, then key to variant. An entry has to be
// read or skipped to its end before its container can be left, which is why unwanted groups and
// values are skipped explicitly. A failed read gives up on the whole connection; a missing key
// just leaves its field empty.
std::optional<ConnectionFields> connectionFields(sd_bus_message* m) {
    ConnectionFields out;
    if (lib::sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return std::nullopt;
    while (lib::sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        const char* group = nullptr;
        if (lib::sd_bus_message_read(m, "s", &group) < 0) return std::nullopt;
        if (std::string_view(group) != "connection") {
            if (lib::sd_bus_message_skip(m, "a{sv}") < 0) return std::nullopt;
        } else {
            if (lib::sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return std::nullopt;
            while (lib::sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                if (lib::sd_bus_message_read(m, "s", &key) < 0) return std::nullopt;
                const std::string_view k(key);
                const char* contents = nullptr;
                // The variant's content type is looked at before reading, since reading "v" as "s"
                // fails on any other type. A wanted key with a non-string value is skipped like an
                // unknown one.
                if (lib::sd_bus_message_peek_type(m, nullptr, &contents) < 0) return std::nullopt;
                std::string* field = k == "type"   ? &out.type
                                     : k == "uuid" ? &out.uuid
                                     : k == "id"   ? &out.id
                                                   : nullptr;
                if (field != nullptr && contents != nullptr && std::string_view(contents) == "s") {
                    const char* value = nullptr;
                    if (lib::sd_bus_message_read(m, "v", "s", &value) < 0) return std::nullopt;
                    *field = value;
                } else if (lib::sd_bus_message_skip(m, "v") < 0) {
                    return std::nullopt;
                }
                lib::sd_bus_message_exit_container(m);
            }
            lib::sd_bus_message_exit_container(m);
        }
        lib::sd_bus_message_exit_container(m);
    }
    lib::sd_bus_message_exit_container(m);
    return out;
}

}  // namespace

std::vector<NMVPNConnection> networkManagerVPNs(const std::string& busAddress) {
    std::vector<NMVPNConnection> out;
    const BusConnection bus(connectBus(busAddress, true, kCallTimeout));
    if (bus.bus == nullptr) return out;
    BusError error;
    BusMessage reply;
    if (lib::sd_bus_call_method(bus.bus, kService, kSettingsPath, kSettings, "ListConnections", &error.e,
                                &reply.m, "") < 0)
        return out;
    for (const auto& path : readPaths(reply.m)) {
        BusError settingsError;
        BusMessage settings;
        if (lib::sd_bus_call_method(bus.bus, kService, path.c_str(), kSettingsConnection, "GetSettings",
                                    &settingsError.e, &settings.m, "") < 0)
            continue;
        const auto fields = connectionFields(settings.m);
        // Other kinds of profile, such as wired or Wi-Fi, are dropped here. An empty uuid is
        // refused because the second pass has nothing else to match by.
        if (!fields || fields->uuid.empty() || (fields->type != "vpn" && fields->type != "wireguard"))
            continue;
        out.push_back({fields->uuid, fields->id, false});
    }
    // With no VPN saved there is nothing to mark, so the queries about active connections are
    // spared.
    if (out.empty()) return out;

    BusError activeError;
    BusMessage active;
    // If this fails, the saved connections are still returned, with `activated` left false.
    if (lib::sd_bus_get_property(bus.bus, kService, kPath, "org.freedesktop.NetworkManager",
                                 "ActiveConnections", &activeError.e, &active.m, "ao") < 0)
        return out;
    for (const auto& path : readPaths(active.m)) {
        const auto uuid = stringProperty(bus.bus, path, kActive, "Uuid");
        const auto state = trivialProperty<std::uint32_t>(bus.bus, path, kActive, "State", 'u');
        // An active connection may vanish between the listing and these reads; its properties are
        // then absent and it is passed over. One that is still connecting has another state and
        // does not count.
        if (!uuid || !state || *state != kActivated) continue;
        for (auto& connection : out)
            if (connection.uuid == *uuid) connection.activated = true;
    }
    return out;
}

NMScanRequest networkManagerScan(const std::string& interface, double waitSeconds,
                                 const std::string& busAddress) {
    // The outcome starts as noNetworkManager, so the early returns below need not set it.
    NMScanRequest out;
    const BusConnection bus(connectBus(busAddress, true, kCallTimeout));
    if (bus.bus == nullptr) return out;
    BusError deviceError;
    BusMessage device;
    if (lib::sd_bus_call_method(bus.bus, kService, kPath, "org.freedesktop.NetworkManager",
                                "GetDeviceByIpIface", &deviceError.e, &device.m, "s", interface.c_str()) < 0)
        return out;  // not running, or the interface is not its to manage
    const char* devicePath = nullptr;
    if (lib::sd_bus_message_read(device.m, "o", &devicePath) < 0 || devicePath == nullptr) return out;
    const std::string path = devicePath;
    // Read before the request goes out. Taken afterwards, the value could already be that of the
    // new scan, and the loop below would wait for a change that had already happened.
    const auto before = trivialProperty<std::int64_t>(bus.bus, path, kWireless, "LastScan", 'x');

    BusError scanError;
    BusMessage scanReply;
    sd_bus_message* request = nullptr;
    // Each step runs only if the one before succeeded, so `r` ends up holding the first failure.
    // The container opened and closed at once is the empty options dictionary that RequestScan
    // takes as its argument.
    int r = lib::sd_bus_message_new_method_call(bus.bus, &request, kService, path.c_str(), kWireless,
                                                "RequestScan");
    if (r >= 0) r = lib::sd_bus_message_open_container(request, 'a', "{sv}");
    if (r >= 0) r = lib::sd_bus_message_close_container(request);
    if (r >= 0) r = lib::sd_bus_call(bus.bus, request, 0, &scanError.e, &scanReply.m);
    // Releases the request on success and failure alike; sd-bus accepts null here, as when the
    // message could not be created.
    lib::sd_bus_message_unref(request);
    if (r < 0) {
        // NetworkManager refuses a scan right after another one; its cache is then as fresh as a new scan.
        if (scanError.name() == "org.freedesktop.NetworkManager.Device.NotAllowed" &&
            scanError.text().find("previous scan") != std::string::npos) {
            out.outcome = NMScanRequest::Outcome::justScanned;
            return out;
        }
        out.outcome = NMScanRequest::Outcome::failed;
        // Without a bus error name the text comes from the negative errno in `r`: -110 gives
        // "error 110".
        out.error = scanError.name().empty() ? std::string("error ") + std::to_string(-r) : scanError.text();
        return out;
    }

    // A steady clock keeps the wait unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        const auto now = trivialProperty<std::int64_t>(bus.bus, path, kWireless, "LastScan", 'x');
        // A failed read does not count as a change and polling goes on. If `before` was absent,
        // the first value that can be read counts as one. With 1000 before, another 1000 keeps
        // waiting and 5200 ends the wait.
        if (now && now != before) {
            out.outcome = NMScanRequest::Outcome::scanned;
            return out;
        }
        // The time is checked after the property, so a wait of 0 still looks once.
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    out.outcome = NMScanRequest::Outcome::timedOut;
    return out;
}

}  // namespace korvista::platform
