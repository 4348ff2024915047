#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

// What the Storage page shows and how it decides it, apart from the widgets that paint it.
namespace korvista::StorageRules {

enum class Tab { explore, systemData, biggest, duplicates, cleanup, apps };

// The tabs in the order of their segments.
const std::vector<Tab>& tabs();
std::string_view raw(Tab tab);
std::string_view title(Tab tab);
// Exactly one of the six raw values gives its tab; anything else none.
std::optional<Tab> tabFromRaw(std::string_view text);
// The tab KORVISTA_STORAGE_TAB forces, read from the given value (absent when unset).
std::optional<Tab> forcedTab(const char* value);

struct Header {
    std::string volumeName;
    std::string
        freeText;  // "<free> free", and ", <reserved> reserved for root" where the file system keeps some
    double usedFraction = 0;
    friend bool operator==(const Header&, const Header&) = default;
};
Header header(const DiskStats& disk);

}  // namespace korvista::StorageRules
