#include "Platform/Secrets/SecretService.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Base/Bus.hpp"

namespace korvista::platform {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr double kTimeout = 5;  // seconds; the service may be started on demand

class DBusSecretService final : public SecretService {
public:
    explicit DBusSecretService(sd_bus* bus) : bus_(bus) {}
    ~DBusSecretService() override {
        if (!session_.empty()) {
            BusError error;
            lib::sd_bus_call_method(bus_, kBusName, session_.c_str(), "org.freedesktop.Secret.Session",
                                    "Close", &error.e, nullptr, "");
        }
        lib::sd_bus_flush_close_unref(bus_);
    }

    bool openSession() {
        BusError error;
        BusMessage reply;
        if (lib::sd_bus_call_method(bus_, kBusName, kServicePath, kServiceInterface, "OpenSession", &error.e,
                                    &reply.m, "sv", "plain", "s", "") < 0)
            return false;
        if (lib::sd_bus_message_skip(reply.m, "v") < 0) return false;
        const char* path = nullptr;
        if (lib::sd_bus_message_read(reply.m, "o", &path) < 0 || path == nullptr) return false;
        session_ = path;
        return true;
    }

    std::optional<std::string> read(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        const auto items = search(service, account);
        if (items.empty()) return std::nullopt;
        BusError error;
        BusMessage reply;
        if (lib::sd_bus_call_method(bus_, kBusName, items.front().c_str(), kItemInterface, "GetSecret",
                                    &error.e, &reply.m, "o", session_.c_str()) < 0)
            return std::nullopt;
        if (lib::sd_bus_message_enter_container(reply.m, 'r', "oayays") < 0) return std::nullopt;
        const char* sessionPath = nullptr;
        const void* params = nullptr;
        const void* value = nullptr;
        std::size_t paramsSize = 0;
        std::size_t valueSize = 0;
        if (lib::sd_bus_message_read(reply.m, "o", &sessionPath) < 0 ||
            lib::sd_bus_message_read_array(reply.m, 'y', &params, &paramsSize) < 0 ||
            lib::sd_bus_message_read_array(reply.m, 'y', &value, &valueSize) < 0)
            return std::nullopt;
        return std::string(static_cast<const char*>(value), valueSize);
    }

    bool write(const std::optional<std::string>& data, std::string_view service, std::string_view account,
               std::string_view label) override {
        std::lock_guard lock(mutex_);
        const auto items = search(service, account);
        if (!data) {
            bool deleted = false;
            for (const auto& item : items) {
                BusError error;
                BusMessage reply;
                if (lib::sd_bus_call_method(bus_, kBusName, item.c_str(), kItemInterface, "Delete", &error.e,
                                            &reply.m, "") < 0)
                    return false;
                const char* prompt = nullptr;
                if (lib::sd_bus_message_read(reply.m, "o", &prompt) < 0 || prompt == nullptr ||
                    std::string_view(prompt) != "/")
                    return false;  // deleting would need the user: not done behind their back
                deleted = true;
            }
            return deleted;
        }
        if (!items.empty()) return setSecret(items.front(), *data);
        return createItem(*data, service, account, label);
    }

private:
    // Unlocked items with both attributes.
    std::vector<std::string> search(std::string_view service, std::string_view account) {
        std::vector<std::string> out;
        BusError error;
        BusMessage reply;
        const std::string s(service), a(account);
        if (lib::sd_bus_call_method(bus_, kBusName, kServicePath, kServiceInterface, "SearchItems", &error.e,
                                    &reply.m, "a{ss}", 2, "service", s.c_str(), "account", a.c_str()) < 0)
            return out;
        if (lib::sd_bus_message_enter_container(reply.m, 'a', "o") < 0) return out;
        const char* path = nullptr;
        while (lib::sd_bus_message_read(reply.m, "o", &path) > 0) out.emplace_back(path);
        return out;
    }

