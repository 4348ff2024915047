/*
 * Asks the bus daemon, logind, the settings portal and the desktop's file services one question
 * per function and blocks until the answer or a failure. Each function opens its own connection
 * through `connectTo`, makes its call with sd-bus and reads the reply into a plain C++ value. They
 * share no state, so they can be called in any order. No error text gets out: a missing bus, a
 * refused call or an unreadable reply comes back as false, an empty result or `nullopt`.
 */
#include "Platform/Desktop/DesktopBus.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Base/Bus.hpp"

namespace korvista::platform {

namespace {

// Doubles as the interface name in the calls to the bus daemon, whose service and interface are
// spelled alike.
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kLogin = "org.freedesktop.login1";

// The bus's own questions and logind answer at once; a service the bus starts first may take longer.
constexpr double kQuickSeconds = 2;
// Used for the file manager and the previewer, which may have to be started before they can
// answer.
constexpr double kStartingSeconds = 25;

// The time-out is handed over here, once for the connection; the method calls below name none of
// their own. A failed connection shows as a null `bus`, which each caller tests before its first
// call.
BusConnection connectTo(const DesktopBus& where, double timeoutSeconds) {
    return BusConnection(connectBus(where.address, where.system, timeoutSeconds));
}

}  // namespace

bool busNameHasOwner(const DesktopBus& where, const std::string& name) {
    BusConnection bus = connectTo(where, kQuickSeconds);
    if (bus.bus == nullptr) return false;
    BusError error;
    BusMessage reply;
    if (lib::sd_bus_call_method(bus.bus, kBusService, kBusPath, kBusService, "NameHasOwner", &error.e,
                                &reply.m, "s", name.c_str()) < 0)
        return false;
    // sd-bus stores a "b" as a whole int, so a C++ bool here would be written past its end.
    int owned = 0;
    return lib::sd_bus_message_read(reply.m, "b", &owned) >= 0 && owned != 0;
}

// One connection serves all the names. Names that fail are skipped, so the result can't be matched
// to `names` by index: three names with the second unowned give two pids. A process owning two of
// the names is listed twice.
std::vector<std::int32_t> busNameOwnerPids(const DesktopBus& where, const std::vector<std::string>& names) {
    std::vector<std::int32_t> out;
    BusConnection bus = connectTo(where, kQuickSeconds);
    if (bus.bus == nullptr) return out;
    for (const auto& name : names) {
        // Made anew for each name: sd-bus wants an unset error passed in, and a reused reply
        // pointer would lose the message before it.
        BusError error;
        BusMessage reply;
        if (lib::sd_bus_call_method(bus.bus, kBusService, kBusPath, kBusService, "GetConnectionUnixProcessID",
                                    &error.e, &reply.m, "s", name.c_str()) < 0)
            continue;
        std::uint32_t pid = 0;
        // The bus sends an unsigned number while the result is signed; a value above INT32_MAX
        // would turn negative, and 0 names no process.
        if (lib::sd_bus_message_read(reply.m, "u", &pid) >= 0 && pid > 0 && pid <= INT32_MAX)
            out.push_back(static_cast<std::int32_t>(pid));
    }
    return out;
}

bool busNameActivatable(const DesktopBus& where, const std::string& name) {
    BusConnection bus = connectTo(where, kQuickSeconds);
    if (bus.bus == nullptr) return false;
    BusError error;
    BusMessage reply;
    if (lib::sd_bus_call_method(bus.bus, kBusService, kBusPath, kBusService, "ListActivatableNames", &error.e,
                                &reply.m, "") < 0)
        return false;
    // The reply is a single array of strings, which has to be entered before its elements can be
    // read one at a time.
    if (lib::sd_bus_message_enter_container(reply.m, 'a', "s") < 0) return false;
    const char* each = nullptr;
    // The read gives 0 at the end of the array and a negative number on an error; both end the
    // loop and count as not found.
    while (lib::sd_bus_message_read(reply.m, "s", &each) > 0)
        if (each != nullptr && name == each) return true;
    return false;
}

bool callBusMethod(const DesktopBus& where, const BusMethod& method, std::optional<bool> flag,
                   double timeoutSeconds) {
    BusConnection bus = connectTo(where, timeoutSeconds);
    if (bus.bus == nullptr) return false;
    BusError error;
    BusMessage reply;
    // The two calls differ in their type string, as "b" needs exactly one more argument and ""
    // takes none. The flag goes through C varargs as an int, the form sd-bus reads for "b".
    const int r = flag ? lib::sd_bus_call_method(bus.bus, method.service, method.path, method.interface,
                                                 method.member, &error.e, &reply.m, "b", *flag ? 1 : 0)
                       : lib::sd_bus_call_method(bus.bus, method.service, method.path, method.interface,
                                                 method.member, &error.e, &reply.m, "");
    // Only the success of the call counts; whatever the reply holds is not looked at.
    return r >= 0;
}

// In the type string "ass" the first argument is an array of strings, so the 1 before the address
// is the array's element count.
bool showItemInFileManager(const DesktopBus& where, const std::string& uri) {
    BusConnection bus = connectTo(where, kStartingSeconds);
    if (bus.bus == nullptr) return false;
    BusError error;
    BusMessage reply;
    // ShowItems(uris, startup id): one item, no startup notification id.
    return lib::sd_bus_call_method(bus.bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                   "org.freedesktop.FileManager1", "ShowItems", &error.e, &reply.m, "ass", 1,
                                   uri.c_str(), "") >= 0;
}

bool showFilePreview(const DesktopBus& where, const std::string& service, const std::string& path,
                     const std::string& uri) {
    BusConnection bus = connectTo(where, kStartingSeconds);
    if (bus.bus == nullptr) return false;
    BusError error;
    BusMessage reply;
    return lib::sd_bus_call_method(bus.bus, service.c_str(), path.c_str(), service.c_str(), "ShowFile",
                                   &error.e, &reply.m, "sib", uri.c_str(), 0, 0) >= 0;
}

std::string loginSessionOfProcess(const DesktopBus& where, std::uint32_t pid) {
    BusConnection bus = connectTo(where, kQuickSeconds);
    if (bus.bus == nullptr) return {};
    BusError error;
    BusMessage reply;
    if (lib::sd_bus_call_method(bus.bus, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "GetSessionByPID", &error.e, &reply.m, "u", pid) < 0)
        return {};
    // Points into the reply's memory, so the return below copies it into a string before `reply`
    // goes away.
    const char* path = nullptr;
    if (lib::sd_bus_message_read(reply.m, "o", &path) < 0 || path == nullptr) return {};
    return path;
}

// No value means the state is unknown, which callers must keep apart from false, a session that
// says it is unlocked.
std::optional<bool> loginSessionLocked(const DesktopBus& where, const std::string& sessionPath) {
    if (sessionPath.empty()) return std::nullopt;
    BusConnection bus = connectTo(where, kQuickSeconds);
    if (bus.bus == nullptr) return std::nullopt;
    BusError error;
    int locked = 0;
    if (lib::sd_bus_get_property_trivial(bus.bus, kLogin, sessionPath.c_str(),
                                         "org.freedesktop.login1.Session", "LockedHint", &error.e, 'b',
                                         &locked) < 0)
        return std::nullopt;
    return locked != 0;
}

std::optional<std::uint32_t> colorSchemePreference(const DesktopBus& where) {
    BusConnection bus = connectTo(where, kQuickSeconds);
    if (bus.bus == nullptr) return std::nullopt;
    BusError error;
    BusMessage reply;
    if (lib::sd_bus_call_method(bus.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                "org.freedesktop.portal.Settings", "Read", &error.e, &reply.m, "ss",
                                "org.freedesktop.appearance", "color-scheme") < 0)
        return std::nullopt;
    // The portal wraps the value in one more variant than its signature says; step into each.
    for (;;) {
        // Each turn goes one variant deeper or returns. A reply holding a variant in a variant in
        // the number 1 is entered twice, then `type` is 'u' and 1 is returned. A reply with a
        // single variant works the same way with one turn less.
        char type = 0;
        const char* contents = nullptr;
        if (lib::sd_bus_message_peek_type(reply.m, &type, &contents) <= 0) return std::nullopt;
        if (type == 'v') {
            if (lib::sd_bus_message_enter_container(reply.m, 'v', contents) < 0) return std::nullopt;
            continue;
        }
        if (type != 'u') return std::nullopt;
        std::uint32_t scheme = 0;
        if (lib::sd_bus_message_read(reply.m, "u", &scheme) < 0) return std::nullopt;
        return scheme;
    }
}

}  // namespace korvista::platform
