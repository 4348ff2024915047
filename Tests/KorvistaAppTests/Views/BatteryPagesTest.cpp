// The Battery, Temperatures and Sleep pages and the chip cards on captured readings: a laptop's power-supply
// tree, scripted sensors, and a history recorded through the store's own recording.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <cmath>
#include <memory>

#include "App/AppFixture.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Overview/ChipCards.hpp"
#include "Korvista/Views/Power/BatteryView.hpp"
#include "Korvista/Views/Power/SensorsView.hpp"
#include "Korvista/Views/Power/SleepView.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Sampling/BatterySampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/BatteryHistoryFixture.hpp"
#include "Support/PowerFixtures.hpp"

using namespace korvista;
using korvista::test::waitUntil;

namespace {

// Each test gets a fresh fixture, so no page, clock or snapshot carries over. A test delivers a
// snapshot and then searches the page's visible texts, so it judges what a user would read and not
// the page's inner state.
struct BatteryPages : ::testing::Test, test::AppFixture {
    // The expected texts hold separators and decimal points, such as "2,400 rpm" and "IPC 1.85",
    // so the format's locale is set before a test builds its page.
    BatteryPages() { Format::setLocale(std::nullopt); }

    // Every text the widget shows, labels and figures.
    static std::vector<std::string> texts(QWidget* root) {
        std::vector<std::string> out;
        // isVisibleTo asks whether the label would show if the root did. Pages that were never
        // shown can therefore be read, while a block the page has hidden is left out together with
        // its labels.
        for (auto* l : root->findChildren<QLabel*>())
            if (l->isVisibleTo(root)) out.push_back(l->text().toStdString());
        for (auto* n : root->findChildren<BigNumber*>())
            if (n->isVisibleTo(root)) out.push_back(n->text());
        return out;
    }
    // Matches a part of a single text: "45 W" is also found inside "20 V × 2.25 A = 45 W", but
    // words split over two labels are not found together.
    static bool shows(QWidget* root, const std::string& text) {
        for (const auto& t : texts(root))
            if (t.find(text) != std::string::npos) return true;
        return false;
    }

    // Takes one reading of a captured power-supply tree through the Linux source and the sampler,
    // so the pages get values derived as in the app. The sampler is new on each call and keeps
    // nothing of the fixture read before.
    std::optional<BatteryStats> laptop(const char* fixture) {
        // The sampler is given a reference to the source, so the source is declared first and
        // destroyed last.
        auto source = platform::makeLinuxBatterySource(test::powerRoot(fixture));
        BatterySampler sampler(*source, clock, "/nonexistent");
        return sampler.sample();
    }
};

// Wall-clock seconds since 1970, for tests whose history must lie close to the real present.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST_F(BatteryPages, BatteryBlocksFollowTheReading) {
    BatteryView page(pipeline(), desktop(), monitor->reader(), monitor->control(), defaults, background);
    page.resize(900, 1400);
    EXPECT_TRUE(shows(&page, "No battery")) << "no battery and no accessory";

    SystemSnapshot s;
    s.battery = laptop("usbc-adapter");
    ASSERT_TRUE(s.battery);
    ASSERT_TRUE(s.battery->isPluggedIn);
    deliver(s);
    EXPECT_FALSE(shows(&page, "No battery"));
    EXPECT_TRUE(shows(&page, "Power flow"));
    // The adapter block must be there exactly when the reading has the adapter's watts, so the
    // test compares the two and assumes neither.
    EXPECT_EQ(shows(&page, "Power adapter"), s.battery->adapterWatts.has_value());
    EXPECT_TRUE(shows(&page, "Health"));
    EXPECT_TRUE(shows(&page, "Apps using the most energy"));

    s.battery = laptop("laptop-held");
    ASSERT_TRUE(s.battery && s.battery->hold);
    deliver(s);
    EXPECT_TRUE(shows(&page, "charge limit")) << "the hold's summary and note";
}

TEST_F(BatteryPages, ChargingLaptopShowsWhereTheAdaptersPowerGoes) {
    BatteryView page(pipeline(), desktop(), monitor->reader(), monitor->control(), defaults, background);
    page.resize(900, 1400);
    SystemSnapshot s;
    s.battery = laptop("thinkpad-usbc");
    ASSERT_TRUE(s.battery && s.battery->isCharging);
    deliver(s);
    // 45 W enter; 24.6 W go into the battery; the computer draws the rest.
    EXPECT_TRUE(shows(&page, "Drawing now"));
    EXPECT_TRUE(shows(&page, "45 W"));
    // 45 W less the battery's 24.6 W leaves 20.4 W, shown without decimals as 20 W.
    EXPECT_TRUE(shows(&page, "20 W"));
    EXPECT_TRUE(shows(&page, "USB-C Power Delivery"));
    EXPECT_FALSE(shows(&page, "ucsi-source")) << "not the kernel's name for the port";
    EXPECT_TRUE(shows(&page, "20 V \u00d7 2.25 A = 45 W"));
}

