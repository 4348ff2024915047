/*
 * Turns symbol names into tinted square pixmaps and caches them for the life of the process. For a
 * new combination, pixmap asks themeName for a desktop icon name and paints that icon's symbolic
 * form if the theme has it, else the bundled SVG, else a question mark drawing. Whichever was
 * painted then goes through one tinting loop that converts darkness into opacity of the tint. The
 * bundled files become reachable through hasBundled, whose first call registers the resources, so
 * it has to run before a :/symbols/ path is opened. The cache has no lock, which ties pixmap to
 * one thread.
 */
#include "WidgetUI/Symbols.hpp"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <map>

// Stands outside the namespace because Q_INIT_RESOURCE does not work inside one. The explicit call
// matters when the resources sit in a static library, where the linker may drop their automatic
// registration.
static void initSymbolResources() {
    Q_INIT_RESOURCE(Symbols);
}

namespace korvista::Symbols {

std::string themeName(std::string_view symbol) {
    // Built once, on the first call. The entries are views, so keys and values must be literals or
    // other text that lives as long as the program.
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
        {"speaker.wave.2.fill", "audio-volume-high"},
        {"speaker.slash", "audio-volume-muted"},
        {"speaker.slash.fill", "audio-volume-muted"},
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
        {"checkmark.circle.fill", "emblem-ok"},
        {"exclamationmark.triangle.fill", "dialog-warning"},
        {"square.fill", ""},
        {"apple.logo", "start-here"},
        {"terminal.fill", "utilities-terminal"},
        {"square.and.arrow.up", "document-export"},
        {"gearshape", "preferences-system"},
        {"gearshape.2", "preferences-system"},
        {"trash.slash", "user-trash"},
        {"mic.fill", "audio-input-microphone"},
        {"video.fill", "camera-web"},
        {"externaldrive.badge.timemachine", "drive-harddisk"},
        {"questionmark.circle", "dialog-question"},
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
        {"arrow.up", "go-up"},
        {"arrow.down", "go-down"},
        {"arrow.up.circle.fill", "go-up"},
        {"arrow.down.circle.fill", "go-down"},
        {"pause.circle", "media-playback-pause"},
        {"gauge.with.dots.needle.33percent", "utilities-system-monitor"},
        {"doc.text.magnifyingglass", "system-search"},
        {"exclamationmark.octagon.fill", "dialog-error"},
        {"info.circle.fill", "dialog-information"},
        {"magnifyingglass.circle", "edit-find"},
        {"xmark.octagon", "process-stop"},
        {"display", "video-display"},
        {"display.2", "video-display"},
        {"laptopcomputer", "computer-laptop"},
        {"app", "application-x-executable"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"doc.badge.clock", "document-open-recent"},
        {"icloud", "folder-cloud"},
    };
    // An unknown symbol and one mapped to an empty name, such as "square.fill", give the same
    // empty result, and pixmap goes on to the bundled drawing for both.
    const auto it = table.find(symbol);
    return it == table.end() ? std::string() : std::string(it->second);
}

bool hasBundled(std::string_view symbol) {
    // The initialiser of a static local runs once, so the comma expression registers the resources
    // on the first call and later calls skip it.
    static const bool init = (initSymbolResources(), true);
    (void)init;
    // "cpu" is looked up as ":/symbols/cpu.svg"; the symbol name is used unchanged, dots included.
    return QFile::exists(QStringLiteral(":/symbols/") +
                         QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size())) +
                         QStringLiteral(".svg"));
}

QPixmap pixmap(std::string_view symbol, int size, const QColor& tint, qreal dpr) {
    // Entries are never removed, and the theme is consulted only when a key is drawn for the first
    // time.
    static std::map<QString, QPixmap> cache;
    const QString name = QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size()));
    // Everything that alters the pixels belongs in the key. "cpu" at 24 units in opaque (0, 122,
    // 255) at ratio 2 gives "cpu|24|ff007aff|2"; the tint's alpha is part of it.
    const QString key = name + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                        QString::number(tint.rgba(), 16) + QLatin1Char('|') + QString::number(dpr);
    if (const auto it = cache.find(key); it != cache.end()) return it->second;

    // Size in real pixels: 15 units at ratio 1.5 are 22.5, rounded to 23. At least 1, because an
    // image without pixels is null and cannot be painted on.
    const int px = std::max(1, static_cast<int>(std::lround(size * dpr)));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; the tinting loop relies on untouched pixels having
    // alpha 0.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const std::string theme = themeName(symbol);
        const QString symbolic = QString::fromStdString(theme) + QStringLiteral("-symbolic");
        // Only the symbolic form is accepted. The loop below keeps nothing but darkness, which
        // suits a one-colour drawing and would flatten a coloured icon.
        if (!theme.empty() && QIcon::hasThemeIcon(symbolic)) {
            QIcon::fromTheme(symbolic).paint(&p, QRect(0, 0, px, px));
        } else {
            QString file = QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
            // This call also registers the resources, so it has to come before the renderer opens
            // the file.
            if (!hasBundled(symbol)) file = QStringLiteral(":/symbols/questionmark.square.dashed.svg");
            QSvgRenderer renderer(file);
            renderer.render(&p, QRectF(0, 0, px, px));
        }
        // Drawings are black (with white details) and take the tint; white parts stay light.
        QImage tinted(px, px, QImage::Format_ARGB32_Premultiplied);
        // The loop skips transparent source pixels, so their targets must be clear already.
        tinted.fill(Qt::transparent);
        for (int y = 0; y < px; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            auto* dst = reinterpret_cast<QRgb*>(tinted.scanLine(y));
            for (int x = 0; x < px; ++x) {
                const QRgb s = src[x];
                const int a = qAlpha(s);
                if (a == 0) continue;
                // The format is premultiplied, so grey is already scaled by alpha, and dividing by
                // alpha undoes that. A half-covered white pixel (grey 128, alpha 128) gives 1 and
                // vanishes; a half-covered black one gives 0 and keeps its whole alpha, which
                // preserves smooth edges.
                const double lightness = static_cast<double>(qGray(s)) / std::max(a, 1);
                // Black pixels take the tint; white pixels punch through (transparent).
                const double keep = std::clamp(1.0 - lightness, 0.0, 1.0);
                // Coverage, darkness and the tint's own opacity multiply: alpha 200, keep 0.5 and
                // a tint at half opacity give 50.
                const int alpha = static_cast<int>(a * keep * tint.alphaF());
                // The target is premultiplied too, so the tint must be scaled by the new alpha
                // before it is stored.
                dst[x] = qPremultiply(qRgba(tint.red(), tint.green(), tint.blue(), alpha));
            }
        }
        // The painter still refers to the image's buffer, so it has to finish before the image is
        // replaced.
        p.end();
        image = tinted;
    }
    QPixmap pm = QPixmap::fromImage(image);
    // Makes Qt lay out a picture of 48 pixels at ratio 2 as 24 units. pm.size() still reports
    // pixels.
    pm.setDevicePixelRatio(dpr);
    cache.emplace(key, pm);
    return pm;
}

}  // namespace korvista::Symbols
