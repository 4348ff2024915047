#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "WidgetData/NamedColor.hpp"

namespace korvista {

// The accent colour chosen in the General pane, stored under `accentColor` as the raw value; the main window
// and the tray panel tint their controls with it.
enum class AccentChoice { system, blue, purple, pink, red, orange, green, teal, graphite };

inline constexpr std::array kAccentChoiceNames{
    std::pair{AccentChoice::system, std::string_view{"system"}},
    std::pair{AccentChoice::blue, std::string_view{"blue"}},
    std::pair{AccentChoice::purple, std::string_view{"purple"}},
    std::pair{AccentChoice::pink, std::string_view{"pink"}},
    std::pair{AccentChoice::red, std::string_view{"red"}},
    std::pair{AccentChoice::orange, std::string_view{"orange"}},
    std::pair{AccentChoice::green, std::string_view{"green"}},
    std::pair{AccentChoice::teal, std::string_view{"teal"}},
    std::pair{AccentChoice::graphite, std::string_view{"graphite"}}};

inline constexpr std::string_view accentColorKey = "accentColor";

std::string_view toString(AccentChoice choice);
// Exact raw values only; any other text is no choice.
std::optional<AccentChoice> accentChoiceFromString(std::string_view text);
// "System", else the raw value with its first letter capitalised.
std::string title(AccentChoice choice);
// The named colour of the choice; none for `system` (the desktop's own accent).
std::optional<NamedColor> color(AccentChoice choice);
// The accent a stored text gives: the choice's colour, or none (system, or no choice).
std::optional<NamedColor> accentColor(std::string_view stored);

}  // namespace korvista