// A charging laptop reports no draw of its own: the chart has no point there and says so; draining, the drain
// is the draw and the chart draws it.
TEST_F(BatteryPages, ThePowerChartHasNoPointWhereNothingMeasuredTheDraw) {
    BatteryView page(pipeline(), desktop(), monitor->reader(), monitor->control(), defaults, background);
    page.resize(900, 1400);
    auto* chart = page.findChild<LiveChart*>();
    ASSERT_NE(chart, nullptr);
    SystemSnapshot s;
    s.battery = laptop("laptop-charging");
    ASSERT_TRUE(s.battery && !s.battery->systemPower);
    deliver(s);
    deliver(s);
    EXPECT_TRUE(shows(&page, "–")) << "the power flow's computer node says it has no figure";
    // Grabbing paints the chart at once, though the page has no window on screen; the lines and
    // the note are looked at only after that.
    chart->grab();
    ASSERT_EQ(chart->lastShown().lines.size(), 1u);
    // NaN stands for a reading without a figure. A zero here would claim that the computer drew
    // nothing.
    for (const double v : chart->lastShown().lines[0].values) EXPECT_TRUE(std::isnan(v)) << v;
    EXPECT_EQ(chart->noteForTests(), "Not measured");

    s.battery = laptop("laptop-discharging");
    deliver(s);
    deliver(s);
    chart->grab();
    EXPECT_TRUE(chart->noteForTests().isEmpty());
    // The battery's power is negative while it drains, so the sign is turned: -12 W at the battery
    // would be a draw of 12 W. The last value is the newest reading.
    EXPECT_NEAR(chart->lastShown().lines[0].values.back(), -s.battery->batteryPower, 1e-9);
}

TEST_F(BatteryPages, TemperaturesAskForTheSensorListAndListTodaysSpinUps) {
    clock.setNow(now());  // the history's queries end at its clock's now
    // Recorded before the page is made and at the time the clock was just set to, so that the
    // page's queries find it.
    test::recordBatteryHistory(services->pipeline().history(), now());
    // Held by pointer so that the test can destroy the page while it is still shown.
    auto page = std::make_unique<SensorsView>(pipeline(), monitor->reader(), monitor->control(), defaults,
                                              background);
    page->resize(900, 1400);
    page->show();
    EXPECT_TRUE(monitor->control().sensorListWanted());
    // Before the sensors were read nothing says there are no fans.
    EXPECT_TRUE(shows(page.get(), "Reading the fan sensors"));
    EXPECT_FALSE(shows(page.get(), "This computer has no fans"));
    SystemSnapshot none;
    // An empty list means that the sensors were read and none found; a list that is not set leaves
    // the page at "Reading the fan sensors".
    none.sensorList = std::vector<SensorReading>{};
    deliver(none);
    EXPECT_TRUE(shows(page.get(), "This computer has no fans")) << "no fans, no spin-up card";
    EXPECT_FALSE(shows(page.get(), "Fan spin-ups today"));

    SystemSnapshot s;
    s.sensors.cpuTemperature = 61;
    s.sensors.fans = {{"Left fan", 2400, 1200.0, 6000.0}};
    // The first sensor has a name of its own, "Core 1"; the second has only its key for a name.
    // That makes one shown of two.
    s.sensorList = {{"Tp01", "Core 1", "CPU", SensorReading::Kind::temperature, 55.5},
                    {"TB0T", "TB0T", "Battery", SensorReading::Kind::temperature, 31}};
    deliver(s);
    EXPECT_TRUE(shows(page.get(), "1 of 2")) << "the unnamed key is hidden";
    EXPECT_TRUE(shows(page.get(), "2,400 rpm"));
    // The recorded spin-up ends ten minutes ago: today's, unless the day began since.
    if (now() - 600 >= startOfLocalDay(now())) {
        // The history is read in the background, so the spin-up's texts come some time after the
        // page does.
        EXPECT_TRUE(waitUntil([&] { return shows(page.get(), "Up to 4,200 rpm"); }));
        EXPECT_TRUE(shows(page.get(), "Busiest before: Editor"));
    } else {
        // At five past midnight the spin-up ended at 23:55 yesterday and is not listed, so only
        // the end of the reading is checked.
        EXPECT_TRUE(waitUntil([&] { return !shows(page.get(), "reading\u2026"); }));
    }

    page->hide();
    EXPECT_FALSE(monitor->control().sensorListWanted());
    page->show();
    EXPECT_TRUE(monitor->control().sensorListWanted());
    // Destroyed without being hidden first: the request for the sensor list must end this way too,
    // or sampling would go on for a page that is gone.
    page.reset();
    EXPECT_FALSE(monitor->control().sensorListWanted());
}

