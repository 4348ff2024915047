/*
 * Loads libplist at run time and keeps its function pointers in one table for the whole process.
 * The first call to either accessor opens the library and looks up the names; later calls read the
 * finished table. Both accessors read the same table, so a non-empty error text goes together with
 * pointers that are null.
 */
#include "Platform/Base/PlistLibrary.hpp"

namespace korvista::platform {

namespace {

const LoadedTable<PlistFunctions>& loadedPlist() {
    // A function-local static is initialised once even when several threads arrive together. A
    // failed load is kept too, so it is not tried again in this process.
    static const LoadedTable<PlistFunctions> table =
        loadTable<PlistFunctions>("libplist-2.0.so.3", [](SharedLibrary& library, PlistFunctions& table) {
            // The string must be the exact exported C name of the member beside it, because bind
            // casts the address it finds to the member's type unchecked.
            library.bind(table.plist_get_node_type, "plist_get_node_type");
            library.bind(table.plist_dict_get_item, "plist_dict_get_item");
            library.bind(table.plist_dict_set_item, "plist_dict_set_item");
            library.bind(table.plist_free, "plist_free");
            library.bind(table.plist_from_bin, "plist_from_bin");
            library.bind(table.plist_from_memory, "plist_from_memory");
            library.bind(table.plist_from_xml, "plist_from_xml");
            library.bind(table.plist_get_bool_val, "plist_get_bool_val");
            library.bind(table.plist_get_data_val, "plist_get_data_val");
            library.bind(table.plist_get_date_val, "plist_get_date_val");
            library.bind(table.plist_get_real_val, "plist_get_real_val");
            library.bind(table.plist_get_string_ptr, "plist_get_string_ptr");
            library.bind(table.plist_get_string_val, "plist_get_string_val");
            library.bind(table.plist_get_uint_val, "plist_get_uint_val");
            library.bind(table.plist_new_bool, "plist_new_bool");
            library.bind(table.plist_new_data, "plist_new_data");
            library.bind(table.plist_new_date, "plist_new_date");
            library.bind(table.plist_new_dict, "plist_new_dict");
            library.bind(table.plist_new_real, "plist_new_real");
            library.bind(table.plist_new_string, "plist_new_string");
            library.bind(table.plist_new_uint, "plist_new_uint");
            library.bind(table.plist_to_xml, "plist_to_xml");
            library.bind(table.plist_to_xml_free, "plist_to_xml_free");
        });
    return table;
}

}  // namespace

const PlistFunctions& PlistLibrary::functions() {
    return loadedPlist().functions;
}
const std::string& PlistLibrary::error() {
    return loadedPlist().error;
}

}  // namespace korvista::platform
