/*
 * Holds the look the views share: the light and dark palettes, the text scale and density, the
 * fonts and the tinted symbol pictures, with helpers that keep text from being read as markup. The
 * look and the scale are process-wide variables, each with a flag that tells whether it was set: a
 * first read fills in a default, and a later apply or load replaces it. Neither tells the views,
 * so the caller has to refresh them. Nothing here takes a lock, so it belongs on the GUI thread.
 */
#include "Korvista/Views/ViewStyle.hpp"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "Korvista/App/MainWindowAppearance.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

// Stands outside the namespace because Q_INIT_RESOURCE declares a function of its own, which
// inside korvista would be looked for under that namespace and fail to link.
static void initSymbolResources() {
    Q_INIT_RESOURCE(Symbols);
}

namespace korvista {

namespace {

// Counts only once gDarkKnown is true. Until then it reads as light.
bool gDark = false;
bool gDarkKnown = false;

// The alpha is a fraction from 0 to 1, while the QColor constructor would take 0 to 255.
QColor rgba(int r, int g, int b, double a = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(a));
    return c;
}

}  // namespace

QColor ViewPalette::named(NamedColor color) const {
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
        case NamedColor::gray: return QColor(142, 142, 147);
        case NamedColor::yellow: return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
        case NamedColor::primary: return text;
        // The lesser label colours are black or white at a falling alpha (55, 30 and 12 percent in
        // the dark look), so they blend with whatever they are drawn on.
        case NamedColor::secondary: return dark ? rgba(255, 255, 255, 0.55) : rgba(0, 0, 0, 0.5);
        case NamedColor::tertiary: return dark ? rgba(255, 255, 255, 0.3) : rgba(0, 0, 0, 0.28);
        case NamedColor::quaternary: return dark ? rgba(255, 255, 255, 0.12) : rgba(0, 0, 0, 0.1);
    }
    // Reached for a value with no case above. The switch has no default, so a compiler can warn
    // when a new colour is left out.
    return text;
}

const ViewPalette& ViewPalette::light() {
    // Built at the first call and constant from then on, so a reference to it stays valid. A
    // caller that keeps one does not follow a later apply, though; current() has to be asked
    // again. The values go by position and must keep the order of the fields.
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
    // Without a QApplication there is no desktop palette to ask. The answer is then light and the
    // flag stays false, so a later call can still look.
    if (!gDarkKnown && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        // Follow the desktop's own look until the application chooses one.
        gDark = QApplication::palette().color(QPalette::Window).lightness() < 128;
        // From here on the answer holds until apply changes it, even if the desktop's own look
        // changes meanwhile.
        gDarkKnown = true;
    }
    return gDark;
}

const ViewPalette& ViewPalette::current() {
    return isDark() ? darkPalette() : light();
}

void ViewPalette::apply(bool dark) {
    // Set before anything else, as current() below chooses the palette by it.
    gDark = dark;
    gDarkKnown = true;
    // In a program without widgets the choice is still kept for named() and current(); only the
    // part that needs a QApplication is left out.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    const ViewPalette& p = current();
    // Fusion draws its controls from the QPalette, where a native style may ignore parts of it.
    // setStyle takes ownership of the new object.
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
    // The calls without a group write a role for all groups, so the disabled colours have to come
    // after them or they would be overwritten.
    pal.setColor(QPalette::Disabled, QPalette::Text, p.named(NamedColor::tertiary));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, p.named(NamedColor::tertiary));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, p.named(NamedColor::tertiary));
    QApplication::setPalette(pal);
    // Tooltips are drawn with a palette of their own, set apart from the application's.
    QToolTip::setPalette(pal);
}

namespace ViewScale {
namespace {
// The 0 is no usable scale, only the value before loading; read it through uiScale(), which loads
// first.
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
    if (!gLoaded) load();
    return gScale;
}
Density density() {
    if (!gLoaded) load();
    return gDensity;
}
// Replaces the scale and the density together but tells nobody. A view that keeps sizes has to
// compare and lay itself out again, as ContentView does with scale_ and density_.
void load(const Defaults& defaults) {
    const auto appearance = MainWindowAppearance::current(defaults);
    gScale = appearance.uiScale;
    gDensity = appearance.density;
    gLoaded = true;
}
}  // namespace ViewScale