    int appendSecret(sd_bus_message* m, const std::string& data) {
        int r = lib::sd_bus_message_open_container(m, 'r', "oayays");
        if (r >= 0) r = lib::sd_bus_message_append(m, "o", session_.c_str());
        if (r >= 0) r = lib::sd_bus_message_append_array(m, 'y', nullptr, 0);
        if (r >= 0) r = lib::sd_bus_message_append_array(m, 'y', data.data(), data.size());
        if (r >= 0) r = lib::sd_bus_message_append(m, "s", "application/octet-stream");
        if (r >= 0) r = lib::sd_bus_message_close_container(m);
        return r;
    }

    bool setSecret(const std::string& item, const std::string& data) {
        BusMessage call;
        if (lib::sd_bus_message_new_method_call(bus_, &call.m, kBusName, item.c_str(), kItemInterface,
                                                "SetSecret") < 0)
            return false;
        if (appendSecret(call.m, data) < 0) return false;
        BusError error;
        BusMessage reply;
        return lib::sd_bus_call(bus_, call.m, 0 /* the connection's time-out */, &error.e, &reply.m) >= 0;
    }

    bool createItem(const std::string& data, std::string_view service, std::string_view account,
                    std::string_view label) {
        std::string collection = "/org/freedesktop/secrets/aliases/default";
        {
            BusError error;
            BusMessage reply;
            const char* path = nullptr;
            if (lib::sd_bus_call_method(bus_, kBusName, kServicePath, kServiceInterface, "ReadAlias",
                                        &error.e, &reply.m, "s", "default") >= 0 &&
                lib::sd_bus_message_read(reply.m, "o", &path) > 0 && path != nullptr &&
                std::string_view(path) != "/")
                collection = path;
        }
        BusMessage call;
        if (lib::sd_bus_message_new_method_call(bus_, &call.m, kBusName, collection.c_str(),
                                                kCollectionInterface, "CreateItem") < 0)
            return false;
        const std::string s(service), a(account), l(label);
        int r = lib::sd_bus_message_open_container(call.m, 'a', "{sv}");
        if (r >= 0)
            r = lib::sd_bus_message_append(call.m, "{sv}", "org.freedesktop.Secret.Item.Label", "s",
                                           l.c_str());
        if (r >= 0) r = lib::sd_bus_message_open_container(call.m, 'e', "sv");
        if (r >= 0) r = lib::sd_bus_message_append(call.m, "s", "org.freedesktop.Secret.Item.Attributes");
        if (r >= 0) r = lib::sd_bus_message_open_container(call.m, 'v', "a{ss}");
        if (r >= 0)
            r = lib::sd_bus_message_append(call.m, "a{ss}", 2, "service", s.c_str(), "account", a.c_str());
        if (r >= 0) r = lib::sd_bus_message_close_container(call.m);
        if (r >= 0) r = lib::sd_bus_message_close_container(call.m);
        if (r >= 0) r = lib::sd_bus_message_close_container(call.m);
        if (r >= 0) r = appendSecret(call.m, data);
        if (r >= 0) r = lib::sd_bus_message_append(call.m, "b", 1);
        if (r < 0) return false;
        BusError error;
        BusMessage reply;
        if (lib::sd_bus_call(bus_, call.m, 0 /* the connection's time-out */, &error.e, &reply.m) < 0)
            return false;
        const char* item = nullptr;
        const char* prompt = nullptr;
        if (lib::sd_bus_message_read(reply.m, "oo", &item, &prompt) < 0) return false;
        // A prompt means a locked collection that only the user can open: not stored.
        return item != nullptr && std::string_view(item) != "/" && prompt != nullptr &&
               std::string_view(prompt) == "/";
    }

    sd_bus* bus_;
    std::string session_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<SecretService> connectSecretService(const std::string& address) {
    sd_bus* bus = connectBus(address, false, kTimeout);
    if (bus == nullptr) return nullptr;
    auto service = std::make_unique<DBusSecretService>(bus);
    if (!service->openSession()) return nullptr;
    return service;
}

}  // namespace korvista::platform
