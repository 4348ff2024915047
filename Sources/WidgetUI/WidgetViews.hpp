#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

#include "WidgetData/WidgetRules.hpp"
#include "WidgetData/WidgetSnapshot.hpp"

class QPainter;

namespace korvista {

// How a host asks the widget views to draw: the colour scheme, and whether they lose their colours (a
// vibrant preview, or a host that draws tinted or see-through).
struct WidgetEnvironment {
    bool dark = false;
    bool vibrantPreview = false;
    WidgetRules::RenderingMode mode = WidgetRules::RenderingMode::fullColor;

    bool monochrome() const { return WidgetRules::isMonochrome(mode, vibrantPreview); }
};

// The small widget: one metric's ring, figure and detail, or the two network rates. Sizes in points.
struct MetricWidgetView {
    std::optional<WidgetSnapshot> snapshot{};
    WidgetMetric metric = WidgetMetric::cpu;
    double now = 0;  // the moment drawn; only the staleness test reads it

    // Draws into `rect` (the widget inside its padding) and returns the texts drawn, in drawing order.
    std::vector<QString> paint(QPainter& painter, const QRectF& rect, const WidgetEnvironment& env) const;
};

// The medium and large widget: four rings, and on the large one the figures and the busiest apps.
struct OverviewWidgetView {
    std::optional<WidgetSnapshot> snapshot{};
    bool large = false;
    double now = 0;

    std::vector<QString> paint(QPainter& painter, const QRectF& rect, const WidgetEnvironment& env) const;
};

namespace WidgetComponents {
// The update time of the snapshot drawn at `now`: the time when fresh; when stale "Not running" (compact) or
// "Korvista isn't running · " and the time.
QString updatedLineText(const WidgetSnapshot& snapshot, double now, bool compact);
// A date (seconds since 1970) as hours and minutes in the user's locale and time zone.
QString timeText(double date);
}  // namespace WidgetComponents

// The tile around a widget view.
namespace WidgetFrame {
inline constexpr double padding = 16;       // between the tile's edge and the view
inline constexpr double cornerRadius = 22;  // of the tile
QSizeF size(WidgetFamily family);           // the tile: 170 × 170, 364 × 170 or 364 × 382
// The tile's background (the scheme's standard one, or white at 8 % for a vibrant preview), then the view
// of `family` inside the padding. Returns the texts drawn.
std::vector<QString> paintTile(QPainter& painter, const QRectF& tile, WidgetKind kind, WidgetFamily family,
                               const std::optional<WidgetSnapshot>& snapshot, WidgetMetric metric, double now,
                               const WidgetEnvironment& env);
}  // namespace WidgetFrame

}  // namespace korvista
