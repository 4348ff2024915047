/*
 * Checks the rules for what a menu bar item shows: its colour, the geometry of its charts, the
 * parts of its row and its form in a square tray cell. The tests hand configs, readings and plain
 * sizes to free functions and compare the results, so nothing is drawn. For the tray, trayForm
 * first chooses between glyph, one number and two numbers; figureText or twoFigures then shorten
 * the value texts, and the layout functions place them. Vertical positions grow downwards, so a
 * tall bar has a small y.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/MenuBar/MenuBarGlyphRules.hpp"

using namespace korvista;
using namespace korvista::MenuBarGlyph;
using Module = MenuBarItemConfig::Module;
using Style = MenuBarItemConfig::Style;

TEST(MenuBarGlyph, AccentByModeAndLevel) {
    MenuBarItemConfig cpu{Module::cpu, Style::text};
    cpu.colorMode = MenuBarItemConfig::ColorMode::byLevel;
    MenuBarItemConfig battery{Module::battery, Style::battery};
    battery.colorMode = MenuBarItemConfig::ColorMode::byLevel;
    struct Case {
        // Points at the configs above, which must outlive the table.
        const MenuBarItemConfig* item;
        std::optional<double> level;
        Accent want;
    };
    // The limits belong to the worse colour. Processor load turns orange at 0.6 and red at 0.85
    // going up; battery charge turns orange at 0.40 and red at 0.15 going down. Without a level
    // there is nothing to judge, so the plain ink colour is used.
    const Case cases[] = {
        {&cpu, 0.59, Accent::green},      {&cpu, 0.6, Accent::orange},       {&cpu, 0.849, Accent::orange},
        {&cpu, 0.85, Accent::red},        {&cpu, std::nullopt, Accent::ink}, {&battery, 0.41, Accent::green},
        {&battery, 0.40, Accent::orange}, {&battery, 0.16, Accent::orange},  {&battery, 0.15, Accent::red},
    };
    for (const auto& c : cases) {
        ModuleReading r;
        r.level = c.level;
        EXPECT_EQ(accent(*c.item, r), c.want) << toString(c.item->module) << " " << c.level.value_or(-1);
    }
    ModuleReading high;
    // By level this would be red, so the two checks below show that the other modes ignore the
    // reading.
    high.level = 0.99;
    auto fixed = cpu;
    fixed.colorMode = MenuBarItemConfig::ColorMode::fixed;
    EXPECT_EQ(accent(fixed, high), Accent::fixed);
    auto mono = cpu;
    mono.colorMode = MenuBarItemConfig::ColorMode::monochrome;
    EXPECT_EQ(accent(mono, high), Accent::ink);
}

TEST(MenuBarGlyph, LineAndBars) {
    std::vector<double> many(45);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i);
    const auto last = lastValues(many, lineValues);
    ASSERT_EQ(last.size(), 30u);
    // Of the values 0 to 44 the newest 30 are kept, so the first is 45 - 30 = 15.
    EXPECT_EQ(last.front(), 15);

    // Three points span the width in two steps of 34 / 2 = 17. Heights are measured from the
    // bottom: 50 of 100 gives 15 - 7.5 = 7.5, and 200 would give -15 but is held at 0.
    const auto points = linePoints({0, 50, 200}, 100, 34, 15);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], (Point{0, 15}));
    EXPECT_EQ(points[1], (Point{17, 7.5}));
    EXPECT_EQ(points[2], (Point{34, 0})) << "above the scale sits on the top edge";
    // A single value makes no line, so no points come back.
    EXPECT_TRUE(linePoints({5}, std::nullopt, 34, 15).empty());
    // Without a given maximum the scale comes from the values themselves. Here the largest is 0,
    // and dividing by it would yield NaN instead of a usable y.
    const auto flat = linePoints({0, 0, 0}, std::nullopt, 34, 15);
    for (const auto& p : flat) EXPECT_EQ(p.y, 15) << "all zero: a flat line along the bottom";
    // The maximum is 10, so -10 lies a full height below the baseline: 10 + 10 = 20.
    EXPECT_EQ(linePoints({-10, 10}, std::nullopt, 10, 10)[0].y, 20) << "no lower clamp";

    // Each bar gets a slot of 30 / 10 = 3 pt, of which 1 pt is the gap. Half the scale fills 7.5
    // of 15 pt, standing on the bottom edge.
    const auto bars = barRects(std::vector<double>(10, 50), 100, 30, 15);
    ASSERT_EQ(bars.size(), 10u);
    EXPECT_DOUBLE_EQ(bars[1].x - bars[0].x, 3);
    EXPECT_DOUBLE_EQ(bars[0].width, 2);
    EXPECT_DOUBLE_EQ(bars[0].height, 7.5);
    EXPECT_DOUBLE_EQ(bars[0].y, 7.5);
    // A value of 0 still shows as a 1 pt stub. The only bar takes the whole 30 pt slot less the
    // gap, hence 29.
    const auto stub = barRects({0}, 100, 30, 15);
    EXPECT_EQ(stub[0].height, 1);
    EXPECT_EQ(stub[0].y, 14);
    EXPECT_EQ(stub[0].width, 29);
    // The slot is 30 / 40 = 0.75 pt, which would turn negative after the gap, so the minimum width
    // applies.
    const auto narrow = barRects(std::vector<double>(40, 1), std::nullopt, 30, 15);
    EXPECT_EQ(narrow[0].width, 1) << "at least 1 pt wide";
}

TEST(MenuBarGlyph, CoreColumnsGaugeAndBattery) {
    const std::vector<double> eight{0, 0.5, 1.5, 1, 0.2, 0.3, 0.4, 0.01};
    // Eight columns of 3 pt and seven gaps of 1 pt make 31. A break before core 4 widens one gap
    // from 1 to 4 pt, which makes 34. This width must agree with where coreColumns puts the
    // columns.
    EXPECT_EQ(coreBarsWidth(eight, {4}), 34);
    EXPECT_EQ(coreBarsWidth(eight, {}), 31);
    EXPECT_EQ(coreBarsWidth({}, {}), 0);
    const auto cols = coreColumns(eight, {4});
    EXPECT_EQ(cols[4].track.x - (cols[3].track.x + 3), 4) << "a cluster gap is 4 pt";
    EXPECT_EQ(cols[1].track.x - (cols[0].track.x + 3), 1);
    EXPECT_EQ(cols[0].fill.height, 1) << "at least a 1 pt stub";
    // 1.5 is held at the full height of 15 pt.
    EXPECT_EQ(cols[2].fill.height, 15);
    EXPECT_EQ(cols[1].fill.y, 7.5);
    // The extra space is 4 - 1 = 3 pt, the same as for a break between two cores.
    EXPECT_EQ(coreColumns({0.5}, {0})[0].track.x, 3) << "a break before the first core still takes its space";

    // The gauge is a half circle from 180 to 360 degrees, so the angle is 180 plus 180 times the
    // fraction, with the fraction held between 0 and 1.
    EXPECT_EQ(gaugeAngle(0), 180);
    EXPECT_EQ(gaugeAngle(-1), 180);
    EXPECT_EQ(gaugeAngle(0.5), 270);
    EXPECT_EQ(gaugeAngle(1.3), 360);
    EXPECT_EQ(gaugeRadius(22, 13), 9.5);

    // A full charge is 17 pt wide. 0.01 would be 0.17 pt and is raised to 1 so that a sliver stays
    // visible; 2 is held at 17.
    EXPECT_EQ(batteryChargeWidth(0.5), 8.5);
    EXPECT_EQ(batteryChargeWidth(0), 1);
    EXPECT_EQ(batteryChargeWidth(0.01), 1);
    EXPECT_EQ(batteryChargeWidth(2), 17);
}

TEST(MenuBarGlyph, PartsOfTheRow) {
    ModuleReading r;
    MenuBarItemConfig text{Module::cpu, Style::text};
    text.showIcon = true;
    EXPECT_TRUE(parts(text, r, false).moduleSymbol);
    // Both styles are tested with showIcon still on, and still get no separate symbol.
    for (const auto style : {Style::icon, Style::battery}) {
        auto c = text;
        c.style = style;
        EXPECT_FALSE(parts(c, r, false).moduleSymbol) << toString(style);
    }
    MenuBarItemConfig labeled{Module::memory, Style::labeled};
    labeled.showLabel = true;
    EXPECT_FALSE(parts(labeled, r, false).label) << "shown once, inside the two-line block";
    // The clock has no label of its own, so showLabel has an effect only once customLabel is set.
    MenuBarItemConfig clock{Module::clock, Style::text};
    clock.showLabel = true;
    EXPECT_FALSE(parts(clock, r, false).label) << "empty label";
    clock.customLabel = "UTC";
    EXPECT_TRUE(parts(clock, r, false).label);
    EXPECT_EQ(labelText(clock), "UTC");

    MenuBarItemConfig bat{Module::battery, Style::text};
    EXPECT_FALSE(parts(bat, r, false).powerMark);
    r.power = ModuleReading::Power::charging;
    EXPECT_TRUE(parts(bat, r, false).powerMark);
    bat.style = Style::battery;
    EXPECT_FALSE(parts(bat, r, false).powerMark) << "the battery glyph draws its own";
    EXPECT_TRUE(parts(bat, r, true).warning);

    // A ring shows its number only when showLabel is on. Bars per core have no number to show,
    // whatever that setting says.
    MenuBarItemConfig ring{Module::cpu, Style::ring};
    EXPECT_FALSE(glyphHasValue(ring));
    ring.showLabel = true;
    EXPECT_TRUE(glyphHasValue(ring));
    ring.style = Style::coreBars;
    EXPECT_FALSE(glyphHasValue(ring));
}

TEST(MenuBarGlyph, TrayFitScalesIntoTheCellAndFallsBackWhenTextGetsTooSmall) {
    struct Case {
        double width, height, text, cell;
        MenuBarGlyph::TrayFit expected;
    };
    // The scale is the cell divided by the longer side: 22 / 44 = 0.5 shrinks 12 px text to 6 px,
    // which calls for the compact form. With a size of 0 there is nothing to divide by, so the
    // scale stays 1.
    const Case cases[] = {
        {18, 18, 12, 22, {22.0 / 18, false}},  // a short value grows to fill the cell
        {44, 18, 12, 22, {0.5, true}},         // 6 px text: too small, the compact glyph
        {44, 18, 12, 44, {1, false}},          // a bigger cell keeps it
        {34, 15, 0, 22, {22.0 / 34, false}},   // a chart without text never falls back
        {0, 18, 12, 22, {1, false}},           // nothing drawn
    };
    for (const auto& c : cases) {
        const auto fit = MenuBarGlyph::trayFit(c.width, c.height, c.text, c.cell);
        EXPECT_DOUBLE_EQ(fit.scale, c.expected.scale) << c.width << "x" << c.height;
        EXPECT_EQ(fit.compact, c.expected.compact) << c.width << "x" << c.height;
    }
}

// The form of an item in the tray follows its settings only: a value style draws its number, whatever the
// value reads; glyph styles without their value, icons and words draw the glyph.
TEST(MenuBarGlyph, TrayFormAndCaptionFollowTheSettings) {
    // Builds a config and edits it in one expression, so that a table row can hold it. The change
    // must take its argument by reference, or it would edit a copy.
    const auto with = [](Module m, Style s, auto change) {
        MenuBarItemConfig c{m, s};
        change(c);
        return c;
    };
    struct Case {
        const char* what;
        MenuBarItemConfig item;
        TrayForm form;
        TrayCaption caption;
    };
    // A percentage needs no caption, but an amount in GB or a rate cannot be read without its
    // unit. The showLabel switch turns a ring into a number with the ring as caption, while bars
    // per core stay a glyph. The memory pressure is a word and cannot become a number.
    const Case cases[] = {
        {"cpu value", {Module::cpu, Style::text}, TrayForm::figure, TrayCaption::none},
        {"cpu value with symbol", with(Module::cpu, Style::text, [](auto& c) { c.showIcon = true; }),
         TrayForm::figure, TrayCaption::symbol},
        {"labelled", {Module::gpu, Style::labeled}, TrayForm::figure, TrayCaption::label},
        {"value with label", with(Module::cpu, Style::text, [](auto& c) { c.showLabel = true; }),
         TrayForm::figure, TrayCaption::label},
        {"memory in GB names its unit",
         with(Module::memory, Style::text,
              [](auto& c) { c.memoryFigure = MenuBarItemConfig::MemoryFigure::used; }),
         TrayForm::figure, TrayCaption::unit},
        {"network names its unit", {Module::network, Style::text}, TrayForm::figure, TrayCaption::unit},
        {"ring with its value", with(Module::cpu, Style::ring, [](auto& c) { c.showLabel = true; }),
         TrayForm::figure, TrayCaption::glyph},
        {"ring alone", {Module::cpu, Style::ring}, TrayForm::glyph, TrayCaption::none},
        {"icon", {Module::cpu, Style::icon}, TrayForm::glyph, TrayCaption::none},
        {"status", {Module::status, Style::text}, TrayForm::glyph, TrayCaption::none},
        {"bar per core", with(Module::cpu, Style::coreBars, [](auto& c) { c.showLabel = true; }),
         TrayForm::glyph, TrayCaption::none},
        {"pressure word",
         with(Module::memory, Style::text,
              [](auto& c) { c.memoryFigure = MenuBarItemConfig::MemoryFigure::pressure; }),
         TrayForm::glyph, TrayCaption::none},
        {"up and down", {Module::network, Style::speed}, TrayForm::twoFigures, TrayCaption::none},
        {"clock", {Module::clock, Style::text}, TrayForm::twoFigures, TrayCaption::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trayForm(c.item), c.form);
        // A caption goes with a single number, so the caption column is compared for that form
        // only.
        if (c.form == TrayForm::figure) {
            EXPECT_EQ(trayCaption(c.item), c.caption);
        }
    }
}

TEST(MenuBarGlyph, FiguresOfTheValueTexts) {
    using F = FigureText;
    // The split falls after the number, which keeps its sign and its decimal comma or point, and
    // the space before the unit is dropped. A degree sign stays with the number, and a dash
    // without digits is returned whole.
    EXPECT_EQ(figureText("42%"), (F{"42", "%"}));
    EXPECT_EQ(figureText("16,4%"), (F{"16,4", "%"}));
    EXPECT_EQ(figureText("12.3 GB"), (F{"12.3", "GB"}));
    EXPECT_EQ(figureText("1.25 MB/s"), (F{"1.25", "MB/s"}));
    EXPECT_EQ(figureText("+23 W"), (F{"+23", "W"}));
    EXPECT_EQ(figureText("52\u00B0"), (F{"52\u00B0", ""}));
    EXPECT_EQ(figureText("\u2013"), (F{"\u2013", ""}));

    MenuBarItemConfig speed{Module::network, Style::speed};
    ModuleReading r;
    r.up = "\u2191 1.25 MB/s";
    r.down = "\u2193 310 kB/s";
    // Arrow and space go, and the unit shrinks to one letter. 1.25 is exact in binary and printf
    // would commonly round it to the even 1.2, so the expected 1.3 needs halves rounded up.
    EXPECT_EQ(twoFigures(speed, r), (std::pair<std::string, std::string>{"1.3M", "310k"}));
    r.up = "\u2191 0 B/s";
    r.down = "\u2193 9,96 kB/s";  // a comma locale keeps its comma
    // 9,96 rounds up to ten and then loses its decimal, so the width limit has to be judged after
    // rounding. Reading the comma as the end of the number would give 9. A rate of 0 has no unit
    // letter.
    EXPECT_EQ(twoFigures(speed, r), (std::pair<std::string, std::string>{"0", "10k"}));
    MenuBarItemConfig disk{Module::disk, Style::speed};
    r.up = "W 12.5 MB/s";
    r.down = "R 2.04 GB/s";
    // From 10 upwards the decimal goes, so 12.5 becomes 13, while 2.04 keeps its zero as 2.0. The
    // write rate comes first, as the upload does.
    EXPECT_EQ(twoFigures(disk, r), (std::pair<std::string, std::string>{"13M", "2.0G"}));
    MenuBarItemConfig clock{Module::clock, Style::text};
    r.text = "NEW 08:05  LON 13:05";
    // Only the first time in the text counts, as hours and minutes; a second zone or the seconds
    // are left out.
    EXPECT_EQ(twoFigures(clock, r), (std::pair<std::string, std::string>{"08", "05"}));
    r.text = "14:05:33";
    EXPECT_EQ(twoFigures(clock, r), (std::pair<std::string, std::string>{"14", "05"}));

    MenuBarItemConfig cpu{Module::cpu, Style::text};
    // Stands for the width to reserve, not for a real reading; with decimals the text is one
    // character longer.
    EXPECT_EQ(figureReference(cpu), "100");
    cpu.showDecimals = true;
    EXPECT_EQ(figureReference(cpu), "88.8");
}

// The number's size comes from the reference, so it holds between samples; a wider value shrinks it for as
// long as it lasts. Widths here are 0.6 em per character and digits 0.73 em tall.
TEST(MenuBarGlyph, FigureLayoutInTheCell) {
    // Counts bytes, which equals characters because every text measured here is ASCII.
    const auto em = [](const std::string& text) { return 0.6 * static_cast<double>(text.size()); };
    for (const double cell : {22.0, 24.0}) {
        SCOPED_TRACE(cell);
        const auto plain = figureLayout(cell, false, em("100"), em("7"), 0.73);
        EXPECT_EQ(plain, figureLayout(cell, false, em("100"), em("100"), 0.73)) << "7 % and 100 % alike";
        // In a 22 px cell this is 20 / 1.8, about 11.1 px, which leaves 1 px free on either side.
        EXPECT_DOUBLE_EQ(plain.fontPixels, (cell - 2) / em("100"));
        EXPECT_GE(plain.fontPixels, minimumTextPixels);
        EXPECT_EQ(plain.captionHeight, 0);
        // The mark, large enough to read, fits in the corner above the digits, which stay in the cell.
        const double digits = 0.73 * plain.fontPixels;
        // At 22 px the digits are about 8.1 px tall, so a mark of 6 px and the digits fit above
        // the 1 px bottom margin.
        EXPECT_GE(plain.mark.height, 6);
        EXPECT_LE(plain.mark.y + plain.mark.height, plain.firstBaseline - digits);
        EXPECT_LE(plain.firstBaseline, cell - 1);
        EXPECT_EQ(plain.mark.x + plain.mark.width, cell);

        const auto captioned = figureLayout(cell, true, em("100"), em("42"), 0.73);
        EXPECT_GT(captioned.captionHeight, 0);
        // At least half a pixel must remain between the caption and the top of the digits.
        EXPECT_LE(captioned.captionHeight + 1, captioned.firstBaseline - 0.73 * captioned.fontPixels + 0.5)
            << "the number stays below the caption";
        EXPECT_LE(captioned.firstBaseline, cell);
        // The mark is a square as high as the caption, in the top right corner, so it shares the
        // caption's row and takes nothing from the number.
        EXPECT_EQ(captioned.mark, (Rect{cell - captioned.captionHeight, 0, captioned.captionHeight,
                                        captioned.captionHeight}));

        // Four characters are 2.4 em, more than the 1.8 em of the reference, so the value itself
        // sets the size: 20 / 2.4, about 8.3 px.
        const auto wide = figureLayout(cell, false, em("100"), em("1000"), 0.73);
        EXPECT_DOUBLE_EQ(wide.fontPixels, (cell - 2) / em("1000"));

        const auto two = twoFiguresLayout(cell, em("888k"), em("1.3M"), 0.73);
        // The top of the second row's digits is its baseline less the digit height, and it must
        // lie below the first baseline.
        EXPECT_GT(two.secondBaseline - 0.73 * two.fontPixels, two.firstBaseline) << "the rows do not touch";
        EXPECT_LE(two.secondBaseline, cell);
    }
}
