#pragma once
#include <string>

namespace korvista::test {
// The temporary folder that stands for the user's home during a test run.
const std::string& homeDir();
}  // namespace korvista::test

// Folder of recorded inputs (captured /proc and /sys trees, tool output).
#ifndef KORVISTA_FIXTURES
#define KORVISTA_FIXTURES "Tests/Fixtures"
#endif
