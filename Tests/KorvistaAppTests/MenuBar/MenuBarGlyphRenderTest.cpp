// Pixel probes on glyphs drawn offscreen at scale 2: a probe at (x, y) in points reads the device pixel at
// (2x, 2y).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>

#include "App/AppTestSupport.hpp"
#include "Korvista/MenuBar/MenuBarWidget.hpp"
#include "Korvista/Models/MenuBar/MenuBarLayout.hpp"

using namespace korvista;
using Module = MenuBarItemConfig::Module;
using Style = MenuBarItemConfig::Style;

namespace {

constexpr double kScale = 2;

QColor at(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(x * kScale), static_cast<int>(y * kScale));
}

bool near(const QColor& a, const QColor& b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

std::string describe(const QColor& c) {
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + " a" +
           std::to_string(c.alpha());
}

MenuBarItemConfig item(Module m, Style s,
                       MenuBarItemConfig::ColorMode mode = MenuBarItemConfig::ColorMode::monochrome) {
    MenuBarItemConfig c{m, s};
    c.colorMode = mode;
    return c;
}

ModuleReading levelled(double level, std::string text = "42%") {
    ModuleReading r;
    r.level = level;
    r.text = std::move(text);
    return r;
}

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kFixed(0x4F, 0x8C, 0xFF);

struct GlyphRender : ::testing::Test {
    void SetUp() override { test::qtApp(); }
};

}  // namespace

TEST_F(GlyphRender, ImagesAreTheRowAtScaleTwo) {
    const MenuBarWidget dot(item(Module::cpu, Style::dot), levelled(0.3), kBlack, false);
    const QImage image = dot.render(kScale);
    EXPECT_EQ(image.height(), 36);
    EXPECT_EQ(image.devicePixelRatio(), 2);
    EXPECT_EQ(dot.size(), QSizeF(8, 18));
    EXPECT_EQ(image.width(), 16);
    // The filled circle sits in the middle of the row; its corners stay clear.
    EXPECT_TRUE(near(at(image, 4, 9), kBlack));
    EXPECT_EQ(at(image, 0.2, 5.2).alpha(), 0);
    EXPECT_EQ(at(image, 4, 1).alpha(), 0);
}

TEST_F(GlyphRender, ColourByModeAndLevel) {
    struct Case {
        const char* what;
        MenuBarItemConfig config;
        double level;
        QColor ink;
        QColor want;
    };
    auto battery = item(Module::battery, Style::dot, MenuBarItemConfig::ColorMode::byLevel);
    auto fixed = item(Module::cpu, Style::dot, MenuBarItemConfig::ColorMode::fixed);
    const Case cases[] = {
        {"monochrome", item(Module::cpu, Style::dot), 0.95, kBlack, kBlack},
        {"monochrome on a dark tray", item(Module::cpu, Style::dot), 0.95, kWhite, kWhite},
        {"fixed", fixed, 0.1, kBlack, kFixed},
        {"green", item(Module::cpu, Style::dot, MenuBarItemConfig::ColorMode::byLevel), 0.59, kBlack,
         QColor(52, 199, 89)},
        {"orange", item(Module::cpu, Style::dot, MenuBarItemConfig::ColorMode::byLevel), 0.6, kBlack,
         QColor(255, 149, 0)},
        {"red", item(Module::cpu, Style::dot, MenuBarItemConfig::ColorMode::byLevel), 0.85, kBlack,
         QColor(255, 59, 48)},
        {"red on a dark tray", item(Module::cpu, Style::dot, MenuBarItemConfig::ColorMode::byLevel), 0.9,
         kWhite, QColor(255, 69, 58)},
        {"full battery is good", battery, 0.9, kBlack, QColor(52, 199, 89)},
        {"empty battery is bad", battery, 0.15, kBlack, QColor(255, 59, 48)},
    };
    for (const auto& c : cases) {
        const QImage image = MenuBarWidget(c.config, levelled(c.level), c.ink, false).render(kScale);
        const QColor got = at(image, 4, 9);
        EXPECT_TRUE(near(got, c.want)) << c.what << ": " << describe(got);
    }
}

