#pragma once

#include <optional>
#include <string_view>
#include <vector>

// Lookups in the menu bar's tables of (case, stored text) pairs.
namespace korvista::menubar_tables {

// The stored text of a case; the table's first text for a case it does not hold.
template <typename Table, typename Enum>
std::string_view nameIn(const Table& table, Enum value) {
    for (const auto& [v, name] : table)
        if (v == value) return name;
    return table.front().second;
}

template <typename Table>
auto valueIn(const Table& table, std::string_view text)
    -> std::optional<typename Table::value_type::first_type> {
    for (const auto& [v, name] : table)
        if (name == text) return v;
    return std::nullopt;
}

template <typename Table>
auto casesOf(const Table& table) {
    std::vector<typename Table::value_type::first_type> out;
    for (const auto& entry : table) out.push_back(entry.first);
    return out;
}

}  // namespace korvista::menubar_tables
