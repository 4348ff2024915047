/*
 * Paints the widgets, from the tile's background down to each line of text, and returns the texts
 * it drew. paintTile chooses a view by kind; the view's paint wraps the painter in a Canvas and
 * calls paintMetric or paintOverview, which place their parts by font metrics. Several helpers
 * return the width or height they used, and the caller positions the next part from it. The Canvas
 * carries painter, look and collected texts through the pass. Helpers change pen, brush and font
 * without putting them back, so each sets what it needs, and the view's save and restore protect
 * the caller.
 */
#include "WidgetUI/WidgetViews.hpp"

#include <QDateTime>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "WidgetUI/Symbols.hpp"
#include "WidgetUI/WidgetStyle.hpp"

namespace korvista {

namespace {

using Reading = WidgetSnapshot::Reading;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One drawing pass: the painter, the look, and the texts drawn so far.
struct Canvas {
    // Both members are references, so the painter and the environment must outlive the pass.
    QPainter& p;
    const WidgetEnvironment& env;
    std::vector<QString> texts;

    bool mono() const { return env.monochrome(); }
    QColor color(NamedColor c) const { return WidgetStyle::named(c, env.dark); }
    QColor primary() const { return color(NamedColor::primary); }
    QColor secondary() const { return color(NamedColor::secondary); }
    // A metric's tint, or primary when the widget has no colours.
    QColor tintOrPrimary(WidgetMetric metric) const { return mono() ? primary() : color(tint(metric)); }
    // Pixels per unit for rendering symbols: never below 1, and 2 when the painter has no device
    // to ask.
    qreal ratio() const {
        return p.device() != nullptr ? std::max<qreal>(1, p.device()->devicePixelRatioF()) : 2;
    }
};

double width(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}
double lineHeight(const QFont& font) {
    return QFontMetricsF(font).height();
}
double ascent(const QFont& font) {
    return QFontMetricsF(font).ascent();
}

// The font shrunk (down to `minScale` of its size) until the text fits `available`.
QFont fitted(QFont font, const QString& text, double available, double minScale) {
    // Expects a font sized in pixels, as WidgetStyle::font makes them; pixelSize() is -1 for a
    // font sized in points.
    const double size = font.pixelSize();
    // Goes down in steps of 5 %: a minimum of 0.75 tries 1, 0.95, 0.9, 0.85, 0.8 and 0.75. The
    // tiny tolerance keeps rounding errors of the repeated subtraction from skipping the last
    // step.
    for (double scale = 1.0; scale >= minScale - 1e-9; scale -= 0.05) {
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(size * scale))));
        if (width(font, text) <= available) return font;
    }
    // Nothing fitted, so the text may still be too wide at this size; textIn leaves the rest to
    // the ellipsis of textAt.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size * minScale))));
    return font;
}

// One line of text with its baseline at `baseline`, starting at `x`, cut with an ellipsis past `maxWidth`.
// Returns the width drawn.
double textAt(Canvas& c, const QString& text, const QFont& font, const QColor& color, double x,
              double baseline, double maxWidth = 1e5) {
    // Recorded whole, before any cutting, so the returned list does not depend on the room
    // available.
    c.texts.push_back(text);
    // Elision works in fixed point: a width far beyond any widget would overflow it.
    const QString shown =
        QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::clamp(maxWidth, 0.0, 1e5));
    c.p.setFont(font);
    c.p.setPen(color);
    c.p.drawText(QPointF(x, baseline), shown);
    // The width after cutting, so that a caller can set the next piece right behind what is
    // visible.
    return width(font, shown);
}

// One line in a box, shrunk to `minScale` first, then cut; aligned left, centred or right.
void textIn(Canvas& c, const QString& text, QFont font, const QColor& color, const QRectF& box,
            Qt::Alignment align, double minScale = 1.0) {
    font = fitted(font, text, box.width(), minScale);
    // Limited to the box, so that text about to be cut is still aligned within it.
    const double w = std::min(width(font, text), box.width());
    double x = box.left();
    if (align & Qt::AlignHCenter) x = box.center().x() - w / 2;
    if (align & Qt::AlignRight) x = box.right() - w;
    // drawText takes a baseline, so the top of the centred line is found first and the ascent
    // added. With the centre at 50, a line height of 16 and an ascent of 12, the baseline is 50 -
    // 8 + 12 = 54.
    const double baseline = box.center().y() - lineHeight(font) / 2 + ascent(font);
    textAt(c, text, font, color, x, baseline, box.width());
}

