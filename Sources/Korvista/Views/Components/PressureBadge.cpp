/*
 * Shows a pressure tag's text and colour in a capsule; a later tag replaces both, while the font
 * and padding stay as constructed.
 */
#include "Korvista/Views/Components/PressureBadge.hpp"

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;

PressureBadge::PressureBadge(const CardRules::PressureTag& tag, QWidget* parent)
    : CapsuleTag(tag.text, tag.color, ViewFonts::style(St::caption, W::semibold), 8, 3, parent) {}

void PressureBadge::setTag(const CardRules::PressureTag& tag) {
    setText(tag.text, tag.color);
}

}  // namespace korvista
