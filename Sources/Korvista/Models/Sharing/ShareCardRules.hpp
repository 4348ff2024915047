#pragma once

#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// What the share card, a 1200 × 630 picture of this machine, shows.
namespace ShareCardRules {

inline constexpr double width = 1200;
inline constexpr double height = 630;

// The app groups with the most memory, system processes left out, largest first (equal ones in snapshot
// order), at most five.
std::vector<AppGroup> apps(const SystemSnapshot& snapshot);
// A bar's width in `available` points for an app's memory against the largest: at least 6.
double barWidth(double available, std::uint64_t memory, const std::vector<AppGroup>& apps);
// The model, a middle dot and the chip without "Apple ".
std::string modelLine(const std::string& model, const std::string& chip);
// "12.3" and "GB of 32 GB": the memory in use split at its unit, then the total.
std::pair<std::string, std::string> memoryInUse(const MemoryStats& memory);
// Label and value of each figure: CPU, GPU (with a graphics reading only), Apps, Processes.
std::vector<std::pair<std::string, std::string>> figures(const SystemSnapshot& snapshot);
// "Korvista 2025-06-30T14.05.09 dark.png": the time in UTC to the second, the look.
std::string fileName(double now, bool dark);

}  // namespace ShareCardRules
}  // namespace korvista
