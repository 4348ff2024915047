#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

// The processor page's core-type card and the memory page's neural processor card: which apps they list and
// their texts.
namespace korvista::CoreTypeRules {

// Apps with the figure of interest (the performance-core share when `attributed`, else IPC) at 1 % CPU or
// more, busiest first (stable), at most eight.
std::vector<AppGroup> busy(const std::vector<AppGroup>& apps, bool attributed);

// How the processor's cores are laid out: one performance kind with at most one efficiency kind (the split
// is shown), a single kind of core, or more kinds than the split can show; `splitUnmeasured` is a split
// layout whose apps come without their shares, so only IPC is shown.
enum class Layout { split, single, many, splitUnmeasured };
Layout layout(const CoreTopology& topology);
// As above, with `splitUnmeasured` for a split layout where no app has a share.
Layout layout(const CoreTopology& topology, const std::vector<AppGroup>& apps);
std::string title(Layout layout);
std::string explanation(Layout layout);
// Without busy rows: "Measuring…" until the monitor holds its first reading (`measured` false); else why IPC
// is not measured when the kernel refuses or the processor has no counters here (the setting and its value);
// else "No app is busy right now." when no app is at 1 % CPU or more; else what the counting waits for.
std::string emptyText(const std::vector<AppGroup>& apps, bool attributed, const InstructionCounting& counting,
                      bool measured);
// Which processes are counted: every user's for root, else the user's own; none while nothing is counted
// (no counters here, or the kernel refuses).
std::optional<std::string> footnote(const InstructionCounting& counting);
// The share rounded to whole percent, halves away from zero.
long long sharePercent(const AppGroup& app);
std::string shareText(const AppGroup& app);  // "P 63 %"
std::string ipcText(const AppGroup& app);    // "IPC 1.85" with a full stop whatever the locale, or "–"
std::string rowHelp(const AppGroup& app, bool attributed);

}  // namespace korvista::CoreTypeRules

namespace korvista::NeuralEngineRules {

inline constexpr const char* title = "Neural processor";
// Apps holding memory on a neural processor, largest first (stable); the rows show the first eight.
std::vector<AppGroup> users(const std::vector<AppGroup>& apps);
inline constexpr std::size_t rowLimit = 8;
// The header's total over every user; none without users.
std::optional<std::string> total(const std::vector<AppGroup>& users);
// The "Power" line's value: above 0.005 W only.
std::optional<std::string> power(std::optional<double> watts);
// Without users: "Measuring…" until the monitor holds its first reading; else that none holds memory on it,
// or (no app's holding read) that Linux reports no neural processor.
std::string emptyText(const std::vector<AppGroup>& apps, bool measured);

}  // namespace korvista::NeuralEngineRules