namespace ViewFonts {
QFont font(const AppFont& f, double scale) {
    QFont q = korvista::font(f, scale);
    // The sizes are meant as device-independent pixels (one point of the design is one pixel at scale 1),
    // not typographic points, which would draw a third larger at 96 dpi.
    if (q.pointSizeF() > 0) q.setPixelSize(std::max(1, static_cast<int>(std::lround(q.pointSizeF()))));
    return q;
}

// Ends in font(), as size does, so both get whole-pixel sizes in the same way.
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

namespace Symbols {

// Gives the desktop theme's icon name for a symbol. Several symbols may share one name, as bolt
// and bolt.fill do. An unknown symbol gives an empty string, which makes pixmap take the bundled
// drawing.
std::string themeName(std::string_view symbol) {
    // The views point at string literals, which live as long as the program, so the table needs no
    // copies.
    static const std::map<std::string_view, std::string_view> table{
        {"square.grid.2x2", "view-grid"},
        {"cpu", "cpu"},
        {"memorychip", "media-flash"},
        {"square.stack.3d.up", "video-display"},
        {"internaldrive", "drive-harddisk"},
        {"externaldrive", "drive-removable-media"},
        {"externaldrive.connected.to.line.below", "drive-removable-media"},
        {"chart.pie", "x-office-spreadsheet"},
        {"network", "network-workgroup"},
        {"bolt", "battery-full-charging"},
        {"bolt.fill", "battery-full-charging"},
        {"battery.0percent", "battery-empty"},
        {"battery.25percent", "battery-low"},
        {"battery.50percent", "battery-good"},
        {"battery.75percent", "battery-good"},
        {"battery.100percent", "battery-full"},
        {"battery.100percent.bolt", "battery-full-charging"},
        {"thermometer.medium", "temperature"},
        {"hammer", "applications-engineering"},
        {"point.3.connected.trianglepath.dotted", "network-transmit-receive"},
        {"desktopcomputer", "computer"},
        {"clock.arrow.circlepath", "document-open-recent"},
        {"record.circle", "media-record"},
        {"calendar", "x-office-calendar"},
        {"bell", "preferences-system-notifications"},
        {"wand.and.stars", "tools-wizard"},
        {"speaker.wave.2", "audio-volume-medium"},
        {"stethoscope", "system-run"},
        {"moon.zzz", "weather-clear-night"},
        {"power", "system-shutdown"},
        {"sparkle.magnifyingglass", "system-search"},
        {"drop.triangle", "dialog-warning"},
        {"flame", "weather-severe-alert"},
        {"info.circle", "dialog-information"},
        {"chevron.right", "go-next"},
        {"xmark.circle.fill", "window-close"},
        {"wifi", "network-wireless"},
        {"cable.connector", "network-wired"},
        {"antenna.radiowaves.left.and.right", "network-cellular"},
        {"lock.shield", "network-vpn"},
        {"checkmark.seal.fill", "emblem-ok"},
        {"exclamationmark.triangle.fill", "dialog-warning"},
        {"square.fill", ""},
        {"apple.logo", "start-here"},
        {"terminal.fill", "utilities-terminal"},
        {"square.and.arrow.up", "document-export"},
        {"gearshape", "preferences-system"},
        {"magnifyingglass", "edit-find"},
        {"folder", "folder"},
        {"folder.fill", "folder"},
        {"house", "user-home"},
        {"internaldrive.fill", "drive-harddisk"},
        {"list.bullet", "view-list"},
        {"trash", "user-trash"},
        {"film", "video-x-generic"},
        {"photo", "image-x-generic"},
        {"music.note", "audio-x-generic"},
        {"archivebox", "package-x-generic"},
        {"chevron.left.forwardslash.chevron.right", "text-x-script"},
        {"doc.text", "x-office-document"},
        {"doc", "text-x-generic"},
        {"app.dashed", "application-x-executable"},
        {"cylinder.split.1x2", "drive-multidisk"},
        {"square.grid.3x3.topleft.filled", "view-grid"},
        {"chart.line.uptrend.xyaxis", "utilities-system-monitor"},
        {"arrow.up.right", "go-up"},
        {"arrow.down.right", "go-down"},
        {"doc.text.magnifyingglass", "system-search"},
    };
    const auto it = table.find(symbol);
    return it == table.end() ? std::string() : std::string(it->second);
}

bool hasBundled(std::string_view symbol) {
    // A static's initialiser runs once, at the first call. The comma expression registers the
    // resources and yields true just to have a value to store; it has to run before any
    // ":/symbols/" path is looked up.
    static const bool init = (initSymbolResources(), true);
    (void)init;
    return QFile::exists(QStringLiteral(":/symbols/") +
                         QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size())) +
                         QStringLiteral(".svg"));
}

