/*
 * Keeps the page's tabs in one table that answers the lookups, and builds the header texts from
 * the disk figures. The order of the rows is the order tabs() returns. The first text of a row is
 * the key that tabFromRaw() and forcedTab() accept, the second is the title.
 */
#include "Korvista/Models/Storage/StorageRules.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

namespace StorageRules {

namespace {
constexpr std::array kTabs{std::pair{Tab::explore, std::pair{"explore", "Explore"}},
                           std::pair{Tab::systemData, std::pair{"systemData", "System Data"}},
                           std::pair{Tab::biggest, std::pair{"biggest", "Biggest"}},
                           std::pair{Tab::duplicates, std::pair{"duplicates", "Duplicates"}},
                           std::pair{Tab::cleanup, std::pair{"cleanup", "Clean up"}},
                           std::pair{Tab::apps, std::pair{"apps", "Apps"}}};
}  // namespace

const std::vector<Tab>& tabs() {
    // Built once, on the first call; later calls return the same vector.
    static const std::vector<Tab> all = [] {
        std::vector<Tab> out;
        for (const auto& [tab, texts] : kTabs) out.push_back(tab);
        return out;
    }();
    return all;
}

std::string_view raw(Tab tab) {
    for (const auto& [t, texts] : kTabs)
        if (t == tab) return texts.first;
    return {};
}

std::string_view title(Tab tab) {
    for (const auto& [t, texts] : kTabs)
        if (t == tab) return texts.second;
    return {};
}

// The match is exact and case-sensitive: "explore" gives Tab::explore, "Explore" gives none.
std::optional<Tab> tabFromRaw(std::string_view text) {
    for (const auto& [t, texts] : kTabs)
        if (text == texts.first) return t;
    return std::nullopt;
}

std::optional<Tab> forcedTab(const char* value) {
    // A string_view must not be built from a null pointer, so an unset value ends here.
    if (value == nullptr) return std::nullopt;
    return tabFromRaw(value);
}

Header header(const DiskStats& disk) {
    Header h;
    h.volumeName = disk.volumeName;
    h.freeText = Format::storage(disk.free) + " free";
    if (disk.reserved > 0) h.freeText += ", " + Format::storage(disk.reserved) + " reserved for root";
    h.usedFraction = disk.usedFraction();
    return h;
}

}  // namespace StorageRules

}  // namespace korvista
