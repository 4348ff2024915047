#include "Platform/Audio/PulseAudio.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Platform/Audio/PulseCalls.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {
namespace {

struct Listing {
    std::vector<AudioCapture> captures;
    std::map<std::uint32_t, bool> sourceIsMonitor;
    int pending = 0;
    bool failed = false;
};

std::string property(pa_proplist* list, const char* key) {
    const char* value = list != nullptr ? pa_proplist_gets(list, key) : nullptr;
    return value != nullptr ? value : "";
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol != 0) {
        --listing->pending;
        if (eol < 0) listing->failed = true;
        return;
    }
    AudioCapture c;
    c.index = info->source;
    c.pid = text::integer<std::int32_t>(property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)).value_or(0);
    c.binary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    c.appName = property(info->proplist, PA_PROP_APPLICATION_NAME);
    c.applicationId = property(info->proplist, PA_PROP_APPLICATION_ID);
    c.corked = info->corked != 0;
    listing->captures.push_back(std::move(c));
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol != 0) {
        --listing->pending;
        if (eol < 0) listing->failed = true;
        return;
    }
    listing->sourceIsMonitor[info->index] = info->monitor_of_sink != PA_INVALID_INDEX;
}

}  // namespace

namespace {

// The connection to the last server asked, kept between readings: a new one costs the client's
// configuration files, a shared memory pool and the server's handshake, where a reading on an open one is
// two requests. Never destroyed: the library's table may be gone by then, and the system closes the socket.
struct KeptConnection {
    std::string server;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    bool open(const std::string& name) {
        server = name;
        loop = pa_mainloop_new();
        if (loop == nullptr) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Korvista");
        context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Korvista", props);
        pa_proplist_free(props);
        return context != nullptr && pa_context_connect(context, name.empty() ? nullptr : name.c_str(),
                                                        PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    // Also cancels the requests still pending, so no callback outlives the reading that made it.
    void close() {
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        if (loop != nullptr) pa_mainloop_free(loop);
        loop = nullptr;
    }
};

// The recording streams through `c`; nothing when the connection fails, the server refuses or the deadline
// passes.
std::optional<std::vector<AudioCapture>> listCaptures(KeptConnection& c,
                                                      std::chrono::steady_clock::time_point deadline) {
    Listing listing;
    bool asked = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto state = pa_context_get_state(c.context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return std::nullopt;
        if (state == PA_CONTEXT_READY && !asked) {
            asked = true;
            listing.pending = 2;
            pa_operation_unref(pa_context_get_source_info_list(c.context, onSource, &listing));
            pa_operation_unref(pa_context_get_source_output_info_list(c.context, onSourceOutput, &listing));
        }
        if (asked && listing.pending == 0) {
            if (listing.failed) return std::nullopt;
            for (auto& capture : listing.captures)
                capture.fromMonitor = listing.sourceIsMonitor[capture.index];
            return std::move(listing.captures);
        }
        // Wakes at least every 50 ms, so the deadline holds while the server is silent.
        if (pa_mainloop_prepare(c.loop, 50'000) < 0 || pa_mainloop_poll(c.loop) < 0 ||
            pa_mainloop_dispatch(c.loop) < 0)
            return std::nullopt;
    }
    return std::nullopt;
}

// The sockets a server asked for could appear at: the named one, or for the default the user's and the
// system-wide ones. Other ways of naming a server (a TCP address, the client configuration) have none.
std::vector<std::string> socketPaths(const std::string& server) {
    const auto unixPath = [](std::string_view name) -> std::string {
        if (name.starts_with("unix:")) name.remove_prefix(5);
        return name.starts_with('/') ? std::string(name) : std::string();
    };
    std::vector<std::string> paths;
    if (!server.empty()) {
        if (auto path = unixPath(server); !path.empty()) paths.push_back(std::move(path));
        return paths;
    }
    if (const char* named = std::getenv("PULSE_SERVER"); named != nullptr && *named != '\0') {
        if (auto path = unixPath(named); !path.empty()) paths.push_back(std::move(path));
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime != '\0')
        paths.push_back(std::string(runtime) + "/native");
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0')
        paths.push_back(std::string(xdg) + "/pulse/native");
    paths.push_back("/run/pulse/native");
    return paths;
}

// What the sockets looked like: a socket made anew (a server started) changes its inode or its times.
std::string socketsState(const std::vector<std::string>& paths) {
    std::string state;
    for (const auto& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            state += std::to_string(st.st_ino) + ':' + std::to_string(st.st_ctim.tv_sec) + '.' +
                     std::to_string(st.st_ctim.tv_nsec);
        state += ';';
    }
    return state;
}

// After a server did not answer, the next readings do not connect again (the client's configuration files,
// a shared memory pool and a refused socket, every reading, on a machine with no sound server) until one of
// its sockets changes or a while has passed, for servers that have no socket to watch.
struct Refusal {
    std::string server;
    std::string sockets;
    std::chrono::steady_clock::time_point at{};
    bool active = false;

    static constexpr auto kRetryAfter = std::chrono::seconds(30);

    bool holds(const std::string& asked, std::chrono::steady_clock::time_point now) const {
        return active && asked == server && now - at < kRetryAfter &&
               socketsState(socketPaths(asked)) == sockets;
    }
};

}  // namespace

std::optional<std::vector<AudioCapture>> audioCaptures(const std::string& server, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(timeoutSeconds));
    static std::mutex mutex;
    static auto* kept = new KeptConnection;
    static Refusal refusal;
    std::lock_guard lock(mutex);
    if (kept->context != nullptr && kept->server != server) kept->close();
    if (kept->context == nullptr && refusal.holds(server, std::chrono::steady_clock::now()))
        return std::nullopt;
    // Taken before connecting, so a server that starts during the attempt changes it.
    const auto sockets = socketsState(socketPaths(server));
    // A kept connection that fails (its server went away or started again) gives way to a new one within the
    // same reading; a new one that fails is not kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = kept->context != nullptr;
        if (reused || kept->open(server)) {
            if (auto captures = listCaptures(*kept, deadline)) {
                refusal.active = false;
                return captures;
            }
        }
        kept->close();
        if (!reused) break;
    }
    refusal = {server, sockets, std::chrono::steady_clock::now(), true};
    return std::nullopt;
}

}  // namespace korvista::platform
