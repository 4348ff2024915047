/*
 * Paints one band's channels side by side: the count on top, a bar on a faint track, then the
 * channel number and the strongest signal's text. The chart data is handed over at construction
 * and only read afterwards. Painting and tooltip lookup each work out the column width from the
 * widget's current width, so the two formulas have to stay the same.
 */
#include "Korvista/Views/Network/BandChartView.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Models/Network/HostNames.hpp"
#include "Korvista/Models/Processes/InspectorRules.hpp"
#include "Korvista/Views/Components/OffMain.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Network/NetworkWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Sampling/NetworkInfo.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Network/NetInfo.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
using NetworkWidgets::pal;

}  // namespace

BandChartView::BandChartView(WiFiScanRules::BandChart chart, QWidget* parent)
    : QWidget(parent), chart_(std::move(chart)) {
    setMouseTracking(true);
    // The height stays at the hint while the width may shrink below it; the painter then narrows
    // the columns.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(static_cast<int>(chart_.maxWidth));
}

// Three caption lines and the track, plus 8 pixels. The painter uses 4 of them as spacing (2 above
// the track, 2 below), so a line or gap added there needs room here.
QSize BandChartView::sizeHint() const {
    const QFontMetrics fm(ViewFonts::style(St::caption));
    return {static_cast<int>(chart_.maxWidth),
            static_cast<int>(WiFiScanRules::trackHeight) + fm.height() * 3 + 8};
}

void BandChartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont caption = ViewFonts::style(St::caption, std::nullopt, true);
    const QFont bold = ViewFonts::style(St::caption, W::bold, true);
    const QFont small = ViewFonts::style(St::caption2, std::nullopt, true);
    const QFontMetrics fm(caption);
    // Kept as a double because n - 1 on an unsigned zero would wrap round to a huge number.
    const auto n = static_cast<double>(chart_.columns.size());
    const double gap = 3;
    // Columns share the width left after the gaps, up to the fixed column width: 10 columns in 297
    // pixels have 9 gaps of 3, leaving 270, so at most 27 each. The max keeps an empty chart from
    // dividing by zero.
    const double w = std::min(WiFiScanRules::columnWidth, (width() - gap * (n - 1)) / std::max(n, 1.0));
    const double trackTop = fm.height() + 2;
    const double track = WiFiScanRules::trackHeight;
    for (std::size_t i = 0; i < chart_.columns.size(); ++i) {
        const auto& c = chart_.columns[i];
        const double x = static_cast<double>(i) * (w + gap);
        p.setFont(caption);
        p.setPen(pal().named(NamedColor::secondary));
        p.drawText(QRectF(x, 0, w, fm.height()), Qt::AlignCenter, QString::fromStdString(c.count));
        QColor trackColor = pal().named(NamedColor::quaternary);
        // Scales the palette colour's own alpha, so a colour that is already translucent gets
        // fainter still; the bar's fill below sets its alpha outright.
        trackColor.setAlphaF(trackColor.alphaF() * 0.35);
        p.setPen(Qt::NoPen);
        p.setBrush(trackColor);
        const double barX = x + w * 0.2;
        const double barW = w * 0.6;
        p.drawRoundedRect(QRectF(barX, trackTop, barW, track), 3, 3);
        if (c.barHeight > 0) {
            QColor fill = pal().named(c.own ? NamedColor::teal : NamedColor::secondary);
            fill.setAlphaF(c.own ? 0.95 : 0.55);
            p.setBrush(fill);
            // Bars grow up from the track's bottom edge: with a track of 60 and a bar of 20 the
            // top lies 40 below the track's top. A bar height above the track height would run
            // into the count.
            p.drawRoundedRect(QRectF(barX, trackTop + track - c.barHeight, barW, c.barHeight), 3, 3);
        }
        p.setFont(c.own ? bold : caption);
        p.setPen(pal().named(c.own ? NamedColor::teal : NamedColor::primary));
        p.drawText(QRectF(x, trackTop + track + 2, w, fm.height()), Qt::AlignCenter,
                   QString::number(c.channel));
        p.setFont(small);
        p.setPen(pal().named(NamedColor::tertiary));
        p.drawText(QRectF(x, trackTop + track + 2 + fm.height(), w, fm.height()), Qt::AlignCenter,
                   QString::fromStdString(c.strongest));
    }
}

// Answers tooltip requests from the pointer's x alone, so the count and the labels below a bar
// bring up the same tip as the bar.
bool BandChartView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const auto n = static_cast<double>(chart_.columns.size());
        const double w = std::min(WiFiScanRules::columnWidth, (width() - 3 * (n - 1)) / std::max(n, 1.0));
        // A column owns the gap to its right: with a width of 27 the step is 30, so x = 65 gives
        // 2.17 and index 2. The 3 is the painter's gap.
        const auto index = static_cast<std::size_t>(help->pos().x() / (w + 3));
        if (index < chart_.columns.size())
            QToolTip::showText(help->globalPos(), escapedToolTip(chart_.columns[index].tooltip), this);
        else
            QToolTip::hideText();
        // Handled even when no column was hit, so the request does not travel on to a parent's
        // tooltip.
        return true;
    }
    return QWidget::event(e);
}

}  // namespace korvista