void symbol(Canvas& c, std::string_view name, const QRectF& box, const QColor& tint) {
    // The shorter edge decides, so the picture stays square and centred in an oblong box.
    const int side = std::max(1, static_cast<int>(std::lround(std::min(box.width(), box.height()))));
    const QPixmap pm = Symbols::pixmap(name, side, tint, c.ratio());
    const QRectF square(box.center().x() - side / 2.0, box.center().y() - side / 2.0, side, side);
    // The source rectangle counts the pixmap's own pixels: a side of 15 at ratio 2 is a 30 by 30
    // picture drawn into 15 by 15 units.
    c.p.drawPixmap(square, pm, QRectF(QPointF(0, 0), QSizeF(pm.size())));
}

// Ring: a faint track, the arc from 12 o'clock clockwise (at least a dot), stroked inside the frame.
void ring(Canvas& c, const QRectF& frame, std::optional<double> fraction, const QColor& tint,
          double lineWidth) {
    // A pen straddles its path, so the circle moves in by half the line width: a frame of 86 with
    // a line of 9 gets a circle 77 across.
    const QRectF circle = frame.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QColor track = c.mono() ? c.primary() : tint;
    // Scales the opacity the colour already has. Primary is at 0.88, so its track ends near 0.16.
    track.setAlphaF(static_cast<float>(track.alphaF() * (c.mono() ? 0.18 : 0.2)));
    c.p.setRenderHint(QPainter::Antialiasing);
    c.p.setBrush(Qt::NoBrush);
    c.p.setPen(QPen(track, lineWidth, Qt::SolidLine, Qt::FlatCap));
    c.p.drawEllipse(circle);
    double share = fraction.value_or(0);
    // Written as a negation so that not-a-number is caught along with zero, negative values and an
    // absent fraction.
    if (!(share >= 0.001)) share = 0.001;
    share = std::min(share, 1.0);
    c.p.setPen(QPen(c.mono() ? c.primary() : tint, lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts in sixteenths of a degree from 3 o'clock, anticlockwise. 90 * 16 is therefore the
    // top and a negative span runs clockwise: a share of 0.25 spans -1440, a quarter turn. The
    // least share spans only -6, which the round caps turn into a dot.
    c.p.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(share * 360 * 16)));
}

// Grey where the pressure is not measured, as a dash beside it says.
void pressureDot(Canvas& c, const QRectF& box, std::optional<WidgetSnapshot::Pressure> pressure) {
    QColor color = c.color(NamedColor::gray);
    double opacity = 1;
    if (pressure) switch (*pressure) {
            case WidgetSnapshot::Pressure::normal: color = c.color(NamedColor::green); break;
            case WidgetSnapshot::Pressure::warning: color = c.color(NamedColor::yellow); break;
            case WidgetSnapshot::Pressure::critical: color = c.color(NamedColor::red); break;
        }
    if (c.mono()) {
        color = c.primary();
        // An empty optional differs from both enumerators, so unmeasured and normal are dimmed
        // alike, while warning and critical stay at full strength. Without colours, strength is
        // the only signal left.
        if (pressure != WidgetSnapshot::Pressure::warning && pressure != WidgetSnapshot::Pressure::critical)
            opacity = 0.4;
    }
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    c.p.setRenderHint(QPainter::Antialiasing);
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(color);
    // Always 6 units across, whatever the height of the box; callers pass a whole text line to
    // have the dot centred on it.
    c.p.drawEllipse(QRectF(box.center().x() - 3, box.center().y() - 3, 6, 6));
    // Cleared so that a later outline is not filled with the dot's colour.
    c.p.setBrush(Qt::NoBrush);
}

// The app's icon stretched to the square, else its symbol (or the dashed app) inset by 12 %.
void appIcon(Canvas& c, const WidgetSnapshot::App& app, const QRectF& square) {
    if (app.icon && !app.icon->empty()) {
        QImage image;
        // Data that does not decode as PNG falls through to the symbol, just like a missing icon.
        if (image.loadFromData(app.icon->data(), static_cast<int>(app.icon->size()), "PNG")) {
            c.p.setRenderHint(QPainter::SmoothPixmapTransform);
            c.p.drawImage(square, image);
            return;
        }
    }
    // A square of 20 is inset by 2.4 on each side, leaving 15.2, which symbol rounds to 15.
    const double inset = square.width() * 0.12;
    symbol(c, app.symbol.value_or("app.dashed"), square.adjusted(inset, inset, -inset, -inset),
           c.secondary());
}

