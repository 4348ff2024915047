/*
 * Draws the tray gallery and the desktop widgets into PNG files. Both routines put the whole
 * picture into the paint function of a Drawing, which is not shown here, and hand that view to
 * SnapshotRunner::save. The gallery collects its rows, measures them and then paints with the same
 * measures, so the two passes have to agree on every gap. The desktop widgets share one snapshot
 * and one time, so the images of a run can be compared with each other.
 */
#include "Korvista/Shell/WidgetSnapshots.hpp"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/WidgetPublisher.hpp"
#include "Korvista/MenuBar/MenuBarStore.hpp"
#include "Korvista/MenuBar/MenuBarWidget.hpp"
#include "Korvista/Models/App/WidgetSnapshotBuilder.hpp"
#include "Korvista/Shell/SnapshotRunner.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "WidgetUI/WidgetStyle.hpp"
#include "WidgetUI/WidgetViews.hpp"

namespace korvista {

namespace {

// A widget that draws itself with a function; the capture draws it like any other view.
class Drawing final : public QWidget {
public:
    // Nothing lays this view out, so it takes its size here; the saved bitmap is made from that
    // size.
    Drawing(QSize size, std::function<void(QPainter&)> draw) : draw_(std::move(draw)) { resize(size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        draw_(p);
    }

private:
    // Must hold a function, as calling an empty one throws. Whatever it captures by reference has
    // to outlive the view.
    std::function<void(QPainter&)> draw_;
};

// Wall time in seconds since the Unix epoch, with the milliseconds as a fraction: 1500 ms gives
// 1.5.
double nowSeconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// An item of the gallery: the row's module in the column's style, the label shown except for plain values,
// colours by level for the gauge-like styles.
MenuBarItemConfig galleryItem(MenuBarModule module, MenuBarStyle style) {
    MenuBarItemConfig item(module, style);
    item.showLabel = style != MenuBarStyle::text;
    switch (style) {
        case MenuBarStyle::coreBars:
        case MenuBarStyle::ring:
        case MenuBarStyle::gauge:
        case MenuBarStyle::dot:
        case MenuBarStyle::battery: item.colorMode = MenuBarColorMode::byLevel; break;
        // A style not listed above ends here, so a new one is monochrome until it is given a case.
        default: item.colorMode = MenuBarColorMode::monochrome; break;
    }
    return item;
}

// One line of the gallery: the caption, then the widgets from left to right in the order they were
// added.
struct GalleryRow {
    QString title;
    std::vector<MenuBarWidget> widgets;
};

// Writes one tile with a margin of 20 on each side: a tile of 100 by 100 gives a view of 140 by
// 140 with the tile at (20, 20). An absent record is passed on as it is, for the empty state.
void saveFramed(const std::string& path, WidgetKind kind, WidgetFamily family,
                const std::optional<WidgetSnapshot>& record, WidgetMetric metric, double now, bool dark,
                bool vibrant) {
    const QSizeF tile = WidgetFrame::size(family);
    const QSize size(static_cast<int>(tile.width()) + 40, static_cast<int>(tile.height()) + 40);
    // Captured by value, the record included, so the paint function depends on none of the
    // caller's references.
    Drawing view(size, [=](QPainter& p) {
        // The vibrant backdrop wins over `dark`; without it the grey is 0.22 for dark and 0.82 for
        // light.
        const QColor backdrop =
            vibrant ? QColor::fromRgbF(0.16f, 0.20f, 0.28f)
                    : QColor::fromRgbF(dark ? 0.22f : 0.82f, dark ? 0.22f : 0.82f, dark ? 0.22f : 0.82f);
        p.fillRect(QRectF(0, 0, size.width(), size.height()), backdrop);
        WidgetEnvironment env;
        env.dark = dark;
        env.vibrantPreview = vibrant;
        WidgetFrame::paintTile(p, QRectF(QPointF(20, 20), tile), kind, family, record, metric, now, env);
    });
    SnapshotRunner::save(&view, path);
}

}  // namespace

void SnapshotRunner::snapshotWidgetGallery(bool dark, const std::string& path, const MonitorReader& monitor,
                                           const PipelineServices& services) {
    const QColor ink = dark ? QColor(Qt::white) : QColor(Qt::black);
    // Read once, so that all the items are read for the same moment.
    const double now = nowSeconds();
    std::vector<GalleryRow> rows;
    for (const auto module : allMenuBarModules()) {
        GalleryRow row{QString::fromStdString(title(module)), {}};
        for (const auto style : styles(module)) {
            const auto item = galleryItem(module, style);
            row.widgets.emplace_back(item, MenuBarItems::read(item, monitor, services, now), ink, false);
        }
        rows.push_back(std::move(row));
    }
    // Fixed battery states, the same on a computer without a battery.
    GalleryRow states{QStringLiteral("Battery states"), {}};
    // Levels are fractions while the text is made from a percentage, so 0.45 is passed to the
    // formatter as 45.
    const std::pair<ModuleReading::Power, double> fixed[] = {{ModuleReading::Power::charging, 0.45},
                                                             {ModuleReading::Power::pluggedIn, 0.80},
                                                             {ModuleReading::Power::none, 0.15}};
    for (const auto& [power, level] : fixed) {
        ModuleReading reading;
        reading.text = Format::percent(level * 100, 0);
        reading.level = level;
        reading.power = power;
        for (const auto style : {MenuBarStyle::battery, MenuBarStyle::text}) {
            // Built without galleryItem, which would switch off the label of the text style. Three
            // states in two styles make six widgets in this row.
            MenuBarItemConfig item(MenuBarModule::battery, style);
            item.showLabel = true;
            item.colorMode =
                style == MenuBarStyle::battery ? MenuBarColorMode::byLevel : MenuBarColorMode::monochrome;
            states.widgets.emplace_back(item, reading, ink, false);
        }
    }
    rows.push_back(std::move(states));

    const QFont caption = WidgetStyle::font(10);
    double width = 0;
    double height = 0;
    std::vector<double> rowHeights;
    for (const auto& row : rows) {
        // A row starts with the 90 of the caption column, and each widget adds a gap of 14 and its
        // own width. Widgets 30 and 50 wide give 90 + 44 + 64 = 198, and the margins of 12 make
        // the view 222 wide.
        double w = 90;
        // The caption's height is the least a row can have, so a module without styles still gets
        // a readable line.
        double h = QFontMetricsF(caption).height();
        for (const auto& widget : row.widgets) {
            w += 14 + widget.size().width();
            h = std::max(h, widget.size().height());
        }
        width = std::max(width, w);
        rowHeights.push_back(h);
        height += h;
    }
    // Gaps lie only between rows: three rows of 20 give 60 + 12 = 72, and 96 with the margins. The
    // battery row is always present, so the unsigned subtraction cannot wrap round.
    height += 6.0 * static_cast<double>(rows.size() - 1);
    const QSize size(static_cast<int>(std::ceil(width + 24)), static_cast<int>(std::ceil(height + 24)));
    const double grey = dark ? 0.15 : 0.93;
    // Captures by reference: the rows, their heights and the ink stay alive until the save below
    // has returned.
    Drawing view(size, [&](QPainter& p) {
        p.fillRect(QRectF(0, 0, size.width(), size.height()), QColor::fromRgbF(grey, grey, grey));
        p.setRenderHint(QPainter::Antialiasing);
        double y = 12;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double h = rowHeights[i];
            p.setFont(caption);
            p.setPen(ink);
            p.drawText(QRectF(12, y, 90, h), Qt::AlignLeft | Qt::AlignVCenter, rows[i].title);
            // Repeats the steps of the measuring loop, gap first and then width; a change to one
            // needs the same change in the other, or the last widgets run out of the picture.
            double x = 12 + 90;
            for (const auto& widget : rows[i].widgets) {
                x += 14;
                // Drawn as the tray draws it: on its own canvas, where a point of text is a point of the row.
                const QSizeF s = widget.size();
                // Centred in the row: a widget 18 high in a row of 24 starts 3 below the row's
                // top.
                p.drawImage(QPointF(x, y + (h - s.height()) / 2), widget.render(2));
                x += s.width();
            }
            y += h + 6;
        }
    });
    save(&view, path);
}

namespace WidgetSnapshots {

// Saving reports no failure, so an image that cannot be written does not stop the ones after it.
void render(const std::string& folder, const MonitorReader& monitor, WidgetPublisher& publisher) {
    const double now = nowSeconds();
    const WidgetSnapshot live = makeWidgetSnapshot(
        monitor.snapshot(), [&publisher](const AppGroup& g) { return publisher.iconPNG(g); });
    WidgetSnapshot stale = live;
    // Only the date differs from the live record: the same figures, one hour old when measured
    // against `now`.
    stale.date = now - 3600;

    // Each turn writes one file per metric and two overviews, so a new metric adds two files, one
    // light and one dark.
    for (const bool dark : {false, true}) {
        const std::string suffix = dark ? "-dark.png" : ".png";
        for (const auto metric : allWidgetMetrics)
            saveFramed(folder + "/widget-small-" + std::string(toString(metric)) + suffix, WidgetKind::metric,
                       WidgetFamily::small, live, metric, now, dark, false);
        saveFramed(folder + "/widget-medium" + suffix, WidgetKind::overview, WidgetFamily::medium, live,
                   WidgetMetric::cpu, now, dark, false);
        saveFramed(folder + "/widget-large" + suffix, WidgetKind::overview, WidgetFamily::large, live,
                   WidgetMetric::cpu, now, dark, false);
    }
    // The backdrop ignores `dark` for a vibrant tile, but the value still reaches the tile's
    // painter through its environment.
    saveFramed(folder + "/widget-small-cpu-vibrant.png", WidgetKind::metric, WidgetFamily::small, live,
               WidgetMetric::cpu, now, true, true);
    saveFramed(folder + "/widget-large-vibrant.png", WidgetKind::overview, WidgetFamily::large, live,
               WidgetMetric::cpu, now, true, true);
    saveFramed(folder + "/widget-small-empty.png", WidgetKind::metric, WidgetFamily::small, std::nullopt,
               WidgetMetric::cpu, now, false, false);
    saveFramed(folder + "/widget-medium-stale.png", WidgetKind::overview, WidgetFamily::medium, stale,
               WidgetMetric::cpu, now, false, false);
}

}  // namespace WidgetSnapshots

}  // namespace korvista
