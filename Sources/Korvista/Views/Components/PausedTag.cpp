/*
 * Fills a capsule tag with the fixed paused text in orange and gives it the matching help as an
 * escaped tooltip.
 */
#include "Korvista/Views/Components/PausedTag.hpp"

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;

PausedTag::PausedTag(QWidget* parent)
    : CapsuleTag(std::string(CardRules::pausedText), NamedColor::orange,
                 ViewFonts::style(St::caption2, W::semibold), 6, 1, parent) {
    setToolTip(escapedToolTip(std::string(CardRules::pausedHelp)));
}

}  // namespace korvista
