/*
 * Builds the drawing of one tray item as a row of pieces, where a piece is a size plus a closure
 * that draws into a box handed to it later. pieces() decides what appears and in which order;
 * parts(), size() and paint() walk its result with the same spacing, so measured and painted
 * positions agree. renderForTray() either scales that row into a square cell or lays out one or
 * two numbers to fill it, adding a caption or a warning mark. Nothing is cached: these calls
 * rebuild the pieces from the configuration, reading, ink and warning flag. Fonts are measured
 * against a device with the canvas's resolution, so a running QApplication is needed first.
 */
#include "Korvista/MenuBar/MenuBarWidget.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Korvista/MenuBar/MenuBarSymbols.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"

namespace korvista {

namespace {

namespace G = MenuBarGlyph;
using Weight = MenuBarSymbols::Weight;

// 72 dots per inch, so a font's point size is its size in the drawing's units.
constexpr int kDotsPerMeter = 2835;

// Font metrics taken without a device follow the screen's resolution: at 96 dots per inch a 12 pt
// font would measure as 16 units and no longer match the canvas. The one-pixel image carries the
// canvas's resolution instead. It is made on first use and not freed, so the pointer stays valid
// until the program ends.
const QPaintDevice* measureDevice() {
    static QImage* device = [] {
        auto* image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image->setDotsPerMeterX(kDotsPerMeter);
        image->setDotsPerMeterY(kDotsPerMeter);
        return image;
    }();
    return device;
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with opacity
// 0.5 comes out at 0.25.
QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

// A font with the measurements taken from it. The drawing closures keep a copy, so text is drawn
// with the same font that sized its box.
struct TextBox {
    QFont font;
    double width = 0;
    double ascent = 0;
    double height = 0;
};

// The height is ascent plus descent without the font's line gap, and it does not depend on the
// text: an empty string has width 0 but full height.
TextBox measure(const std::string& text, double points, QFont::Weight weight) {
    TextBox b;
    b.font = MenuBarWidget::font(points, weight);
    const QFontMetricsF m(b.font, measureDevice());
    b.width = m.horizontalAdvance(QString::fromStdString(text));
    b.ascent = m.ascent();
    b.height = m.ascent() + m.descent();
    return b;
}

void drawText(QPainter& p, const TextBox& b, const std::string& text, const QPointF& topLeft,
              const QColor& color) {
    p.setFont(b.font);
    p.setPen(color);
    // Qt places text by its baseline, so the ascent is added to turn the box's top edge into one.
    p.drawText(QPointF(topLeft.x(), topLeft.y() + b.ascent), QString::fromStdString(text));
}

// A size larger than the frame is allowed: the offset turns negative and the result sticks out
// equally on opposite sides.
QRectF centredIn(const QRectF& frame, QSizeF size) {
    return {frame.x() + (frame.width() - size.width()) / 2, frame.y() + (frame.height() - size.height()) / 2,
            size.width(), size.height()};
}

}  // namespace

MenuBarWidget::MenuBarWidget(MenuBarItemConfig config, ModuleReading reading, QColor ink, bool showWarning)
    : config_(std::move(config)), reading_(std::move(reading)), ink_(ink), showWarning_(showWarning) {}

// Starts from the application's font, so the family follows the desktop while size and weight are
// set here. The size must be above zero, as Qt refuses others with a warning.
QFont MenuBarWidget::font(double points, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPointSizeF(points);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QImage MenuBarWidget::canvas(QSizeF points, double scale) {
    // Rounds up so that a fractional edge still gets a pixel. The small subtraction absorbs
    // floating-point noise: a product of 33.0000000001 gives 33 pixels, not 34. The minimum of 1
    // matters for an empty row, since an image of width 0 is null and cannot be painted on.
    const int w = std::max(1, static_cast<int>(std::ceil(points.width() * scale - 1e-6)));
    const int h = std::max(1, static_cast<int>(std::ceil(points.height() * scale - 1e-6)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    // From here a painter works in points and Qt multiplies by the scale: at scale 2 an 18 pt row
    // covers 36 pixels.
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised memory, so it has to be cleared before anything is blended
    // onto it.
    image.fill(Qt::transparent);
    return image;
}

QColor MenuBarWidget::systemColor(G::Accent accent, const QColor& ink) {
    // Lightness runs from 0 to 255. Ink above 128 counts as light, which implies a dark tray;
    // exactly 128 still takes the light palette.
    const bool darkTray = ink.lightness() > 128;
    const ViewPalette& palette = darkTray ? ViewPalette::darkPalette() : ViewPalette::light();
    switch (accent) {
        case G::Accent::green: return palette.named(NamedColor::green);
        case G::Accent::orange: return palette.named(NamedColor::orange);
        case G::Accent::red: return palette.named(NamedColor::red);
        // Any other accent gives the ink, the fixed one included, which is why accent() deals with
        // that one before calling here.
        default: return ink;
    }
}

QColor MenuBarWidget::accent() const {
    const auto a = G::accent(config_, reading_);
    if (a == G::Accent::fixed) return fixedColor(config_.fixedColor);
    return systemColor(a, ink_);
}

QColor MenuBarWidget::fixedColor(const std::string& hex) {
    const HexColor c = colorFromHex(hex);
    // No alpha is passed, so the fixed colour is fully opaque.
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                            static_cast<float>(c.blue));
}

// The closure captures its text, font and colour by value, so the piece can outlive the widget
// that made it. The point size goes along as the piece's text size, which smallestTextPoints()
// reads later.
MenuBarWidget::Piece MenuBarWidget::valuePiece(const std::string& text, double points) const {
    const TextBox b = measure(text, points, QFont::Medium);
    const QColor color = accent();
    return {PartKind::content,
            {b.width, b.height},
            [b, text, color](QPainter& p, const QRectF& r) { drawText(p, b, text, r.topLeft(), color); },
            points};
}

// The order of the pushes is the order from left to right, with the content last. A new part must
// be added here at its place in the row; its position then follows in parts() and paint().
std::vector<MenuBarWidget::Piece> MenuBarWidget::pieces() const {
    std::vector<Piece> out;
    const auto show = G::parts(config_, reading_, showWarning_);
    const bool mono = config_.colorMode == MenuBarColorMode::monochrome;
    if (show.warning) {
        // Monochrome items give up the orange and show the mark in ink.
        const QColor color = mono ? ink_ : systemColor(G::Accent::orange, ink_);
        out.push_back({PartKind::warning, MenuBarSymbols::size("exclamationmark.triangle.fill", 12),
                       [color](QPainter& p, const QRectF& r) {
                           MenuBarSymbols::draw(p, "exclamationmark.triangle.fill", r, color);
                       }});
    }
    if (show.moduleSymbol) {
        const std::string symbol = systemImage(config_.module);
        const QColor color = withAlpha(ink_, 0.85);
        out.push_back({PartKind::moduleSymbol, MenuBarSymbols::size(symbol, 11),
                       [symbol, color](QPainter& p, const QRectF& r) {
                           MenuBarSymbols::draw(p, symbol, r, color, Weight::semibold);
                       }});
    }
    if (show.powerMark) {
        const bool charging = reading_.power == ModuleReading::Power::charging;
        const std::string symbol = charging ? "bolt.fill" : "powerplug.portrait.fill";
        QColor color = ink_;
        // In monochrome both power symbols keep full ink. Otherwise the charging bolt turns green
        // and the plug is slightly faded, like the module symbol.
        if (!mono) color = charging ? systemColor(G::Accent::green, ink_) : withAlpha(ink_, 0.85);
        out.push_back({PartKind::powerMark, MenuBarSymbols::size(symbol, 9),
                       [symbol, color](QPainter& p, const QRectF& r) {
                           MenuBarSymbols::draw(p, symbol, r, color, Weight::bold);
                       }});
    }
    if (show.label) {
        const std::string text = G::labelText(config_);
        // The label's 8 pt counts as text, so an item in glyph form that shows a label is replaced
        // by compactForTray() in a tray cell.
        const TextBox b = measure(text, 8, QFont::DemiBold);
        const QColor color = withAlpha(ink_, 0.8);
        out.push_back(
            {PartKind::label,
             {b.width, b.height},
             [b, text, color](QPainter& p, const QRectF& r) { drawText(p, b, text, r.topLeft(), color); },
             8});
    }
    addContent(out);
    return out;
}

// An empty content row adds no piece at all; an empty piece would still cost a gap in the row.
// Even a single piece goes through joinedRow(), so the content is one part for parts().
void MenuBarWidget::addContent(std::vector<Piece>& out) const {
    std::vector<Piece> row = contentRow();
    if (row.empty()) return;
    out.push_back(joinedRow(std::move(row)));
}

// Styles that draw a shape call addValue() to put the number after it. The icon, text, labeled,
// speed and core bar styles do not, so the label setting adds no value to them here. The result is
// empty for the text style without text and for core bars without width.
std::vector<MenuBarWidget::Piece> MenuBarWidget::contentRow() const {
    const QColor color = accent();
    std::vector<Piece> row;
    switch (config_.style) {
        case MenuBarStyle::icon: row.push_back(iconPiece(color)); break;
        case MenuBarStyle::text:
            if (!reading_.text.empty()) row.push_back(valuePiece(reading_.text, 12));
            break;
        case MenuBarStyle::labeled: row.push_back(labeledPiece(color)); break;
        case MenuBarStyle::line:
            row.push_back(linePiece(color));
            addValue(row);
            break;
        case MenuBarStyle::bars:
            row.push_back(barsPiece(color));
            addValue(row);
            break;
        case MenuBarStyle::coreBars:
            if (auto piece = coreBarsPiece(color)) row.push_back(std::move(*piece));
            break;
        case MenuBarStyle::ring:
            row.push_back(ringPiece(color));
            addValue(row);
            break;
        case MenuBarStyle::gauge:
            row.push_back(gaugePiece(color));
            addValue(row);
            break;
        case MenuBarStyle::dot:
            row.push_back(dotPiece(color));
            addValue(row);
            break;
        case MenuBarStyle::speed: row.push_back(speedPiece()); break;
        case MenuBarStyle::battery:
            row.push_back(batteryPiece(color));
            addValue(row);
            break;
    }
    return row;
}

// The value beside a drawing is 10 pt, smaller than the 12 pt of the text style, where it stands
// alone.
void MenuBarWidget::addValue(std::vector<Piece>& row) const {
    if (config_.showLabel && !reading_.text.empty()) row.push_back(valuePiece(reading_.text, 10));
}

MenuBarWidget::Piece MenuBarWidget::iconPiece(const QColor& color) const {
    // With a warning, the triangle takes the module symbol's place instead of standing beside it.
    // compactForTray() therefore turns the warning off for its inner widget and paints the mark
    // itself.
    const std::string symbol = showWarning_ ? "exclamationmark.triangle.fill" : systemImage(config_.module);
    return {PartKind::content, MenuBarSymbols::size(symbol, 13),
            [symbol, color](QPainter& p, const QRectF& r) {
                MenuBarSymbols::draw(p, symbol, r, color, Weight::medium);
            }};
}

// Stacks the label over the value, both aligned left. The lines overlap by 2 points to close the
// space between them: with heights of 9 and 12 the piece is 19 high and the value starts at 7. The
// reported text size is the label's 7, the smaller of the two.
MenuBarWidget::Piece MenuBarWidget::labeledPiece(const QColor& color) const {
    const std::string label = G::labelText(config_);
    const TextBox top = measure(label, 7, QFont::DemiBold);
    const TextBox bottom = measure(reading_.text, 10, QFont::Medium);
    const std::string text = reading_.text;
    const QColor labelColor = withAlpha(ink_, 0.75);
    return {PartKind::content,
            {std::max(top.width, bottom.width), top.height + bottom.height - 2},
            [top, bottom, label, text, labelColor, color](QPainter& p, const QRectF& r) {
                drawText(p, top, label, r.topLeft(), labelColor);
                drawText(p, bottom, text, QPointF(r.x(), r.y() + top.height - 2), color);
            },
            7};
}

MenuBarWidget::Piece MenuBarWidget::linePiece(const QColor& color) const {
    // Values and scale are copied into the closure, because it runs after this call and possibly
    // after the widget is gone.
    const auto values = G::lastValues(reading_.series, G::lineValues);
    const auto max = reading_.seriesMax;
    return {
        PartKind::content, {G::lineWidth, G::lineHeight}, [values, max, color](QPainter& p, const QRectF& r) {
            // Each stretch with readings is drawn on its own: the line breaks where readings stopped.
            for (const auto& run : G::lineRuns(values, max, r.width(), r.height())) {
                QPolygonF line;
                // The run's points are relative to the box, so the box's corner is added here. The
                // code below takes the first and last point, so a run must hold at least one.
                for (const auto& pt : run) line << QPointF(r.x() + pt.x, r.y() + pt.y);
                QPen pen(color, 1.2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
                // One reading gives no line or area, so it is shown as a point in the line's pen.
                if (run.size() < 2) {
                    p.setPen(pen);
                    p.drawPoint(line.front());
                    continue;
                }
                // Closes the line into an area along the bottom edge, going back from the last
                // point to the first so the outline does not cross itself. In a box 14 high, a run
                // from (0, 5) to (10, 2) gains the corners (10, 14) and (0, 14).
                QPolygonF area = line;
                area << QPointF(r.x() + run.back().x, r.bottom())
                     << QPointF(r.x() + run.front().x, r.bottom());
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(color, 0.25));
                p.drawPolygon(area);
                // The line comes after the fill, so the translucent area does not tint it.
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                p.drawPolyline(line);
            }
        }};
}

MenuBarWidget::Piece MenuBarWidget::barsPiece(const QColor& color) const {
    const auto values = G::lastValues(reading_.series, G::barValues);
    const auto max = reading_.seriesMax;
    return {
        PartKind::content, {G::barsWidth, G::barsHeight}, [values, max, color](QPainter& p, const QRectF& r) {
            // Without a pen the bars keep their computed size; an outline would widen them by half
            // its width on all sides.
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            for (const auto& b : G::barRects(values, max, r.width(), r.height()))
                p.drawRect(QRectF(r.x() + b.x, r.y() + b.y, b.width, b.height));
        }};
}

std::optional<MenuBarWidget::Piece> MenuBarWidget::coreBarsPiece(const QColor& color) const {
    const auto levels = reading_.cores;
    const auto breaks = reading_.coreBreaks;
    const double width = G::coreBarsWidth(levels, breaks);
    // No width means nothing to draw. The empty result leaves contentRow() empty, and addContent()
    // then adds no content part.
    if (width <= 0) return std::nullopt;
    return Piece{
        PartKind::content, {width, G::coreBarHeight}, [levels, breaks, color](QPainter& p, const QRectF& r) {
            p.setPen(Qt::NoPen);
            for (const auto& col : G::coreColumns(levels, breaks)) {
                // The faint track is painted first over its own rectangle, and the fill goes on
                // top in the full colour.
                p.setBrush(withAlpha(color, 0.2));
                p.drawRect(
                    QRectF(r.x() + col.track.x, r.y() + col.track.y, col.track.width, col.track.height));
                p.setBrush(color);
                p.drawRect(QRectF(r.x() + col.fill.x, r.y() + col.fill.y, col.fill.width, col.fill.height));
            }
        }};
}

MenuBarWidget::Piece MenuBarWidget::ringPiece(const QColor& color) const {
    // A missing level is treated as 0, which leaves just the faint track.
    const double level = reading_.level.value_or(0);
    return {PartKind::content,
            {G::ringSize, G::ringSize},
            [level, color, ink = ink_](QPainter& p, const QRectF& r) {
                // A pen is centred on its path, so the circle is moved in by half the stroke to
                // keep the outer edge inside the box.
                const QRectF circle =
                    r.adjusted(G::ringStroke / 2, G::ringStroke / 2, -G::ringStroke / 2, -G::ringStroke / 2);
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(withAlpha(ink, 0.25), G::ringStroke));
                p.drawEllipse(circle);
                const double fraction = std::clamp(level, 0.0, 1.0);
                if (fraction <= 0) return;
                p.setPen(QPen(color, G::ringStroke, Qt::SolidLine, Qt::RoundCap));
                // A full ring is drawn as a closed ellipse, so there are no arc ends.
                if (fraction >= 1) {
                    p.drawEllipse(circle);
                } else {
                    // Qt counts arcs in sixteenths of a degree from three o'clock, with positive
                    // values running counter-clockwise. Starting at 90 puts the beginning at the
                    // top, and the minus sign makes it fill clockwise. A level of 0.25 gives a
                    // span of -1440, a quarter ending at three o'clock.
                    p.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
                }
            }};
}

MenuBarWidget::Piece MenuBarWidget::gaugePiece(const QColor& color) const {
    const double level = reading_.level.value_or(0);
    return {PartKind::content,
            {G::gaugeWidth, G::gaugeHeight},
            [level, color, ink = ink_](QPainter& p, const QRectF& r) {
                // The centre lies on the bottom edge of the box, so the half circle above it is
                // the visible dial.
                const QPointF c(r.x() + r.width() / 2, r.bottom());
                const double radius = G::gaugeRadius(r.width(), r.height());
                const QRectF circle(c.x() - radius, c.y() - radius, radius * 2, radius * 2);
                // This angle is in degrees with y pointing down: 180 is left, 270 straight up and
                // 360 right. The value arc and the needle below both rely on that range.
                const double angle = G::gaugeAngle(level);
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(withAlpha(ink, 0.25), G::gaugeStroke, Qt::SolidLine, Qt::RoundCap));
                QPainterPath track;
                // Moves to the arc's start first; otherwise arcTo() would join it to the path's
                // origin with a straight line.
                track.arcMoveTo(circle, 180);
                track.arcTo(circle, 180, -180);
                p.drawPath(track);
                if (angle > 180) {
                    p.setPen(QPen(color, G::gaugeStroke, Qt::SolidLine, Qt::RoundCap));
                    QPainterPath value;
                    value.arcMoveTo(circle, 180);
                    // QPainterPath measures angles counter-clockwise, so the sweep past 180 is
                    // negated. At 270 the sweep is -90 and the arc stops at the top.
                    value.arcTo(circle, 180, -(angle - 180));
                    p.drawPath(value);
                }
                const double rad = angle * std::numbers::pi / 180.0;
                // The needle ends 3 points short of the dial's radius. Since y points down here as
                // well, no sign change is needed: at 270 the sine is -1 and the tip lies straight
                // above the centre.
                const QPointF tip(c.x() + (radius - 3) * std::cos(rad), c.y() + (radius - 3) * std::sin(rad));
                p.setPen(QPen(ink, G::needleWidth, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(c, tip);
            }};
}

MenuBarWidget::Piece MenuBarWidget::dotPiece(const QColor& color) const {
    return {PartKind::content, {G::dotSize, G::dotSize}, [color](QPainter& p, const QRectF& r) {
                p.setPen(Qt::NoPen);
                p.setBrush(color);
                p.drawEllipse(r);
            }};
}

// The two lines always use ink, not the accent, and overlap by 2 points like the labeled style's.
MenuBarWidget::Piece MenuBarWidget::speedPiece() const {
    const TextBox up = measure(reading_.up, 8.5, QFont::Medium);
    const TextBox down = measure(reading_.down, 8.5, QFont::Medium);
    const std::string upText = reading_.up;
    const std::string downText = reading_.down;
    return {PartKind::content,
            {std::max(up.width, down.width), up.height + down.height - 2},
            [up, down, upText, downText, ink = ink_](QPainter& p, const QRectF& r) {
                // Both lines are aligned right. With widths of 30 and 24 the box is 30 wide, so
                // the narrower line starts 6 from its left edge.
                drawText(p, up, upText, QPointF(r.right() - up.width, r.y()), ink);
                drawText(p, down, downText, QPointF(r.right() - down.width, r.y() + up.height - 2), ink);
            },
            8.5};
}

MenuBarWidget::Piece MenuBarWidget::batteryPiece(const QColor& color) const {
    const double level = reading_.level.value_or(0);
    const auto power = reading_.power;
    return {PartKind::content,
            {G::batteryFrameWidth, G::batteryFrameHeight},
            [level, power, color, ink = ink_](QPainter& p, const QRectF& frame) {
                // The glyph is 22.5 pt wide, centred in its 22 pt frame.
                const QRectF body(frame.x() - 0.25, frame.y(), G::batteryBodyWidth, G::batteryBodyHeight);
                // The body is drawn as one layer, so the symbol's cut-out is transparent.
                const double scale = p.device()->devicePixelRatioF();
                // The layer takes the target's pixel ratio, so it has the same density as the
                // image it is drawn into. Cutting out directly on the target would also erase
                // whatever lies beneath the battery.
                QImage layer = MenuBarWidget::canvas(body.size(), scale);
                {
                    // This painter lives in its own block, so it has finished with the layer
                    // before the layer is drawn below.
                    QPainter l(&layer);
                    l.setRenderHint(QPainter::Antialiasing);
                    const QRectF b(0, 0, body.width(), body.height());
                    l.setPen(QPen(withAlpha(ink, 0.6), 1));
                    l.setBrush(Qt::NoBrush);
                    // The half-unit inset keeps the 1-unit outline inside the layer, which would
                    // otherwise clip its outer half.
                    l.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
                    // The outline takes 1 unit, so an inset of 1.5 leaves a clear gap of half a
                    // unit around the charge.
                    const QRectF inset = b.adjusted(1.5, 1.5, -1.5, -1.5);
                    l.setPen(Qt::NoPen);
                    l.setBrush(color);
                    l.drawRoundedRect(
                        QRectF(inset.x(), inset.y(), G::batteryChargeWidth(level), inset.height()), 1.5, 1.5);
                    if (power != ModuleReading::Power::none) {
                        const std::string symbol =
                            power == ModuleReading::Power::charging ? "bolt.fill" : "powerplug.portrait.fill";
                        // This mode erases by the source's opacity and ignores its colour, so
                        // opaque black removes the outline and charge completely under the symbol.
                        l.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                        MenuBarSymbols::draw(l, symbol, centredIn(b, MenuBarSymbols::size(symbol, 10)),
                                             Qt::black, Weight::black);
                        // Normal blending must come back first, or the visible symbol would erase
                        // too. It is drawn at 7.5 inside a cut-out made at 10 with a heavier
                        // weight, which leaves a clear rim around it.
                        l.setCompositionMode(QPainter::CompositionMode_SourceOver);
                        MenuBarSymbols::draw(l, symbol, centredIn(b, MenuBarSymbols::size(symbol, 7.5)), ink,
                                             Weight::bold);
                    }
                }
                p.drawImage(body.topLeft(), layer);
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(ink, 0.6));
                // The terminal sits 1 unit to the right of the body, centred on its height, and
                // goes straight onto the target because nothing is cut from it.
                const QRectF tip(body.right() + 1, body.y() + (body.height() - G::batteryTipHeight) / 2,
                                 G::batteryTipWidth, G::batteryTipHeight);
                p.drawRoundedRect(tip, 1, 1);
            }};
}

// Spacing goes between pieces and not after the last: widths of 30 and 20 with a gap of 3 make 53.
// The row is as high as its tallest piece, and the others are centred on that height.
MenuBarWidget::Piece MenuBarWidget::joinedRow(std::vector<Piece> row) {
    double width = 0;
    double height = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        width += row[i].size.width() + (i > 0 ? G::rowSpacing : 0);
        height = std::max(height, row[i].size.height());
    }
    // Zero stands for no text, so zeros are skipped and the first real size replaces the starting
    // value. Otherwise the minimum would stay at 0 whenever a drawing stands beside text.
    double textPoints = 0;
    for (const auto& piece : row)
        if (piece.textPoints > 0)
            textPoints = textPoints > 0 ? std::min(textPoints, piece.textPoints) : piece.textPoints;
    return {PartKind::content,
            {width, height},
            [row = std::move(row), height](QPainter& p, const QRectF& r) {
                double x = r.x();
                for (const auto& piece : row) {
                    const QRectF box(x, r.y() + (height - piece.size.height()) / 2, piece.size.width(),
                                     piece.size.height());
                    // Saving around each piece keeps its pen, brush and font from leaking into the
                    // next one.
                    p.save();
                    piece.draw(p, box);
                    p.restore();
                    x += piece.size.width() + G::rowSpacing;
                }
            },
            textPoints};
}

// Covers the whole row including the label, while the content reports the smallest text inside it.
// Text sizes of 0, 8 and 10 give 8.
double MenuBarWidget::smallestTextPoints() const {
    double smallest = 0;
    for (const auto& piece : pieces())
        if (piece.textPoints > 0)
            smallest = smallest > 0 ? std::min(smallest, piece.textPoints) : piece.textPoints;
    return smallest;
}

QImage MenuBarWidget::drawnInCell(double cell, double scale) const {
    QImage image = canvas({cell, cell}, scale);
    const QSizeF row = size();
    // A row without parts has width 0 and leaves the cell transparent. The negated test also stops
    // a width that is not a number.
    if (!(row.width() > 0)) return image;
    const double fit = G::trayFit(row.width(), row.height(), 0, cell).scale;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The shift comes before the scaling, so it is in cell units. With a cell of 22, a row of 44
    // by 18 and a fit of 0.5, the row becomes 22 by 9 and moves by 0 and 6.5.
    p.translate((cell - row.width() * fit) / 2, (cell - row.height() * fit) / 2);
    p.scale(fit, fit);
    paint(p);
    return image;
}

// The form comes from the settings alone, not from the reading or the warning, and is returned
// with the picture. The glyph form uses the normal row; the two figure forms paint straight into
// the cell and bypass pieces().
MenuBarWidget::TrayImage MenuBarWidget::renderForTray(double cell, double scale) const {
    const auto form = G::trayForm(config_);
    if (form == G::TrayForm::glyph)
        // A row with words (the memory pressure) would be too small to read: its module's symbol stands in.
        return {smallestTextPoints() > 0 ? compactForTray(cell, scale) : drawnInCell(cell, scale), form};
    QImage image = canvas({cell, cell}, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (form == G::TrayForm::twoFigures)
        paintTwoFigures(p, cell);
    else
        paintFigure(p, cell);
    return {image, form};
}

QImage MenuBarWidget::compactForTray(double cell, double scale) const {
    MenuBarItemConfig glyph = config_;
    glyph.style = MenuBarStyle::icon;
    glyph.showLabel = false;
    // The inner widget has the icon style, no label and no warning, so its content is the module's
    // symbol even while a warning is on.
    QImage image = MenuBarWidget(glyph, reading_, ink_, false).drawnInCell(cell, scale);
    if (showWarning_) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The mark takes two fifths of the cell, rounded to a whole unit: a cell of 22 gives 8.8,
        // so 9, placed at x 13 in the top right corner. It covers part of the symbol, so it is
        // painted with a halo.
        const double side = std::round(cell * 0.4);
        paintMark(p, {cell - side, 0, side, side}, true);
    }
    return image;
}

namespace {

// The numbers' type: bold, for strokes that hold at a tray's size, and condensed where the family has such a
// face, so more of the cell's width goes to height. Widths and the digits' height are measured per pixel of
// font size.
QFont figureFont(double pixels) {
    // The size passed on is in points, but at 72 dots per inch a point is one logical pixel, so
    // the same number serves as both.
    QFont f = MenuBarWidget::font(pixels, QFont::Bold);
    f.setStretch(QFont::Condensed);
    return f;
}

// Measures at size 100 and divides by 100, so a result times a font size gives the extent at that
// size. Text 180 wide at 100 yields 1.8, and is about 18 wide at size 10.
struct FigureMetrics {
    QFontMetricsF metrics{figureFont(100), measureDevice()};
    double em(const std::string& text) const {
        return metrics.horizontalAdvance(QString::fromStdString(text)) / 100;
    }
    // Uses the outline of the digits instead of the font's ascent, which includes room that digits
    // do not fill.
    double digitEm() const { return metrics.tightBoundingRect(QStringLiteral("0123456789")).height() / 100; }
};

void drawCentredNumber(QPainter& p, const std::string& text, double px, double cell, double baseline,
                       const QColor& color) {
    const QFont f = figureFont(px);
    // Measures again at the real size for exact centring, since scaling from size 100 can differ
    // slightly through rounding. A number wider than the cell sticks out evenly on both sides.
    const QFontMetricsF m(f, measureDevice());
    const QString t = QString::fromStdString(text);
    p.setFont(f);
    p.setPen(color);
    p.drawText(QPointF((cell - m.horizontalAdvance(t)) / 2, baseline), t);
}

}  // namespace

// Splits the reading into number and unit and draws the number large. The unit is handed to the
// caption, which shows it just for the unit kind.
void MenuBarWidget::paintFigure(QPainter& p, double cell) const {
    const FigureMetrics measure;
    const auto caption = G::trayCaption(config_);
    const auto figure = G::figureText(reading_.text);
    // The layout receives widths and digit height per pixel of font size, for the reference text
    // as well as the actual number, and returns the font size and baseline used below.
    const auto l =
        G::figureLayout(cell, caption != G::TrayCaption::none, measure.em(G::figureReference(config_)),
                        measure.em(figure.number), measure.digitEm());
    drawCentredNumber(p, figure.number, l.fontPixels, cell, l.firstBaseline, accent());
    // The caption's box starts at the left edge and ends 1 unit before the mark: with the mark at
    // x 14 it is 13 wide.
    if (caption != G::TrayCaption::none)
        // The mark's place stays free whether or not it shows, so the caption never moves.
        paintCaption(p, caption, QRectF(0, 0, l.mark.x - 1, l.captionHeight), figure.unit);
    // The mark has a place of its own here, so it needs no halo.
    if (showWarning_) paintMark(p, l.mark, false);
}

void MenuBarWidget::paintTwoFigures(QPainter& p, double cell) const {
    const FigureMetrics measure;
    const auto [top, bottom] = G::twoFigures(config_, reading_);
    // Both numbers share one font size, so the wider of the two is what the layout is given.
    const auto l = G::twoFiguresLayout(cell, measure.em(G::figureReference(config_)),
                                       std::max(measure.em(top), measure.em(bottom)), measure.digitEm());
    // The up/down lines are drawn in ink, as in the row.
    const QColor color = config_.style == MenuBarStyle::speed ? ink_ : accent();
    drawCentredNumber(p, top, l.fontPixels, cell, l.firstBaseline, color);
    drawCentredNumber(p, bottom, l.fontPixels, cell, l.secondBaseline, color);
    // Must follow the numbers: the halo erases what is already painted, so digits drawn later
    // would run into the mark.
    if (showWarning_) paintMark(p, l.mark, true);
}

void MenuBarWidget::paintCaption(QPainter& p, G::TrayCaption caption, const QRectF& box,
                                 const std::string& unit) const {
    // The fits and font sizes below need a box with a real extent. Returning before save() keeps
    // the painter's state stack balanced.
    if (!(box.width() > 0) || !(box.height() > 0)) return;
    p.save();
    switch (caption) {
        case G::TrayCaption::none: break;
        case G::TrayCaption::glyph: {
            // The style's glyph alone, fitted into the row from its left end.
            MenuBarItemConfig glyph = config_;
            glyph.showLabel = false;
            glyph.showIcon = false;
            // A second widget with the label, icon and warning switched off is built to draw the
            // style's shape by itself.
            const MenuBarWidget widget(glyph, reading_, ink_, false);
            const auto placed = widget.parts();
            if (placed.empty()) break;
            // The union starts from the first part's box and not from an empty rectangle, and it
            // gives the area the shape really covers within the 18 pt row.
            QRectF shape = placed.front().box;
            for (const auto& part : placed) shape = shape.united(part.box);
            const double fit = std::min(box.width() / shape.width(), box.height() / shape.height());
            // paint() places the shape at its own offset inside the row, so that offset, scaled,
            // is taken off again. With a shape at y 5 and 8 high in a box at y 0 and 4 high, a fit
            // of 0.5 gives a shift of -2.5, and the top lands at 0.
            p.translate(box.x() - shape.x() * fit,
                        box.y() + (box.height() - shape.height() * fit) / 2 - shape.y() * fit);
            p.scale(fit, fit);
            widget.paint(p);
            break;
        }
        case G::TrayCaption::symbol: {
            const std::string symbol = systemImage(config_.module);
            const QSizeF size = MenuBarSymbols::size(symbol, box.height());
            // The symbol is already as high as the box, so it can just shrink for width. One 16 by
            // 8 in a box 12 by 8 gets a fit of 0.75, becomes 12 by 6 and is centred 1 unit down.
            const double fit = std::min(1.0, box.width() / size.width());
            MenuBarSymbols::draw(p, symbol,
                                 QRectF(box.x(), box.y() + (box.height() - size.height() * fit) / 2,
                                        size.width() * fit, size.height() * fit),
                                 withAlpha(ink_, 0.85), Weight::semibold);
            break;
        }
        case G::TrayCaption::label:
        case G::TrayCaption::unit: {
            const QString text =
                QString::fromStdString(caption == G::TrayCaption::label ? G::labelText(config_) : unit);
            if (text.isEmpty()) break;
            // Capitals as tall as the row, narrowed to its width.
            const QFontMetricsF probe(font(100, QFont::DemiBold), measureDevice());
            // Solves for the font size whose capitals are half a unit lower than the box. If
            // capitals are 70 high at size 100, a box of 7.5 gives 7 / 0.7 = 10.
            double px = (box.height() - 0.5) / (probe.capHeight() / 100);
            // Text too wide at that size gets a smaller font: 300 wide at size 100 in a box of 24
            // allows 8.
            px = std::min(px, box.width() / (probe.horizontalAdvance(text) / 100));
            const QFont f = font(px, QFont::DemiBold);
            p.setFont(f);
            p.setPen(withAlpha(ink_, 0.85));
            // The baseline goes half the capital height below the middle, which centres the
            // capitals. With a box of 7.5 and capitals of 5.6 it is at 6.55, leaving 0.95 above
            // and below.
            p.drawText(QPointF(box.x(),
                               box.y() + (box.height() + QFontMetricsF(f, measureDevice()).capHeight()) / 2),
                       text);
            break;
        }
    }
    // The early exits inside the switch break instead of returning, so they still reach this
    // restore.
    p.restore();
}

// Draws the warning sign, optionally clearing a border around it. The halo removes everything
// under it on the painter's target, so it belongs on an image of the item's own, as the callers
// here use.
void MenuBarWidget::paintMark(QPainter& p, const G::Rect& box, bool halo) const {
    const char* symbol = "exclamationmark.triangle.fill";
    // The sign at its own proportions, as large as the box allows, in the box's top right corner.
    const QSizeF natural = MenuBarSymbols::size(symbol, box.height);
    // Shrinks the sign if it is too wide and never enlarges it. In a box 9 by 9, a sign 10 wide
    // gets a fit of 0.9 and becomes 9 by 8.1.
    const double fit = std::min(1.0, box.width / natural.width());
    const QSizeF size(natural.width() * fit, natural.height() * fit);
    const QRectF r(box.x + box.width - size.width(), box.y, size.width(), size.height());
    p.save();
    if (halo) {
        // Over the digits: a clear border keeps both apart.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        // Drawing the sign 1 unit larger on all sides in the heaviest weight makes the erased
        // border; just the opacity of the black counts.
        MenuBarSymbols::draw(p, symbol, r.adjusted(-1, -1, 1, 1), Qt::black, Weight::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    const bool mono = config_.colorMode == MenuBarColorMode::monochrome;
    MenuBarSymbols::draw(p, symbol, r, mono ? ink_ : systemColor(G::Accent::orange, ink_), Weight::medium);
    p.restore();
}

// Must use the same spacing and centring as paint(), or the reported boxes would no longer match
// the picture. A piece taller than the row gets a negative y.
std::vector<MenuBarWidget::PlacedPart> MenuBarWidget::parts() const {
    std::vector<PlacedPart> out;
    double x = 0;
    for (const auto& piece : pieces()) {
        out.push_back({piece.kind, QRectF(x, (G::rowHeight - piece.size.height()) / 2, piece.size.width(),
                                          piece.size.height())});
        x += piece.size.width() + G::rowSpacing;
    }
    return out;
}

QSizeF MenuBarWidget::size() const {
    const auto placed = parts();
    if (placed.empty()) return {0, G::rowHeight};
    // The last box's right edge is the row's width, which leaves out the gap that parts() adds to
    // x after the last piece.
    return {placed.back().box.right(), G::rowHeight};
}

// Applies the steps of parts() shifted by the origin. The outer save and restore return the
// caller's painter with its render hints and other state unchanged, so this can run inside a
// scaled or translated painter.
void MenuBarWidget::paint(QPainter& p, QPointF origin) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    double x = origin.x();
    for (const auto& piece : pieces()) {
        const QRectF box(x, origin.y() + (G::rowHeight - piece.size.height()) / 2, piece.size.width(),
                         piece.size.height());
        p.save();
        piece.draw(p, box);
        p.restore();
        x += piece.size.width() + G::rowSpacing;
    }
    p.restore();
}

QImage MenuBarWidget::render(double scale) const {
    // For an empty row the canvas still has one pixel of width, so the painter below has a valid
    // image to work on.
    QImage image = canvas(size(), scale);
    QPainter p(&image);
    paint(p);
    return image;
}

}  // namespace korvista
