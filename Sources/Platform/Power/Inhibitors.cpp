/*
 * Asks logind and the GNOME session manager over D-Bus what holds the machine awake, and copies
 * the answers into plain records. Each query opens its own connection and closes it before
 * returning. The logind reply carries no start times, so its locks then go through `addSince`,
 * which matches them with state files on disk. The GNOME reply carries only object paths, so
 * details come from further calls on the same connection.
 */
#include "Platform/Power/Inhibitors.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <map>

#include "Platform/Base/Bus.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

std::optional<std::vector<LogindInhibitor>> logindInhibitors(const std::string& busAddress,
                                                             double timeoutSeconds, const FsRoot& root) {
    sd_bus* bus = connectBus(busAddress, true, timeoutSeconds);
    if (bus == nullptr) return std::nullopt;
    std::optional<std::vector<LogindInhibitor>> out;
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    if (lib::sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply,
                                "") >= 0 &&
        lib::sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") >= 0) {
        // Set only once the array is open: an empty array gives an empty list, a failed call
        // leaves the result absent.
        out.emplace();
        const char *what, *who, *why, *mode;
        std::uint32_t uid = 0, pid = 0;
        // The strings point into `reply`, so each row is copied before the message is released
        // below.
        while (lib::sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            out->push_back({what, who, why, mode, uid, pid, std::nullopt});
    }
    lib::sd_bus_error_free(&error);
    lib::sd_bus_message_unref(reply);
    lib::sd_bus_flush_close_unref(bus);
    if (out) addSince(*out, root);
    return out;
}

void addSince(std::vector<LogindInhibitor>& locks, const FsRoot& root) {
    constexpr std::string_view folder = "/run/systemd/inhibit";
    for (const auto& name : root.list(folder)) {
        // The ".ref" entries are the locks' FIFOs: opening one would block.
        if (name.ends_with(".ref")) continue;
        const std::string file = std::string(folder) + "/" + name;
        struct stat st {};
        // `lstat` does not follow links, so a link is skipped just like a FIFO or a folder.
        if (::lstat(root.path(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto text = root.read(file, 65536);
        if (!text) continue;
        std::map<std::string, std::string, std::less<>> keys;
        for (const auto line : text::lines(*text)) {
            // Splits at the first '=' only: `WHY=a=b` gives the key WHY and the value `a=b`.
            const auto eq = line.find('=');
            if (eq != std::string_view::npos) keys.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        // A missing key reads as empty text, so a file without WHY still matches a lock whose
        // reason is empty.
        const auto value = [&](std::string_view key) {
            const auto it = keys.find(key);
            return it == keys.end() ? std::string() : it->second;
        };
        const double mtime =
            static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        // One file dates at most one lock. With two identical locks, the first file fills the
        // first; the next file skips it because `since` is set, and fills the second.
        for (auto& lock : locks)
            if (!lock.since && value("WHAT") == lock.what && value("WHO") == lock.who &&
                value("WHY") == lock.why && value("MODE") == lock.mode &&
                value("UID") == std::to_string(lock.uid) && value("PID") == std::to_string(lock.pid)) {
                lock.since = mtime;
                break;
            }
    }
}

std::vector<SessionInhibitor> sessionInhibitors(const std::string& busAddress, double timeoutSeconds) {
    std::vector<SessionInhibitor> out;
    sd_bus* bus = connectBus(busAddress, false, timeoutSeconds);
    if (bus == nullptr) return out;
    constexpr const char* service = "org.gnome.SessionManager";
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    // Copied out first, because the reply that holds the paths is released before the calls for
    // each inhibitor start.
    std::vector<std::string> paths;
    if (lib::sd_bus_call_method(bus, service, "/org/gnome/SessionManager", "org.gnome.SessionManager",
                                "GetInhibitors", &error, &reply, "") >= 0 &&
        lib::sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "o") >= 0) {
        const char* path = nullptr;
        while (lib::sd_bus_message_read(reply, "o", &path) > 0) paths.emplace_back(path);
    }
    lib::sd_bus_error_free(&error);
    lib::sd_bus_message_unref(reply);
    for (const auto& path : paths) {
        SessionInhibitor item;
        // A failed call or a null string yields empty text, so the inhibitor stays in the list
        // with that field blank.
        const auto text = [&](const char* method) {
            std::string value;
            sd_bus_error e{};
            sd_bus_message* m = nullptr;
            const char* s = nullptr;
            if (lib::sd_bus_call_method(bus, service, path.c_str(), "org.gnome.SessionManager.Inhibitor",
                                        method, &e, &m, "") >= 0 &&
                lib::sd_bus_message_read(m, "s", &s) > 0 && s != nullptr)
                value = s;
            lib::sd_bus_error_free(&e);
            lib::sd_bus_message_unref(m);
            return value;
        };
        item.appId = text("GetAppId");
        item.reason = text("GetReason");
        sd_bus_error e{};
        sd_bus_message* m = nullptr;
        // The flags stay 0 when this call fails.
        if (lib::sd_bus_call_method(bus, service, path.c_str(), "org.gnome.SessionManager.Inhibitor",
                                    "GetFlags", &e, &m, "") >= 0)
            lib::sd_bus_message_read(m, "u", &item.flags);
        lib::sd_bus_error_free(&e);
        lib::sd_bus_message_unref(m);
        out.push_back(std::move(item));
    }
    lib::sd_bus_flush_close_unref(bus);
    return out;
}

}  // namespace korvista::platform
