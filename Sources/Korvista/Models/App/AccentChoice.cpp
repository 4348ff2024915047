/*
 * Converts accent choices to and from their stored text, and derives a display title and a named
 * colour from them. Both text conversions search the one name table, so a new choice needs a row
 * there as well as a case in the colour switch.
 */
#include "Korvista/Models/App/AccentChoice.hpp"

namespace korvista {

std::string_view toString(AccentChoice choice) {
    for (const auto& [c, name] : kAccentChoiceNames)
        if (c == choice) return name;
    return "system";
}

std::optional<AccentChoice> accentChoiceFromString(std::string_view text) {
    for (const auto& [c, name] : kAccentChoiceNames)
        if (name == text) return c;
    return std::nullopt;
}

std::string title(AccentChoice choice) {
    if (choice == AccentChoice::system) return "System";
    std::string name(toString(choice));
    // Shifts an ASCII letter to upper case: for "teal", 't' - 'a' is 19 and 'A' + 19 is 'T'. This
    // needs each name in the table to be non-empty and to start with a lower-case letter.
    name.front() = static_cast<char>(name.front() - 'a' + 'A');
    return name;
}

std::optional<NamedColor> color(AccentChoice choice) {
    switch (choice) {
        case AccentChoice::system: return std::nullopt;
        case AccentChoice::blue: return NamedColor::blue;
        case AccentChoice::purple: return NamedColor::purple;
        case AccentChoice::pink: return NamedColor::pink;
        case AccentChoice::red: return NamedColor::red;
        case AccentChoice::orange: return NamedColor::orange;
        case AccentChoice::green: return NamedColor::green;
        case AccentChoice::teal: return NamedColor::teal;
        case AccentChoice::graphite: return NamedColor::gray;
    }
    return std::nullopt;
}

std::optional<NamedColor> accentColor(std::string_view stored) {
    const auto choice = accentChoiceFromString(stored);
    return choice ? color(*choice) : std::nullopt;
}

}  // namespace korvista
