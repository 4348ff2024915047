// The texts every page, card, panel tab, tray menu, confirmation, finding and alert would show, rendered
// through the rules on a machine with every part present, and the README, searched for the other platform's
// words.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Diagnosis/CloudRules.hpp"
#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "Korvista/Models/Diagnosis/IndexingRules.hpp"
#include "Korvista/Models/History/SessionRules.hpp"
#include "Korvista/Models/MenuBar/MenuBarLayout.hpp"
#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"
#include "Korvista/Models/Overview/MetricDetailCards.hpp"
#include "Korvista/Models/Overview/MetricPageRules.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Models/Processes/InspectorRules.hpp"
#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "Korvista/Models/Settings/SettingsPaneRules.hpp"
#include "Korvista/Models/Settings/SettingsWindowRules.hpp"
#include "Korvista/Models/Status/StatusRules.hpp"
#include "Korvista/Models/Storage/AppsRules.hpp"
#include "Korvista/Models/Storage/CleanupRules.hpp"
#include "Korvista/Models/Window/MainWindowRules.hpp"
#include "Korvista/Models/Window/SidebarPages.hpp"
#include "KorvistaCore/Alerts/AlertEngine.hpp"
#include "KorvistaCore/Diagnosis/CheckUp.hpp"
#include "KorvistaCore/Diagnosis/Diagnosis.hpp"
#include "KorvistaCore/Events/SleepWakes.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Status/BackupAlert.hpp"
#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "KorvistaCore/Storage/StorageScanner.hpp"
#include "KorvistaCore/Storage/SystemDataBreakdown.hpp"
#include "Support/PlatformWords.hpp"

using namespace korvista;

namespace {

// A machine with every part the pages can show, so that no text is left out for a missing reading.
SystemSnapshot fullMachine() {
    SystemSnapshot s;
    s.cpu.user = 20;
    s.cpu.system = 5;
    // The two clusters' bounds, 0 to 2 and 2 to 4, meet at 2 and end at 4, which is the number of
    // perCore entries. Adding a core here means widening a cluster as well.
    s.cpu.perCore = {30, 10, 50, 5};
    s.cpu.clusters = {{"E", CoreKind::efficiency, {0, 2}}, {"P", CoreKind::performance, {2, 4}}};
    // The ull suffix makes the shift 64-bit: 16 GiB is 2^34 bytes, more than a 32-bit int can
    // hold.
    s.memory.total = 16ull << 30;
    s.memory.app = 4ull << 30;
    // The GPU, and the battery below, must be given a value before their fields are written,
    // because the arrow operator needs something to point at.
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
    // The order matters to the tests below: the system group is fetched as apps[0] to receive more
    // processes, and the editor is reached as apps[1]. The id "tool:editor" is also the key of the
    // editor's CPU history in the diagnosis input.
    s.apps = {AppGroup("system", AppGroup::systemName(), AppGroup::Kind::system, std::nullopt, std::nullopt,
                       std::nullopt, {ProcessSample(1, 0, 0, "init", std::nullopt, 1)}),
              AppGroup("tool:editor", "editor", AppGroup::Kind::tool, std::nullopt, std::nullopt,
                       std::nullopt, {p})};
    // Kept equal to the samples above, init and the editor.
    s.processCount = 2;
    return s;
}

// Holds copies of the rendered texts, so that a test can gather them from many rules, check that
// enough arrived and then search them in one loop. Empty strings are stored too and count towards
// the size.
struct Texts {
    std::vector<std::string> all;
    void add(const std::string& text) { all.push_back(text); }
    // Works for a range of any element type with label and value members that convert to
    // std::string, so the lines of tiles, panels and inspector share it without a common base
    // class.
    template <typename Rows>
    void rows(const Rows& rows) {
        for (const auto& r : rows) {
            add(r.label);
            add(r.value);
        }
    }
};

}  // namespace

