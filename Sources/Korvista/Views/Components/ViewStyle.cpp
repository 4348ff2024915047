/*
 * Supplies the look the widgets share: light and dark palettes, text scale and density, fonts, and
 * helpers that show strings as plain text. Palette choice and scale live in file-level variables
 * that are filled on first use and replaced by apply and by load with the settings. Neither is
 * guarded by a lock. The palette getters return references to two constant objects, so a switch
 * changes which one current() picks, not their contents.
 */
#include "Korvista/Views/Components/ViewStyle.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Korvista/App/MainWindowAppearance.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "WidgetUI/WidgetStyle.hpp"

namespace korvista {

namespace {

bool gDark = false;
// False until a look is chosen or read from the desktop; until then gDark is only a default.
bool gDarkKnown = false;

QColor rgba(int r, int g, int b, double a = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(a));
    return c;
}

}  // namespace

QColor ViewPalette::named(NamedColor color) const {
    // The text colour is the palette's own; every other shade comes from the table the widgets share.
    return color == NamedColor::primary ? text : WidgetStyle::named(color, dark);
}

// Built on first use and kept until exit, so the returned reference stays valid. The values follow
// the order of the struct's fields.
const ViewPalette& ViewPalette::light() {
    static const ViewPalette p{false,
                               QColor(246, 246, 248),
                               QColor(232, 232, 236),
                               QColor(255, 255, 255),
                               rgba(0, 0, 0, 0.12),
                               rgba(0, 0, 0, 0.88),
                               QColor(0, 122, 255)};
    return p;
}

const ViewPalette& ViewPalette::darkPalette() {
    static const ViewPalette p{true,
                               QColor(30, 30, 32),
                               QColor(40, 40, 43),
                               QColor(44, 44, 47),
                               rgba(255, 255, 255, 0.14),
                               rgba(255, 255, 255, 0.88),
                               QColor(10, 132, 255)};
    return p;
}

bool ViewPalette::isDark() {
    // The desktop palette needs a running QApplication. Before there is one the answer is light
    // and is not remembered, so a later call can still detect a dark desktop.
    if (!gDarkKnown && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        // Follow the desktop's own look until the application chooses one.
        gDark = QApplication::palette().color(QPalette::Window).lightness() < 128;
        gDarkKnown = true;
    }
    return gDark;
}

const ViewPalette& ViewPalette::current() {
    return isDark() ? darkPalette() : light();
}

void ViewPalette::apply(bool dark) {
    // Set before current() is called below, which picks the palette by this flag. Without an
    // application the choice is still kept, but no Qt palette is set.
    gDark = dark;
    gDarkKnown = true;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    const ViewPalette& p = current();
    // Fusion takes its colours from the palette, where native styles may ignore parts of it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette pal;
    const QColor text = p.text;
    const QColor base = p.card;
    pal.setColor(QPalette::Window, p.window);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::AlternateBase, p.window);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, dark ? QColor(58, 58, 62) : QColor(250, 250, 252));
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::ToolTipBase, p.card);
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::Highlight, p.selection);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::PlaceholderText, p.named(NamedColor::secondary));
    pal.setColor(QPalette::Link, p.named(NamedColor::blue));
    pal.setColor(QPalette::Mid, p.separator);
    // These follow the general colours because setColor without a group writes all groups, and
    // would overwrite the disabled shades.
    pal.setColor(QPalette::Disabled, QPalette::Text, p.named(NamedColor::tertiary));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, p.named(NamedColor::tertiary));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, p.named(NamedColor::tertiary));
    QApplication::setPalette(pal);
    // Tooltips keep a palette of their own, which the application's does not reliably reach.
    QToolTip::setPalette(pal);
}

namespace ViewScale {
namespace {
double gScale = 0;
Density gDensity = Density::normal;
bool gLoaded = false;

// Until the settings are read, the environment alone decides, as for settings that were never changed.
void load() {
    gScale = korvista::uiScale(Appearance::currentTextSize(""));
    gDensity = Appearance::currentDensity("");
    gLoaded = true;
}
}  // namespace

double uiScale() {
    // Loads on first use, so the placeholder 0 in gScale never reaches a caller.
    if (!gLoaded) load();
    return gScale;
}
Density density() {
    if (!gLoaded) load();
    return gDensity;
}
// Replaces earlier values and marks them loaded, so the lazy load cannot overwrite them. Nothing
// here repaints widgets.
void load(const Defaults& defaults) {
    const auto appearance = MainWindowAppearance::current(defaults);
    gScale = appearance.uiScale;
    gDensity = appearance.density;
    gLoaded = true;
}
}  // namespace ViewScale

namespace ViewFonts {
// A point size of 12.5 becomes 13 pixels, and the minimum of 1 avoids a pixel size of 0, which Qt
// rejects. A font already sized in pixels reports -1 points and passes unchanged.
QFont font(const AppFont& f, double scale) {
    QFont q = korvista::font(f, scale);
    // The sizes are meant as device-independent pixels (one point of the design is one pixel at scale 1),
    // not typographic points, which would draw a third larger at 96 dpi.
    if (q.pointSizeF() > 0) q.setPixelSize(std::max(1, static_cast<int>(std::lround(q.pointSizeF()))));
    return q;
}

QFont style(AppFont::Style s, std::optional<AppFont::Weight> weight, bool monospacedDigit, bool monospaced) {
    AppFont f;
    f.style = s;
    f.weight = weight;
    f.monospacedDigit = monospacedDigit;
    f.monospaced = monospaced;
    return font(f);
}

QFont size(double points, std::optional<AppFont::Weight> weight, std::optional<AppFont::Design> design,
           bool monospacedDigit) {
    AppFont f;
    f.size = points;
    f.weight = weight;
    f.design = design;
    f.monospacedDigit = monospacedDigit;
    return font(f);
}

}  // namespace ViewFonts

QString plain(const std::string& text) {
    return QString::fromStdString(text);
}

void setPlainText(QLabel* label, const std::string& text) {
    // Set before the text: by default QLabel guesses the format and could read markup in it.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
}

QString escapedToolTip(const std::string& text) {
    // A tooltip with markup-looking text would be read as rich text; escaped and wrapped in <p> it stays
    // text.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + QString::fromStdString(text).toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace korvista
