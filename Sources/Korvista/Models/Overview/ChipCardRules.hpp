#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

// The processor page's core-type card and the memory page's Neural Engine card: which apps they list and
// their texts.
namespace korvista::CoreTypeRules {

// Apps with the figure of interest (the performance-core share when `attributed`, else IPC) at 1 % CPU or
// more, busiest first (stable), at most eight.
std::vector<AppGroup> busy(const std::vector<AppGroup>& apps, bool attributed);

// How the processor's cores are laid out: one performance kind with at most one efficiency kind (the split
// is shown), a single kind of core, or more kinds than the split can show.
enum class Layout { split, single, many };
Layout layout(const CoreTopology& topology);
std::string title(Layout layout);
std::string explanation(Layout layout);
// Without busy rows: "No app is busy right now." only when no app is at 1 % CPU or more; busy apps of which
// none has the figure of interest mean the figure is not measured here.
std::string emptyText(const std::vector<AppGroup>& apps, bool attributed);
inline constexpr const char* footnote = "Only your own processes; system processes need the helper.";
// The share rounded to whole percent, halves away from zero.
long long sharePercent(const AppGroup& app);
std::string shareText(const AppGroup& app);  // "P 63 %"
std::string ipcText(const AppGroup& app);    // "IPC 1.85" with a full stop whatever the locale, or "–"
std::string rowHelp(const AppGroup& app, bool attributed);

}  // namespace korvista::CoreTypeRules

namespace korvista::NeuralEngineRules {

// Apps holding Neural Engine memory, largest first (stable); the rows show the first eight.
std::vector<AppGroup> users(const std::vector<AppGroup>& apps);
inline constexpr std::size_t rowLimit = 8;
// The header's total over every user; none without users.
std::optional<std::string> total(const std::vector<AppGroup>& users);
// The "Power" line's value: above 0.005 W only.
std::optional<std::string> power(std::optional<double> watts);
inline constexpr const char* emptyText =
    "No app holds Neural Engine memory right now. Apps that run Core ML or local models show up here.";

}  // namespace korvista::NeuralEngineRules
