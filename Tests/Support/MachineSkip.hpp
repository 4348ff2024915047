#pragma once

#include <string_view>

namespace korvista::test {
// Begins the reason of a skip for what this machine lacks and no setup can install (a processor's counters,
// a device): such a skip stays a skip in CI, where a skip for a missing tool fails.
inline constexpr std::string_view kMachineLacks = "this machine lacks it: ";
}  // namespace korvista::test

#define KORVISTA_SKIP_MACHINE_LACKS() GTEST_SKIP() << korvista::test::kMachineLacks