// The update line ending at `right` on `baseline`; returns its width.
double updatedLine(Canvas& c, const WidgetSnapshot& s, double now, bool compact, const QFont& font,
                   double right, double baseline, double maxWidth) {
    const QString text = WidgetComponents::updatedLineText(s, now, compact);
    if (!s.isStale(now)) {
        // Needed before drawing, because the line is placed from its right end; the limit keeps a
        // cut line from starting too far left.
        const double w = std::min(width(font, text), maxWidth);
        textAt(c, text, font, c.secondary(), right - w, baseline, maxWidth);
        return w;
    }
    const QColor orange = c.color(NamedColor::orange);
    // Slightly larger than the text: a font of 10 pixels gets an icon of 11, so the text starts 14
    // units after the icon's left edge.
    const double icon = font.pixelSize() + 1;
    const double gap = 3;
    const double w = std::min(icon + gap + width(font, text), maxWidth);
    const double x = right - w;
    // The middle of the text line, worked back from its baseline, so that icon and text share one
    // centre.
    const double mid = baseline - ascent(font) + lineHeight(font) / 2;
    symbol(c, "pause.circle", QRectF(x, mid - icon / 2, icon, icon), orange);
    // Only the room left after icon and gap, so the whole line stays within maxWidth.
    textAt(c, text, font, orange, x + icon + gap, baseline, maxWidth - icon - gap);
    return w;
}

void emptyWidget(Canvas& c, const QRectF& rect) {
    const QFont font = WidgetStyle::font(12);
    const QString text = QStringLiteral("Open Korvista to fill this widget.");
    // Recorded by hand, since wrapped text is drawn directly and does not pass through textAt.
    c.texts.push_back(text);
    // Measured with the same font, width and flags as the drawing below; if they differed, the
    // reserved height would not match the wrapped lines.
    const QRectF bounds = QFontMetricsF(font).boundingRect(rect, Qt::AlignHCenter | Qt::TextWordWrap, text);
    const double icon = 30;
    const double total = icon + 6 + bounds.height();
    // Icon, gap and text are centred as one block: with 30 units of text the total is 30 + 6 + 30
    // = 66, so the icon starts 33 above the middle.
    const double top = rect.center().y() - total / 2;
    symbol(c, "gauge.with.dots.needle.33percent", QRectF(rect.center().x() - icon / 2, top, icon, icon),
           c.secondary());
    c.p.setFont(font);
    c.p.setPen(c.secondary());
    c.p.drawText(QRectF(rect.left(), top + icon + 6, rect.width(), bounds.height()),
                 Qt::AlignHCenter | Qt::TextWordWrap, text);
}

// Symbol and title of a metric on one baseline; returns the width.
double metricHeader(Canvas& c, WidgetMetric metric, double x, double baseline, double maxWidth) {
    const QFont font = WidgetStyle::font(13, QFont::DemiBold);
    const double icon = 15;
    const double mid = baseline - ascent(font) + lineHeight(font) / 2;
    symbol(c, systemImage(metric), QRectF(x, mid - icon / 2, icon, icon), c.tintOrPrimary(metric));
    // Icon and gap take 20 units, and the title is cut to what remains. The result counts the
    // visible title, and paintMetric gives the rest of the line to the update time.
    return icon + 5 +
           textAt(c, qs(title(metric)), font, c.primary(), x + icon + 5, baseline, maxWidth - icon - 5);
}

// ---- The small widget ----

void metricDetail(Canvas& c, const WidgetSnapshot& s, WidgetMetric metric, const Reading& r,
                  const QRectF& box) {
    QFont font = WidgetStyle::font(11);
    // Memory has a line of its own because a pressure dot precedes the figures and the two texts
    // differ in colour, which a single textIn call cannot do.
    if (metric == WidgetMetric::memory) {
        const QString text = QString::fromStdString(r.text);
        const QString detail = QString::fromStdString(r.detail.value_or(""));
        // Dot 6, gap 5, text, then another gap of 5 only if there is a detail: a text of 60 and a
        // detail of 40 need 6 + 5 + 60 + 5 + 40 = 116.
        const double natural = 6 + 5 + width(font, text) + (detail.isEmpty() ? 0 : 5 + width(font, detail));
        if (natural > box.width())
            font = fitted(font, text + QStringLiteral("     ") + detail, box.width(), 0.75);
        // Measured again, because the font may have shrunk. The limit keeps the line's start
        // inside the box even when it is still too wide.
        const double w = std::min(
            box.width(), 6 + 5 + width(font, text) + (detail.isEmpty() ? 0 : 5 + width(font, detail)));
        double x = box.center().x() - w / 2;
        const double baseline = box.center().y() - lineHeight(font) / 2 + ascent(font);
        pressureDot(c, QRectF(x, box.top(), 6, box.height()), s.memoryPressure);
        x += 11;
        x += textAt(c, text, font, c.primary(), x, baseline, box.right() - x) + 5;
        // Runs for an absent detail too, which adds an empty string to the recorded texts.
        textAt(c, detail, font, c.secondary(), x, baseline, box.right() - x);
        return;
    }
    if (metric == WidgetMetric::disk) {
        textIn(c, QString::fromStdString(r.text), font, c.primary(), box, Qt::AlignHCenter, 0.75);
        return;
    }
    // The other metrics show their figure inside the ring, so only the detail stands here; an
    // absent one is recorded as a single space.
    textIn(c, QString::fromStdString(r.detail.value_or(" ")), font, c.secondary(), box, Qt::AlignHCenter,
           0.75);
}

