/*
 * Offers libplist's functions under their own names in the nested namespace lib, each backed by a
 * pointer looked up at run time. A call enters a forwarder, which asks PlistLibrary for the shared
 * table, reads its own member there and calls the C function, or gives a fallback when the pointer
 * is null. A further function needs a table member, a bind line in the loader and a forwarder.
 */
#pragma once

// The property-list library, loaded on first use: see SharedLibrary.hpp. Only the settings file and the
// backup reader use it.
#include <plist/plist.h>

#include "Platform/Base/SharedLibrary.hpp"

namespace korvista::platform {

// Null is the one sign of absence that the forwarders test, and a fresh table of nulls is what
// loadTable puts back after a failed load. The leading :: makes decltype name the C function
// instead of the member being declared.
struct PlistFunctions {
    decltype(&::plist_get_node_type) plist_get_node_type = nullptr;
    decltype(&::plist_dict_get_item) plist_dict_get_item = nullptr;
    decltype(&::plist_dict_set_item) plist_dict_set_item = nullptr;
    decltype(&::plist_free) plist_free = nullptr;
    decltype(&::plist_from_bin) plist_from_bin = nullptr;
    decltype(&::plist_from_memory) plist_from_memory = nullptr;
    decltype(&::plist_from_xml) plist_from_xml = nullptr;
    decltype(&::plist_get_bool_val) plist_get_bool_val = nullptr;
    decltype(&::plist_get_data_val) plist_get_data_val = nullptr;
    decltype(&::plist_get_date_val) plist_get_date_val = nullptr;
    decltype(&::plist_get_real_val) plist_get_real_val = nullptr;
    decltype(&::plist_get_string_ptr) plist_get_string_ptr = nullptr;
    decltype(&::plist_get_string_val) plist_get_string_val = nullptr;
    decltype(&::plist_get_uint_val) plist_get_uint_val = nullptr;
    decltype(&::plist_new_bool) plist_new_bool = nullptr;
    decltype(&::plist_new_data) plist_new_data = nullptr;
    decltype(&::plist_new_date) plist_new_date = nullptr;
    decltype(&::plist_new_dict) plist_new_dict = nullptr;
    decltype(&::plist_new_real) plist_new_real = nullptr;
    decltype(&::plist_new_string) plist_new_string = nullptr;
    decltype(&::plist_new_uint) plist_new_uint = nullptr;
    decltype(&::plist_to_xml) plist_to_xml = nullptr;
    decltype(&::plist_to_xml_free) plist_to_xml_free = nullptr;
};

// The Library argument of Forward, which relies on the names functions and kFailure found here.
struct PlistLibrary {
    // Absent functions fail as an invalid argument does; no node has a type.
    static constexpr long kFailure = -1;
    static const PlistFunctions& functions();
    // Why the library is not used; empty when it is.
    static const std::string& error();
};

namespace lib {

// One name serves three times: as the new constant, as the table member and, with ::, as the C
// function that supplies the signature. The constant is the address of call, so defining it loads
// nothing; the load waits for a call.
#define KORVISTA_PLIST_FORWARD(name) \
    inline constexpr auto name = &Forward<PlistLibrary, &PlistFunctions::name, decltype(::name)>::call;
// Without the library a forwarder leaves output parameters untouched, so a caller's variable keeps
// the value it had before the call.
KORVISTA_PLIST_FORWARD(plist_dict_get_item)
KORVISTA_PLIST_FORWARD(plist_dict_set_item)
KORVISTA_PLIST_FORWARD(plist_free)
KORVISTA_PLIST_FORWARD(plist_from_bin)
KORVISTA_PLIST_FORWARD(plist_from_memory)
KORVISTA_PLIST_FORWARD(plist_from_xml)
KORVISTA_PLIST_FORWARD(plist_get_bool_val)
KORVISTA_PLIST_FORWARD(plist_get_data_val)
KORVISTA_PLIST_FORWARD(plist_get_date_val)
KORVISTA_PLIST_FORWARD(plist_get_real_val)
KORVISTA_PLIST_FORWARD(plist_get_string_ptr)
KORVISTA_PLIST_FORWARD(plist_get_string_val)
KORVISTA_PLIST_FORWARD(plist_get_uint_val)
KORVISTA_PLIST_FORWARD(plist_new_bool)
KORVISTA_PLIST_FORWARD(plist_new_data)
KORVISTA_PLIST_FORWARD(plist_new_date)
KORVISTA_PLIST_FORWARD(plist_new_dict)
KORVISTA_PLIST_FORWARD(plist_new_real)
KORVISTA_PLIST_FORWARD(plist_new_string)
KORVISTA_PLIST_FORWARD(plist_new_uint)
KORVISTA_PLIST_FORWARD(plist_to_xml)
KORVISTA_PLIST_FORWARD(plist_to_xml_free)
#undef KORVISTA_PLIST_FORWARD

// No node, so none has a type.
inline plist_type plist_get_node_type(plist_t node) {
    const auto function = PlistLibrary::functions().plist_get_node_type;
    // Written by hand so that the fallback is PLIST_NONE itself and not kFailure cast to the enum.
    return function != nullptr ? function(node) : PLIST_NONE;
}

}  // namespace lib

}  // namespace korvista::platform
