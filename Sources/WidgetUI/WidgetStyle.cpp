/*
 * Supplies the colours and fonts of the widgets as plain lookups without any state of its own.
 * Each colour is chosen by name and by the light or dark look, while fonts start from the
 * application's default font, so a QGuiApplication should exist before one is requested.
 */
#include "WidgetUI/WidgetStyle.hpp"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

namespace korvista::WidgetStyle {

namespace {

// The channels run from 0 to 255 but the opacity from 0 to 1: 0.5 is half transparent.
QColor rgba(int r, int g, int b, double a = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(a));
    return c;
}

}  // namespace

QColor named(NamedColor color, bool dark) {
    switch (color) {
        case NamedColor::blue: return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
        case NamedColor::purple: return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
        case NamedColor::pink: return dark ? QColor(255, 55, 95) : QColor(255, 45, 85);
        case NamedColor::orange: return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
        case NamedColor::teal: return dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
        case NamedColor::green: return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
        case NamedColor::red: return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
        case NamedColor::brown: return dark ? QColor(172, 142, 104) : QColor(162, 132, 94);
        case NamedColor::indigo: return dark ? QColor(94, 92, 230) : QColor(88, 86, 214);
        // The one shade shared by both looks.
        case NamedColor::gray: return QColor(142, 142, 147);
        case NamedColor::yellow: return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
        case NamedColor::primary: return dark ? rgba(255, 255, 255, 0.88) : rgba(0, 0, 0, 0.88);
        case NamedColor::secondary: return dark ? rgba(255, 255, 255, 0.55) : rgba(0, 0, 0, 0.5);
        case NamedColor::tertiary: return dark ? rgba(255, 255, 255, 0.3) : rgba(0, 0, 0, 0.28);
        case NamedColor::quaternary: return dark ? rgba(255, 255, 255, 0.12) : rgba(0, 0, 0, 0.1);
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new colour lacks a case.
    return dark ? QColor(Qt::white) : QColor(Qt::black);
}

QColor background(bool dark) {
    return dark ? QColor(44, 44, 47) : QColor(255, 255, 255);
}

QFont font(double points, QFont::Weight weight, bool rounded) {
    QFont f = QGuiApplication::font();
    if (rounded) {
        // Rounded faces that desktops ship; the plain system face otherwise.
        f.setFamilies({QStringLiteral("Nunito"), QStringLiteral("Comfortaa"), f.family()});
    }
    // Pixel sizes are whole numbers above zero: 12.5 becomes 13, and anything below 1 becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
    f.setWeight(weight);
    return f;
}

}  // namespace korvista::WidgetStyle