void rateRow(Canvas& c, const QString& rate, const QString& label, bool down, double x, double top,
             double w) {
    const QColor teal = c.color(tint(WidgetMetric::network));  // the arrows keep their colour
    const QFont rateFont = WidgetStyle::font(17, QFont::DemiBold, true);
    const QFont labelFont = WidgetStyle::font(11);
    // Height of both lines together; the arrow of 24 units is centred against it, not against the
    // rate alone.
    const double h = lineHeight(rateFont) + lineHeight(labelFont);
    symbol(c, down ? "arrow.down.circle.fill" : "arrow.up.circle.fill", QRectF(x, top + h / 2 - 12, 24, 24),
           teal);
    const double tx = x + 24 + 8;
    // The rate may shrink to 60 % before it is cut, whereas the label below keeps its size and is
    // only cut.
    textIn(c, rate, rateFont, c.primary(), QRectF(tx, top, w - (tx - x), lineHeight(rateFont)), Qt::AlignLeft,
           0.6);
    textIn(c, label, labelFont, c.secondary(),
           QRectF(tx, top + lineHeight(rateFont), w - (tx - x), lineHeight(labelFont)), Qt::AlignLeft);
}

void paintMetric(Canvas& c, const MetricWidgetView& v, const QRectF& rect) {
    if (!v.snapshot) {
        emptyWidget(c, rect);
        return;
    }
    const WidgetSnapshot& s = *v.snapshot;
    const QFont headerFont = WidgetStyle::font(13, QFont::DemiBold);
    const double baseline = rect.top() + ascent(headerFont);
    const QFont timeFont = WidgetStyle::font(10);
    // The header goes first because the update line gets what it leaves. In a width of 100 the
    // header may use 62, so about 34 remain after the gap of 4.
    const double headerWidth = metricHeader(c, v.metric, rect.left(), baseline, rect.width() * 0.62);
    updatedLine(c, s, v.now, true, timeFont, rect.right(), baseline, rect.width() - headerWidth - 4);
    const double headerHeight = lineHeight(headerFont);
    const QRectF body(rect.left(), rect.top() + headerHeight + 6, rect.width(),
                      rect.height() - headerHeight - 6);

    // Network shows two rates instead of a ring, so it finishes here without asking for a single
    // reading.
    if (v.metric == WidgetMetric::network) {
        const double rowHeight =
            lineHeight(WidgetStyle::font(17, QFont::DemiBold, true)) + lineHeight(WidgetStyle::font(11));
        // Two rows with 10 between them, centred in the body: rows of 35 make a block of 80 that
        // starts 40 above the middle.
        const double top = body.center().y() - (2 * rowHeight + 10) / 2;
        rateRow(c, QString::fromStdString(s.networkIn.text), QStringLiteral("Download"), true, body.left(),
                top, body.width());
        rateRow(c, QString::fromStdString(s.networkOut.text), QStringLiteral("Upload"), false, body.left(),
                top + rowHeight + 10, body.width());
        return;
    }
    const Reading* r = WidgetRules::reading(s, v.metric);
    if (r == nullptr) {
        const QString text = QStringLiteral("Not available on this computer");
        // Recorded here because this wrapped text bypasses textAt.
        c.texts.push_back(text);
        c.p.setFont(WidgetStyle::font(12));
        c.p.setPen(c.secondary());
        c.p.drawText(body, Qt::AlignCenter | Qt::TextWordWrap, text);
        return;
    }
    const double ringSide = 86;
    const double detailHeight = lineHeight(WidgetStyle::font(11));
    // The spare height is shared by the space under the header and the space under the ring.
    const double spare = std::max(0.0, rect.height() - headerHeight - ringSide - detailHeight - 12);
    // Half of the spare height goes above the ring. The other half ends up below it, because the
    // detail line hangs from the bottom edge. With a height of 140, a header of 17 and a detail of
    // 14, spare is 140 - 17 - 86 - 14 - 12 = 11, so the ring moves down by 5.5.
    const double ringTop = rect.top() + headerHeight + 6 + spare / 2;
    const QRectF frame(rect.center().x() - ringSide / 2, ringTop, ringSide, ringSide);
    // The opacity applies to the ring and its figure; it is restored before the detail line, which
    // keeps its full strength.
    c.p.save();
    c.p.setOpacity(WidgetRules::ringOpacity(s, v.now));
    ring(c, frame, r->fraction, c.color(tint(v.metric)), 9);
    // Takes 14.5 off each side, leaving 57 of the 86 units, so the figure clears the stroke of 9
    // on both sides.
    const QRectF inner = frame.adjusted(4.5 + 10, 0, -4.5 - 10, 0);
    textIn(c, QString::fromStdString(WidgetRules::metricCenterText(v.metric, *r)),
           WidgetStyle::font(19, QFont::DemiBold, true), c.primary(), inner, Qt::AlignHCenter, 0.6);
    c.p.restore();
    metricDetail(c, s, v.metric, *r,
                 QRectF(rect.left(), rect.bottom() - detailHeight, rect.width(), detailHeight));
}

