#include "Korvista/Views/Components/PressureBadge.hpp"

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

using St = AppFont::Style;
using W = AppFont::Weight;

PressureBadge::PressureBadge(MemoryPressure pressure, QWidget* parent)
    : CapsuleTag(label(pressure), CardRules::pressureColor(pressure),
                 ViewFonts::style(St::caption, W::semibold), 8, 3, parent) {}

void PressureBadge::setPressure(MemoryPressure pressure) {
    setText(label(pressure), CardRules::pressureColor(pressure));
}

}  // namespace korvista
