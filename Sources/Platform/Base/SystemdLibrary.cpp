/*
 * Fills one process-wide table of libsystemd function pointers and hands out the table and its
 * load error. Both accessors go through the same function-local static, so whichever is called
 * first triggers the load and the other sees the same outcome. The fields, their types and the
 * callable wrappers are declared in the header; the symbol names looked up at run time are listed
 * here.
 */
#include "Platform/Base/SystemdLibrary.hpp"

namespace korvista::platform {

namespace {

// Loads at the first call and keeps the outcome, good or bad, until exit: a failed load that was
// recorded in the table is not tried again, even if the library is installed later. Threads that
// call at the same time wait for the one that is loading.
const LoadedTable<SystemdFunctions>& loadedSystemd() {
    // The lambda's parameter has the same name as this static. Inside the lambda, table is the
    // plain SystemdFunctions being filled, not the LoadedTable still under construction.
    static const LoadedTable<SystemdFunctions> table =
        loadTable<SystemdFunctions>("libsystemd.so.0", [](SharedLibrary& library, SystemdFunctions& table) {
            // One line for each field of SystemdFunctions, in the header's order. The compiler
            // cannot check the quoted name against the field, so a mismatch would call a function
            // through the wrong signature; a field left out here is not bound at all.
            library.bind(table.sd_bus_call, "sd_bus_call");
            library.bind(table.sd_bus_call_async, "sd_bus_call_async");
            // The forms ending in v take a va_list. The header's variadic wrappers are built on
            // this one, on appendv and on readv, so the variadic originals need no entry.
            library.bind(table.sd_bus_call_methodv, "sd_bus_call_methodv");
            library.bind(table.sd_bus_error_free, "sd_bus_error_free");
            library.bind(table.sd_bus_flush_close_unref, "sd_bus_flush_close_unref");
            library.bind(table.sd_bus_get_property, "sd_bus_get_property");
            library.bind(table.sd_bus_get_property_string, "sd_bus_get_property_string");
            library.bind(table.sd_bus_get_property_trivial, "sd_bus_get_property_trivial");
            library.bind(table.sd_bus_message_append_array, "sd_bus_message_append_array");
            library.bind(table.sd_bus_message_append_strv, "sd_bus_message_append_strv");
            library.bind(table.sd_bus_message_appendv, "sd_bus_message_appendv");
            library.bind(table.sd_bus_message_close_container, "sd_bus_message_close_container");
            library.bind(table.sd_bus_message_enter_container, "sd_bus_message_enter_container");
            library.bind(table.sd_bus_message_exit_container, "sd_bus_message_exit_container");
            library.bind(table.sd_bus_message_new_method_call, "sd_bus_message_new_method_call");
            library.bind(table.sd_bus_message_open_container, "sd_bus_message_open_container");
            library.bind(table.sd_bus_message_peek_type, "sd_bus_message_peek_type");
            library.bind(table.sd_bus_message_read_array, "sd_bus_message_read_array");
            library.bind(table.sd_bus_message_readv, "sd_bus_message_readv");
            library.bind(table.sd_bus_message_set_auto_start, "sd_bus_message_set_auto_start");
            library.bind(table.sd_bus_message_skip, "sd_bus_message_skip");
            library.bind(table.sd_bus_message_unref, "sd_bus_message_unref");
            library.bind(table.sd_bus_new, "sd_bus_new");
            library.bind(table.sd_bus_open_system, "sd_bus_open_system");
            library.bind(table.sd_bus_open_user, "sd_bus_open_user");
            library.bind(table.sd_bus_set_address, "sd_bus_set_address");
            library.bind(table.sd_bus_set_bus_client, "sd_bus_set_bus_client");
            library.bind(table.sd_bus_set_method_call_timeout, "sd_bus_set_method_call_timeout");
            library.bind(table.sd_bus_start, "sd_bus_start");
            library.bind(table.sd_bus_unref, "sd_bus_unref");
            library.bind(table.sd_bus_add_match, "sd_bus_add_match");
            // Events, descriptor and timeout are what a caller needs to wait for the bus in its
            // own poll loop, before sd_bus_process handles what has arrived.
            library.bind(table.sd_bus_get_events, "sd_bus_get_events");
            library.bind(table.sd_bus_get_fd, "sd_bus_get_fd");
            library.bind(table.sd_bus_get_timeout, "sd_bus_get_timeout");
            library.bind(table.sd_bus_message_get_error, "sd_bus_message_get_error");
            library.bind(table.sd_bus_message_get_member, "sd_bus_message_get_member");
            library.bind(table.sd_bus_message_get_path, "sd_bus_message_get_path");
            library.bind(table.sd_bus_message_get_sender, "sd_bus_message_get_sender");
            library.bind(table.sd_bus_process, "sd_bus_process");
            library.bind(table.sd_is_socket_unix, "sd_is_socket_unix");
            library.bind(table.sd_journal_add_disjunction, "sd_journal_add_disjunction");
            library.bind(table.sd_journal_add_match, "sd_journal_add_match");
            library.bind(table.sd_journal_close, "sd_journal_close");
            library.bind(table.sd_journal_get_cursor, "sd_journal_get_cursor");
            library.bind(table.sd_journal_get_data, "sd_journal_get_data");
            library.bind(table.sd_journal_get_realtime_usec, "sd_journal_get_realtime_usec");
            library.bind(table.sd_journal_get_usage, "sd_journal_get_usage");
            library.bind(table.sd_journal_next, "sd_journal_next");
            library.bind(table.sd_journal_open, "sd_journal_open");
            library.bind(table.sd_journal_open_directory, "sd_journal_open_directory");
            library.bind(table.sd_journal_seek_cursor, "sd_journal_seek_cursor");
            library.bind(table.sd_journal_seek_realtime_usec, "sd_journal_seek_realtime_usec");
            // This is the function that the sd_journal_sendv macro of sd-journal.h expands to by
            // default, with the source position added, so it is the symbol to bind.
            library.bind(table.sd_journal_sendv_with_location, "sd_journal_sendv_with_location");
            library.bind(table.sd_journal_set_data_threshold, "sd_journal_set_data_threshold");
            library.bind(table.sd_journal_test_cursor, "sd_journal_test_cursor");
            library.bind(table.sd_listen_fds, "sd_listen_fds");
        });
    return table;
}

}  // namespace

// The reference stays valid until exit, because it points into the static table.
const SystemdFunctions& SystemdLibrary::functions() {
    return loadedSystemd().functions;
}
// Asking for the error also loads the library when nothing has done so yet, so the answer does not
// depend on an earlier functions() call.
const std::string& SystemdLibrary::error() {
    return loadedSystemd().error;
}

}  // namespace korvista::platform