// ---- The overview ----

double ringRow(Canvas& c, const WidgetSnapshot& s, double now, bool large, const QRectF& rect) {
    const double column = 76;
    const double ringSide = large ? 70 : 68;
    const QFont titleFont = WidgetStyle::font(11, QFont::Medium);
    const int n = static_cast<int>(WidgetRules::overviewRingMetrics.size());
    // Spreads the columns from edge to edge: four columns in 332 units leave (332 - 304) / 3,
    // about 9.3, between them. The division needs at least two metrics. The minimum of 4 holds
    // even when the row then runs past the rectangle.
    const double gap = std::max(4.0, (rect.width() - n * column) / (n - 1));
    c.p.save();
    c.p.setOpacity(WidgetRules::ringOpacity(s, now));
    for (int i = 0; i < n; ++i) {
        const WidgetMetric m = WidgetRules::overviewRingMetrics[static_cast<std::size_t>(i)];
        const double x = rect.left() + i * (column + gap);
        const QRectF frame(x + (column - ringSide) / 2, rect.top(), ringSide, ringSide);
        const Reading* r = WidgetRules::reading(s, m);
        // A metric without a reading keeps its column and shows an empty ring, so the others do
        // not move.
        const std::optional<double> fraction = r != nullptr ? r->fraction : std::nullopt;
        ring(c, frame, fraction, c.color(tint(m)), 7);
        // Called with the optional itself, so percentText also decides what an absent fraction
        // looks like.
        textIn(c, QString::fromStdString(WidgetRules::percentText(fraction)),
               WidgetStyle::font(14, QFont::DemiBold, true), c.primary(),
               frame.adjusted(3.5 + 4, 0, -3.5 - 4, 0), Qt::AlignHCenter, 0.7);
        textIn(c, qs(title(m)), titleFont, c.primary(),
               QRectF(x, frame.bottom() + 5, column, lineHeight(titleFont)), Qt::AlignHCenter);
    }
    c.p.restore();
    // The height used, without any space after it; paintOverview adds its own spacing.
    return ringSide + 5 + lineHeight(titleFont);
}

// The label cell of the grid: the metric's symbol (tinted, primary without colours) and its title.
double statLabel(Canvas& c, WidgetMetric m, double x, double baseline, bool draw) {
    const QFont font = WidgetStyle::font(11);
    const double icon = 13;
    const QString text = qs(title(m));
    // With draw false nothing is painted or recorded and only the width comes back, which lets
    // grid measure all labels before it places any value.
    if (draw) {
        const double mid = baseline - ascent(font) + lineHeight(font) / 2;
        symbol(c, systemImage(m), QRectF(x, mid - icon / 2, icon, icon), c.tintOrPrimary(m));
        textAt(c, text, font, c.secondary(), x + icon + 5, baseline);
    }
    return icon + 5 + width(font, text);
}

// Text then, after one space, the detail in secondary (an absent detail keeps the space).
void textAndDetail(Canvas& c, const Reading& r, double x, double baseline, double right) {
    const QFont font = WidgetStyle::font(11);
    // The space belongs to the measured text, so it forms the gap before the detail.
    x += textAt(c, QString::fromStdString(r.text) + QLatin1Char(' '), font, c.primary(), x, baseline,
                right - x);
    textAt(c, QString::fromStdString(r.detail.value_or("")), font, c.secondary(), x, baseline, right - x);
}

