/*
 * Lets code call avahi without linking against it. AvahiFunctions holds one pointer per function,
 * AvahiLibrary gives access to the filled table and the load error, and the constants in lib carry
 * the same names as the real functions, so a caller writes lib::avahi_client_new(...) and goes
 * through Forward to the table. A new function has to be added in three places: the table, the
 * bindings in AvahiLibrary.cpp and the forward list below.
 */
#pragma once

// The service-announcement client (avahi-client, with avahi-common and the D-Bus library it brings), loaded
// on first use: see SharedLibrary.hpp. Only the share server announces itself. The functions of
// avahi-common are found through avahi-client, which links it.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "Platform/Base/SharedLibrary.hpp"

namespace korvista::platform {

// Each type is taken from avahi's own header, so a changed signature shows up when compiling.
// decltype does not evaluate its operand, so naming the functions here creates no link dependency.
// The null defaults mark what has not been bound.
struct AvahiFunctions {
    decltype(&::avahi_alternative_service_name) avahi_alternative_service_name = nullptr;
    decltype(&::avahi_client_errno) avahi_client_errno = nullptr;
    decltype(&::avahi_client_free) avahi_client_free = nullptr;
    decltype(&::avahi_client_get_host_name) avahi_client_get_host_name = nullptr;
    decltype(&::avahi_client_new) avahi_client_new = nullptr;
    decltype(&::avahi_entry_group_add_service_strlst) avahi_entry_group_add_service_strlst = nullptr;
    decltype(&::avahi_entry_group_commit) avahi_entry_group_commit = nullptr;
    decltype(&::avahi_entry_group_is_empty) avahi_entry_group_is_empty = nullptr;
    decltype(&::avahi_entry_group_new) avahi_entry_group_new = nullptr;
    decltype(&::avahi_entry_group_reset) avahi_entry_group_reset = nullptr;
    decltype(&::avahi_free) avahi_free = nullptr;
    decltype(&::avahi_strdup) avahi_strdup = nullptr;
    decltype(&::avahi_strerror) avahi_strerror = nullptr;
    decltype(&::avahi_string_list_add_pair) avahi_string_list_add_pair = nullptr;
    decltype(&::avahi_string_list_free) avahi_string_list_free = nullptr;
    decltype(&::avahi_threaded_poll_free) avahi_threaded_poll_free = nullptr;
    decltype(&::avahi_threaded_poll_get) avahi_threaded_poll_get = nullptr;
    decltype(&::avahi_threaded_poll_new) avahi_threaded_poll_new = nullptr;
    decltype(&::avahi_threaded_poll_start) avahi_threaded_poll_start = nullptr;
    decltype(&::avahi_threaded_poll_stop) avahi_threaded_poll_stop = nullptr;
};

// The policy type handed to Forward, with only static members: it names the table, the error text
// and the failure value for one library, and no object of it is needed.
struct AvahiLibrary {
    // Absent functions fail with avahi's own code for a missing facility.
    static constexpr long kFailure = AVAHI_ERR_NOT_SUPPORTED;
    // The reference is to a table with static lifetime, so it may be kept.
    static const AvahiFunctions& functions();
    // Why the library is not used; empty when it is.
    static const std::string& error();
};

namespace lib {

// Makes a constant pointer to the call function of one Forward instance. The member pointer picks
// the table field and decltype(::name) supplies the signature; the leading :: is needed to reach
// avahi's global declaration rather than the constant being defined. The macro is undefined after
// the list.
#define KORVISTA_AVAHI_FORWARD(name) \
    inline constexpr auto name = &Forward<AvahiLibrary, &AvahiFunctions::name, decltype(::name)>::call;
KORVISTA_AVAHI_FORWARD(avahi_alternative_service_name)
KORVISTA_AVAHI_FORWARD(avahi_client_errno)
KORVISTA_AVAHI_FORWARD(avahi_client_free)
KORVISTA_AVAHI_FORWARD(avahi_client_get_host_name)
KORVISTA_AVAHI_FORWARD(avahi_client_new)
KORVISTA_AVAHI_FORWARD(avahi_entry_group_add_service_strlst)
KORVISTA_AVAHI_FORWARD(avahi_entry_group_commit)
KORVISTA_AVAHI_FORWARD(avahi_entry_group_is_empty)
KORVISTA_AVAHI_FORWARD(avahi_entry_group_new)
KORVISTA_AVAHI_FORWARD(avahi_entry_group_reset)
KORVISTA_AVAHI_FORWARD(avahi_free)
KORVISTA_AVAHI_FORWARD(avahi_strdup)
KORVISTA_AVAHI_FORWARD(avahi_strerror)
KORVISTA_AVAHI_FORWARD(avahi_string_list_add_pair)
KORVISTA_AVAHI_FORWARD(avahi_string_list_free)
KORVISTA_AVAHI_FORWARD(avahi_threaded_poll_free)
KORVISTA_AVAHI_FORWARD(avahi_threaded_poll_get)
KORVISTA_AVAHI_FORWARD(avahi_threaded_poll_new)
KORVISTA_AVAHI_FORWARD(avahi_threaded_poll_start)
KORVISTA_AVAHI_FORWARD(avahi_threaded_poll_stop)
#undef KORVISTA_AVAHI_FORWARD

}  // namespace lib

}  // namespace korvista::platform