// Calls the rules directly, with no window involved, and searches once at the end. Metrics, tabs,
// tiles, themes, modules, presets and layouts are walked through the lists the program itself
// provides, so a value added to one of those lists is covered without a change here. A text from a
// new rule has to be added by hand.
TEST(PlatformWords, NoTextTheApplicationShowsNamesTheOtherPlatform) {
    const auto s = fullMachine();
    // The history gets this one snapshot, so rules that draw on it have a sample to work with.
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
        // An absent optional text goes in as an empty string, which has nothing to find but still
        // adds one to the count checked at the end.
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
        const auto detail = MenuBarPanelRules::metricDetail(metric, s, h, {}, 0);
        t.rows(detail.lines);
    }
    // The input takes the addresses of s and h, so both have to stay alive and in place while the
    // tiles are built.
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
    // A named std::function is used because the lambda calls itself, which it could not do through
    // an auto variable still being initialised. It adds an entry's title and then descends into
    // its submenu, so nested menus are read to any depth and an empty submenu ends the descent.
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
        for (const auto& item : AppListRules::appMenu(app, 1000)) t.add(item.title);
        for (const auto& p : app.processes)
            for (const auto& item : AppListRules::processMenu(p, 4242, 1000)) t.add(item.title);
        // Both values of force are asked for, so a wording used for just one of them is searched
        // as well.
        for (const bool force : {false, true}) {
            const auto c = AppListRules::QuitRequest{app, force}.confirmation();
            t.add(c.title);
            t.add(c.message);
            t.add(c.action);
        }
        t.add(ProcessActions::quit(app, false).message);
        t.add(AppListRules::quitTooltip(app.name));
    }
    // This refers into s, which is const in this test, so the reference stays valid for the calls
    // below.
    const auto& editor = s.apps[1].processes[0];
    t.add(AppListRules::pauseConfirmation(editor).message);
    AppListRules::SignalSystem refusing{1, 1000, {}};
    const auto failure = AppListRules::pause(editor, refusing);
    // The text of a refused pause exists only when pause returns a failure. The assertion ends the
    // test here if it does not, before the result is dereferenced.
    ASSERT_TRUE(failure);
    t.add(failure->message);
    t.add(failure->informative);
    t.add(ProcessActions::quit(ProcessSample(9, 1, 4242, "theirs", std::nullopt, 1), false).message);
    // An owner with nothing filled in and one with a package and architecture are both rendered,
    // so the rows for an unknown package are searched as well as those for a known one.
    t.rows(InspectorRules::packageRows(platform::FileOwner{}));
    t.rows(InspectorRules::packageRows(platform::FileOwner{"bash", "amd64"}));
    t.add(std::string(InspectorRules::noOpenFiles));
    // Only the signal strength is set, so the rows are rendered for a network whose other readings
    // keep their defaults.
    WiFiInfo hidden;
    hidden.rssi = -60;
    for (const auto& r : MetricDetailCards::wifiRows(hidden)) {
        t.add(r.label);
        t.add(r.value);
    }

    // The settings window's tray and window texts, and the recorder's hint.
    for (const auto& pane : SettingsWindowRules::panes) t.add(std::string(pane.label));
    for (const auto presence : allAppPresences) {
        t.add(title(presence));
        t.add(GeneralPane::presenceHint(presence));
    }
    for (const auto& entry : kMenuBarColorModeNames) t.add(title(entry.first));
    t.add(std::string(GeneralPane::backupCaption));
    t.add(std::string(WindowPane::appearanceFooter));
    t.add(std::string(PerformancePane::intervalCaption));
    t.add(std::string(MenuBarPane::dockOnlyNote));
    t.add(std::string(ItemEditorRules::thresholdHelp));
    // Both elements are spelled as std::optional<std::int64_t> because a braced list in a
    // range-for needs one common type; std::nullopt next to a number would not compile. The note
    // itself may be absent.
    for (const auto combined : {std::optional<std::int64_t>(), std::optional<std::int64_t>(2)})
        t.add(MenuBarPane::layoutNote(1, true, combined).value_or(""));
    t.add(SessionRules::recorderHint(2));

    // Without a lower bound the loop below would pass on an empty list. If an enumeration came
    // back empty and took the count to 200 or less, the test would stop here instead of passing
    // with little searched.
    ASSERT_GT(t.all.size(), 200u) << "the rendering reached the pages";
    // The search returns the word it found, so a failure prints both that word and the whole text.
    // EXPECT keeps going, which lists the remaining offenders in the same run.
    for (const auto& text : t.all) EXPECT_EQ(test::otherPlatformWord(text), "") << text;
}