double grid(Canvas& c, const WidgetSnapshot& s, const QRectF& rect) {
    using Row = WidgetRules::GridRow;
    const QFont font = WidgetStyle::font(11);
    const double rowHeight = lineHeight(font);
    const auto rows = WidgetRules::gridRows(s);
    auto metricOf = [](Row row) {
        switch (row) {
            case Row::memory: return WidgetMetric::memory;
            case Row::disk: return WidgetMetric::disk;
            case Row::network: return WidgetMetric::network;
            case Row::temperature: return WidgetMetric::temperature;
            case Row::battery: return WidgetMetric::battery;
        }
        // Only a row value outside the enumerators gets here.
        return WidgetMetric::memory;
    };
    double labelWidth = 0;
    // A first pass finds the widest label so that all values start in one column: a widest label
    // of 70 puts them 80 units from the left edge.
    for (const auto row : rows) labelWidth = std::max(labelWidth, statLabel(c, metricOf(row), 0, 0, false));
    double top = rect.top();
    for (const auto row : rows) {
        const double baseline = top + ascent(font);
        statLabel(c, metricOf(row), rect.left(), baseline, true);
        double x = rect.left() + labelWidth + 10;
        const double right = rect.right();
        switch (row) {
            case Row::memory: {
                pressureDot(c, QRectF(x, top, 6, rowHeight), s.memoryPressure);
                // The dot's 6 units and a gap of 5.
                x += 11;
                x += textAt(c, QString::fromStdString(s.memory.text), font, c.primary(), x, baseline,
                            right - x) +
                     5;
                textAt(c, QString::fromStdString(s.memory.detail.value_or("")), font, c.secondary(), x,
                       baseline, right - x);
                break;
            }
            case Row::disk: textAndDetail(c, s.disk, x, baseline, right); break;
            case Row::network: {
                const double icon = 11;
                const double mid = top + rowHeight / 2;
                symbol(c, "arrow.down", QRectF(x, mid - icon / 2, icon, icon), c.secondary());
                x += icon + 4;
                x += textAt(c, QString::fromStdString(s.networkIn.text), font, c.primary(), x, baseline,
                            right - x);
                // Separates the two rates, so that the second arrow does not seem to belong to the
                // first figure.
                x += 4 + 6;
                symbol(c, "arrow.up", QRectF(x, mid - icon / 2, icon, icon), c.secondary());
                x += icon + 4;
                textAt(c, QString::fromStdString(s.networkOut.text), font, c.primary(), x, baseline,
                       right - x);
                break;
            }
            // Dereferenced without a test: gridRows must list the temperature row only when the
            // snapshot has that reading. The battery row below relies on the same rule.
            case Row::temperature: textAndDetail(c, *s.temperature, x, baseline, right); break;
            case Row::battery: textAndDetail(c, *s.battery, x, baseline, right); break;
        }
        top += rowHeight + 6;
    }
    // Each row adds a gap after itself, so the last one is taken off: two rows of 14 give 14 + 6 +
    // 14 = 34.
    return rows.empty() ? 0 : top - 6 - rect.top();
}

void appRows(Canvas& c, const WidgetSnapshot& s, const QRectF& rect) {
    const QFont heading = WidgetStyle::font(11, QFont::DemiBold);
    textAt(c, QStringLiteral("Top apps"), heading, c.secondary(), rect.left(), rect.top() + ascent(heading));
    const QFont font = WidgetStyle::font(12);
    double top = rect.top() + lineHeight(heading) + 6;
    // Draws every entry; the rectangle's height is not consulted, so a longer list would run past
    // its bottom.
    for (const auto& app : s.topApps) {
        // The icon is 20 high, so its middle is top + 10, and the text line is centred on that.
        const double baseline = top + 10 - lineHeight(font) / 2 + ascent(font);
        appIcon(c, app, QRectF(rect.left(), top, 20, 20));
        const QString cpu = QString::fromStdString(app.cpuText);
        const QString memory = QString::fromStdString(app.memoryText);
        // Both figures sit in frames of a least width, so every row's figures end at the same edges.
        const double memoryWidth = std::max(64.0, width(font, memory));
        // A figure wider than its least width widens the frame for its own row only, at the
        // expense of the name.
        const double cpuWidth = std::max(44.0, width(font, cpu));
        const double memoryRight = rect.right();
        const double cpuRight = memoryRight - memoryWidth - 8;
        const double nameLeft = rect.left() + 20 + 8;
        // The name takes what is left and is cut there. In a width of 332 with figures at their
        // least widths, cpuRight is 260 and the name gets 260 - 44 - 6 - 8 - 28 = 174.
        textAt(c, QString::fromStdString(app.name), font, c.primary(), nameLeft, baseline,
               cpuRight - cpuWidth - 6 - 8 - nameLeft);
        textAt(c, cpu, font, c.primary(), cpuRight - width(font, cpu), baseline);
        textAt(c, memory, font, c.secondary(), memoryRight - width(font, memory), baseline);
        top += 20 + 6;
    }
}