QPixmap pixmap(std::string_view symbol, int size, const QColor& tint, qreal dpr) {
    // Pictures stay here for the rest of the run, one for each mix of arguments asked for. QPixmap
    // shares its data, so returning one by value copies no pixels.
    static std::map<QString, QPixmap> cache;
    const QString name = QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size()));
    // Every argument is part of the key, for example "gearshape|18|ff007aff|1". The tint goes in
    // with its alpha, so two strengths of one colour do not mix. A new argument has to be added
    // here too, or the wrong picture comes back.
    const QString key = name + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                        QString::number(tint.rgba(), 16) + QLatin1Char('|') + QString::number(dpr);
    if (const auto it = cache.find(key); it != cache.end()) return it->second;

    // Drawn at device pixels: 18 at a ratio of 1.5 gives 27. The lower limit of 1 keeps the image
    // from being empty.
    const int px = std::max(1, static_cast<int>(std::lround(size * dpr)));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const std::string theme = themeName(symbol);
        const QString symbolic = QString::fromStdString(theme) + QStringLiteral("-symbolic");
        // Only the symbolic variant is asked for, since the tinting below replaces every colour by
        // one and a full-colour icon would lose its details.
        if (!theme.empty() && QIcon::hasThemeIcon(symbolic)) {
            QIcon::fromTheme(symbolic).paint(&p, QRect(0, 0, px, px));
        } else {
            QString file = QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
            // hasBundled also registers the resources at its first call, so it has to come before
            // the renderer opens either file.
            if (!hasBundled(symbol)) file = QStringLiteral(":/symbols/questionmark.square.dashed.svg");
            QSvgRenderer renderer(file);
            renderer.render(&p, QRectF(0, 0, px, px));
        }
        // Drawings are black (with white details) and take the tint; white parts stay light.
        QImage tinted(px, px, QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        for (int y = 0; y < px; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            auto* dst = reinterpret_cast<QRgb*>(tinted.scanLine(y));
            for (int x = 0; x < px; ++x) {
                const QRgb s = src[x];
                const int a = qAlpha(s);
                if (a == 0) continue;
                // The stored colours are premultiplied, so the grey is divided by the alpha to get
                // the true lightness. Half-transparent white is stored as 128 with alpha 128 and
                // gives 1, not 0.5.
                const double lightness = static_cast<double>(qGray(s)) / std::max(a, 1);
                // Black pixels take the tint; white pixels punch through (transparent).
                const double keep = std::clamp(1.0 - lightness, 0.0, 1.0);
                // The drawing's alpha, its darkness and the tint's alpha multiply. Black at alpha
                // 200 under a half-transparent tint gives 100; white gives 0.
                const int alpha = static_cast<int>(a * keep * tint.alphaF());
                // The target format is premultiplied too, so the tint is scaled by its alpha
                // before it is stored.
                dst[x] = qPremultiply(qRgba(tint.red(), tint.green(), tint.blue(), alpha));
            }
        }
        // The painter still points at the image until the block closes, so it has to finish before
        // the image is replaced.
        p.end();
        image = tinted;
    }
    QPixmap pm = QPixmap::fromImage(image);
    // Makes the pixmap count as size by size in logical units although it holds px by px pixels,
    // which keeps it sharp on dense screens.
    pm.setDevicePixelRatio(dpr);
    cache.emplace(key, pm);
    return pm;
}

}  // namespace Symbols

QString plain(const std::string& text) {
    return QString::fromStdString(text);
}

void setPlainText(QLabel* label, const std::string& text) {
    // A QLabel guesses the format by default and would render text that looks like markup, such as
    // a name with tags in it. The format is set first, so the text is never taken that way.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
}

// pre-wrap keeps the line breaks and repeated spaces, which HTML would fold into one space, and
// still wraps long lines.
QString escapedToolTip(const std::string& text) {
    // A tooltip with markup-looking text would be read as rich text; escaped and wrapped in <p> it stays
    // text.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + QString::fromStdString(text).toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace korvista
