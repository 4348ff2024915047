/*
 * Lets code call sd-bus, sd-journal and sd-daemon functions under their usual names, qualified
 * with lib::, without linking against libsystemd. The systemd headers supply only types and
 * signatures; the addresses come from a table filled at run time. Each lib:: constant ties one
 * table field to a forwarding function of the same signature, and three inline functions on top of
 * them restore the variadic calls. A new function needs a field, a forward line and a bind line in
 * SystemdLibrary.cpp.
 */
#pragma once

// libsystemd (the bus, the journal, socket activation), loaded on first use: see SharedLibrary.hpp. It brings
// its compression and crypto libraries with it, and a korv report never calls it.
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <cstdarg>

#include "Platform/Base/SharedLibrary.hpp"

namespace korvista::platform {

// One pointer for each bound function, null until it is bound. The types are taken from the
// systemd headers, so a signature that changes there changes here too. decltype does not evaluate
// its operand, so naming the functions here creates no link-time reference to libsystemd.
struct SystemdFunctions {
    // The leading :: picks the header's function rather than the member that shares its name.
    decltype(&::sd_bus_call) sd_bus_call = nullptr;
    decltype(&::sd_bus_call_async) sd_bus_call_async = nullptr;
    // Only the va_list forms of the variadic calls are held, because a C++ function cannot pass
    // its own "..." on to another function.
    decltype(&::sd_bus_call_methodv) sd_bus_call_methodv = nullptr;
    decltype(&::sd_bus_error_free) sd_bus_error_free = nullptr;
    decltype(&::sd_bus_flush_close_unref) sd_bus_flush_close_unref = nullptr;
    decltype(&::sd_bus_get_property) sd_bus_get_property = nullptr;
    decltype(&::sd_bus_get_property_string) sd_bus_get_property_string = nullptr;
    decltype(&::sd_bus_get_property_trivial) sd_bus_get_property_trivial = nullptr;
    decltype(&::sd_bus_message_append_array) sd_bus_message_append_array = nullptr;
    decltype(&::sd_bus_message_append_strv) sd_bus_message_append_strv = nullptr;
    decltype(&::sd_bus_message_appendv) sd_bus_message_appendv = nullptr;
    decltype(&::sd_bus_message_close_container) sd_bus_message_close_container = nullptr;
    decltype(&::sd_bus_message_enter_container) sd_bus_message_enter_container = nullptr;
    decltype(&::sd_bus_message_exit_container) sd_bus_message_exit_container = nullptr;
    decltype(&::sd_bus_message_new_method_call) sd_bus_message_new_method_call = nullptr;
    decltype(&::sd_bus_message_open_container) sd_bus_message_open_container = nullptr;
    decltype(&::sd_bus_message_peek_type) sd_bus_message_peek_type = nullptr;
    decltype(&::sd_bus_message_read_array) sd_bus_message_read_array = nullptr;
    decltype(&::sd_bus_message_readv) sd_bus_message_readv = nullptr;
    decltype(&::sd_bus_message_set_auto_start) sd_bus_message_set_auto_start = nullptr;
    decltype(&::sd_bus_message_skip) sd_bus_message_skip = nullptr;
    decltype(&::sd_bus_message_unref) sd_bus_message_unref = nullptr;
    decltype(&::sd_bus_new) sd_bus_new = nullptr;
    decltype(&::sd_bus_open_system) sd_bus_open_system = nullptr;
    decltype(&::sd_bus_open_user) sd_bus_open_user = nullptr;
    decltype(&::sd_bus_set_address) sd_bus_set_address = nullptr;
    decltype(&::sd_bus_set_bus_client) sd_bus_set_bus_client = nullptr;
    decltype(&::sd_bus_set_method_call_timeout) sd_bus_set_method_call_timeout = nullptr;
    decltype(&::sd_bus_start) sd_bus_start = nullptr;
    decltype(&::sd_bus_unref) sd_bus_unref = nullptr;
    decltype(&::sd_bus_add_match) sd_bus_add_match = nullptr;
    decltype(&::sd_bus_get_events) sd_bus_get_events = nullptr;
    decltype(&::sd_bus_get_fd) sd_bus_get_fd = nullptr;
    decltype(&::sd_bus_get_timeout) sd_bus_get_timeout = nullptr;
    decltype(&::sd_bus_message_get_error) sd_bus_message_get_error = nullptr;
    decltype(&::sd_bus_message_get_member) sd_bus_message_get_member = nullptr;
    decltype(&::sd_bus_message_get_path) sd_bus_message_get_path = nullptr;
    decltype(&::sd_bus_message_get_sender) sd_bus_message_get_sender = nullptr;
    decltype(&::sd_bus_process) sd_bus_process = nullptr;
    decltype(&::sd_is_socket_unix) sd_is_socket_unix = nullptr;
    decltype(&::sd_journal_add_disjunction) sd_journal_add_disjunction = nullptr;
    decltype(&::sd_journal_add_match) sd_journal_add_match = nullptr;
    decltype(&::sd_journal_close) sd_journal_close = nullptr;
    decltype(&::sd_journal_get_cursor) sd_journal_get_cursor = nullptr;
    decltype(&::sd_journal_get_data) sd_journal_get_data = nullptr;
    decltype(&::sd_journal_get_realtime_usec) sd_journal_get_realtime_usec = nullptr;
    decltype(&::sd_journal_get_usage) sd_journal_get_usage = nullptr;
    decltype(&::sd_journal_next) sd_journal_next = nullptr;
    decltype(&::sd_journal_open) sd_journal_open = nullptr;
    decltype(&::sd_journal_open_directory) sd_journal_open_directory = nullptr;
    decltype(&::sd_journal_seek_cursor) sd_journal_seek_cursor = nullptr;
    decltype(&::sd_journal_seek_realtime_usec) sd_journal_seek_realtime_usec = nullptr;
    decltype(&::sd_journal_sendv_with_location) sd_journal_sendv_with_location = nullptr;
    decltype(&::sd_journal_set_data_threshold) sd_journal_set_data_threshold = nullptr;
    decltype(&::sd_journal_test_cursor) sd_journal_test_cursor = nullptr;
    decltype(&::sd_listen_fds) sd_listen_fds = nullptr;
};

// Passed as a type to Forward, which makes this struct the link between the wrappers and the
// table. It holds no state of its own: both functions are static and read the table kept in
// SystemdLibrary.cpp.
struct SystemdLibrary {
    // Absent functions fail as libsystemd's own do when a facility is missing.
    static constexpr long kFailure = -ENOSYS;
    // The first call loads the library. Fields may still be null when that fails, so calls should
    // go through the lib:: wrappers rather than straight through this table.
    static const SystemdFunctions& functions();
    // Why the library is not used; empty when it is.
    static const std::string& error();
};

namespace lib {

// The name is used in three ways: for the new constant, for the table field and for the signature.
// The :: in decltype is required, since a bare name would mean the constant being defined, whose
// type is not known yet. Being constexpr, the constant is set at compile time and loads nothing by
// itself; inline makes it one object across all the sources that include this header.
#define KORVISTA_SYSTEMD_FORWARD(name) \
    inline constexpr auto name = &Forward<SystemdLibrary, &SystemdFunctions::name, decltype(::name)>::call;
// The list matches the fields of SystemdFunctions one for one. A name without a field, or one the
// systemd headers do not declare, fails to compile. The macro is undefined after the last line so
// that it does not reach the including sources.
KORVISTA_SYSTEMD_FORWARD(sd_bus_call)
KORVISTA_SYSTEMD_FORWARD(sd_bus_call_async)
KORVISTA_SYSTEMD_FORWARD(sd_bus_call_methodv)
KORVISTA_SYSTEMD_FORWARD(sd_bus_error_free)
KORVISTA_SYSTEMD_FORWARD(sd_bus_flush_close_unref)
KORVISTA_SYSTEMD_FORWARD(sd_bus_get_property)
KORVISTA_SYSTEMD_FORWARD(sd_bus_get_property_string)
KORVISTA_SYSTEMD_FORWARD(sd_bus_get_property_trivial)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_append_array)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_append_strv)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_appendv)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_close_container)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_enter_container)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_exit_container)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_new_method_call)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_open_container)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_peek_type)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_read_array)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_readv)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_set_auto_start)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_skip)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_unref)
KORVISTA_SYSTEMD_FORWARD(sd_bus_new)
KORVISTA_SYSTEMD_FORWARD(sd_bus_open_system)
KORVISTA_SYSTEMD_FORWARD(sd_bus_open_user)
KORVISTA_SYSTEMD_FORWARD(sd_bus_set_address)
KORVISTA_SYSTEMD_FORWARD(sd_bus_set_bus_client)
KORVISTA_SYSTEMD_FORWARD(sd_bus_set_method_call_timeout)
KORVISTA_SYSTEMD_FORWARD(sd_bus_start)
KORVISTA_SYSTEMD_FORWARD(sd_bus_unref)
KORVISTA_SYSTEMD_FORWARD(sd_bus_add_match)
KORVISTA_SYSTEMD_FORWARD(sd_bus_get_events)
KORVISTA_SYSTEMD_FORWARD(sd_bus_get_fd)
KORVISTA_SYSTEMD_FORWARD(sd_bus_get_timeout)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_get_error)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_get_member)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_get_path)
KORVISTA_SYSTEMD_FORWARD(sd_bus_message_get_sender)
KORVISTA_SYSTEMD_FORWARD(sd_bus_process)
KORVISTA_SYSTEMD_FORWARD(sd_is_socket_unix)
KORVISTA_SYSTEMD_FORWARD(sd_journal_add_disjunction)
KORVISTA_SYSTEMD_FORWARD(sd_journal_add_match)
KORVISTA_SYSTEMD_FORWARD(sd_journal_close)
KORVISTA_SYSTEMD_FORWARD(sd_journal_get_cursor)
KORVISTA_SYSTEMD_FORWARD(sd_journal_get_data)
KORVISTA_SYSTEMD_FORWARD(sd_journal_get_realtime_usec)
KORVISTA_SYSTEMD_FORWARD(sd_journal_get_usage)
KORVISTA_SYSTEMD_FORWARD(sd_journal_next)
KORVISTA_SYSTEMD_FORWARD(sd_journal_open)
KORVISTA_SYSTEMD_FORWARD(sd_journal_open_directory)
KORVISTA_SYSTEMD_FORWARD(sd_journal_seek_cursor)
KORVISTA_SYSTEMD_FORWARD(sd_journal_seek_realtime_usec)
KORVISTA_SYSTEMD_FORWARD(sd_journal_sendv_with_location)
KORVISTA_SYSTEMD_FORWARD(sd_journal_set_data_threshold)
KORVISTA_SYSTEMD_FORWARD(sd_journal_test_cursor)
KORVISTA_SYSTEMD_FORWARD(sd_listen_fds)
#undef KORVISTA_SYSTEMD_FORWARD

