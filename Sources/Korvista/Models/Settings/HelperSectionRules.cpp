/*
 * Turns the helper's state into one settings row of text, symbol, color and button. One switch
 * fills a default Row, so a field that a case leaves alone keeps its default.
 */
#include "Korvista/Models/Settings/HelperSectionRules.hpp"

namespace korvista::HelperSectionRules {

Row row(const HelperState& state, std::int64_t restricted) {
    Row r;
    switch (state.kind) {
        case HelperState::Kind::notInstalled:
            // Only this state uses the count, which is why followsSnapshots is true for it alone.
            r.text = std::to_string(restricted) + " system processes show only CPU and memory.";
            r.button = "Install Helper…";
            r.action = Action::install;
            break;
        case HelperState::Kind::running:
            r.text = "Helper installed";
            r.symbol = "checkmark.circle.fill";
            r.color = NamedColor::green;
            r.button = "Remove";
            r.action = Action::uninstall;
            break;
        case HelperState::Kind::notResponding:
            r.text = "The helper is installed but doesn't answer";
            r.symbol = "exclamationmark.triangle.fill";
            r.color = NamedColor::orange;
            r.button = "Reinstall";
            r.action = Action::reinstall;
            break;
        // The button stays unset and the action none, so this row offers nothing to click.
        case HelperState::Kind::unavailable:
            r.text = state.message;
            r.color = NamedColor::secondary;
            break;
    }
    return r;
}

}  // namespace korvista::HelperSectionRules
