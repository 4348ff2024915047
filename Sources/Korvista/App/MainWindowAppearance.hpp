#pragma once

#include <QFont>

#include "Korvista/Models/App/Appearance.hpp"

namespace korvista {

class Defaults;

// The main window's text size and density as the settings and the environment give them now; only the main
// window applies them, every other surface keeps scale 1 and normal density.
struct MainWindowAppearance {
    double uiScale = 1.0;
    Density density = Density::normal;

    // Read afresh at each call: `textSize` and `density` settings, overridden by KORVISTA_TEXT_SIZE and
    // KORVISTA_DENSITY when they hold a raw value.
    static MainWindowAppearance current(const Defaults& defaults);
};

// The Qt font of a described font at a scale. At scale 1 with no design a text style gets the application's
// own font at the style's size; otherwise the system font at the scaled size, with the rules' weights.
QFont font(const AppFont& font, double scale);
// The base font of text without a font of its own: none at scale 1 (the application's default applies).
std::optional<QFont> scaledBaseFont(double scale);

}  // namespace korvista
