/*
 * Turns stored appearance settings into a scale and density, and font descriptions into Qt fonts.
 * font() resolves a description at the given scale, picks a base font from its design, then
 * applies size and weight; scaledBaseFont() serves text that has no description. Nothing is
 * cached, so a changed setting takes effect only when the caller asks again.
 */
#include "Korvista/App/MainWindowAppearance.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

QFont::Weight qtWeight(AppFont::Weight weight) {
    switch (weight) {
        case AppFont::Weight::ultraLight: return QFont::ExtraLight;
        case AppFont::Weight::thin: return QFont::Thin;
        case AppFont::Weight::light: return QFont::Light;
        case AppFont::Weight::regular: return QFont::Normal;
        case AppFont::Weight::medium: return QFont::Medium;
        case AppFont::Weight::semibold: return QFont::DemiBold;
        case AppFont::Weight::bold: return QFont::Bold;
        case AppFont::Weight::heavy: return QFont::ExtraBold;
        case AppFont::Weight::black: return QFont::Black;
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets the
    // compiler warn when a weight is added.
    return QFont::Normal;
}

QFont baseFont(const std::optional<AppFont::Design>& design) {
    if (design == AppFont::Design::monospaced) return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont f = QGuiApplication::font();
    if (design == AppFont::Design::serif) f.setStyleHint(QFont::Serif);
    return f;
}

}  // namespace

MainWindowAppearance MainWindowAppearance::current(const Defaults& defaults) {
    MainWindowAppearance a;
    a.uiScale = korvista::uiScale(
        Appearance::currentTextSize(defaults.getString(Appearance::textSizeKey).value_or("standard")));
    a.density = Appearance::currentDensity(defaults.getString(Appearance::densityKey).value_or("normal"));
    return a;
}

QFont font(const AppFont& description, double scale) {
    const auto r = description.resolve(scale);
    QFont f = baseFont(r.design);
    f.setPointSizeF(r.pointSize);
    if (r.weight) f.setWeight(qtWeight(*r.weight));
    if (r.monospaced) {
        // Replacing the font drops its size and weight, so the weight, whether set above or
        // inherited, is saved first and both are applied again.
        const auto weight = f.weight();
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSizeF(r.pointSize);
        f.setWeight(weight);
    }
    // Monospaced digits: the desktop's interface fonts set figures at equal widths already, and this Qt has
    // no switch for the font feature.
    return f;
}

std::optional<QFont> scaledBaseFont(double scale) {
    // Exactly 1 means no override. Other scales start from 13 points, so 1.5 gives 19.5 whatever
    // size the application font has.
    if (scale == 1.0) return std::nullopt;
    QFont f = QGuiApplication::font();
    f.setPointSizeF(13 * scale);
    return f;
}

}  // namespace korvista
