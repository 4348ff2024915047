#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

// The measures and texts of the small components every page is built from.
namespace korvista::CardRules {

// Space between the members of a card, and its inner padding, at a density.
double cardSpacing(Density density);  // 7, 10, 14
double cardPadding(Density density);  // 10, 16, 22
inline constexpr double cardCornerRadius = 14;

// The filled width of a usage bar of the given width: fraction × width for 0 ≤ fraction < 1, the whole width
// from 1 up, nothing below 0 or for not-a-number; never narrower than 2 points.
double usageBarFill(double fraction, double width);
inline constexpr double usageBarHeight = 5;

// A big figure: number and unit split at the first space.
inline Format::Split bigNumberParts(std::string_view text) {
    return Format::split(text);
}

// The help text of a card header: its own when given, else the table's entry for the exact title, else none.
std::optional<std::string> helpText(std::string_view title, const std::optional<std::string>& info);

inline constexpr std::string_view pausedText = "Paused";
inline constexpr std::string_view pausedHelp = "Stopped with SIGSTOP. Resume it from the right-click menu.";
// "Show in File Manager" when no file manager takes the request: the error shown instead of nothing.
inline constexpr std::string_view revealFailedTitle = "No file manager answered";
// The path is shown as text; a name that is not UTF-8 is said to be so, as the desktop may not take it.
std::string revealFailedText(const std::string& path);
// A preview the desktop's file previewer did not show.
inline constexpr std::string_view previewFailedTitle = "The file could not be previewed";
std::string previewFailedText(const std::string& path);

// The colour of a memory-pressure capsule: green, orange, red.
NamedColor pressureColor(MemoryPressure pressure);

// What a memory-pressure capsule shows: the level's word in its colour, or a grey dash where the kernel keeps
// no pressure stall information.
struct PressureTag {
    std::string text;
    NamedColor color = NamedColor::green;
    friend bool operator==(const PressureTag&, const PressureTag&) = default;
};
PressureTag pressureTag(std::optional<MemoryPressure> pressure);
// Said beside an unmeasured memory pressure.
inline constexpr std::string_view pressureNotMeasured =
    "Memory pressure is not measured: this Linux kernel keeps no pressure stall information "
    "(/proc/pressure/memory).";

}  // namespace korvista::CardRules

namespace korvista::CardInfo {

// Help texts by card title, exactly as the cards are titled.
const std::map<std::string, std::string, std::less<>>& texts();

}  // namespace korvista::CardInfo
