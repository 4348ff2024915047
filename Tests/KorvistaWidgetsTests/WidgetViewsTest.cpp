/*
 * These tests paint the widget views into an image in memory and check the texts that painting
 * returns or, for colours, the pixels. Each starts from the sample snapshot at a fixed time,
 * changes or clears the parts it is about and hands it to a view together with the time that
 * counts as now, so no host, file or real clock takes part. draw() is the path they share, and the
 * pixel tests depend on its white ground and its doubled resolution.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "WidgetUI/WidgetStyle.hpp"
#include "WidgetUI/WidgetViews.hpp"
#include "WidgetsTestSupport.hpp"

namespace korvista {
namespace {

using test::contains;

constexpr double kNow = 1'700'000'000;

// A template, since all it needs of a view is a paint() taking painter, rectangle and environment
// and returning the texts. The image is copied out only when asked for.
template <typename View>
std::vector<QString> draw(const View& view, QSizeF size, WidgetEnvironment env = {}, QImage* out = nullptr) {
    test::widgetsApp();
    QImage image(static_cast<int>(size.width()) * 2, static_cast<int>(size.height()) * 2,
                 QImage::Format_ARGB32_Premultiplied);
    // The image has twice the pixels each way and the painter works in logical units, so logical
    // 85 is pixel 170 in the tests that read colours.
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    QPainter p(&image);
    // The view gets the widget's size less 16 on each side: 364 by 170 leaves 332 by 138.
    auto texts = view.paint(p, QRectF(QPointF(16, 16), size - QSizeF(32, 32)), env);
    p.end();
    if (out != nullptr) *out = image;
    return texts;
}

TEST(OverviewWidgetView, SampleShowsRingsFooterGridAndApps) {
    const auto sample = WidgetSnapshot::sample(kNow);
    const auto medium = draw(OverviewWidgetView{sample, false, kNow}, {364, 170});
    for (const char* t : {"18%", "62%", "7%", "58%", "CPU", "Memory", "GPU", "Disk", "Chromium", "9.4%",
                          "1.2 MB/s", "84 kB/s"})
        EXPECT_TRUE(contains(medium, t)) << t;
    EXPECT_FALSE(contains(medium, "Mail"));  // the footer names the first app only
    EXPECT_FALSE(contains(medium, "Not running"));
    EXPECT_FALSE(contains(medium, WidgetComponents::timeText(kNow)));  // no update time while fresh

    // The same snapshot with the second field true gives the large layout, which adds details and
    // further apps and shows the update time even while the data is fresh.
    const auto large = draw(OverviewWidgetView{sample, true, kNow}, {364, 382});
    for (const char* t :
         {"Korvista", "Top apps", "11.4 GB", "Pressure: Normal", "214 GB free ", "of 494 GB", "48 \u00B0C ",
          "86% ", "Charging", "Chromium", "Mail", "Music", "1.8 GB", "420 MB", "310 MB"})
        EXPECT_TRUE(contains(large, t)) << t;
    EXPECT_TRUE(contains(large, WidgetComponents::timeText(kNow)));
}

TEST(OverviewWidgetView, MissingPartsDegrade) {
    // 901 seconds old, one past the limit, so the same drawing also shows how each size words
    // stale data.
    auto s = WidgetSnapshot::sample(kNow - 901);
    s.gpu.reset();
    s.temperature.reset();
    s.battery.reset();
    s.topApps.clear();
    const auto medium = draw(OverviewWidgetView{s, false, kNow}, {364, 170});
    EXPECT_TRUE(contains(medium, "\u2013"));  // the GPU ring without a fraction
    EXPECT_TRUE(contains(medium, "Not running"));
    EXPECT_TRUE(contains(medium, "84 kB/s"));
    const auto large = draw(OverviewWidgetView{s, true, kNow}, {364, 382});
    EXPECT_TRUE(contains(large, "Top apps"));
    // A missing temperature or battery drops out of the large layout, while the heading of the
    // empty app list stays.
    EXPECT_FALSE(contains(large, "Temperature"));
    EXPECT_FALSE(contains(large, "Battery"));
    EXPECT_TRUE(contains(
        large, QStringLiteral("Korvista isn't running \u00B7 ") + WidgetComponents::timeText(kNow - 901)));
    // Without any snapshot the view shows the hint in place of figures.
    EXPECT_TRUE(contains(draw(OverviewWidgetView{std::nullopt, true, kNow}, {364, 382}),
                         "Open Korvista to fill this widget."));
}

TEST(MetricWidgetView, EachMetricShowsItsFigure) {
    auto s = WidgetSnapshot::sample(kNow);
    // Every text in `shown` has to be drawn and none in `hidden`; the small disk widget, for
    // example, leaves out the total.
    struct Case {
        WidgetMetric metric;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    const Case cases[] = {
        {WidgetMetric::cpu, {"CPU", "18%", "User 12% \u00B7 System 6%"}, {}},
        {WidgetMetric::memory, {"Memory", "62%", "11.4 GB", "Pressure: Normal"}, {}},
        {WidgetMetric::disk, {"58%", "214 GB free"}, {"of 494 GB"}},
        {WidgetMetric::gpu, {"7%", " "}, {}},
        {WidgetMetric::network, {"Network", "1.2 MB/s", "Download", "84 kB/s", "Upload"}, {}},
    };
    for (const auto& c : cases) {
        // The messages below name only the text, so the trace adds the metric that failed.
        SCOPED_TRACE(std::string(toString(c.metric)));
        const auto texts = draw(MetricWidgetView{s, c.metric, kNow}, {170, 170});
        for (const char* t : c.shown) EXPECT_TRUE(contains(texts, t)) << t;
        for (const char* t : c.hidden) EXPECT_FALSE(contains(texts, t)) << t;
        EXPECT_TRUE(contains(texts, WidgetComponents::timeText(kNow)));
    }
    // Cleared after the loop, which needs these readings. A metric widget has nothing else to
    // show, so it says that the reading is not available, where the large overview leaves the part
    // out.
    s.gpu.reset();
    s.temperature.reset();
    s.battery.reset();
    for (const auto m : {WidgetMetric::gpu, WidgetMetric::temperature, WidgetMetric::battery})
        EXPECT_TRUE(
            contains(draw(MetricWidgetView{s, m, kNow}, {170, 170}), "Not available on this computer"));
    // Comparing the whole list proves that the hint is the only text drawn.
    EXPECT_EQ(draw(MetricWidgetView{std::nullopt, WidgetMetric::cpu, kNow}, {170, 170}),
              std::vector<QString>{"Open Korvista to fill this widget."});
}

TEST(WidgetComponents, UpdatedLineTurnsOneSecondPastTheLimit) {
    // At kNow the snapshot is exactly 900 seconds old and still shows its time; one second later
    // it is 901 and the wording changes. The last argument picks the short wording, and the long
    // one adds the time of the snapshot.
    const auto s = WidgetSnapshot::sample(kNow - 900);
    EXPECT_EQ(WidgetComponents::updatedLineText(s, kNow, true), WidgetComponents::timeText(kNow - 900));
    EXPECT_EQ(WidgetComponents::updatedLineText(s, kNow + 1, true), "Not running");
    EXPECT_EQ(WidgetComponents::updatedLineText(s, kNow + 1, false),
              QStringLiteral("Korvista isn't running \u00B7 ") + WidgetComponents::timeText(kNow - 900));
    EXPECT_EQ(WidgetComponents::timeText(0), "00:00");  // TZ=UTC in the suite
}

// The ring's arc starts at 12 o'clock: that point shows the tint in full colour and the text colour without
// colours.
TEST(WidgetComponents, RingDropsItsTintWhenMonochrome) {
    auto s = WidgetSnapshot::sample(kNow);
    s.cpu.fraction = 0;  // only the minimal arc at the top
    QImage colour;
    QImage mono;
    draw(MetricWidgetView{s, WidgetMetric::cpu, kNow}, {170, 170}, {}, &colour);
    WidgetEnvironment vibrant;
    vibrant.vibrantPreview = true;
    draw(MetricWidgetView{s, WidgetMetric::cpu, kNow}, {170, 170}, vibrant, &mono);
    // Find the arc: the topmost pixel of the ring in the centre column.
    const int x = 170;  // the centre column, in pixels
    // Goes down the column from pixel 60 to the first one with a channel under 200, which on white
    // is the edge of something drawn. The colour is read 6 pixels, 3 logical units, further down,
    // past the blended edge. If nothing is found the colour returned is invalid.
    auto arcPixel = [&](const QImage& image) {
        for (int y = 60; y < 200; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 200 || c.green() < 200 || c.blue() < 200) {
                return image.pixelColor(x, y + 6);  // a little inside the stroke
            }
        }
        return QColor();
    };
    const QColor a = arcPixel(colour);
    const QColor b = arcPixel(mono);
    // An invalid colour has to stop the test here: its channels are all zero, so it would pass the
    // check for grey below.
    ASSERT_TRUE(a.isValid());
    ASSERT_TRUE(b.isValid());
    EXPECT_GT(a.blue(), a.red() + 100) << a.name().toStdString();           // blue
    EXPECT_LT(std::abs(b.blue() - b.red()), 20) << b.name().toStdString();  // grey: the text colour
}

// The pressure dot beside "Pressure: –" is grey: an unmeasured pressure is never a "normal" green.
TEST(WidgetComponents, UnmeasuredPressureDotIsGrey) {
    // Counts the pixels close to the named green and grey over two drawings, the small memory
    // widget and the large overview.
    const auto dots = [](std::optional<WidgetSnapshot::Pressure> pressure) {
        auto s = WidgetSnapshot::sample(kNow);
        s.memoryPressure = pressure;
        // The detail text is a field apart from the pressure, so both are changed to keep words
        // and dot in agreement.
        s.memory.detail = pressure ? "Pressure: Normal" : "Pressure: \u2013";
        s.battery.reset();  // its tint is green too
        std::pair<int, int> greenAndGrey{0, 0};
        const auto green = WidgetStyle::named(NamedColor::green, false);
        const auto grey = WidgetStyle::named(NamedColor::gray, false);
        // Sums the differences of the three channels: 3 off in each gives 9 and matches, 4 off in
        // each gives 12 and does not.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <
                   12;
        };
        // The cpu entry only selects the large overview; no CPU widget is drawn.
        for (const auto metric : {WidgetMetric::memory, WidgetMetric::cpu}) {
            QImage image;
            const bool large = metric == WidgetMetric::cpu;  // the large overview's grid shows it too
            if (large)
                draw(OverviewWidgetView{s, true, kNow}, {364, 382}, {}, &image);
            else
                draw(MetricWidgetView{s, metric, kNow}, {170, 170}, {}, &image);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (near(c, green)) ++greenAndGrey.first;
                    if (near(c, grey)) ++greenAndGrey.second;
                }
        }
        return greenAndGrey;
    };
    const auto normal = dots(WidgetSnapshot::Pressure::normal);
    const auto unmeasured = dots(std::nullopt);
    EXPECT_GT(normal.first, 0) << "a measured normal pressure is green";
    EXPECT_EQ(unmeasured.first, 0);
    // Grey is compared with the measured case, not with zero, so any grey that both drawings share
    // does not count as the dot.
    EXPECT_GT(unmeasured.second, normal.second) << "the dot took the grey";
}

}  // namespace
}  // namespace korvista