TEST_F(GlyphRender, RingAndGaugeFollowTheLevel) {
    const auto ring = item(Module::cpu, Style::ring, MenuBarItemConfig::ColorMode::fixed);
    // A quarter: the arc runs clockwise from the top to the right; the rest is the faint track.
    const QImage quarter = MenuBarWidget(ring, levelled(0.25), kBlack, false).render(kScale);
    // The 13 pt ring is centred in the 18 pt row: centre (6.5, 9), stroke radius 5.25.
    const double cx = 6.5, cy = 9, r = 5.25;
    EXPECT_TRUE(near(at(quarter, cx + r * 0.707, cy - r * 0.707), kFixed))
        << describe(at(quarter, cx + 3.7, cy - 3.7));
    const QColor track = at(quarter, cx - r, cy);
    EXPECT_TRUE(near(track, QColor(0, 0, 0, 64), 12)) << describe(track);
    EXPECT_EQ(at(quarter, cx, cy).alpha(), 0) << "the ring is hollow";

    const auto gauge = item(Module::cpu, Style::gauge, MenuBarItemConfig::ColorMode::fixed);
    const QImage half = MenuBarWidget(gauge, levelled(0.5), kBlack, false).render(kScale);
    // Frame 22 × 13 centred in the row: top 2.5, centre of the dial at (11, 15.5), radius 9.5.
    EXPECT_TRUE(near(at(half, 11, 15.5 - 4), kBlack))
        << "needle straight up: " << describe(at(half, 11, 11.5));
    EXPECT_TRUE(near(at(half, 11 - 9.5, 15.2), kFixed)) << "value arc over the left half";
    const QColor right = at(half, 11 + 9.5, 15.2);
    EXPECT_TRUE(near(right, QColor(0, 0, 0, 64), 12)) << "track only on the right: " << describe(right);
    const QImage over = MenuBarWidget(gauge, levelled(1.3), kBlack, false).render(kScale);
    EXPECT_TRUE(near(at(over, 11 + 9.5, 15.2), kFixed)) << "1.3 draws as 1";
    EXPECT_TRUE(near(at(over, 11 + 5, 15.5), kBlack, 40)) << "needle to the right";
}

TEST_F(GlyphRender, BatteryChargeAndCutOut) {
    const auto battery = item(Module::battery, Style::battery, MenuBarItemConfig::ColorMode::fixed);
    auto reading = levelled(0.5);
    const QImage half = MenuBarWidget(battery, reading, kBlack, false).render(kScale);
    EXPECT_EQ(half.width(), 44) << "a 22 pt frame";
    // Body from x −0.25 to 19.75, 11 pt high centred (3.5 to 14.5); charge from 1.25, 8.5 pt wide.
    EXPECT_TRUE(near(at(half, 3, 9), kFixed));
    EXPECT_TRUE(near(at(half, 9, 9), kFixed));
    EXPECT_EQ(at(half, 10.5, 9).alpha(), 0) << "beyond 8.5 pt the inside is empty";
    EXPECT_TRUE(near(at(half, 21, 9), QColor(0, 0, 0, 153), 12)) << "the tip: " << describe(at(half, 21, 9));

    const QImage empty = MenuBarWidget(battery, levelled(0), kBlack, false).render(kScale);
    EXPECT_TRUE(near(at(empty, 1.5, 9), kFixed)) << "a 1 pt sliver";
    EXPECT_EQ(at(empty, 3, 9).alpha(), 0);

    // Charging: the bolt is cut out of a full charge, and drawn in ink inside the cut.
    reading.level = 1;
    reading.power = ModuleReading::Power::charging;
    const QImage charging = MenuBarWidget(battery, reading, kBlack, false).render(kScale);
    int cut = 0;
    int bolt = 0;
    for (int x = 2 * 2; x < 18 * 2; ++x) {
        for (int y = 5 * 2; y < 13 * 2; ++y) {
            const QColor c = charging.pixelColor(x, y);
            if (c.alpha() == 0) ++cut;
            if (near(c, kBlack, 20)) ++bolt;
        }
    }
    EXPECT_GT(cut, 10) << "transparent hole around the bolt";
    EXPECT_GT(bolt, 20) << "the bolt itself in ink";
}

