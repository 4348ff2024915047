#include "Platform/Audio/PulseAudio.hpp"

#include <chrono>
#include <map>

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

std::optional<std::vector<AudioCapture>> audioCaptures(const std::string& server, double timeoutSeconds) {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return std::nullopt;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Korvista");
    pa_context* context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Korvista", props);
    pa_proplist_free(props);
    std::optional<std::vector<AudioCapture>> result;
    Listing listing;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    if (context != nullptr && pa_context_connect(context, server.empty() ? nullptr : server.c_str(),
                                                 PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        bool asked = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                listing.pending = 2;
                pa_operation_unref(pa_context_get_source_info_list(context, onSource, &listing));
                pa_operation_unref(pa_context_get_source_output_info_list(context, onSourceOutput, &listing));
            }
            if (asked && listing.pending == 0) {
                if (!listing.failed) {
                    for (auto& c : listing.captures) c.fromMonitor = listing.sourceIsMonitor[c.index];
                    result = std::move(listing.captures);
                }
                break;
            }
            // Wakes at least every 50 ms, so the deadline holds while the server is silent.
            if (pa_mainloop_prepare(loop, 50'000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) pa_context_unref(context);
    pa_mainloop_free(loop);
    return result;
}

}  // namespace korvista::platform