void footer(Canvas& c, const WidgetSnapshot& s, double now, const QRectF& box) {
    QFont font = WidgetStyle::font(11);
    const QString in = QString::fromStdString(s.networkIn.text);
    const QString out = QString::fromStdString(s.networkOut.text);
    const double icon = 11;
    // Two arrows and four gaps add up to 40 units besides the two texts.
    auto ratesWidth = [&](const QFont& f) { return icon + 6 + width(f, in) + 6 + icon + 6 + width(f, out); };
    // The least room the app needs: an icon of 16, 40 for name and figure, and two gaps of 6, 68
    // in all.
    const double minimumApp = s.topApps.empty() ? 0 : 16 + 6 + 40 + 6;
    // The six wide letters stand in for arrows and gaps while the font is chosen; the exact width
    // is taken from ratesWidth afterwards.
    font =
        fitted(font, in + out + QStringLiteral("WWWWWW"), std::max(0.0, box.width() - minimumApp - 6), 0.8);
    const double baseline = box.center().y() - lineHeight(font) / 2 + ascent(font);
    const double mid = box.center().y();
    // The rates are set from the right edge and drawn without a width limit; the app on the left
    // yields to them.
    double x = box.right() - ratesWidth(font);
    const double ratesLeft = x;
    symbol(c, "arrow.down", QRectF(x, mid - icon / 2, icon, icon), c.secondary());
    x += icon + 6;
    x += textAt(c, in, font, c.primary(), x, baseline) + 6;
    symbol(c, "arrow.up", QRectF(x, mid - icon / 2, icon, icon), c.secondary());
    x += icon + 6;
    textAt(c, out, font, c.primary(), x, baseline);
    if (!s.topApps.empty()) {
        const auto& app = s.topApps.front();
        appIcon(c, app, QRectF(box.left(), mid - 8, 16, 16));
        const QString cpu = QString::fromStdString(app.cpuText);
        const double nameLeft = box.left() + 16 + 6;
        // What the rates, the gaps and the CPU figure leave for the name. It can turn negative in
        // a narrow box, which textAt treats as zero.
        const double room = ratesLeft - 6 - nameLeft - 6 - width(font, cpu);
        const double nameWidth =
            textAt(c, QString::fromStdString(app.name), font, c.primary(), nameLeft, baseline, room);
        // Follows the visible end of the name, so a short name does not leave a hole before the
        // figure.
        textAt(c, cpu, font, c.secondary(), nameLeft + nameWidth + 6, baseline);
    }
    // This layout has no header for the update line, so it appears only when the snapshot is
    // stale, and then in the space 18 units above the box.
    if (s.isStale(now)) {
        const QFont small = WidgetStyle::font(10);
        updatedLine(c, s, now, true, small, box.right(), box.top() - 18 + ascent(small), box.width());
    }
}

void paintOverview(Canvas& c, const OverviewWidgetView& v, const QRectF& rect) {
    if (!v.snapshot) {
        emptyWidget(c, rect);
        return;
    }
    const WidgetSnapshot& s = *v.snapshot;
    const double spacing = v.large ? 12 : 8;
    double top = rect.top();
    if (v.large) {
        const QFont name = WidgetStyle::font(13, QFont::DemiBold);
        const double baseline = top + ascent(name);
        const double w = textAt(c, QStringLiteral("Korvista"), name, c.primary(), rect.left(), baseline);
        // The large widget has room for the long wording; it gets whatever the name leaves, less
        // 8.
        updatedLine(c, s, v.now, false, WidgetStyle::font(11), rect.right(), baseline, rect.width() - w - 8);
        top += lineHeight(name) + spacing;
    }
    // ringRow reports its height, and the next part starts one spacing below it.
    top +=
        ringRow(c, s, v.now, v.large, QRectF(rect.left(), top, rect.width(), rect.bottom() - top)) + spacing;
    if (!v.large) {
        const double h = lineHeight(WidgetStyle::font(11));
        // Hangs from the bottom edge instead of following the rings, so spare height collects
        // between the two.
        footer(c, s, v.now, QRectF(rect.left(), rect.bottom() - h, rect.width(), h));
        return;
    }
    // A grid without rows reports 0, and the divider then moves up to the rings.
    top += grid(c, s, QRectF(rect.left(), top, rect.width(), rect.bottom() - top)) + spacing;
    QColor divider = c.color(NamedColor::tertiary);
    // Halves the opacity the colour already has: 0.28 in the light look becomes 0.14.
    divider.setAlphaF(static_cast<float>(divider.alphaF() * 0.5));
    c.p.setPen(QPen(divider, 1));
    // The half unit centres a line one unit wide on a pixel row when top is a whole number, which
    // keeps it sharp at ratio 1.
    c.p.drawLine(QPointF(rect.left(), top + 0.5), QPointF(rect.right(), top + 0.5));
    top += 1 + spacing;
    appRows(c, s, QRectF(rect.left(), top, rect.width(), rect.bottom() - top));
}

}  // namespace