TEST_F(GlyphRender, ChartsAndCoreBars) {
    auto line = item(Module::cpu, Style::line, MenuBarItemConfig::ColorMode::fixed);
    ModuleReading r;
    r.series = std::vector<double>(40, 50);
    r.seriesMax = 100;
    const QImage flat = MenuBarWidget(line, r, kBlack, false).render(kScale);
    EXPECT_EQ(flat.width(), 68) << "34 pt without a value";
    // Frame 34 × 15 from y 1.5: the line at half height (9), the area below it at 25 %.
    EXPECT_TRUE(near(at(flat, 17, 9), kFixed, 30)) << describe(at(flat, 17, 9));
    const QColor area = at(flat, 17, 13);
    EXPECT_NEAR(area.alpha(), 64, 6);
    EXPECT_EQ(at(flat, 17, 5).alpha(), 0);

    auto bars = item(Module::cpu, Style::bars, MenuBarItemConfig::ColorMode::fixed);
    r.series = {0, 100};
    const QImage twoBars = MenuBarWidget(bars, r, kBlack, false).render(kScale);
    // Two slots of 15 pt: a 1 pt stub and a full bar, each 14 pt wide and centred in its slot.
    EXPECT_TRUE(near(at(twoBars, 7.5, 16), kFixed));
    EXPECT_EQ(at(twoBars, 7.5, 14.5).alpha(), 0);
    EXPECT_TRUE(near(at(twoBars, 22.5, 2), kFixed));
    EXPECT_EQ(at(twoBars, 15.1, 10).alpha(), 0) << "1 pt gap between bars";

    auto cores = item(Module::cpu, Style::coreBars, MenuBarItemConfig::ColorMode::fixed);
    ModuleReading c;
    c.cores = {1, 0, 1, 1};
    c.coreBreaks = {2};
    const MenuBarWidget coreGlyph(cores, c, kBlack, false);
    EXPECT_EQ(coreGlyph.size().width(), 18);
    const QImage coreImage = coreGlyph.render(kScale);
    EXPECT_TRUE(near(at(coreImage, 1.5, 9), kFixed));
    EXPECT_NEAR(at(coreImage, 5.5, 5).alpha(), 51, 6) << "an idle core shows its 20 % track";
    EXPECT_EQ(at(coreImage, 8.5, 9).alpha(), 0) << "the cluster gap";
    EXPECT_TRUE(near(at(coreImage, 11.5, 9), kFixed));
}

// With the value shown, the drawing styles add it after their drawing; the styles that draw their own
// figures or words, and the core bars, never do. Core bars with no cores read leave no content at all.
TEST_F(GlyphRender, ValueFollowsOnlyTheDrawingStyles) {
    struct Case {
        Style style;
        bool valueFollows;
    };
    const Case cases[] = {{Style::icon, false},  {Style::text, false},  {Style::labeled, false},
                          {Style::line, true},   {Style::bars, true},   {Style::coreBars, false},
                          {Style::ring, true},   {Style::gauge, true},  {Style::dot, true},
                          {Style::speed, false}, {Style::battery, true}};
    ModuleReading r = levelled(0.5);
    r.series = {10, 50, 90};
    r.seriesMax = 100;
    r.cores = {0.2, 0.8};
    r.up = "\u2191 10 kB/s";
    r.down = "\u2193 20 kB/s";
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style));
        auto config = item(Module::cpu, c.style);
        const auto contentWidth = [&](bool showLabel) {
            config.showLabel = showLabel;
            for (const auto& part : MenuBarWidget(config, r, kBlack, false).parts())
                if (part.kind == MenuBarWidget::PartKind::content) return part.box.width();
            return 0.0;
        };
        const double without = contentWidth(false);
        const double with = contentWidth(true);
        EXPECT_GT(without, 0);
        if (c.valueFollows)
            EXPECT_GT(with, without + 3) << "the value, 3 pt after the drawing";
        else
            EXPECT_DOUBLE_EQ(with, without);
    }

    for (const auto& part :
         MenuBarWidget(item(Module::cpu, Style::coreBars), ModuleReading{}, kBlack, false).parts())
        EXPECT_NE(part.kind, MenuBarWidget::PartKind::content);
}

