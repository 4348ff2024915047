/*
 * Draws ping times over a period as one coloured line per target, with dots for lossy runs and a
 * legend below. setSeries() turns the stored results into lines and marks once and asks for a
 * repaint; paintEvent() then works from those members alone, so it can run at any time. The two
 * share the invariant that to_ lies at least 1 beyond from_, which keeps the time scale finite.
 */
#include "Korvista/Views/Network/PingChart.hpp"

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
#include "Korvista/Views/Components/TimeChart.hpp"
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
using NetworkWidgets::pal;
using NetworkWidgets::seriesColor;

}  // namespace

PingChart::PingChart(QWidget* parent) : QWidget(parent) {
    setFixedHeight(130);
}

void PingChart::setSeries(std::vector<PingResult> series, std::optional<std::string> gateway, double from,
                          double to) {
    lines_ = ConnectionQualityRules::chartLines(series, gateway);
    marks_ = ConnectionQualityRules::lossMarks(series);
    from_ = from;
    // Keeps the period at least 1 long, because paintEvent() divides by to_ - from_. With from and
    // to both 100, the period becomes 100 to 101.
    to_ = std::max(to, from + 1);
    update();
}

void PingChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont caption = ViewFonts::style(St::caption2);
    p.setFont(caption);
    const QFontMetrics fm(caption);
    const double legend = fm.height() + 4;
    // Leaves 36 on the left for the value labels and 4 on the right. With a font height of 14 the
    // legend takes 18, so the plot runs from 18 to 94, the time labels start at 96 and the legend
    // text at 114, inside the fixed height of 130.
    const QRectF plot(36, 4 + fm.height(), width() - 40, height() - 8 - legend - 2 * fm.height());
    // Starting at 1 keeps the divisor in y() above zero when there are no points or all times are
    // 0.
    double top = 1;
    for (const auto& l : lines_)
        for (const auto& [d, ms] : l.points) top = std::max(top, ms);
    // Leaves 15 % of headroom above the slowest ping: a maximum of 40 ms gives a top of 46, with
    // grid lines at 0, 23 and 46.
    top *= 1.15;
    // Both mappings capture by reference and read top when called, so they must not be used before
    // top is final.
    const auto x = [&](double d) { return plot.left() + (d - from_) / (to_ - from_) * plot.width(); };
    // Subtracts from the bottom edge because widget coordinates grow downwards while the times
    // grow upwards.
    const auto y = [&](double ms) { return plot.bottom() - ms / top * plot.height(); };

    // Grid lines at 0, half and the top, labelled with one decimal below 3 ms; the unit above the labels.
    const int decimals = top < 3 ? 1 : 0;
    for (int i = 0; i <= 2; ++i) {
        const double v = top * i / 2;
        const double yy = y(v);
        p.setPen(QPen(pal().named(NamedColor::quaternary), 1));
        p.drawLine(QPointF(plot.left(), yy), QPointF(plot.right(), yy));
        p.setPen(pal().named(NamedColor::tertiary));
        p.drawText(QRectF(0, yy - fm.height() / 2.0, plot.left() - 4, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(Format::fixed(v, decimals)));
    }
    p.setPen(pal().named(NamedColor::tertiary));
    const auto start = dateTimeOf(from_);
    const auto end = dateTimeOf(to_);
    const QRectF axis(plot.left(), plot.bottom() + 2, plot.width(), fm.height());
    p.drawText(axis, Qt::AlignLeft, QLocale().toString(start, QLocale::ShortFormat));
    p.drawText(axis, Qt::AlignRight, QLocale().toString(end, QLocale::ShortFormat));

    for (std::size_t i = 0; i < lines_.size(); ++i) {
        QPainterPath path;
        // The first point only moves the pen; otherwise the line would begin at the path's origin.
        // A target without points leaves an empty path and draws nothing, yet keeps its legend
        // entry.
        bool first = true;
        for (const auto& [d, ms] : lines_[i].points) {
            const QPointF pt(x(d), y(ms));
            if (first)
                path.moveTo(pt);
            else
                path.lineTo(pt);
            first = false;
        }
        p.setPen(QPen(seriesColor(i), 1.5));
        // The brush has to be off, or drawPath() would fill the area enclosed by the line.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    // Marks come after the lines so that they stay visible on top of them.
    for (const auto& m : marks_) {
        // Point marks of symbol size 30 and 60 are areas: about 5.5 and 7.7 points across.
        const double r = m.outage ? 3.9 : 2.75;
        p.setPen(Qt::NoPen);
        p.setBrush(pal().named(m.outage ? NamedColor::red : NamedColor::orange));
        p.drawEllipse(QPointF(x(m.date), y(m.ms)), r, r);
    }
    double lx = plot.left();
    const double ly = height() - legend + 2;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        p.setPen(Qt::NoPen);
        // Uses the same index as the line above, which is what ties a legend dot to its line.
        p.setBrush(seriesColor(i));
        p.drawEllipse(QPointF(lx + 4, ly + fm.height() / 2.0), 3.5, 3.5);
        p.setPen(pal().named(NamedColor::secondary));
        const QString label = QString::fromStdString(lines_[i].label);
        p.drawText(QPointF(lx + 11, ly + fm.ascent()), label);
        // Moves past the dot (11), the text and a gap of 14. Entries stay on one row and do not
        // wrap.
        lx += 11 + fm.horizontalAdvance(label) + 14;
    }
}

}  // namespace korvista
