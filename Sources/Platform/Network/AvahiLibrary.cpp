/*
 * Loads the avahi client library once and serves both its function table and its load error from
 * the same result. loadedAvahi() does the work on the first call to either accessor, and later
 * calls return what it kept.
 */
#include "Platform/Network/AvahiLibrary.hpp"

namespace korvista::platform {

namespace {

const LoadedTable<AvahiFunctions>& loadedAvahi() {
    // A function-local static: its initialisation runs once even when several threads arrive
    // together, and a failed load is kept as well, so it is not tried again while the program
    // runs.
    static const LoadedTable<AvahiFunctions> table =
        loadTable<AvahiFunctions>("libavahi-client.so.3", [](SharedLibrary& library, AvahiFunctions& table) {
            // Each symbol name must match its field, since the field's type comes from the header
            // and not from the loaded library. A function added to AvahiFunctions needs its own
            // line here.
            library.bind(table.avahi_alternative_service_name, "avahi_alternative_service_name");
            library.bind(table.avahi_client_errno, "avahi_client_errno");
            library.bind(table.avahi_client_free, "avahi_client_free");
            library.bind(table.avahi_client_get_host_name, "avahi_client_get_host_name");
            library.bind(table.avahi_client_new, "avahi_client_new");
            library.bind(table.avahi_entry_group_add_service_strlst, "avahi_entry_group_add_service_strlst");
            library.bind(table.avahi_entry_group_commit, "avahi_entry_group_commit");
            library.bind(table.avahi_entry_group_is_empty, "avahi_entry_group_is_empty");
            library.bind(table.avahi_entry_group_new, "avahi_entry_group_new");
            library.bind(table.avahi_entry_group_reset, "avahi_entry_group_reset");
            library.bind(table.avahi_free, "avahi_free");
            library.bind(table.avahi_strdup, "avahi_strdup");
            library.bind(table.avahi_strerror, "avahi_strerror");
            library.bind(table.avahi_string_list_add_pair, "avahi_string_list_add_pair");
            library.bind(table.avahi_string_list_free, "avahi_string_list_free");
            library.bind(table.avahi_threaded_poll_free, "avahi_threaded_poll_free");
            library.bind(table.avahi_threaded_poll_get, "avahi_threaded_poll_get");
            library.bind(table.avahi_threaded_poll_new, "avahi_threaded_poll_new");
            library.bind(table.avahi_threaded_poll_start, "avahi_threaded_poll_start");
            library.bind(table.avahi_threaded_poll_stop, "avahi_threaded_poll_stop");
        });
    return table;
}

}  // namespace

const AvahiFunctions& AvahiLibrary::functions() {
    return loadedAvahi().functions;
}
const std::string& AvahiLibrary::error() {
    return loadedAvahi().error;
}

}  // namespace korvista::platform