TEST_F(GlyphRender, PartsInFrontOfTheValue) {
    auto text = item(Module::cpu, Style::text);
    text.showIcon = true;
    text.showLabel = true;
    const MenuBarWidget withAll(text, levelled(0.5), kBlack, true);
    const auto parts = withAll.parts();
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].kind, MenuBarWidget::PartKind::warning);
    EXPECT_EQ(parts[1].kind, MenuBarWidget::PartKind::moduleSymbol);
    EXPECT_EQ(parts[2].kind, MenuBarWidget::PartKind::label);
    EXPECT_EQ(parts[3].kind, MenuBarWidget::PartKind::content);
    EXPECT_DOUBLE_EQ(parts[1].box.left(), parts[0].box.right() + 3);
    EXPECT_DOUBLE_EQ(withAll.size().height(), 18);
    // The value at 12 pt is about 12 pt tall; the label at 8 pt is smaller.
    EXPECT_GT(parts[3].box.height(), 11);
    EXPECT_LT(parts[2].box.height(), parts[3].box.height());

    // The icon style with a warning draws a second warning in place of the module symbol.
    auto icon = item(Module::cpu, Style::icon);
    icon.showIcon = true;
    const auto iconParts = MenuBarWidget(icon, {}, kBlack, true).parts();
    ASSERT_EQ(iconParts.size(), 2u);
    EXPECT_EQ(iconParts[1].kind, MenuBarWidget::PartKind::content);

    // Speed lines are in ink whatever the mode.
    auto speed = item(Module::network, Style::speed, MenuBarItemConfig::ColorMode::fixed);
    ModuleReading net;
    net.up = "\u2191 10 kB/s";
    net.down = "\u2193 20 kB/s";
    const QImage image = MenuBarWidget(speed, net, kBlack, false).render(kScale);
    int inked = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200) {
                ++inked;
                EXPECT_LT(c.blue(), 40) << "no fixed colour in the speed style";
            }
        }
    EXPECT_GT(inked, 30);
}

namespace {

// The rows of an image (in logical pixels) within [top, bottom) that hold any drawn pixel.
double inkHeight(const QImage& image, int top = 0, int bottom = -1) {
    const double dpr = image.devicePixelRatio();
    const int from = static_cast<int>(top * dpr);
    const int to = bottom < 0 ? image.height() : static_cast<int>(bottom * dpr);
    int first = to;
    int last = -1;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 96) {
                first = std::min(first, y);
                last = std::max(last, y);
                break;
            }
    return last < first ? 0.0 : (last - first + 1) / dpr;
}

// Where two images first differ outside the box (in logical pixels); empty when they do not.
std::string differOutside(const QImage& a, const QImage& b, const QRectF& box) {
    const double dpr = a.devicePixelRatio();
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QPointF at((x + 0.5) / dpr, (y + 0.5) / dpr);
            if (box.contains(at)) continue;
            if (a.pixel(x, y) != b.pixel(x, y))
                return "they differ at " + std::to_string(at.x()) + ", " + std::to_string(at.y());
        }
    return {};
}

}  // namespace