// The variadic calls, through their va_list forms.
inline int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
    // The types string tells the library how to read the arguments, and the compiler does not
    // check them against it: "su" takes a const char* and then a 32-bit unsigned value. An
    // argument of another width would be misread, along with those after it.
    va_list ap;
    va_start(ap, types);
    // An unqualified name here finds the constant in lib first, and because that is a variable and
    // not a function, the global function is not considered through the argument types either.
    // This definition must therefore stay below the forward lines; above them, the call would bind
    // to the global function and need libsystemd at link time.
    const int r = sd_bus_message_appendv(m, types, ap);
    // va_end has to run in the function that ran va_start, so the result is held in r until after
    // it.
    va_end(ap);
    return r;
}
// Takes pointers to fill where append takes values: "su" needs a const char** and a uint32_t*. A
// string read this way points into the message, so it must be copied if it is needed after the
// message is released.
inline int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
    va_list ap;
    va_start(ap, types);
    // The result is passed on unchanged, so callers can still tell the library's 0, for the end of
    // an array, from a positive success and a negative error.
    const int r = sd_bus_message_readv(m, types, ap);
    va_end(ap);
    return r;
}
// Builds the message, sends it and waits for the reply in one step. On success the caller owns the
// reply, if it asked for one, and releases it with sd_bus_message_unref; an error that was filled
// in is released with sd_bus_error_free.
inline int sd_bus_call_method(sd_bus* bus, const char* destination, const char* path, const char* interface,
                              const char* member, sd_bus_error* error, sd_bus_message** reply,
                              const char* types, ...) {
    va_list ap;
    // va_start must name the last fixed parameter, so types has to stay directly before the "..."
    // if the signature changes.
    va_start(ap, types);
    const int r = sd_bus_call_methodv(bus, destination, path, interface, member, error, reply, types, ap);
    va_end(ap);
    return r;
}

}  // namespace lib

}  // namespace korvista::platform