TEST_F(BatteryPages, SleepPageShowsTheBatteryUsedWhileUnplugged) {
    clock.setNow(now());
    test::recordBatteryHistory(services->pipeline().history(), now());
    SleepView page(pipeline(), background);
    page.resize(900, 1600);
    // Checked before any waiting, while the background read has not yet reached the page.
    EXPECT_TRUE(shows(&page, "Reading the power log\u2026"));
    ASSERT_TRUE(waitUntil([&] { return shows(&page, "Apps that used the most energy on battery"); }));
    EXPECT_TRUE(shows(&page, "Battery used"));
    EXPECT_TRUE(shows(&page, "Editor"));
    EXPECT_TRUE(waitUntil([&] { return shows(&page, "last 7 nights"); }));
}

TEST_F(BatteryPages, ChipCardsFollowTheSnapshot) {
    registerChipCards(pages, monitor->reader());
    SystemSnapshot s;
    // Made without a parent, so the test owns the cards and they go before the fixture does.
    std::unique_ptr<QWidget> cores(pages.createCard("CoreTypeCard", s, nullptr));
    std::unique_ptr<QWidget> neural(pages.createCard("NeuralEngineCard", s, nullptr));
    ASSERT_TRUE(cores && neural);
    // Before the first reading there are no apps to speak of: the cards measure, as every other card does.
    for (QWidget* card : {cores.get(), neural.get()}) {
        EXPECT_TRUE(shows(card, "Measuring\u2026"));
        EXPECT_FALSE(shows(card, "No app is busy right now."));
        EXPECT_FALSE(shows(card, "This computer has no neural processor that Linux reports."));
    }
    // The snapshot is still empty, but its delivery alone turns "Measuring…" into a statement that
    // there is nothing to show.
    deliver(s);
    EXPECT_TRUE(shows(cores.get(), "No app is busy right now."));
    EXPECT_TRUE(shows(neural.get(), "This computer has no neural processor that Linux reports."));
    EXPECT_FALSE(shows(neural.get(), "Neural Engine"));
    AppGroup app;
    app.id = "tool:model";
    app.name = "model";
    app.cpuPercent = 40;
    // Shown with two decimals: 1.846 becomes 1.85.
    app.ipc = 1.846;
    app.pCoreShare = 0.625;
    // 512 × 1,048,576 bytes, which reads as 512 MB only when a megabyte is counted as 1024 × 1024.
    app.neuralMemory = 512u << 20;
    s.apps = {app};
    s.chip.aneWatts = 1.2;
    deliver(s);
    EXPECT_TRUE(shows(cores.get(), "IPC 1.85"));
    EXPECT_TRUE(shows(neural.get(), "512 MB"));
    EXPECT_TRUE(shows(neural.get(), "1.2 W"));
}

TEST(DatedChart, BarsStandOnTheirDatesAtTheirHeights) {
    test::qtApp();
    TimeChart chart(TimeChart::Mode::dated);
    chart.resize(300, 120);
    TimeChart::DatedSeries bars;
    bars.style = TimeChart::DatedSeries::Style::bars;
    bars.color = NamedColor::indigo;
    // Three days in a row, with bars one day (86,400 s) wide. With the axis topping out at 4, the
    // bars reach a quarter, all and half of the plot's height.
    bars.points = {{0, 1}, {86'400, 4}, {172'800, 2}};
    TimeChart::DatedAxes axes;
    axes.top = 4;
    axes.barWidth = 86'400;
    chart.setDated({bars}, axes);
    const QImage image = chart.grab().toImage();
    const QColor indigo = ViewPalette::current().named(NamedColor::indigo);
    // The highest row of the bar's colour in the column through the middle of each third.
    const auto top = [&](int x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(static_cast<int>(x * image.devicePixelRatio()), y);
            // The hue may be a little off, as blending shifts it; the least saturation keeps out
            // grey lines and text, whose hue means nothing.
            if (std::abs(c.hue() - indigo.hue()) < 12 && c.saturation() > 60) return y;
        }
        // A column without the bar's colour gives the image's height, one past the last row, which
        // the last check below tells from a drawn bar.
        return image.height();
    };
    const int first = top(50), second = top(150), third = top(250);
    // Rows count downwards, so the smaller row is the higher bar.
    EXPECT_LT(second, third) << "4 stands higher than 2";
    EXPECT_LT(third, first) << "2 stands higher than 1";
    EXPECT_LT(first, image.height()) << "every bar is drawn";
}