// The tray's square cell at 22 and 24 px, light and dark, at device pixel ratios 1 and 2, for the CPU value
// alone and with its symbol (the default item and the minimal preset): the number shows at 7 %, 99 % and 100
// % alike, its digits large enough to read; under strain the warning adds its mark in the top right corner
// and changes nothing else. (The row squeezed into the cell fell back to a chip symbol from about 100 % and
// to two warning signs under strain.)
TEST_F(GlyphRender, TheTrayShowsTheFigureInEveryState) {
    for (const bool symbol : {false, true})
        for (const double cell : {22.0, 24.0})
            for (const QColor& ink : {kBlack, kWhite})
                for (const double scale : {1.0, 2.0}) {
                    SCOPED_TRACE(std::string(symbol ? "with its symbol, " : "value alone, ") +
                                 std::to_string(cell) + " px, " + describe(ink) + ", scale " +
                                 std::to_string(scale));
                    auto cpu = item(Module::cpu, Style::text);
                    cpu.showIcon = symbol;
                    const auto draw = [&](double level, const std::string& text, bool warning) {
                        return MenuBarWidget(cpu, levelled(level, text), ink, warning)
                            .renderForTray(cell, scale);
                    };
                    const auto idle = draw(0.07, "7%", false);
                    const auto busy = draw(0.99, "99%", false);
                    const auto full = draw(1, "100%", false);
                    const auto strained = draw(1, "100%", true);
                    for (const auto* drawn : {&idle, &busy, &full, &strained}) {
                        EXPECT_EQ(drawn->form, MenuBarGlyph::TrayForm::figure);
                        EXPECT_EQ(drawn->image.size(),
                                  QSize(static_cast<int>(cell * scale), static_cast<int>(cell * scale)));
                        EXPECT_EQ(drawn->image.devicePixelRatio(), scale);
                    }
                    // The mark's corner (the caption row's end with a symbol); the digits below it are as
                    // tall at 99 % as at 100 %, and 6 px or more.
                    const double side =
                        symbol ? std::round(cell * 0.34) : std::max(5.0, std::round(cell * 0.3));
                    const int below = static_cast<int>(side) + 1;
                    const double digits = inkHeight(full.image, below);
                    EXPECT_GE(digits, 6.0);
                    EXPECT_EQ(inkHeight(busy.image, below), digits);
                    EXPECT_GE(inkHeight(idle.image, below), 6.0);
                    // The symbol does not move with the value.
                    if (symbol) {
                        EXPECT_EQ("", differOutside(idle.image, full.image, QRectF(0, below, cell, cell)));
                    }
                    // The warning marks the figure; nothing else changes.
                    EXPECT_NE(strained.image, full.image);
                    EXPECT_EQ("",
                              differOutside(full.image, strained.image, QRectF(cell - side, 0, side, side)));
                    // For a person to look at (KORVISTA_TEST_PNGS): each state on the tray's own background.
                    if (const char* folder = std::getenv("KORVISTA_TEST_PNGS");
                        folder != nullptr && scale == 2) {
                        std::filesystem::create_directories(folder);
                        const std::pair<const char*, const QImage*> states[] = {
                            {"idle", &idle.image}, {"100", &full.image}, {"strain", &strained.image}};
                        for (const auto& [name, image] : states) {
                            QImage shown(image->size(), QImage::Format_ARGB32_Premultiplied);
                            shown.setDevicePixelRatio(image->devicePixelRatio());
                            shown.fill(ink == kWhite ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xEC, 0xEC, 0xEC));
                            QPainter(&shown).drawImage(QPoint(0, 0), *image);
                            shown.save(QString::fromStdString(
                                std::string(folder) + "/tray-" + (symbol ? "symbol-" : "value-") +
                                std::to_string(static_cast<int>(cell)) + "px-" +
                                (ink == kWhite ? "dark-" : "light-") + name + ".png"));
                        }
                    }
                }
}

// A number wider than the cell's reference (a 4-digit rate) shrinks to fit rather than spill; a pressure
// word, which has no number, shows the memory symbol; the warning on a glyph marks it too.
TEST_F(GlyphRender, WordsAndGlyphsInTheCell) {
    const double cell = MenuBarGlyph::defaultTrayCell;
    auto pressure = item(Module::memory, Style::text);
    pressure.memoryFigure = MenuBarItemConfig::MemoryFigure::pressure;
    const auto word =
        MenuBarWidget(pressure, levelled(0.7, "Elevated"), kBlack, false).renderForTray(cell, 2);
    EXPECT_EQ(word.form, MenuBarGlyph::TrayForm::glyph);
    EXPECT_GE(inkHeight(word.image), 10.0) << "the symbol fills the cell";
    const auto warned =
        MenuBarWidget(pressure, levelled(0.7, "Elevated"), kBlack, true).renderForTray(cell, 2);
    // The mark in the top right corner, with the clear border that keeps it off the symbol.
    const double side = std::round(cell * 0.4) + 2;
    EXPECT_NE(word.image, warned.image);
    EXPECT_EQ("", differOutside(word.image, warned.image, QRectF(cell - side, 0, side, side)));

    auto fans = item(Module::fans, Style::text);
    const auto wide = MenuBarWidget(fans, levelled(0.5, "12345"), kBlack, false).renderForTray(cell, 2);
    // Nothing drawn in the outer column of pixels on either side.
    for (int y = 0; y < wide.image.height(); ++y) {
        EXPECT_EQ(wide.image.pixelColor(0, y).alpha(), 0);
        EXPECT_EQ(wide.image.pixelColor(wide.image.width() - 1, y).alpha(), 0);
    }
    EXPECT_EQ(MenuBarRules::tooltip(Module::memory, levelled(0.5, "12.3 GB")),
              MenuBarRules::tooltip(Module::memory) + ": 12.3 GB");
}