// The findings, status, storage, sleep and alert texts, each rule made to speak: the machine raises every
// finding it can, and the questions and notes are asked for each kind they know.
TEST(PlatformWords, NoFindingStatusStorageOrAlertTextNamesTheOtherPlatform) {
    Texts t;

    // Starts from a private copy of the full machine and pushes its readings to bad values. The
    // changes to s come before the diagnosis input is built from it.
    auto s = fullMachine();
    s.memory.pressure = MemoryPressure::critical;
    s.memory.swapOutRate = 1'000'000;
    s.memory.swapUsed = s.memory.total / 2;
    s.disk.total = 100ull << 30;
    // 1 GiB free of 100 GiB leaves 1 % of the disk.
    s.disk.free = 1ull << 30;
    s.disk.readRate = 300'000'000;
    s.battery->health = 70;
    s.battery->cycleCount = 900;
    s.thermal = ThermalLevel::critical;
    // Two indexers, two cloud sync clients and the kernel's idle injection, all busy.
    auto& system = s.apps[0].processes;
    // The element type is written out because nested braces alone give a range-for nothing to
    // deduce from.
    for (const auto& [name, cpu] : std::vector<std::pair<std::string, double>>{{"tracker-miner-fs-3", 45},
                                                                               {"baloo_file", 45},
                                                                               {"nextcloud", 20},
                                                                               {"dropbox", 20},
                                                                               {"kidle_inject/0", 200}}) {
        // The size is read before the new sample goes in, and the group already holds init, so the
        // five processes get the distinct pids 1001 to 1005.
        system.push_back(
            ProcessSample(1000 + static_cast<std::int32_t>(system.size()), 1, 0, name, std::nullopt, 1));
        // The CPU share is not among the constructor's arguments, so it is set on the sample just
        // added.
        system.back().cpuPercent = cpu;
    }
    s.apps[1].cpuPercent = 180;
    // Round brackets matter here: std::vector<double>(30, 95) is thirty readings of 95, whereas
    // braces would give two readings, 30 and 95. The editor's thirty readings of 180 are keyed by
    // its group id and agree with the cpuPercent set just above.
    DiagnosisInput in(s, std::vector<double>(30, 95), {{"tool:editor", std::vector<double>(30, 180)}}, true);
    in.startupItemCount = 40;
    in.idleServers = {3, 2ull << 30};
    // Resizing creates the one summary that the next lines fill. The check-up further down takes
    // the same list as its crashes.
    in.crashSummaries.resize(1);
    in.crashSummaries[0].appName = "editor";
    in.crashSummaries[0].crashes7 = 4;
    in.iCloud = ICloudStatus{};
    in.iCloud->health = ICloudStatus::Health::syncing;
    const auto diagnosis = Diagnostician::diagnose(in);
    // Fewer than eight findings would mean that a reading above no longer triggers its rule, and
    // the search would then cover less than the test claims.
    ASSERT_GE(diagnosis.findings.size(), 8u) << "the machine raised the findings";
    t.add(diagnosis.headline);
    t.add(diagnosis.summary);
    for (const auto& f : diagnosis.findings) {
        t.add(f.title);
        t.add(f.detail);
        for (const auto& e : f.evidence) t.add(e);
        if (f.action) t.add(DiagnosisRules::actionTitle(*f.action));
    }
    // These button titles are asked for directly, so they are searched whether or not a finding
    // above offered the action.
    for (const auto kind : {Diagnosis::Action::Kind::restartMac, Diagnosis::Action::Kind::openBatterySettings,
                            Diagnosis::Action::Kind::openStartupItems, Diagnosis::Action::Kind::openStorage})
        t.add(DiagnosisRules::actionTitle(Diagnosis::Action{kind, {}, {}}));

    SpotlightStatus indexing;
    indexing.volumes = {{"/", SpotlightStatus::Volume::State::on}};
    indexing.cpuPercent = 60;
    indexing.processCount = 2;
    // The titles and the rebuild question depend on the indexer's name, so they are rendered for
    // three values of it. The loop leaves "Baloo" in place, and the two lines after it are
    // rendered with that name.
    for (const char* indexer : {"", "Tracker", "Baloo"}) {
        indexing.indexer = indexer;
        t.add(indexing.indexingTitle());
        t.add(indexing.idleTitle());
        const auto rebuild = DiagnosisRules::Indexing::rebuildConfirmation(indexer);
        t.add(rebuild.title);
        t.add(rebuild.message);
        t.add(rebuild.action);
    }
    t.add(DiagnosisRules::Indexing::figuresLine(indexing));
    t.add(DiagnosisRules::Indexing::statusLine(indexing));
    t.add(DiagnosisRules::Indexing::statusLine(SpotlightStatus{}));
    for (const auto health : {ICloudStatus::Health::syncing, ICloudStatus::Health::stalled}) {
        // A fresh status per round leaves itemsToUpload at its default for the first message. The
        // second message is asked for after it is set to 3, so the wording with and without an
        // upload count is searched.
        ICloudStatus cloud;
        cloud.health = health;
        cloud.stalledContainers = 1;
        cloud.pendingContainers = 2;
        t.add(DiagnosisRules::Cloud::title(cloud));
        t.add(DiagnosisRules::Cloud::message(cloud));
        cloud.itemsToUpload = 3;
        t.add(DiagnosisRules::Cloud::message(cloud));
    }

    StartupItem item;
    item.label = "sync";
    item.runAtLoad = true;
    item.keepAlive = true;
    for (const auto scope : {StartupItem::Scope::userAgent, StartupItem::Scope::globalAgent,
                             StartupItem::Scope::globalDaemon, StartupItem::Scope::loginItem}) {
        // One item is reused and only its scope changes, so differences between the rounds come
        // from the scope alone.
        item.scope = scope;
        for (const auto& badge : StartupRules::badges(item)) t.add(badge);
        t.add(StartupRules::adminMenuTitle(item));
        for (const auto& c : {StartupRules::turnOff(item), StartupRules::turnOn(item)}) {
            t.add(c.title);
            t.add(c.message);
        }
    }
    t.add(StartupRules::headerTitle(3));
    t.add(StartupRules::headerSubtitle(1));
    t.add(OrphanedItems::kNotOwnItem);
    t.add(OrphanedItems::kNoLongerOrphaned);
    // The loop above ends with the scope at loginItem, so it is set again before setEnabled is
    // asked for its text.
    item.scope = StartupItem::Scope::globalAgent;
    t.add(StartupItemsScanner::setEnabled(false, item, StartupSources{}).value_or(""));

    t.add(AppsRules::scanText(std::nullopt, {}));
    t.add(AppsRules::uninstallHelp("Editor"));
    t.add(DuplicatesRules::description("Home"));
    t.add(SessionRules::namePlaceholder());

    for (const auto cause : SleepWakes::allCausesForTests()) {
        t.add(SleepWakes::title(cause));
        t.add(SleepWakes::explanation(cause));
        t.add(SleepWakes::advice(cause).value_or(""));
    }
    for (const char* process : {"NetworkManager", "rtcwake", "gnome-session-b", "gsd-power",
                                "unattended-upgr", "fstrim.service", "backup.service"})
        t.add(SleepWakes::describe(process).value_or(""));

    SystemDataBreakdown::Places places;
    places.home = "/home/ann";
    places.cacheHome = "/home/ann/.cache";
    places.dataHome = "/home/ann/.local/share";
    for (const auto& spec : SystemDataBreakdown::Plan::developerSpecs(places)) {
        t.add(spec.title);
        t.add(spec.reason);
    }
    for (const auto& spec : SystemDataBreakdown::Plan::namedCacheSpecs(places)) {
        t.add(spec.title);
        t.add(spec.reason);
    }
    StorageScanner::Sources storage;
    storage.home = places.home;
    storage.cacheHome = places.cacheHome;
    storage.dataHome = places.dataHome;
    // The texts wanted here are those passed to the callback while the scan runs; the number that
    // comes with them and the scan's result are ignored.
    StorageScanner(storage).scan([&](double, const std::string& cache) { t.add(cache); });
    std::vector<CleanupCandidate> candidates;
    // One 1 GiB candidate is made for each entry of the kind table, in a file named after the
    // kind, so a kind added to the table gets its reason searched without a change here.
    for (const auto& [kind, name] : kCleanupCandidateKindNames)
        candidates.push_back(
            {std::filesystem::path("/home/ann/Downloads") / name, kind, 1ull << 30, 0.0, 0.0});
    for (const auto& entry : CleanupPlan::entries(candidates, "/home/ann")) {
        t.add(entry.item.title);
        t.add(entry.item.reason);
    }

    // The check-up's findings and notification, and the stale-backup alert, on a neglected machine.
    CheckUpInput checkUp;
    // A fixed time keeps the ages below constant: the last backup lies 40 × 86,400 = 3,456,000
    // seconds, or 40 days, before it.
    checkUp.now = 1'750'000'000;
    checkUp.reclaimableBytes = 20ull << 30;
    checkUp.reclaimableItems = 12;
    checkUp.lookFirstBytes = 8ull << 30;
    checkUp.lookFirstItems = 3;
    checkUp.crashes = in.crashSummaries;
    checkUp.backup = TimeMachineInfo{};
    checkUp.backup->tool = "Déjà Dup";
    checkUp.backup->destinations = {{"Disk", "drive", std::nullopt}};
    checkUp.backup->lastBackup = checkUp.now - 40 * 86400;
    checkUp.security = {
        {SecurityCheck::Kind::fileVault, SecurityCheck::Level::warning, "Off", "Not encrypted."}};
    checkUp.orphanedStartupItems = 2;
    checkUp.ssdYearsLeft = 0.5;
    checkUp.uptime = 40 * 86400;
    const auto checkUpFindings = CheckUp::findings(checkUp);
    ASSERT_GE(checkUpFindings.size(), 5u);
    for (const auto& f : checkUpFindings) {
        t.add(f.title);
        t.add(f.detail);
        t.add(f.summary);
    }
    // A missing notification adds nothing and is not a failure; the findings themselves were
    // counted above.
    if (const auto n = CheckUp::notification(checkUpFindings)) {
        t.add(n->first);
        t.add(n->second);
    }
    const auto stale = BackupAlert::check(*checkUp.backup, AlertSettings{}, std::nullopt, checkUp.now);
    ASSERT_TRUE(stale);
    t.add(stale->title);
    t.add(stale->detail);

    AlertSettings alertSettings;
    alertSettings.cpuMinutes = 3;
    // The callback answers with the name it is given, so the alerts can be rendered without
    // looking anything up on the running system.
    AlertEngine engine(alertSettings, [](std::int32_t, std::string_view name) { return std::string(name); });
    std::vector<AppAlert> alerts;
    // Seven snapshots, 30 seconds apart, cover 180 seconds, the three minutes set in cpuMinutes.
    // One engine sees them in time order, since a load that must last can only be judged across
    // calls. The times are whole numbers that a double holds exactly, so the comparisons with ==
    // below match the seventh snapshot.
    for (double at = 1'700'000'040; at <= 1'700'000'040 + 180; at += 30) {
        SystemSnapshot snap;
        snap.date = at;
        snap.interval = 30;
        snap.disk.total = 1'000'000'000'000;
        // Half the disk is free for six snapshots and a single byte in the last, so the shortage
        // appears as a change during the run.
        snap.disk.free = at == 1'700'000'220 ? 1 : 500'000'000'000;
        AppGroup busy("tool:busy", "busy", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt,
                      {ProcessSample(77, 1, 1000, "busy", std::nullopt, 1)});
        busy.cpuPercent = 150;
        busy.processes[0].cpuPercent = 150;
        snap.apps = {busy};
        // Critical pressure starts with the third snapshot and holds for the last five, a span of
        // 120 seconds.
        if (at >= 1'700'000'100) snap.memory.pressure = MemoryPressure::critical;
        BatteryStats b;
        b.isPluggedIn = true;
        b.batteryPower = -5;
        snap.battery = b;
        if (at == 1'700'000'220) snap.thermal = ThermalLevel::critical;
        // The returned alerts are temporaries, so they can be moved into the list that outlives
        // the loop.
        for (auto& a : engine.evaluate(snap)) alerts.push_back(std::move(a));
    }
    ASSERT_GE(alerts.size(), 5u) << "the alerts fired";
    for (const auto& a : alerts) {
        t.add(a.appName);
        t.add(a.title);
        t.add(a.detail);
    }

    for (const auto& text : t.all) EXPECT_EQ(test::otherPlatformWord(text), "") << text;
}

// Memory is named as Linux measures it: the kernel's, and compressed memory only where zram or zswap exist.
TEST(PlatformWords, MemoryFiguresAreTheOnesLinuxHas) {
    auto s = fullMachine();
    LiveHistory h;
    // The lambda captures by reference and renders again on each call, so a change to s shows up
    // once labels() is called anew. It puts the rows of the page card, the overview tile and the
    // panel into one list, which is why the counts below are sums over three places.
    const auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& r : MetricPageRules::figuresCard(Metric::memory, s, h, "Processor").rows)
            out.push_back(r.label);
        for (const auto& tile : OverviewRules::tiles({OverviewCard::memory}, {&s, &h, {}, {}}))
            for (const auto& r : tile.rows) out.push_back(r.label);
        for (const auto& l : MenuBarPanelRules::metricDetail(Metric::memory, s, h, {}, 0).lines)
            out.push_back(l.label);
        return out;
    };
    const auto count = [](const std::vector<std::string>& texts, const std::string& text) {
        // Whole labels are compared, so "Kernel" does not also count "Kernel memory"; the check
        // below adds the two counts for that reason.
        return std::count(texts.begin(), texts.end(), text);
    };
    auto shown = labels();
    EXPECT_EQ(count(shown, "Kernel memory") + count(shown, "Kernel"), 2);
    EXPECT_EQ(count(shown, "Compressed"), 0) << "no zram or zswap";
    // This one flag is all that differs between the two renderings, so the three new rows can be
    // put down to it.
    s.memory.compressorPresent = true;
    shown = labels();
    EXPECT_EQ(count(shown, "Compressed"), 3) << "the page, the tile and the panel";
}

