/*
 * Answers systemd's manager calls and the MainPID property on a private bus from containers a test
 * fills in. Queries are built afresh from `unitFiles` and `units`; the calls that would change
 * something are noted in `calls` and answered from `failing` or with a fixed success reply. They
 * leave `unitFiles` and `units` as they are, so a test that wants a stopped unit changes it
 * itself. Check ready() after construction and use the containers under hold(), as the handlers do
 * no locking.
 */
#pragma once

#include <systemd/sd-bus.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Support/PrivateBus.hpp"

namespace korvista::test {

// A service manager on a private bus: the unit files and units a test gives it, the calls it was sent, and
// the errors it should answer them with.
class FakeSystemd {
public:
    struct Unit {
        std::string activeState = "active";
        std::uint32_t mainPid = 0;
    };
    std::vector<std::pair<std::string, std::string>> unitFiles;  // path, state
    std::map<std::string, Unit> units;
    std::vector<std::string> calls;              // "EnableUnitFiles foo.service", "StopUnit foo.service", ...
    // Looked up by unitCall() alone: an entry for "StopUnit" takes effect, one for "ListUnits"
    // does not.
    std::map<std::string, std::string> failing;  // method -> error message

    // The vtables get `this` as their data, so the object must stay at its address while the bus
    // runs.
    explicit FakeSystemd(const std::string& address) : service_(address) {
        sd_bus_add_object_vtable(service_.bus(), nullptr, "/org/freedesktop/systemd1",
                                 "org.freedesktop.systemd1.Manager", kManager, this);
        // A fallback covers the paths below the prefix, so units added to the map after
        // construction are reachable too.
        sd_bus_add_fallback_vtable(service_.bus(), nullptr, "/org/freedesktop/systemd1/unit",
                                   "org.freedesktop.systemd1.Service", kService, findUnit, this);
        ready_ = service_.serve("org.freedesktop.systemd1");
    }
    bool ready() const { return ready_; }
    std::unique_lock<std::mutex> hold() { return service_.hold(); }

private:
    static FakeSystemd& self(void* data) { return *static_cast<FakeSystemd*>(data); }
    // foo-bar.service becomes /org/freedesktop/systemd1/unit/foo_bar_service. Names that differ
    // only in punctuation share a path, and mainPid() then answers for the first in map order.
    static std::string objectPath(const std::string& unit) {
        std::string path = "/org/freedesktop/systemd1/unit/";
        for (const char c : unit) path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return path;
    }
    // On true, `error` is filled in and the handler must return a negative value; sd-bus then
    // replies with that error.
    bool fail(const char* method, sd_bus_error* error) {
        const auto it = failing.find(method);
        if (it == failing.end()) return false;
        sd_bus_error_set(error, "org.freedesktop.systemd1.Failed", it->second.c_str());
        return true;
    }

    static int listUnitFiles(sd_bus_message* m, void* data, sd_bus_error*) {
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        sd_bus_message_open_container(reply, 'a', "(ss)");
        for (const auto& [path, state] : self(data).unitFiles)
            sd_bus_message_append(reply, "(ss)", path.c_str(), state.c_str());
        sd_bus_message_close_container(reply);
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    static int listUnits(sd_bus_message* m, void* data, sd_bus_error*) {
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        sd_bus_message_open_container(reply, 'a', "(ssssssouso)");
        // The sub state is "running" whatever `activeState` says. The job path is "/" because an
        // object path may not be empty.
        for (const auto& [name, unit] : self(data).units)
            sd_bus_message_append(reply, "(ssssssouso)", name.c_str(), "", "loaded", unit.activeState.c_str(),
                                  "running", "", objectPath(name).c_str(), 0u, "", "/");
        sd_bus_message_close_container(reply);
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    static int unitCall(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto& fake = self(data);
        const std::string method = sd_bus_message_get_member(m);
        std::string unit;
        if (method == "EnableUnitFiles" || method == "DisableUnitFiles") {
            char** files = nullptr;
            sd_bus_message_read_strv(m, &files);
            // The array and its strings are the caller's to free. `unit` ends as the last name, so
            // enabling a.service and b.service in one call records "EnableUnitFiles b.service".
            for (char** f = files; f != nullptr && *f != nullptr; ++f) {
                unit = *f;
                free(*f);
            }
            free(files);
        } else if (method != "Reload") {
            const char* name = nullptr;
            const char* mode = nullptr;
            sd_bus_message_read(m, "ss", &name, &mode);
            unit = name;
        }
        // Recorded before the failure check, so a call answered with an error is listed as well.
        // Reload has no unit and is recorded bare.
        fake.calls.push_back(unit.empty() ? method : method + " " + unit);
        if (fake.fail(method.c_str(), error)) return -EIO;
        if (method == "EnableUnitFiles") return sd_bus_reply_method_return(m, "ba(sss)", 1, 0);
        if (method == "DisableUnitFiles") return sd_bus_reply_method_return(m, "a(sss)", 0);
        if (method == "Reload") return sd_bus_reply_method_return(m, "");
        return sd_bus_reply_method_return(m, "o", objectPath(unit).c_str());
    }
    // The state of the unit file whose name ends one of `unitFiles`' paths, as systemd says it.
    static int unitFileState(sd_bus_message* m, void* data, sd_bus_error* error) {
        const char* name = nullptr;
        sd_bus_message_read(m, "s", &name);
        // The leading slash keeps "foo.service" from matching
        // /usr/lib/systemd/system/myfoo.service. If two directories hold the name, the earlier
        // entry answers.
        const std::string suffix = "/" + std::string(name != nullptr ? name : "");
        for (const auto& [path, state] : self(data).unitFiles)
            if (path.size() > suffix.size() && path.ends_with(suffix))
                return sd_bus_reply_method_return(m, "s", state.c_str());
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.FileNotFound",
                                "No such file or directory");
    }
    static int mainPid(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* data,
                       sd_bus_error*) {
        // objectPath() cannot be undone, so each name is converted and compared with the path
        // asked for. An unknown unit gets 0 rather than an error.
        for (const auto& [name, unit] : self(data).units)
            if (objectPath(name) == path) return sd_bus_message_append(reply, "u", unit.mainPid);
        return sd_bus_message_append(reply, "u", 0u);
    }
    // Accepts the path whether or not `units` has it; returning 0 would make sd-bus report an
    // unknown object. What goes into `found` reaches mainPid() as `data`.
    static int findUnit(sd_bus*, const char*, const char*, void* data, void** found, sd_bus_error*) {
        *found = data;
        return 1;
    }

    // sd-bus keeps a pointer to the table, hence static storage, and checks a call against these
    // signatures before its handler runs.
    static constexpr sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ListUnitFiles", "", "a(ss)", listUnitFiles, 0),
        SD_BUS_METHOD("GetUnitFileState", "s", "s", unitFileState, 0),
        SD_BUS_METHOD("ListUnits", "", "a(ssssssouso)", listUnits, 0),
        SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", unitCall, 0),
        SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", unitCall, 0),
        SD_BUS_METHOD("StartUnit", "ss", "o", unitCall, 0),
        SD_BUS_METHOD("StopUnit", "ss", "o", unitCall, 0),
        SD_BUS_METHOD("Reload", "", "", unitCall, 0),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kService[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("MainPID", "u", mainPid, 0, 0), SD_BUS_VTABLE_END};

    // Declared after the containers its handlers use, so it is destroyed before them.
    BusService service_;
    bool ready_ = false;
};

}  // namespace korvista::test
