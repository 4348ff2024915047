/*
 * Fills a table of function pointers from libpulse, looked up by name at run time, and hands the
 * one table to callers through pulseLibrary(). load() binds every entry first and checks the
 * library's error text once at the end, so the table is either complete or replaced as a whole by
 * a small fallback. In the fallback just the two loop constructors and the two volume conversions
 * may be called; the other pointers are null.
 */
#include "Platform/Audio/PulseLibrary.hpp"

#include <cmath>

#include "Platform/Base/SharedLibrary.hpp"

namespace korvista::platform {

namespace {

PulseLibrary load() {
    PulseLibrary api;
    SharedLibrary library("libpulse.so.0");
    // The generic parameter takes each field with its own function type. The compiler cannot check
    // that the name given belongs to the field, so a new entry needs the same function here and in
    // the header's decltype.
    const auto bind = [&](auto& function, const char* name) { library.bind(function, name); };
    bind(api.context_connect, "pa_context_connect");
    bind(api.context_disconnect, "pa_context_disconnect");
    bind(api.context_errno, "pa_context_errno");
    bind(api.context_get_server_info, "pa_context_get_server_info");
    bind(api.context_get_sink_input_info_list, "pa_context_get_sink_input_info_list");
    bind(api.context_get_source_info_list, "pa_context_get_source_info_list");
    bind(api.context_get_source_output_info_list, "pa_context_get_source_output_info_list");
    bind(api.context_get_state, "pa_context_get_state");
    bind(api.context_new_with_proplist, "pa_context_new_with_proplist");
    bind(api.context_set_sink_input_mute, "pa_context_set_sink_input_mute");
    bind(api.context_set_sink_input_volume, "pa_context_set_sink_input_volume");
    bind(api.context_set_state_callback, "pa_context_set_state_callback");
    bind(api.context_set_subscribe_callback, "pa_context_set_subscribe_callback");
    bind(api.context_subscribe, "pa_context_subscribe");
    bind(api.context_unref, "pa_context_unref");
    bind(api.cvolume_init, "pa_cvolume_init");
    bind(api.gettimeofday, "pa_gettimeofday");
    bind(api.mainloop_dispatch, "pa_mainloop_dispatch");
    bind(api.mainloop_free, "pa_mainloop_free");
    bind(api.mainloop_get_api, "pa_mainloop_get_api");
    bind(api.mainloop_new, "pa_mainloop_new");
    bind(api.mainloop_poll, "pa_mainloop_poll");
    bind(api.mainloop_prepare, "pa_mainloop_prepare");
    bind(api.operation_cancel, "pa_operation_cancel");
    bind(api.operation_get_state, "pa_operation_get_state");
    bind(api.operation_set_state_callback, "pa_operation_set_state_callback");
    bind(api.operation_unref, "pa_operation_unref");
    bind(api.proplist_free, "pa_proplist_free");
    bind(api.proplist_gets, "pa_proplist_gets");
    bind(api.proplist_new, "pa_proplist_new");
    bind(api.proplist_sets, "pa_proplist_sets");
    bind(api.sw_volume_from_linear, "pa_sw_volume_from_linear");
    bind(api.sw_volume_to_linear, "pa_sw_volume_to_linear");
    bind(api.threaded_mainloop_free, "pa_threaded_mainloop_free");
    bind(api.threaded_mainloop_get_api, "pa_threaded_mainloop_get_api");
    bind(api.threaded_mainloop_lock, "pa_threaded_mainloop_lock");
    bind(api.threaded_mainloop_new, "pa_threaded_mainloop_new");
    bind(api.threaded_mainloop_set_name, "pa_threaded_mainloop_set_name");
    bind(api.threaded_mainloop_signal, "pa_threaded_mainloop_signal");
    bind(api.threaded_mainloop_start, "pa_threaded_mainloop_start");
    bind(api.threaded_mainloop_stop, "pa_threaded_mainloop_stop");
    bind(api.threaded_mainloop_unlock, "pa_threaded_mainloop_unlock");
    bind(api.threaded_mainloop_wait, "pa_threaded_mainloop_wait");
    bind(api.timeval_add, "pa_timeval_add");
    // One missing name is enough to get here, for example a library too old to have
    // pa_threaded_mainloop_set_name.
    if (!library.error().empty()) {
        // A library without every function is not used at all.
        api = PulseLibrary{};
        // Callers test the new loop for null before they go on, and that test is what keeps them
        // away from the null pointers.
        api.mainloop_new = []() -> pa_mainloop* { return nullptr; };
        api.threaded_mainloop_new = []() -> pa_threaded_mainloop* { return nullptr; };
        // The cube of the level's share of PA_VOLUME_NORM: a level at half of the norm gives 0.5 *
        // 0.5 * 0.5 = 0.125.
        api.sw_volume_to_linear = [](pa_volume_t v) -> double {
            const double f = static_cast<double>(v) / PA_VOLUME_NORM;
            return f * f * f;
        };
        // The inverse, by cube root: 0.125 gives half of PA_VOLUME_NORM again. The negated test
        // sends NaN to muted along with zero and negative factors.
        api.sw_volume_from_linear = [](double v) -> pa_volume_t {
            if (!(v > 0)) return PA_VOLUME_MUTED;
            return static_cast<pa_volume_t>(std::lround(std::cbrt(v) * PA_VOLUME_NORM));
        };
    }
    return api;
}

}  // namespace

// The static local makes load() run once even when several threads come first together; the others
// wait for it. A failed load is kept as well, so a library installed later is found only by a new
// process.
const PulseLibrary& pulseLibrary() {
    static const PulseLibrary api = load();
    return api;
}

}  // namespace korvista::platform
