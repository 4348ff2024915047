#pragma once

#include <filesystem>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"
#include "Support/TempTree.hpp"

namespace korvista::test {

// A captured tree of Tests/Fixtures/Power.
inline std::filesystem::path powerFixture(std::string_view name) {
    return std::filesystem::path(KORVISTA_FIXTURES) / "Power" / std::string(name);
}

inline platform::FsRoot powerRoot(std::string_view name) {
    return platform::FsRoot(powerFixture(name));
}

// A writable copy of a captured tree, for counters that move between two reads.
inline void copyPowerFixture(const TempTree& tree, std::string_view name) {
    std::filesystem::copy(
        powerFixture(name), tree.root().base(),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace korvista::test
