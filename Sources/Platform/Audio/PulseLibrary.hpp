#pragma once

// The sound server's client library, loaded when first used rather than when the program starts: it brings
// some twenty libraries of its own (codecs, X11), a large part of the start of a short program such as a
// korv report that never plays or records a sound. Without the library, the main loops cannot be made
// (pa_mainloop_new() and pa_threaded_mainloop_new() give nullptr), so nothing else is called, and the volume
// conversions use the library's own cubic mapping. The sources that call it include PulseCalls.hpp.
#include <pulse/pulseaudio.h>

namespace korvista::platform {

struct PulseLibrary {
    decltype(&::pa_context_connect) context_connect = nullptr;
    decltype(&::pa_context_disconnect) context_disconnect = nullptr;
    decltype(&::pa_context_errno) context_errno = nullptr;
    decltype(&::pa_context_get_server_info) context_get_server_info = nullptr;
    decltype(&::pa_context_get_sink_input_info_list) context_get_sink_input_info_list = nullptr;
    decltype(&::pa_context_get_source_info_list) context_get_source_info_list = nullptr;
    decltype(&::pa_context_get_source_output_info_list) context_get_source_output_info_list = nullptr;
    decltype(&::pa_context_get_state) context_get_state = nullptr;
    decltype(&::pa_context_new_with_proplist) context_new_with_proplist = nullptr;
    decltype(&::pa_context_set_sink_input_mute) context_set_sink_input_mute = nullptr;
    decltype(&::pa_context_set_sink_input_volume) context_set_sink_input_volume = nullptr;
    decltype(&::pa_context_set_state_callback) context_set_state_callback = nullptr;
    decltype(&::pa_context_set_subscribe_callback) context_set_subscribe_callback = nullptr;
    decltype(&::pa_context_subscribe) context_subscribe = nullptr;
    decltype(&::pa_context_unref) context_unref = nullptr;
    decltype(&::pa_cvolume_init) cvolume_init = nullptr;
    decltype(&::pa_gettimeofday) gettimeofday = nullptr;
    decltype(&::pa_mainloop_dispatch) mainloop_dispatch = nullptr;
    decltype(&::pa_mainloop_free) mainloop_free = nullptr;
    decltype(&::pa_mainloop_get_api) mainloop_get_api = nullptr;
    decltype(&::pa_mainloop_new) mainloop_new = nullptr;
    decltype(&::pa_mainloop_poll) mainloop_poll = nullptr;
    decltype(&::pa_mainloop_prepare) mainloop_prepare = nullptr;
    decltype(&::pa_operation_cancel) operation_cancel = nullptr;
    decltype(&::pa_operation_get_state) operation_get_state = nullptr;
    decltype(&::pa_operation_set_state_callback) operation_set_state_callback = nullptr;
    decltype(&::pa_operation_unref) operation_unref = nullptr;
    decltype(&::pa_proplist_free) proplist_free = nullptr;
    decltype(&::pa_proplist_gets) proplist_gets = nullptr;
    decltype(&::pa_proplist_new) proplist_new = nullptr;
    decltype(&::pa_proplist_sets) proplist_sets = nullptr;
    decltype(&::pa_sw_volume_from_linear) sw_volume_from_linear = nullptr;
    decltype(&::pa_sw_volume_to_linear) sw_volume_to_linear = nullptr;
    decltype(&::pa_threaded_mainloop_free) threaded_mainloop_free = nullptr;
    decltype(&::pa_threaded_mainloop_get_api) threaded_mainloop_get_api = nullptr;
    decltype(&::pa_threaded_mainloop_lock) threaded_mainloop_lock = nullptr;
    decltype(&::pa_threaded_mainloop_new) threaded_mainloop_new = nullptr;
    decltype(&::pa_threaded_mainloop_set_name) threaded_mainloop_set_name = nullptr;
    decltype(&::pa_threaded_mainloop_signal) threaded_mainloop_signal = nullptr;
    decltype(&::pa_threaded_mainloop_start) threaded_mainloop_start = nullptr;
    decltype(&::pa_threaded_mainloop_stop) threaded_mainloop_stop = nullptr;
    decltype(&::pa_threaded_mainloop_unlock) threaded_mainloop_unlock = nullptr;
    decltype(&::pa_threaded_mainloop_wait) threaded_mainloop_wait = nullptr;
    decltype(&::pa_timeval_add) timeval_add = nullptr;
};

// The library's functions, loaded once (any thread).
const PulseLibrary& pulseLibrary();

}  // namespace korvista::platform
