#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string>
#include <string_view>

#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "WidgetUI/Symbols.hpp"

class QWidget;
class QLabel;

namespace korvista {

class Defaults;

// The light and the dark palette of the views. The named colours follow the desktop's usual system shades;
// the hierarchical ones (secondary and below) are the text colour at falling opacity.
struct ViewPalette {
    bool dark = false;
    QColor window;
    QColor sidebar;
    QColor card;
    QColor separator;
    QColor text;
    QColor selection;  // the sidebar's selected row

    QColor named(NamedColor color) const;

    static const ViewPalette& light();
    static const ViewPalette& darkPalette();
    // The palette of the application's current look.
    static const ViewPalette& current();
    // Switches the application's look: Fusion style with this palette's colours.
    static void apply(bool dark);
    static bool isDark();
};

// The main window's text size and density, read from the settings (or their environment variables).
namespace ViewScale {
double uiScale();
Density density();
// Reads the main window's text size and density from the settings: at launch, before any window is built,
// and again after the settings window changed them.
void load(const Defaults& defaults);
// A measure at the current density.
inline double d(double measure) {
    return scaled(density(), measure);
}
inline int di(double measure) {
    return static_cast<int>(d(measure));
}
}  // namespace ViewScale

// The one way views get a font: an AppFont at the main window's scale.
namespace ViewFonts {
QFont font(const AppFont& font, double scale = ViewScale::uiScale());
QFont style(AppFont::Style style, std::optional<AppFont::Weight> weight = std::nullopt,
            bool monospacedDigit = false, bool monospaced = false);
QFont size(double points, std::optional<AppFont::Weight> weight = std::nullopt,
           std::optional<AppFont::Design> design = std::nullopt, bool monospacedDigit = false);
}  // namespace ViewFonts

// Outside text (file, app and host names) never as markup.
QString plain(const std::string& text);
void setPlainText(QLabel* label, const std::string& text);
// A tooltip that shows text as it is.
QString escapedToolTip(const std::string& text);

}  // namespace korvista
