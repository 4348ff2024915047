#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <limits>
#include <vector>

#include "App/AppTestSupport.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Views/PaintSpy.hpp"

using namespace korvista;
using korvista::test::qtApp;

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

QImage onWhite(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Whether the two pictures differ within two pixels of `at`: something was drawn there in one only.
bool differsNear(const QImage& a, const QImage& b, QPointF at) {
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy) {
            const QPoint p(static_cast<int>(at.x()) + dx, static_cast<int>(at.y()) + dy);
            if (a.rect().contains(p) && a.pixel(p) != b.pixel(p)) return true;
        }
    return false;
}

}  // namespace

// A line at half height with a missing value between x = 2 and x = 5 (the history's night without records):
// the line is drawn on both sides and nothing across the gap.
TEST(ChartGaps, TheHistoryChartDrawsNothingAcrossAStretchWithoutValues) {
    qtApp();
    PlotChart chart;
    chart.resize(400, 120);
    ChartRules::Plot plot;
    plot.x = {0, 8};
    plot.y = ChartRules::Range{0, 100};
    plot.xAxis = ChartRules::XAxis::hidden;
    chart.setPlot(plot);
    const QImage empty = onWhite(chart);
    plot.series = {
        {"CPU", {{0, 50}, {1, 50}, {2, 50}, {3, kMissing}, {5, 50}, {6, 50}, {8, 50}}, NamedColor::blue, 1}};
    chart.setPlot(plot);
    const QImage drawn = onWhite(chart);
    const QRectF area = chart.plotAreaForTests();
    const auto at = [&](double x) { return QPointF(area.left() + area.width() * x / 8, area.center().y()); };
    EXPECT_TRUE(differsNear(drawn, empty, at(1)));
    EXPECT_TRUE(differsNear(drawn, empty, at(7)));
    EXPECT_FALSE(differsNear(drawn, empty, at(3.5))) << "the gap is bridged";
}

// The same for a sparkline: two stretches of readings with ticks between them that had none.
TEST(ChartGaps, ASparklineBreaksWhereReadingsStopped) {
    qtApp();
    Sparkline spark;
    spark.resize(200, 40);
    const auto ink = [&](std::vector<double> values) {
        spark.setSparkline(std::move(values), NamedColor::red, 100);
        return onWhite(spark);
    };
    const QImage empty = ink({});
    const QImage drawn = ink({50, 50, 50, kMissing, kMissing, kMissing, 50, 50, 50});
    // As the sparkline places them: 0.75 pt inset, eight steps across.
    const auto at = [&](double i) { return QPointF(0.75 + (200 - 1.5) * i / 8, 0.75 + (40 - 1.5) / 2); };
    EXPECT_TRUE(differsNear(drawn, empty, at(1)));
    EXPECT_TRUE(differsNear(drawn, empty, at(7)));
    EXPECT_FALSE(differsNear(drawn, empty, at(4))) << "the gap is bridged";
}

// A steady series holding a gap, handed again with the next sample, paints nothing again, as a steady series
// without one; a reading that changes beside the gap paints.
TEST(ChartGaps, ASteadySeriesWithAGapIsNotPaintedAgain) {
    qtApp();
    const std::vector<double> steady{60, kMissing, 60, 60};
    const std::vector<double> moved{60, kMissing, 60, 61};
    const auto format = [](double v) { return std::to_string(static_cast<int>(v)) + " \u00b0C"; };
    LiveChart live;
    Sparkline spark;
    const std::vector<std::pair<TimeChart*, std::function<void(const std::vector<double>&)>>> charts{
        {&live,
         [&](const auto& v) {
             live.setLines({{"CPU", v, NamedColor::orange}}, format, std::nullopt, 2);
         }},
        {&spark, [&](const auto& v) { spark.setSparkline(v, NamedColor::orange, std::nullopt); }},
    };
    for (const auto& [chart, hand] : charts) {
        hand(steady);
        chart->resize(300, 120);
        chart->show();
        test::settlePaints();
        test::PaintSpy spy(chart);
        hand(steady);
        test::settlePaints();
        EXPECT_TRUE(spy.painted.isEmpty()) << (chart == &live ? "live chart" : "sparkline");
        hand(moved);
        test::settlePaints();
        EXPECT_FALSE(spy.painted.isEmpty()) << (chart == &live ? "live chart" : "sparkline");
        chart->hide();
    }
}
