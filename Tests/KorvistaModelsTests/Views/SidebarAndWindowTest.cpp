/*
 * Checks how stored text, live readings and outside requests become what the main window shows.
 * Sidebar items map to string keys such as "metric:cpu" and back, the visible pages follow from a
 * section title, a comma-separated list of hidden keys and a battery flag, and badges come from a
 * plain input record. PageSelection keeps state, so its blocks call appear first and then request,
 * notification or select. Time and settings are passed in as arguments, apart from the locale and
 * temperature unit, which Format holds for the whole process.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Window/MainWindowRules.hpp"
#include "Korvista/Models/Window/SidebarPages.hpp"
#include "KorvistaCore/Format/Format.hpp"

using namespace korvista;
using C = SidebarItem::Case;

TEST(SidebarPages, KeysRoundTripAndUnknownKeysOpenTheOverview) {
    ASSERT_EQ(SidebarItem::pages().size(), 22u);
    for (const auto& page : SidebarItem::pages()) {
        // from() reads a stored key and key() writes it, so a page whose two sides disagreed would
        // reopen as some other page.
        EXPECT_EQ(SidebarItem::from(page.key), page.item) << page.key;
        EXPECT_EQ(page.item.key(), page.key);
    }
    EXPECT_EQ(SidebarItem::from("metric:gpu"), SidebarItem::ofMetric(Metric::gpu));
    // Matching is exact: letter case and spaces at either end count, and "metric:" needs a known
    // name after it. A miss lands on the overview, so a stale setting still opens a page.
    for (const char* key : {"Metric:gpu", "metric:", "metric:ram", "", "Overview", " storage", "storage "})
        EXPECT_EQ(SidebarItem::from(key), SidebarItem::of(C::overview)) << key;
    const auto custom = SidebarItem::customizable();
    // One fewer than the 22 pages.
    ASSERT_EQ(custom.size(), 21u);
    EXPECT_EQ(custom.front(), (std::pair<std::string, std::string>{"metric:cpu", "CPU"}));
    EXPECT_EQ(custom.back(), (std::pair<std::string, std::string>{"startup", "Startup Items"}));
    // The title may differ from the key; rewording it leaves stored settings valid.
    EXPECT_EQ(SidebarItem::from("sensors").title(), "Temperatures");
}

TEST(SidebarPages, HiddenPagesAndTheBatteryCondition) {
    const auto keys = [](const std::vector<SidebarItem::Page>& pages) {
        std::vector<std::string> out;
        for (const auto& p : pages) out.push_back(p.key);
        return out;
    };
    // The empty entries between stray commas must hide nothing.
    const std::string hidden = ",storage,,alerts,";
    EXPECT_EQ(keys(SidebarPages::visiblePages("Resources", hidden, false)),
              (std::vector<std::string>{"metric:cpu", "metric:memory", "metric:gpu", "metric:disk",
                                        "metric:network", "metric:energy", "sensors"}));
    EXPECT_EQ(keys(SidebarPages::visiblePages("Resources", hidden, true)),
              (std::vector<std::string>{"metric:cpu", "metric:memory", "metric:gpu", "metric:disk",
                                        "metric:network", "metric:energy", "battery", "sensors"}));
    const auto tools = keys(SidebarPages::visiblePages("Tools", hidden, false));
    EXPECT_EQ(std::count(tools.begin(), tools.end(), "alerts"), 0);
    // Nine Tools pages less "alerts"; the "storage" key takes none away here.
    EXPECT_EQ(tools.size(), 8u);
    // A key after a space hides nothing; "overview" hides the top row although no setting writes it.
    EXPECT_EQ(SidebarPages::visiblePages("Tools", " alerts", false).size(), 9u);
    // The empty section title stands for the top row, which holds the overview alone.
    EXPECT_TRUE(SidebarPages::visiblePages("", "overview", false).empty());
}

TEST(SidebarPages, Badges) {
    // Both settings outlive a test, so they are set before any text is compared; an earlier test
    // could have left others.
    Format::setLocale(std::nullopt);
    Format::setTemperatureUnit(Format::TemperatureUnit::celsius);
    SidebarPages::BadgeInputs in;
    in.now = 1'000'000;
    in.cpuPercent = 42.4;
    in.memoryUsed = 8ull << 30;
    // Captures `in` by reference, so each later change to it shows in the next call.
    const auto badge = [&](SidebarItem item) { return SidebarPages::badge(item, in); };
    EXPECT_EQ(badge(SidebarItem::ofMetric(Metric::cpu))->text, "42%");
    EXPECT_EQ(badge(SidebarItem::ofMetric(Metric::memory))->text, Format::memory(8ull << 30));
    // A reading that was not set gives no badge. At this point that holds for gpu, disk and
    // sensors.
    EXPECT_FALSE(badge(SidebarItem::ofMetric(Metric::gpu)));
    EXPECT_FALSE(badge(SidebarItem::ofMetric(Metric::disk)));
    EXPECT_FALSE(badge(SidebarItem::of(C::sensors)));
    in.cpuTemperature = 48.6;
    EXPECT_EQ(badge(SidebarItem::of(C::sensors))->text, "49\u00b0");
    // Alerts of the last 24 hours only; none at all rather than a zero.
    in.alertDates = {in.now - 86400 - 60};
    EXPECT_FALSE(badge(SidebarItem::of(C::alerts)));
    // One minute inside the window. The older date stays in the list, so a count of 1 shows that
    // it is skipped.
    in.alertDates.push_back(in.now - 86400 + 60);
    EXPECT_EQ(badge(SidebarItem::of(C::alerts))->text, "1");
    EXPECT_FALSE(badge(SidebarItem::of(C::sessions)));
    in.recording = true;
    EXPECT_EQ(badge(SidebarItem::of(C::sessions)), (SidebarPages::Badge{"REC", NamedColor::red}));
    EXPECT_FALSE(badge(SidebarItem::of(C::projects)));
    in.devServers = 3;
    EXPECT_EQ(badge(SidebarItem::of(C::projects))->text, "3");
}

// Each block starts with a fresh PageSelection, because one call's result carries over to the
// next.
TEST(MainWindowRules, SelectionFromStartPageSavedPageRequestsAndNotifications) {
    using MainWindowRules::PageSelection;
    {
        PageSelection s;  // first launch: nothing stored
        EXPECT_FALSE(s.appear("", "overview", std::nullopt));
        EXPECT_EQ(s.current(), SidebarItem::of(C::overview));
    }
    {
        PageSelection s;  // a start page wins over the saved page
        // The arguments are the start page, the saved page and a pending request.
        s.appear("sleep", "metric:cpu", std::nullopt);
        EXPECT_EQ(s.current(), SidebarItem::of(C::sleep));
        EXPECT_EQ(s.storedKey(), "sleep");
    }
    {
        PageSelection s;  // a pending request wins over both, and is used up
        EXPECT_TRUE(s.appear("sleep", "metric:cpu", std::string("metric:disk")));
        EXPECT_EQ(s.current(), SidebarItem::ofMetric(Metric::disk));
        // True although the page does not change: the result tells that there was a request, not
        // that the selection moved.
        EXPECT_TRUE(s.request(std::string("metric:disk")));
        EXPECT_EQ(s.current(), SidebarItem::ofMetric(Metric::disk));
        EXPECT_FALSE(s.request(std::nullopt));
    }
    {
        PageSelection s;
        s.appear("", "bogus", std::nullopt);
        EXPECT_EQ(s.current(), SidebarItem::of(C::overview));
        s.notification(std::string("storage"));
        EXPECT_EQ(s.current(), SidebarItem::of(C::storage));
        s.notification(std::nullopt);  // not a string: ignored
        EXPECT_EQ(s.current(), SidebarItem::of(C::storage));
        // Clearing the selection goes back to the overview, so a usable key is still stored.
        s.select(std::nullopt);
        EXPECT_EQ(s.storedKey(), "overview");
    }
    EXPECT_TRUE(MainWindowRules::reportedVisibility(false, true));
    EXPECT_FALSE(MainWindowRules::reportedVisibility(false, false));
    // The uptime is in seconds: 3 × 86,400 + 4 × 3,600 = 273,600.
    EXPECT_EQ(MainWindowRules::statusLine(412, 3 * 86400 + 4 * 3600), "412 processes \u00b7 up 3d 4h");
    EXPECT_EQ(MainWindowRules::statusLine(1, 60), "1 process \u00b7 up 1m");
}