std::vector<QString> MetricWidgetView::paint(QPainter& painter, const QRectF& rect,
                                             const WidgetEnvironment& env) const {
    Canvas c{painter, env, {}};
    // Undoes every change of pen, brush, font and opacity made during the pass, so the caller's
    // painter comes back as it was.
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintMetric(c, *this, rect);
    painter.restore();
    // A member of a local is not moved on return by itself, so without std::move the list would be
    // copied.
    return std::move(c.texts);
}

std::vector<QString> OverviewWidgetView::paint(QPainter& painter, const QRectF& rect,
                                               const WidgetEnvironment& env) const {
    // A fresh Canvas for each call, so the texts of one pass never mix with those of another.
    Canvas c{painter, env, {}};
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintOverview(c, *this, rect);
    painter.restore();
    return std::move(c.texts);
}

namespace WidgetComponents {

QString timeText(double date) {
    // Keeps the milliseconds within 64 bits: the limit of 1e14 seconds becomes 1e17, while the
    // type holds about 9.2e18.
    const auto ms = static_cast<qint64>(std::llround(std::clamp(date, -1e14, 1e14) * 1000));
    // Hours and minutes only: some locales' short form carries seconds.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // Removes the seconds together with the separator in front of them: "HH:mm:ss" becomes "HH:mm"
    // and "h:mm:ss AP" becomes "h:mm AP". Letters and quotes are excluded from the separator, so
    // neighbouring fields and quoted words survive.
    format.remove(QRegularExpression(QStringLiteral("[^A-Za-z']*s+")));
    // The time is given in the computer's local time zone.
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), format);
}

QString updatedLineText(const WidgetSnapshot& snapshot, double now, bool compact) {
    // A fresh snapshot shows the bare time in both forms. A stale one shows only the state when
    // compact, and the state with the time of the last reading otherwise.
    if (!snapshot.isStale(now)) return timeText(snapshot.date);
    if (compact) return QStringLiteral("Not running");
    return QStringLiteral("Korvista isn't running \u00B7 ") + timeText(snapshot.date);
}

}  // namespace WidgetComponents

namespace WidgetFrame {

QSizeF size(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::small: return {170, 170};
        case WidgetFamily::medium: return {364, 170};
        case WidgetFamily::large: return {364, 382};
    }
    // Falls back to the small size for a value outside the enumerators.
    return {170, 170};
}

std::vector<QString> paintTile(QPainter& painter, const QRectF& tile, WidgetKind kind, WidgetFamily family,
                               const std::optional<WidgetSnapshot>& snapshot, WidgetMetric metric, double now,
                               const WidgetEnvironment& env) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(tile, cornerRadius, cornerRadius);
    QColor background = WidgetStyle::background(env.dark);
    if (env.vibrantPreview) background = QColor(255, 255, 255, 20);  // white at 8 %
    painter.fillPath(shape, background);
    // Set after the background is filled, so it confines only the content to the rounded shape;
    // restore lifts it again.
    painter.setClipPath(shape);
    const QRectF content = tile.adjusted(padding, padding, -padding, -padding);
    // The family matters only to the overview, where anything but large gets the compact layout,
    // and the metric only to the metric widget.
    std::vector<QString> texts =
        kind == WidgetKind::metric
            ? MetricWidgetView{snapshot, metric, now}.paint(painter, content, env)
            : OverviewWidgetView{snapshot, family == WidgetFamily::large, now}.paint(painter, content, env);
    painter.restore();
    return texts;
}

}  // namespace WidgetFrame

}  // namespace korvista
