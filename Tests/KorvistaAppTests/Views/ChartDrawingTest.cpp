#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "App/AppTestSupport.hpp"
#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Views/Components/ChartDrawing.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

using namespace korvista;
using korvista::test::qtApp;

namespace {

struct Difference {
    int pixels = 0;   // pixels that differ at all
    int largest = 0;  // the largest difference of one channel
};

Difference compare(const QImage& a, const QImage& b) {
    Difference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            if (most > 0) ++d.pixels;
            d.largest = std::max(d.largest, most);
        }
    return d;
}

struct Canvas {
    double dpr;
    QPointF offset;  // where the chart sits on its surface, as a widget inside a window
    QRectF clip;     // a clip set before drawing, as a plot sets its own; none when empty
};

// Draws with `draw` on a white surface of 600 × 120 logical pixels at the canvas's scale and offset.
template <class Draw>
QImage drawn(const Canvas& canvas, Draw draw) {
    QImage image((QSizeF(600, 120) * canvas.dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(canvas.dpr);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(canvas.offset);
    if (!canvas.clip.isEmpty()) p.setClipRect(canvas.clip);
    draw(p);
    return image;
}

QPainterPath wholeLine(const std::vector<QPointF>& points) {
    QPainterPath path(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    return path;
}

// Curves as charts draw them: idle and flat, jagged, with vertical steps (two points at one x), and short.
std::vector<std::pair<std::string, std::vector<QPointF>>> curves() {
    std::vector<QPointF> idle, jagged, steps, shortOne;
    for (int i = 0; i < 300; ++i) {
        const double x = 4 + i * 1.93;
        idle.emplace_back(x, 110 - std::fmod(i * 0.37, 1.5));
        jagged.emplace_back(x, 60 + 45 * std::sin(i * 1.7));
        steps.emplace_back(x, i % 20 < 10 ? 30.0 : 90.0);
        if (i % 10 == 0) steps.emplace_back(x, i % 20 < 10 ? 90.0 : 30.0);
    }
    shortOne = {QPointF(10, 50), QPointF(40.4, 70.2), QPointF(80.7, 20)};
    return {{"idle", idle}, {"jagged", jagged}, {"steps", steps}, {"short", shortOne}};
}

const std::vector<Canvas> kCanvases{{1, {0, 0}, {}},
                                    {2, {0, 0}, {}},
                                    {1, {13, 7}, {}},
                                    {1.5, {0.25, 3}, {}},
                                    {1, {0, 0}, {50.5, 10, 300, 90}}};

}  // namespace

// A curve stroked in bands has the pixels of one stroke, at any scale and offset: no seam, gap or cap where
// bands meet.
TEST(ChartDrawing, ACurveInBandsLooksAsOneStroke) {
    qtApp();
    const QPen pen(QColor(0, 122, 255), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const auto& curve : curves())
        for (const auto& canvas : kCanvases) {
            const std::string& name = curve.first;
            const std::vector<QPointF>& points = curve.second;
            const QImage whole = drawn(canvas, [&](QPainter& p) {
                p.setPen(pen);
                p.drawPath(wholeLine(points));
            });
            const QImage pieces = drawn(canvas, [&](QPainter& p) {
                p.setPen(pen);
                strokeCurve(p, points);
            });
            const Difference d = compare(whole, pieces);
            EXPECT_LE(d.largest, 2) << name << " at scale " << canvas.dpr << ", " << d.pixels
                                    << " pixels differ";
        }
}

// An area filled in bands has the pixels of one fill, at any scale and offset, inside a clip of its own.
TEST(ChartDrawing, AnAreaInBandsLooksAsOneFill) {
    qtApp();
    const QColor color(0, 122, 255);
    for (const auto& curve : curves())
        for (const auto& canvas : kCanvases) {
            const std::string& name = curve.first;
            const std::vector<QPointF>& points = curve.second;
            const QImage whole = drawn(canvas, [&](QPainter& p) {
                double top = 118;
                for (const auto& pt : points) top = std::min(top, pt.y());
                QLinearGradient g(0, top, 0, 118);
                QColor a = color, b = color;
                a.setAlphaF(0.6f);
                b.setAlphaF(0.6f * 0.35f);
                g.setColorAt(0, a);
                g.setColorAt(1, b);
                QPainterPath area = wholeLine(points);
                area.lineTo(points.back().x(), 118);
                area.lineTo(points.front().x(), 118);
                area.closeSubpath();
                p.fillPath(area, g);
            });
            const QImage bands = drawn(canvas, [&](QPainter& p) { fillArea(p, points, 118, color, 0.6); });
            const Difference d = compare(whole, bands);
            EXPECT_LE(d.largest, 2) << name << " at scale " << canvas.dpr << ", " << d.pixels
                                    << " pixels differ";
        }
}

// A thin line and a small bar drawn in row bands have the pixels of one draw, at any scale and offset.
TEST(ChartDrawing, ShapesInRowBandsLookAsOneDraw) {
    qtApp();
    QPainterPath bar;
    bar.addRoundedRect(QRectF(20.5, 6.25, 14, 100), 3, 3);
    const std::vector<std::pair<std::string, std::function<void(QPainter&)>>> shapes{
        {"time line",
         [](QPainter& p) {
             p.setPen(QPen(QColor(0, 0, 0, 40), 1));
             p.drawLine(QPointF(100.3, 3.5), QPointF(100.3, 111.2));
         }},
        {"bar", [&](QPainter& p) { p.fillPath(bar, QColor(20, 160, 90)); }},
    };
    for (const auto& named : shapes)
        for (const auto& canvas : kCanvases) {
            const std::string& name = named.first;
            const auto& shape = named.second;
            const QImage whole = drawn(canvas, shape);
            const QImage bands =
                drawn(canvas, [&](QPainter& p) { inRowBands(p, QRectF(0, 0, 200, 120), [&] { shape(p); }); });
            const Difference d = compare(whole, bands);
            EXPECT_LE(d.largest, 2) << name << " at scale " << canvas.dpr << ", " << d.pixels
                                    << " pixels differ";
        }
}

namespace {

// Where a rendered image has ink in rows [top, bottom): runs of inked columns in [0, right), a run ending
// where `gap` columns or more are blank.
std::vector<std::pair<int, int>> inkRuns(const QImage& image, int top, int bottom, int right, int gap) {
    std::vector<std::pair<int, int>> runs;
    int blank = gap;
    for (int x = 0; x < std::min(right, image.width()); ++x) {
        bool ink = false;
        for (int y = std::max(0, top); y < std::min(bottom, image.height()) && !ink; ++y)
            ink = qGray(image.pixel(x, y)) < 224;
        if (!ink) {
            ++blank;
            continue;
        }
        if (blank >= gap)
            runs.emplace_back(x, x + 1);
        else
            runs.back().second = x + 1;
        blank = 0;
    }
    return runs;
}

}  // namespace

// A live chart's time labels never run into each other ("2mnow"), at the largest text on the narrow chart of
// a metric page as on a wide one: a label that would touch its neighbour is left out, and "now" stays. Seen
// in the drawn image: the ink below the plot falls into one word per label, each no wider than its text.
TEST(ChartDrawing, TimeLabelsNeverRunIntoEachOther) {
    qtApp();
    MemoryDefaults defaults;
    struct TextSize {
        MemoryDefaults& defaults;
        void set(const char* size) {
            defaults.setString(std::string(Appearance::textSizeKey), size);
            ViewScale::load(defaults);
        }
        ~TextSize() { set("standard"); }
    } textSize{defaults};
    for (const char* size : {"standard", "xlarge"}) {
        textSize.set(size);
        const QFontMetrics fm(ViewFonts::size(10 * ViewScale::uiScale()));
        for (const int width : {120, 160, 200, 260, 340, 480}) {
            SCOPED_TRACE(std::string(size) + " text, " + std::to_string(width) + " wide");
            LiveChart chart;
            chart.setMinutes(10);
            chart.setLines(
                {{"Used", std::vector<double>(400, 50), NamedColor::blue}},
                [](double v) { return std::to_string(static_cast<int>(v)) + " GB"; }, 100, 2);
            chart.resize(width, 150);
            QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            chart.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            if (const char* pngs = std::getenv("KORVISTA_TEST_PNGS"))
                image.save(QString::fromStdString(std::string(pngs) + "/time-labels-" + size + "-" +
                                                  std::to_string(width) + ".png"));
            // The labels the chart says it drew, left to right; "now" ends at the plot's right edge, where
            // the value labels' column begins.
            auto labels = chart.timeLabelsForTests();
            ASSERT_FALSE(labels.empty());
            EXPECT_EQ(labels.front().second, QStringLiteral("now"));
            const QRectF strip = labels.front().first;
            std::sort(labels.begin(), labels.end(),
                      [](const auto& a, const auto& b) { return a.first.left() < b.first.left(); });
            // Letters of one label stand at most a pixel or two apart; labels are kept four points apart.
            const int gap = static_cast<int>(std::ceil(3 * ViewScale::uiScale()));
            const auto words = inkRuns(image, static_cast<int>(strip.top()), static_cast<int>(strip.bottom()),
                                       static_cast<int>(strip.right()) + 2, gap);
            std::string drawn;
            for (const auto& label : labels) drawn += " \"" + label.second.toStdString() + "\"";
            ASSERT_EQ(words.size(), labels.size()) << "labels drawn:" << drawn;
            for (std::size_t i = 0; i < words.size(); ++i)
                EXPECT_LE(words[i].second - words[i].first, fm.horizontalAdvance(labels[i].second) + 1)
                    << "the ink at " << words[i].first << " is wider than \""
                    << labels[i].second.toStdString() << "\"";
        }
    }
}

// A date from a damaged file may be anything: a time no clock can tell is no time, never one made up from an
// undefined conversion.
TEST(ChartDrawing, ATimeOfDayOnlyForADateAClockCanTell) {
    qtApp();
    EXPECT_FALSE(timeOfDay(1'700'000'000).isEmpty());
    EXPECT_FALSE(timeOfDay(-1e15).isEmpty()) << "some 32 million years back is still a date";
    for (const double date :
         {1e308, -1e308, 1e17, -1e17, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(timeOfDay(date).isEmpty()) << date;
    // Every page that tells a stored date (alerts, sessions, reports, pings) reads it through here.
    EXPECT_TRUE(dateTimeOf(1'700'000'000).isValid());
    EXPECT_FALSE(dateTimeOf(1e308).isValid());
    EXPECT_FALSE(dateTimeOf(std::numeric_limits<double>::quiet_NaN()).isValid());
}