// The search itself: each text names the word found in it, or nothing.
TEST(PlatformWords, TheSearchFindsTheWordsAndSparesTheKeptNames) {
    // Spaced and joined spellings are separate cases, and the reported word must match the
    // spelling in the text. An empty second value marks a text that must pass: "Neural processor"
    // shares a word with a searched name, and "A MacBook Pro on the network" is a kept name.
    for (const auto& [text, word] :
         std::vector<std::pair<std::string, std::string>>{{"Apps using the Neural Engine", "Neural Engine"},
                                                          {"Models run with Core ML", "Core ML"},
                                                          {"CoreML models", "CoreML"},
                                                          {"Open Finder", "Finder"},
                                                          {"Neural processor", ""},
                                                          {"A MacBook Pro on the network", ""},
                                                          {"Wired connection 1", ""}})
        EXPECT_EQ(test::otherPlatformWord(text), word) << text;
}

// The README, less its code spans and blocks (paths, keys and commands, kept as written).
TEST(PlatformWords, TheReadmeSpeaksLinux) {
    std::ifstream file(std::string(KORVISTA_FIXTURES) + "/../../README.md");
    // A stream that failed to open would read as empty text, so the test stops here with a message
    // that says where the file is expected.
    ASSERT_TRUE(file) << "README.md next to Tests";
    std::stringstream whole;
    whole << file.rdbuf();
    std::string prose;
    bool fenced = false;
    std::istringstream lines(whole.str());
    for (std::string line; std::getline(lines, line);) {
        // Starting rfind at position 0 lets it match only at the start of the line. The fence line
        // itself flips the state and is dropped, so neither the marks nor a language name after
        // them reach the prose.
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        // The state starts afresh on each line, so an unpaired backtick hides no more than the
        // rest of its own line.
        bool code = false;
        for (const char c : line) {
            // For example, "Run `korv top` now" is kept as "Run " and " now"; the backticks and
            // the words between them are dropped.
            if (c == '`')
                code = !code;
            else if (!code)
                prose += c;
        }
        // The line break is put back so that words at the end of one line and the start of the
        // next do not run together, and so that the second pass can split the prose again.
        prose += '\n';
    }
    // If a fence were left open, the text after it would be skipped; this bound catches a README
    // that has mostly vanished that way.
    ASSERT_GT(prose.size(), 1000u);
    std::istringstream paragraphs(prose);
    for (std::string line; std::getline(paragraphs, line);)
        EXPECT_EQ(test::otherPlatformWord(line), "") << line;
}
