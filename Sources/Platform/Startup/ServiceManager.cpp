/*
 * Lists systemd's units and changes them by calling its manager object over D-Bus. Each operation
 * opens its own connection and closes it on return, so the object holds just the settings for
 * connecting and no state between calls. The listing calls answer a failure with whatever they
 * have gathered, possibly nothing. The changing calls build a message, hand it to finish() and
 * return an empty string on success or a text that tells the error.
 */
#include "Platform/Startup/ServiceManager.hpp"

#include <string_view>

#include "Platform/Base/Bus.hpp"

namespace korvista::platform {
namespace {

// These three together address the manager. Questions about a single unit keep the service name
// but use that unit's own object path and interface.
constexpr const char* kService = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

// Ties one bus connection to a scope. get() can be null, which callers test before use. Copying is
// barred because two copies would release the same bus twice.
class Connection {
public:
    Connection(const std::string& address, bool system, double timeout)
        : bus_(connectBus(address, system, timeout)) {}
    // Flushing first sends out messages still queued before the connection closes.
    ~Connection() { lib::sd_bus_flush_close_unref(bus_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sd_bus* get() const { return bus_; }

private:
    sd_bus* bus_;
};

// Prefers the readable message, then the error's name, then the number. sd-bus returns negative
// errno values, so -13 without further details becomes "error 13".
std::string errorText(const sd_bus_error& error, int r) {
    if (error.message != nullptr && *error.message != 0) return error.message;
    if (error.name != nullptr) return error.name;
    return "error " + std::to_string(-r);
}

class SystemdManager final : public ServiceManager {
public:
    SystemdManager(bool system, std::string address, double timeout)
        : system_(system), address_(std::move(address)), timeout_(timeout) {}

    std::vector<UnitFileState> unitFiles() override {
        std::vector<UnitFileState> out;
        Connection bus(address_, system_, timeout_);
        if (bus.get() == nullptr) return out;
        // An all-zero error is sd-bus's empty state. It has to start so for the library to fill
        // it, and freeing it is harmless if no error was set.
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        if (lib::sd_bus_call_method(bus.get(), kService, kPath, kManager, "ListUnitFiles", &error, &reply,
                                    "") >= 0 &&
            lib::sd_bus_message_enter_container(reply, 'a', "(ss)") > 0) {
            // sd-bus hands out pointers into the reply itself, valid until the reply is released
            // below.
            const char* path = nullptr;
            const char* state = nullptr;
            while (lib::sd_bus_message_read(reply, "(ss)", &path, &state) > 0) out.push_back({path, state});
        }
        // After a failed call `reply` is still null, which sd_bus_message_unref accepts.
        lib::sd_bus_message_unref(reply);
        lib::sd_bus_error_free(&error);
        return out;
    }

    // Works in two rounds: one call lists the units, then one more per active service asks for its
    // main process. With 80 active services that makes 81 calls in a row.
    std::map<std::string, UnitRuntime> units() override {
        std::map<std::string, UnitRuntime> out;
        Connection bus(address_, system_, timeout_);
        if (bus.get() == nullptr) return out;
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        std::vector<std::pair<std::string, std::string>> services;  // active services and their object paths
        if (lib::sd_bus_call_method(bus.get(), kService, kPath, kManager, "ListUnits", &error, &reply, "") >=
                0 &&
            lib::sd_bus_message_enter_container(reply, 'a', "(ssssssouso)") > 0) {
            // The names and object paths are needed after the reply is gone, so `services` keeps
            // them as strings of its own.
            const char *name, *description, *load, *active, *sub, *following, *object, *jobType, *jobPath;
            std::uint32_t jobId = 0;
            // The ten targets must match the ten letters of the signature in order and type; the
            // compiler cannot check them, and a mismatch would corrupt memory.
            while (lib::sd_bus_message_read(reply, "(ssssssouso)", &name, &description, &load, &active, &sub,
                                            &following, &object, &jobId, &jobType, &jobPath) > 0) {
                out[name].activeState = active;
                // Other units, such as sockets and timers, lack the Service interface that holds
                // MainPID.
                if (std::string_view(active) == "active" && std::string_view(name).ends_with(".service"))
                    services.emplace_back(name, object);
            }
        }
        lib::sd_bus_message_unref(reply);
        lib::sd_bus_error_free(&error);
        for (const auto& [name, object] : services) {
            sd_bus_error e{};
            std::uint32_t pid = 0;
            // The type 'u' stands for 32 unsigned bits and must fit `pid`. If the service vanished
            // since the listing, the call fails and its mainPid stays untouched; a service without
            // a main process reports 0.
            if (lib::sd_bus_get_property_trivial(bus.get(), kService, object.c_str(),
                                                 "org.freedesktop.systemd1.Service", "MainPID", &e, 'u',
                                                 &pid) >= 0)
                out[name].mainPid = pid;
            lib::sd_bus_error_free(&e);
        }
        return out;
    }

    // Runs the full units() query for one answer, so a caller with several units does better to
    // call units() once. None can mean that systemd has not loaded the unit or that the bus did
    // not answer.
    std::optional<std::string> activeState(const std::string& unit) override {
        const auto all = units();
        const auto it = all.find(unit);
        if (it == all.end()) return std::nullopt;
        return it->second.activeState;
    }

    std::string setEnabled(const std::string& unit, bool enable) override {
        Connection bus(address_, system_, timeout_);
        if (bus.get() == nullptr) return "The service manager does not answer.";
        sd_bus_message* call = nullptr;
        // From here `r` carries the first failure along: later steps are skipped and finish()
        // reports it.
        int r = lib::sd_bus_message_new_method_call(bus.get(), &call, kService, kPath, kManager,
                                                    enable ? "EnableUnitFiles" : "DisableUnitFiles");
        // An array is passed as its length followed by its elements, here one unit name.
        if (r >= 0) r = lib::sd_bus_message_append(call, "as", 1, unit.c_str());
        // Enabling takes two flags, runtime and force, disabling just runtime. With all at 0 the
        // change outlasts a reboot and existing conflicting links are not replaced. Neither method
        // starts or stops the unit.
        if (r >= 0)
            r = enable ? lib::sd_bus_message_append(call, "bb", 0, 0)
                       : lib::sd_bus_message_append(call, "b", 0);
        return finish(bus.get(), call, r);
    }

    std::string startOrStop(const std::string& unit, bool start) override {
        Connection bus(address_, system_, timeout_);
        if (bus.get() == nullptr) return "The service manager does not answer.";
        sd_bus_message* call = nullptr;
        int r = lib::sd_bus_message_new_method_call(bus.get(), &call, kService, kPath, kManager,
                                                    start ? "StartUnit" : "StopUnit");
        // "replace" lets this job supersede a conflicting one already queued. systemd replies once
        // the job is queued, so an empty result means accepted, not that the unit has reached its
        // new state.
        if (r >= 0) r = lib::sd_bus_message_append(call, "ss", unit.c_str(), "replace");
        return finish(bus.get(), call, r);
    }

    std::string reload() override {
        Connection bus(address_, system_, timeout_);
        if (bus.get() == nullptr) return "The service manager does not answer.";
        sd_bus_message* call = nullptr;
        const int r =
            lib::sd_bus_message_new_method_call(bus.get(), &call, kService, kPath, kManager, "Reload");
        return finish(bus.get(), call, r);
    }

private:
    // Takes over `call` and releases it even when building it failed, so callers must not release
    // it themselves.
    static std::string finish(sd_bus* bus, sd_bus_message* call, int r) {
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        // The 0 leaves the time limit to the connection's default.
        if (r >= 0) r = lib::sd_bus_call(bus, call, 0, &error, &reply);
        // The text must be made before the error is freed, as errorText reads strings the error
        // owns.
        std::string out = r >= 0 ? std::string() : errorText(error, r);
        lib::sd_bus_message_unref(reply);
        lib::sd_bus_message_unref(call);
        lib::sd_bus_error_free(&error);
        return out;
    }

    bool system_;
    std::string address_;
    double timeout_;
};

}  // namespace

// Opens no connection, so an unreachable bus shows only when a method is called.
std::unique_ptr<ServiceManager> makeSystemdManager(bool system, const std::string& address,
                                                   double timeoutSeconds) {
    return std::make_unique<SystemdManager>(system, address, timeoutSeconds);
}

}  // namespace korvista::platform
