// The texts every page, card, panel tab, tray menu and confirmation would show, rendered through the rules
// on a machine with every part present, and searched for the other platform's words.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Korvista/Models/AppListRules.hpp"
#include "Korvista/Models/CardRules.hpp"
#include "Korvista/Models/InspectorRules.hpp"
#include "Korvista/Models/MainWindowRules.hpp"
#include "Korvista/Models/MenuBarLayout.hpp"
#include "Korvista/Models/MenuBarPanelRules.hpp"
#include "Korvista/Models/MetricDetailCards.hpp"
#include "Korvista/Models/MetricPageRules.hpp"
#include "Korvista/Models/OverviewRules.hpp"
#include "Korvista/Models/ProcessActions.hpp"
#include "Korvista/Models/SidebarPages.hpp"
#include "KorvistaCore/Alerts/AlertEngine.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"

using namespace korvista;

namespace {

// A machine with every part the pages can show, so that no text is left out for a missing reading.
SystemSnapshot fullMachine() {
    SystemSnapshot s;
    s.cpu.user = 20;
    s.cpu.system = 5;
    s.cpu.perCore = {30, 10, 50, 5};
    s.cpu.clusters = {{"E", CoreKind::efficiency, {0, 2}}, {"P", CoreKind::performance, {2, 4}}};
    s.memory.total = 16ull << 30;
    s.memory.app = 4ull << 30;
    s.gpu = GPUStats{};
    s.gpu->name = "Graphics";
    s.gpu->utilization = 12;
    s.battery = BatteryStats{};
    s.battery->percent = 80;
    s.battery->isPluggedIn = true;
    s.battery->systemPower = 14;
    s.battery->hold = ChargeHold::optimized();
    s.sensors.cpuTemperature = 60;
    s.sensors.gpuTemperature = 55;
    s.chip.cpuWatts = 5;
    s.chip.efficiencyMHz = 1000;
    s.chip.performanceMHz = 3000;
    s.chip.gpuMHz = 800;
    s.disk.volumeName = "root";
    s.thermal = ThermalLevel::serious;
    ProcessSample p(812, 1, 1000, "editor", std::string("/usr/bin/editor"), 100);
    s.apps = {AppGroup("system", AppGroup::systemName(), AppGroup::Kind::system, std::nullopt, std::nullopt,
                       std::nullopt, {ProcessSample(1, 0, 0, "init", std::nullopt, 1)}),
              AppGroup("tool:editor", "editor", AppGroup::Kind::tool, std::nullopt, std::nullopt,
                       std::nullopt, {p})};
    s.processCount = 2;
    return s;
}

struct Texts {
    std::vector<std::string> all;
    void add(const std::string& text) { all.push_back(text); }
    template <typename Rows>
    void rows(const Rows& rows) {
        for (const auto& r : rows) {
            add(r.label);
            add(r.value);
        }
    }
};

}  // namespace

TEST(PlatformWords, NoTextTheApplicationShowsNamesTheOtherPlatform) {
    const auto s = fullMachine();
    LiveHistory h;
    h.append(s);
    Texts t;

    for (const auto& section : SidebarPages::sections()) {
        t.add(section);
        for (const auto& page : SidebarPages::visiblePages(section, "", true)) t.add(page.title);
    }
    for (const auto& [title, help] : CardInfo::texts()) {
        t.add(title);
        t.add(help);
    }
    for (const auto metric : allMetrics) {
        t.add(title(metric));
        const auto card = MetricPageRules::figuresCard(metric, s, h, "Processor");
        t.add(card.title);
        t.add(card.trailing.value_or(""));
        for (const auto& r : card.rows) {
            t.add(r.label);
            t.add(r.value);
        }
        for (const auto& c : card.columns) {
            t.add(c.caption);
            t.add(c.figure);
        }
        t.add(card.note.value_or(""));
        t.add(card.link.value_or(""));
        const auto detail = MenuBarPanelRules::metricDetail(metric, s, h, {});
        t.rows(detail.lines);
    }
    for (const auto& tile :
         OverviewRules::tiles(OverviewRules::ordered(OverviewRules::defaultOrder()), {&s, &h, {}, {}})) {
        t.add(tile.title);
        t.add(tile.trailing);
        t.rows(tile.rows);
    }
    t.add(OverviewRules::busiestTrailing(s));
    for (const auto tab : allMenuBarPanelTabs()) {
        t.add(title(tab));
        t.add(MenuBarPanelRules::busiestTitle(tab));
    }
    for (const auto tile : allPanelTiles()) t.add(title(tile));
    for (const auto theme : allPanelThemes()) t.add(title(theme));
    t.rows(MenuBarPanelRules::batteryPage(s, {}).lines);
    for (const auto module : allMenuBarModules()) {
        t.add(title(module));
        t.add(MenuBarRules::tooltip(module));
    }
    for (const auto preset : allMenuBarPresets()) t.add(title(preset));
    for (const auto layout : allMenuBarLayouts()) t.add(title(layout));
    const std::function<void(const std::vector<MenuBarRules::MenuEntry>&)> menu =
        [&](const std::vector<MenuBarRules::MenuEntry>& entries) {
            for (const auto& e : entries) {
                t.add(e.title);
                menu(e.submenu);
            }
        };
    menu(
        MenuBarRules::menu(MenuBarItemConfig::items(MenuBarItemConfig::Preset::everything), std::nullopt, 0));

    t.add(MetricPageRules::includeSystemTitle());
    t.add(std::string(MainWindowRules::exportTooltip));
    t.add(std::string(ServicesRules::weeklyReportSubtitle));
    for (const auto& app : s.apps) {
        for (const auto& item : AppListRules::appMenu(app)) t.add(item.title);
        for (const auto& p : app.processes)
            for (const auto& item : AppListRules::processMenu(p, 4242, 1000)) t.add(item.title);
        for (const bool force : {false, true}) {
            const auto c = AppListRules::QuitRequest{app, force}.confirmation();
            t.add(c.title);
            t.add(c.message);
            t.add(c.action);
        }
        t.add(ProcessActions::quit(app, false).message);
        t.add(AppListRules::quitTooltip(app.name));
    }
    const auto& editor = s.apps[1].processes[0];
    t.add(AppListRules::pauseConfirmation(editor).message);
    AppListRules::SignalSystem refusing{1, 1000, {}};
    const auto failure = AppListRules::pause(editor, refusing);
    ASSERT_TRUE(failure);
    t.add(failure->message);
    t.add(failure->informative);
    t.add(ProcessActions::quit(ProcessSample(9, 1, 4242, "theirs", std::nullopt, 1), false).message);
    CodeSignature apple;
    apple.isApple = true;
    apple.isNotarized = true;
    t.rows(InspectorRules::signatureRows(apple));
    t.add(std::string(InspectorRules::noOpenFiles));
    WiFiInfo hidden;
    hidden.rssi = -60;
    for (const auto& r : MetricDetailCards::wifiRows(hidden)) {
        t.add(r.label);
        t.add(r.value);
    }

    ASSERT_GT(t.all.size(), 200u) << "the rendering reached the pages";
    const std::regex otherPlatform("macOS|\\bMacs?\\b|Finder");
    for (const auto& text : t.all) EXPECT_FALSE(std::regex_search(text, otherPlatform)) << text;
}
