/*
 * Checks the notch overlay from its sizes up to its timing, with no real screen, pointer or clock.
 * The model, geometry, shape and value tests call plain functions and compare figures. The control
 * tests go through FakeNotch, whose public fields stand for the outside world: a test changes a
 * field, calls the control or moves the clock with advance, and then reads the shown key and the
 * frame. They call refresh before they post or hover, because that is where the panel appears. The
 * trigger tests feed successive snapshots to one NotchTriggers object, so the order of observe
 * calls decides what counts as news.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "Korvista/Models/Notch/NotchControl.hpp"
#include "Korvista/Models/Notch/NotchModel.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista {
namespace {

// Two calls with equal arguments still give hints of different identity. To get a second hint with
// the same id, copy the first one.
NotchHint hint(NotchHint::Kind kind, const std::string& key) {
    return NotchHint::make(kind, key, "memorychip", NotchTint::red, "text", std::nullopt, "page:" + key);
}

// The laptop screen of the examples: 1512 × 982 with two 663.5-pt menu-bar areas beside a 32-pt inset.
NotchScreen builtInScreen() {
    NotchScreen s;
    s.frame = {0, 0, 1512, 982};
    s.topInset = 32;
    s.displayNumber = 1;
    s.builtIn = true;
    // 950 is 982 - 32, so y grows upward here. The areas leave 1512 - 2 × 663.5 = 185 pt between
    // them, which is the notch width the tests expect.
    s.auxiliaryTopLeft = NotchRect{0, 950, 663.5, 32};
    s.auxiliaryTopRight = NotchRect{848.5, 950, 663.5, 32};
    return s;
}

// The figures fit simple sums with a floor. Idle is the notch width less 2 but at least 10, a hint
// adds 136 but is at least 312 wide, and the live values add 216 but are at least 416 wide. For
// 185 that gives 183, 321 and 416, since 401 is below the floor. Heights grow by 0, 30 and 118.
TEST(NotchModel, SizesPerModeAndLargest) {
    struct Case {
        NotchSize notch;
        NotchSize idle, hint, expanded;
    };
    const Case cases[] = {
        {{185, 32}, {183, 32}, {321, 62}, {416, 150}},
        {{8, 32}, {10, 32}, {312, 62}, {416, 150}},
        {{300, 38}, {298, 38}, {436, 68}, {516, 156}},
        {{100, 30}, {98, 30}, {312, 60}, {416, 148}},
    };
    for (const auto& c : cases) {
        const NotchModel model(c.notch);
        SCOPED_TRACE(c.notch.width);
        EXPECT_EQ(model.size(NotchMode::idle()), c.idle);
        EXPECT_EQ(model.size(NotchMode::showing(hint(NotchHint::Kind::memory, "a"))), c.hint);
        EXPECT_EQ(model.size(NotchMode::expanded()), c.expanded);
        // The expanded size wins in both directions in these rows, so a 300 × 38 notch needs 516 ×
        // 156 although its hint is 436 wide.
        EXPECT_EQ(model.largest(), (NotchSize{std::max(c.hint.width, c.expanded.width), c.expanded.height}));
    }
}

TEST(NotchModel, ChangesAreRealOnlyWhenTheValueOrTheHintIdentityDiffers) {
    // A default model starts idle with a 185 × 32 notch, which is why setting either of those
    // again reports no change.
    NotchModel model;
    EXPECT_FALSE(model.setMode(NotchMode::idle()));
    EXPECT_TRUE(model.setMode(NotchMode::expanded()));
    EXPECT_FALSE(model.setMode(NotchMode::expanded()));
    const auto a = hint(NotchHint::Kind::memory, "a");
    // The copy keeps the id, so even a different trailing text does not count as a change.
    auto sameTexts = a;
    sameTexts.trailing = "other";
    EXPECT_TRUE(model.setMode(NotchMode::showing(a)));
    EXPECT_FALSE(model.setMode(NotchMode::showing(sameTexts)));  // same id
    // Same key and same texts as before, but a newly made hint has its own id and therefore counts
    // as a change.
    EXPECT_TRUE(model.setMode(NotchMode::showing(hint(NotchHint::Kind::memory, "a"))));
    EXPECT_FALSE(model.setNotch({185, 32}));
    EXPECT_TRUE(model.setNotch({185, 33}));

    // The controller reads its switches by this spelling; the thermal switch further down is set
    // as notch.hint.thermal.
    EXPECT_EQ(hintSettingKey(NotchHint::Kind::findCause), "notch.hint.findCause");
}

TEST(NotchGeometry, FindsTheBuiltInNotchAndPlacesEachMode) {
    const auto geometry = NotchGeometry::find({builtInScreen()});
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->notch, (NotchRect{663.5, 950, 185, 32}));
    const NotchModel model;
    // The panel is centred on the notch, at x = 663.5 + 92.5 = 756, and hangs from the top edge at
    // 982. Idle starts at 756 - 91.5 = 664.5, rounded to 665; a hint starts at 595.5, rounded to
    // 596, with y = 982 - 62 = 920.
    EXPECT_EQ(geometry->panelFrame(model.size(NotchMode::idle())), (NotchRect{665, 950, 183, 32}));
    EXPECT_EQ(geometry->panelFrame(model.size(NotchMode::showing(hint(NotchHint::Kind::memory, "a")))),
              (NotchRect{596, 920, 321, 62}));
    EXPECT_EQ(geometry->panelFrame(model.size(NotchMode::expanded())), (NotchRect{548, 832, 416, 150}));
    // Halves go away from zero on the negative side of the main screen too.
    NotchGeometry left{{-849.5, 950, 185, 32}, {-1512, 0, 1512, 982}};
    // Rounding with floor(x + 0.5) would give -848 here and shift the panel by a point on a screen
    // left of the main one.
    EXPECT_EQ(left.panelFrame({183, 32}).x, -849);  // -848.5
}

TEST(NotchGeometry, SkipsScreensWithoutAUsableNotch) {
    // Only the widths change and the right area keeps x = 848.5. The expected results therefore
    // hold only if the notch width is the screen width less both area widths: for 40, each side is
    // 736 and 1512 - 1472 = 40.
    auto gap = [](double width) {
        NotchScreen s = builtInScreen();
        const double side = (1512 - width) / 2;
        s.auxiliaryTopLeft->width = side;
        s.auxiliaryTopRight->width = side;
        return s;
    };
    // The lower limit is exclusive: a gap of exactly 40 is no notch, while 40.5 is one.
    EXPECT_FALSE(NotchGeometry::find({gap(40)}));
    EXPECT_TRUE(NotchGeometry::find({gap(40.5)}));

    NotchScreen noInset = builtInScreen();
    noInset.topInset = 0;
    NotchScreen noArea = builtInScreen();
    noArea.auxiliaryTopRight.reset();
    // Either defect alone rules a screen out: no top inset, or one of the two menu-bar areas
    // missing.
    EXPECT_FALSE(NotchGeometry::find({noInset, noArea}));

    // An external screen that reports an inset is skipped even first in the list; one without a display
    // number is not skipped for that.
    NotchScreen external = builtInScreen();
    external.displayNumber = 7;
    external.builtIn = false;
    external.frame.x = -1512;
    EXPECT_EQ(NotchGeometry::find({external, builtInScreen()})->screenFrame.x, 0);
    NotchScreen unnumbered = external;
    unnumbered.displayNumber.reset();
    // Both screens qualify here, so the first in the list wins, and its x of -1512 tells them
    // apart.
    EXPECT_EQ(NotchGeometry::find({unnumbered, builtInScreen()})->screenFrame.x, -1512);
    EXPECT_FALSE(NotchGeometry::find({}));

    const auto a = NotchGeometry::find({builtInScreen()});
    NotchScreen moved = builtInScreen();
    moved.frame.y = 100;
    // Results compare by value, so a caller can notice a changed screen layout by comparing two
    // finds.
    EXPECT_NE(a, NotchGeometry::find({moved}));
}

TEST(NotchShape, RadiiAreLimitedToTheRectangle) {
    const NotchShape narrow{8, 22};
    const NotchShape flat{6, 16};
    // Flare and corner appear on both sides, so 2 × (5 + 5) just fills the width of 20.
    EXPECT_EQ(narrow.limited(20, 100).topRadius, 5);
    EXPECT_EQ(narrow.limited(20, 100).bottomRadius, 5);
    // Here the height is the limit: the top radius takes 6 of the 10, which leaves 4 for the
    // bottom corner.
    EXPECT_EQ(flat.limited(300, 10).bottomRadius, 4);

    const auto outline = NotchShape{6, 16}.outline({0, 0, 321, 62});
    ASSERT_EQ(outline.segments.size(), 7u);
    EXPECT_EQ(outline.segments[0].to.x, 6);  // the flare bends in by the top radius
    // 22 is the top radius 6 plus the bottom radius 16. The corner ends on the lower edge at y =
    // 62, so y grows downward in the outline, unlike in the screen frames.
    EXPECT_EQ(outline.segments[2].to.x, 22);
    EXPECT_EQ(outline.segments[2].to.y, 62);
    EXPECT_EQ(outline.segments[6].to.x, 321);
    EXPECT_EQ(outline.segments[6].to.y, 0);
    const auto idle = NotchShape::of(NotchMode::idle());
    EXPECT_EQ(idle.topRadius, 0);
    EXPECT_EQ(idle.bottomRadius, 10);
}

TEST(NotchValues, ColoursSymbolsAndBusiestApp) {
    EXPECT_EQ(NotchValues::loadTint(79.9), NotchTint::white85);
    // Both limits are inclusive: 80 is already orange and 95 already red.
    EXPECT_EQ(NotchValues::loadTint(80), NotchTint::orange);
    EXPECT_EQ(NotchValues::loadTint(95), NotchTint::red);

    struct BatteryCase {
        double percent;
        bool charging, plugged;
        std::string symbol;
        NotchTint tint;
    };
    // The full symbol starts at 88, not at the nearest quarter, which would already round 87.9 up
    // to 100. Charging shows the bolt symbol even at 5 percent, and being plugged in turns a low
    // charge from red to green. Comparisons with NaN are false, so an unknown charge gets the
    // empty symbol without the red warning.
    const BatteryCase batteries[] = {
        {88, false, false, "battery.100percent", NotchTint::white},
        {87.9, false, false, "battery.75percent", NotchTint::white},
        {5, true, true, "battery.100percent.bolt", NotchTint::green},
        {15, false, false, "battery.25percent", NotchTint::red},
        {15, false, true, "battery.25percent", NotchTint::green},
        {std::numeric_limits<double>::quiet_NaN(), false, false, "battery.0percent", NotchTint::white},
    };
    for (const auto& c : batteries) {
        BatteryStats b;
        b.percent = c.percent;
        b.isCharging = c.charging;
        b.isPluggedIn = c.plugged;
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(NotchValues::batterySymbol(b), c.symbol);
        EXPECT_EQ(NotchValues::batteryTint(b), c.tint);
    }

    EXPECT_EQ(NotchValues::barFill(1.3, 100), 100);
    // The fill never drops below 4, and NaN must end there too instead of reaching the layout as a
    // width.
    EXPECT_EQ(NotchValues::barFill(-1, 100), 4);
    EXPECT_EQ(NotchValues::barFill(std::nan(""), 100), 4);
    // The comparison with 0 would fail for a NaN, so this also guards against dividing zero by
    // zero.
    EXPECT_EQ(NotchValues::memoryFraction(MemoryStats{}), 0);

    auto group = [](std::string name, AppGroup::Kind kind, double cpu) {
        AppGroup g;
        g.name = std::move(name);
        g.kind = kind;
        g.cpuPercent = cpu;
        return g;
    };
    const AppGroup system = group("Linux", AppGroup::Kind::system, 50);
    const AppGroup first = group("First", AppGroup::Kind::app, 20);
    const AppGroup second = group("Second", AppGroup::Kind::tool, 20);
    // An app or tool goes before the system group even when the system uses more, here 20 against
    // 50, and the earlier of two equal groups wins. The system is named only when nothing else is
    // there, and an empty list gives null, so callers must check before reading the name.
    EXPECT_EQ(NotchValues::busiest({system, first, second})->name, "First");
    EXPECT_EQ(NotchValues::busiest({system})->name, "Linux");
    EXPECT_EQ(NotchValues::busiest({}), nullptr);
}

// A clock and timers the test moves by hand, a pointer and a screen it places.
class FakeNotch {
public:
    // The lambdas capture this, so the object must stay where it was built; a moved FakeNotch
    // would leave them pointing at the old one.
    FakeNotch() {
        NotchControl::Environment env;
        env.now = [this] { return now; };
        env.after = [this](double seconds, std::function<void()> work) {
            // Counting starts at 1, so the token 0 is never handed out.
            const auto token = ++next;
            timers[token] = {now + seconds, std::move(work)};
            return token;
        };
        env.cancel = [this](NotchControl::Token token) { timers.erase(token); };
        // A switch nobody has set counts as on, so tests name only the ones they turn off.
        env.flag = [this](const std::string& key) { return !flags.contains(key) || flags[key]; };
        env.screens = [this] { return screens; };
        env.pointer = [this] { return pointer; };
        env.buttonsPressed = [this] { return buttons; };
        env.finderRunning = [] { return false; };
        env.makePanel = [this] { ++panelsMade; };
        env.setFrame = [this](NotchRect frame) { this->frame = frame; };
        env.setVisible = [this](bool v) { visible = v; };
        env.modeChanged = [](bool, bool) {};
        env.openMain = [this](const std::string& page) { opened.push_back(page); };
        control = std::make_unique<NotchControl>(std::move(env));
    }

    // Runs every timer due within `seconds`, in time order.
    void advance(double seconds) {
        const double end = now + seconds;
        for (;;) {
            // The search starts over after each run because the work may add or cancel timers. The
            // strict comparison keeps the first of two equal deadlines, so the timer with the
            // lower token, set earlier, runs first.
            auto due = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                // The small tolerance absorbs rounding: steps such as 3.9 and 0.1 may add up to
                // slightly less than a deadline 4 s away.
                if (it->second.first <= end + 1e-9 &&
                    (due == timers.end() || it->second.first < due->second.first))
                    due = it;
            }
            if (due == timers.end()) break;
            // The clock stands at the timer's own deadline while it runs, so a follow-up timer is
            // counted from there and can still fall due within this call.
            now = std::max(now, due->second.first);
            // The work is moved out and its entry erased before the call, because it may change
            // the map and must not find itself still pending.
            auto work = std::move(due->second.second);
            timers.erase(due);
            work();
        }
        now = end;
    }

    // Hints are told apart by key alone, so a test hint must not use "idle" or "expanded" as its
    // key.
    std::string shownKey() const {
        const auto& mode = control->model().mode();
        return mode.isHint() ? mode.hint->key : mode.isExpanded() ? "expanded" : "idle";
    }

    double now = 1000;
    NotchControl::Token next = 0;
    std::map<NotchControl::Token, std::pair<double, std::function<void()>>> timers;
    std::map<std::string, bool> flags;
    std::vector<NotchScreen> screens{builtInScreen()};
    NotchPoint pointer{10, 10};  // on the desktop, away from the menu bar
    bool buttons = false;
    int panelsMade = 0;
    NotchRect frame;
    bool visible = false;
    std::vector<std::string> opened;
    // Declared last so that it is destroyed first, while the fields its environment refers to
    // still exist.
    std::unique_ptr<NotchControl> control;
};

TEST(NotchControl, ShowsOnlyWithASwitchedOnNotchAndKeepsOnePanel) {
    FakeNotch f;
    f.screens.clear();
    f.control->refresh();
    EXPECT_EQ(f.panelsMade, 0);
    EXPECT_FALSE(f.control->panelVisible());

    f.screens = {builtInScreen()};
    f.control->refresh();
    EXPECT_TRUE(f.visible);
    EXPECT_EQ(f.frame, (NotchRect{665, 950, 183, 32}));

    f.control->show(NotchMode::expanded());
    f.flags["notch.enabled"] = false;
    f.control->refresh();
    EXPECT_FALSE(f.visible);
    EXPECT_EQ(f.shownKey(), "idle");
    EXPECT_TRUE(f.timers.empty());  // the settle was cancelled

    // Hidden, hints are dropped without counting against their key.
    f.control->post(hint(NotchHint::Kind::memory, "m"), false, 4);
    f.flags["notch.enabled"] = true;
    f.control->refresh();
    // The panel was hidden and shown again, yet it was made only once: it is kept and reused.
    EXPECT_EQ(f.panelsMade, 1);
    f.control->post(hint(NotchHint::Kind::memory, "m"), false, 4);
    EXPECT_EQ(f.shownKey(), "m");

    // The same geometry keeps the mode; a changed one returns to idle.
    f.control->refresh();
    EXPECT_EQ(f.shownKey(), "m");
    // A wider screen frame changes the geometry that was found, which is enough to drop the hint.
    f.screens[0].frame.width = 1600;
    f.control->refresh();
    EXPECT_EQ(f.shownKey(), "idle");
}

TEST(NotchControl, RepeatSuppressionForceAndSwitches) {
    FakeNotch f;
    f.control->refresh();
    f.control->post(hint(NotchHint::Kind::memory, "k"), false, 4);
    // The key is blocked for 600 s after it was shown: at 599 s the post is dropped, at 600 s it
    // passes. The dropped post does not restart the period, or the next one would fail.
    f.advance(599);
    f.control->post(hint(NotchHint::Kind::memory, "k"), false, 4);
    EXPECT_EQ(f.shownKey(), "idle");  // 599 s: dropped
    f.advance(1);
    f.control->post(hint(NotchHint::Kind::memory, "k"), false, 4);
    EXPECT_EQ(f.shownKey(), "k");
    // Lets the hint run out, so the idle state checked next comes from the switch and not from a
    // hint in the way.
    f.advance(10);

    f.flags["notch.hint.thermal"] = false;
    f.control->post(hint(NotchHint::Kind::thermal, "t"), false, 4);
    EXPECT_EQ(f.shownKey(), "idle");
    f.control->post(hint(NotchHint::Kind::thermal, "t"), true, 4);  // forced past the switch
    EXPECT_EQ(f.shownKey(), "t");
}

TEST(NotchControl, QueueShowsHintsOneAtATimeAndDropsStaleOnes) {
    FakeNotch f;
    f.control->refresh();
    f.control->post(hint(NotchHint::Kind::memory, "a"), false, 4);
    f.control->post(hint(NotchHint::Kind::hang, "b"), false, 4);
    f.control->post(hint(NotchHint::Kind::charger, "c"), false, 4);
    EXPECT_EQ(f.shownKey(), "a");
    // Only the two hints behind the shown one count as waiting.
    EXPECT_EQ(f.control->waiting(), 2u);
    f.advance(3.9);
    EXPECT_EQ(f.shownKey(), "a");
    // At 4 s it collapses and the retry tick of that moment shows the next one.
    f.advance(0.1);
    EXPECT_EQ(f.shownKey(), "b");
    f.advance(4);
    EXPECT_EQ(f.shownKey(), "idle");
    f.advance(0.6);  // nothing retried it: the look after the collapse shows it
    EXPECT_EQ(f.shownKey(), "c");
    f.advance(5);

    // A hint that waited more than 20 s behind the live values is never shown.
    f.control->show(NotchMode::expanded());
    // The live values are not replaced by a hint; it has to wait until they collapse.
    f.control->post(hint(NotchHint::Kind::memory, "late"), false, 4);
    f.advance(21);
    f.control->collapse();
    f.advance(2);
    EXPECT_EQ(f.shownKey(), "idle");
    // The stale hint is removed from the queue, not merely passed over.
    EXPECT_EQ(f.control->waiting(), 0u);
}

TEST(NotchControl, ButtonsAndTheMenuBarBandHoldBackAWaitingHint) {
    FakeNotch f;
    f.control->refresh();
    f.buttons = true;
    f.control->post(hint(NotchHint::Kind::memory, "a"), false, 4);
    // The pressed button delays the hint but does not discard it. The delays in this test add up
    // to about 5 s, well below the 20 s after which a waiting hint is dropped.
    f.advance(3);
    EXPECT_EQ(f.shownKey(), "idle");
    f.buttons = false;
    // y = 960 lies in the band from 950 to 982, and x = 200 is left of the notch, which starts at
    // 663.5.
    f.pointer = {200, 960};  // in the menu bar beside the notch
    f.advance(1);
    EXPECT_EQ(f.shownKey(), "idle");
    f.pointer = {200, 500};
    f.advance(1);
    EXPECT_EQ(f.shownKey(), "a");
}

TEST(NotchControl, HoverExpandsAndLeavingCollapses) {
    FakeNotch f;
    f.control->refresh();
    // Crossing in less than 0.3 s does not expand.
    f.control->hoverChanged(true);
    f.advance(0.2);
    f.control->hoverChanged(false);
    f.advance(1);
    EXPECT_EQ(f.shownKey(), "idle");

    f.control->hoverChanged(true);
    f.advance(0.3);
    EXPECT_EQ(f.shownKey(), "expanded");
    EXPECT_EQ(f.frame, (NotchRect{548, 832, 416, 150}));
    f.control->hoverChanged(false);
    // The collapse comes 0.5 s after leaving: at 0.49 s the values are still there.
    f.advance(0.49);
    EXPECT_EQ(f.shownKey(), "expanded");
    f.advance(0.01);
    EXPECT_EQ(f.shownKey(), "idle");
    f.advance(1);

    // A click collapses the live values under a pointer that does not move: the settle's look finds it
    // outside the idle shape and clears the hover.
    f.pointer = {756, 900};
    f.control->hoverChanged(true);
    f.advance(0.3);
    f.control->open("metric:cpu");
    EXPECT_EQ(f.shownKey(), "idle");
    EXPECT_EQ(f.opened, std::vector<std::string>{"metric:cpu"});
    // The collapse itself leaves the hover flag set; it is cleared only when the panel settles.
    EXPECT_TRUE(f.control->hovering());
    f.advance(0.5);
    EXPECT_FALSE(f.control->hovering());
    EXPECT_EQ(f.frame, (NotchRect{665, 950, 183, 32}));
    f.pointer = {10, 10};
    f.advance(1);

    // A hint stays while the pointer rests on it with the live values off, and goes 1 s after it leaves.
    f.flags["notch.hoverValues"] = false;
    f.control->post(hint(NotchHint::Kind::memory, "a"), false, 4);
    f.pointer = {756, 940};
    f.control->hoverChanged(true);
    // 6 s is past the 4 s the hint was posted for, so only the resting pointer keeps it up.
    f.advance(6);
    EXPECT_EQ(f.shownKey(), "a");
    f.control->hoverChanged(false);
    f.advance(0.9);
    EXPECT_EQ(f.shownKey(), "a");
    f.advance(0.1);
    EXPECT_EQ(f.shownKey(), "idle");

    // With them on, resting on a hint replaces it by the live values for good.
    f.flags["notch.hoverValues"] = true;
    f.pointer = {10, 10};
    f.advance(1);
    f.control->post(hint(NotchHint::Kind::hang, "b"), false, 4);
    f.pointer = {756, 940};
    f.control->hoverChanged(true);
    f.advance(0.3);
    EXPECT_EQ(f.shownKey(), "expanded");
    f.pointer = {10, 10};
    f.control->hoverChanged(false);
    // Long enough for the collapse and the look after it; idle here shows that the replaced hint
    // did not go back into the queue.
    f.advance(2);
    EXPECT_EQ(f.shownKey(), "idle");
}

// Everything but the date keeps its default, so a test sets only the values that should become
// news.
SystemSnapshot snap(double date) {
    SystemSnapshot s;
    s.date = date;
    return s;
}

TEST(NotchTriggers, EventsBetweenSnapshots) {
    NotchTriggers t;
    NotchTriggerInput in;
    auto texts = [](const std::vector<NotchHint>& hints) {
        std::vector<std::string> out;
        for (const auto& h : hints) out.push_back(h.text);
        return out;
    };
    auto s = snap(0);
    s.memory.pressure = MemoryPressure::critical;
    s.thermal = ThermalLevel::critical;
    EXPECT_TRUE(t.observe(s, in, true).empty());  // the first snapshot only records

    s = snap(5);
    // Going back to calm is not announced, but it is recorded, so the next rise counts as new.
    EXPECT_TRUE(t.observe(s, in, true).empty());
    s.memory.pressure = MemoryPressure::critical;
    s.thermal = ThermalLevel::serious;
    auto hints = t.observe(s, in, true);
    ASSERT_EQ(texts(hints),
              (std::vector<std::string>{"Memory pressure is critical", "Your computer is getting hot"}));
    EXPECT_EQ(hints[1].tint, NotchTint::orange);
    EXPECT_FALSE(hints[1].trailing);  // no processor temperature
    // Cooling from serious to fair is silent, and it makes the following jump to critical a fresh
    // rise.
    s.thermal = ThermalLevel::fair;
    EXPECT_TRUE(t.observe(s, in, true).empty());
    s.thermal = ThermalLevel::critical;
    EXPECT_EQ(texts(t.observe(s, in, true)), std::vector<std::string>{"Your computer is very hot"});

    // A drive's critical alarm alone, the computer's state Normal: the drive is hot, once, and the
    // processor's temperature is not its figure.
    s.thermal = ThermalLevel::nominal;
    t.observe(s, in, true);
    s.thermalSignals = {{platform::ThermalSignal::Kind::criticalAlarm, "nvme"}};
    s.sensors.cpuTemperature = 48;
    hints = t.observe(s, in, true);
    ASSERT_EQ(texts(hints), std::vector<std::string>{"A drive (nvme) is running hot"});
    EXPECT_FALSE(hints[0].trailing);
    EXPECT_TRUE(t.observe(s, in, true).empty());
    // The computer getting hot beside it is news of its own.
    s.thermal = ThermalLevel::serious;
    s.thermalSignals.push_back({platform::ThermalSignal::Kind::passiveTrip, "TCPU"});
    hints = t.observe(s, in, true);
    ASSERT_EQ(texts(hints), std::vector<std::string>{"Your computer is getting hot"});
    // The same 48 degrees were present for the drive hint but appear only now, when the computer
    // itself is hot.
    EXPECT_EQ(hints[0].trailing, Format::temperature(48, 0, true));
    s.thermalSignals.clear();
    s.sensors.cpuTemperature.reset();

    // While hidden nothing is announced, not even later.
    s.memory.pressure = MemoryPressure::normal;
    t.observe(s, in, false);
    s.memory.pressure = MemoryPressure::critical;
    // observe still records the state while hidden. The critical level is therefore already known
    // when the notch is visible again, and no late hint follows.
    EXPECT_TRUE(t.observe(s, in, false).empty());
    EXPECT_TRUE(t.observe(s, in, true).empty());
}

TEST(NotchTriggers, ChargerWaitsUpToThreeSnapshotsForTheWattage) {
    // Starts fresh triggers on battery power, then feeds one plugged-in snapshot per entry. The
    // number before the colon is the index of the snapshot that produced the hint.
    auto run = [](std::vector<std::optional<int64_t>> watts) {
        NotchTriggers t;
        auto s = snap(0);
        s.battery = BatteryStats{};
        s.battery->percent = 50;
        t.observe(s, {}, true);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < watts.size(); ++i) {
            s.battery->isPluggedIn = true;
            s.battery->isCharging = true;
            s.battery->adapterWatts = watts[i];
            for (const auto& h : t.observe(s, {}, true)) out.push_back(std::to_string(i) + ":" + h.text);
        }
        return out;
    };
    // The second snapshot with the same wattage adds nothing: plugging in is announced once.
    EXPECT_EQ(run({67, 67}), std::vector<std::string>{"0:Charging · 67 W"});
    EXPECT_EQ(run({std::nullopt, 67, 67}), std::vector<std::string>{"1:Charging · 67 W"});
    // The third snapshot, index 2, ends the wait and announces charging without a figure; the
    // fourth stays silent.
    EXPECT_EQ(run({std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
              std::vector<std::string>{"2:Charging"});

    SystemSnapshot plain = snap(0);
    // Without a battery the sample falls back to a fixed demo hint; with one it describes the real
    // charger state.
    EXPECT_EQ(NotchTriggers::sampleHint(plain).key, "demo");
    plain.battery = BatteryStats{};
    plain.battery->isPluggedIn = true;
    EXPECT_EQ(NotchTriggers::sampleHint(plain).text, "Plugged in");
}

TEST(NotchTriggers, HangsRecordingsAndTheCauseFinder) {
    NotchTriggers t;
    NotchTriggerInput in;
    const auto s = snap(100);
    t.observe(s, in, true);

    // The key uses the identifier when there is one and the name otherwise, so repeats of the same
    // app share a key even if the hang ids differ.
    in.hangs = {{"H1", "org.example.Editor", "Editor"}, {"H2", std::nullopt, "Tool"}};
    auto hints = t.observe(s, in, true);
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0].key, "hang:org.example.Editor");
    EXPECT_EQ(hints[1].key, "hang:Tool");
    EXPECT_EQ(hints[1].text, "Tool is not responding");
    EXPECT_TRUE(t.observe(s, in, true).empty());
    in.hangs.push_back({"H3", std::nullopt, "Other"});
    // Stays off for the rest of the test, so the hints counted below come only from recordings and
    // the cause finder.
    in.hangsEnabled = false;
    EXPECT_TRUE(t.observe(s, in, true).empty());
    in.hangs.clear();

    in.recording = NotchTriggerInput::Recording{7, 100};
    EXPECT_EQ(t.observe(s, in, true).at(0).text, "Recording started");
    in.recording.reset();
    // The recording began at 100 and this snapshot is dated 4000, which gives the 3900 s shown as
    // its length.
    auto stopped = snap(100 + 3900);
    hints = t.observe(stopped, in, true);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].trailing, Format::duration(3900));

    in.finderRunning = true;
    // The running state has to be observed once, because the result is announced on the change
    // from running to stopped.
    t.observe(s, in, true);
    in.finderRunning = false;
    in.finderResult = std::optional<std::string>{"Browser"};
    EXPECT_EQ(t.observe(s, in, true).at(0).text, "Find the Cause: Browser");
    in.finderRunning = true;
    t.observe(s, in, true);
    in.finderRunning = false;
    // An outer value holding an empty inner one means the search finished without a single
    // culprit. Assigning std::nullopt would empty the outer optional instead, which is the failed
    // case below and gives no hint.
    in.finderResult = std::optional<std::string>{};
    EXPECT_EQ(t.observe(s, in, true).at(0).text, "Find the Cause: no single app");
    in.finderRunning = true;
    t.observe(s, in, true);
    in.finderRunning = false;
    in.finderResult.reset();  // failed
    EXPECT_TRUE(t.observe(s, in, true).empty());
}

}  // namespace
}  // namespace korvista
