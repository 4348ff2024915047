// What korv prints and what its MCP server answers, on a machine made up here, searched for the other
// platform's words: the tool catalogue, every status tool in the states it words differently, the verdict,
// the summary and the journal reports.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "KorvistaCore/Status/SecurityStatus.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/PlatformWords.hpp"
#include "Support/TempTree.hpp"
#include "korv/EventReports.hpp"
#include "korv/Mcp/McpLiveTools.hpp"
#include "korv/Mcp/McpOwnTools.hpp"
#include "korv/Mcp/McpTools.hpp"
#include "korv/SummaryReport.hpp"

namespace korvista {
namespace {

using nlohmann::json;
namespace McpTools = korv::McpTools;

// The manual clock reads this moment, and the backup and stop dates below are counted back from
// it.
constexpr double kWordsNow = 1'750'000'000;

// Every string value in a reply, keys left out: keys are the protocol's, not words a person reads.
void stringsOf(const json& value, std::vector<std::string>& out) {
    // An object is iterated by its values, so keys never reach the list. Numbers, booleans and
    // nulls match neither test and add nothing.
    if (value.is_string()) out.push_back(value.get<std::string>());
    if (value.is_structured())
        for (const auto& member : value) stringsOf(member, out);
}

ProcessSample busyProcess(std::int32_t pid, const char* name, double cpu) {
    ProcessSample p(pid, 1, 1000, name, std::nullopt, 0);
    p.cpuPercent = cpu;
    p.hasDetails = true;
    return p;
}

// Readings are strained: 90 % processor use, 7 of 8 GiB of memory taken, 1 GiB of 100 free on
// disk. The test's tools, verdict and summary all word this one machine.
SystemSnapshot wordsMachine() {
    SystemSnapshot s;
    s.cpu.user = 70;
    s.cpu.system = 20;
    s.cpu.perCore = {90, 90};
    s.memory.total = 8ull << 30;
    s.memory.app = 7ull << 30;
    s.memory.pressure = MemoryPressure::critical;
    s.memory.swapUsed = 4ull << 30;
    s.memory.swapOutRate = 1'000'000;
    s.disk.total = 100ull << 30;
    s.disk.free = 1ull << 30;
    s.thermal = ThermalLevel::serious;
    // The battery is optional, so it must be given a value before the arrow below may write into
    // it.
    s.battery = BatteryStats{};
    s.battery->percent = 40;
    s.battery->health = 70;
    s.processCount = 4;
    // The order of the two groups matters: the test takes the file indexers from the second one,
    // apps[1], and later swaps that group's process list.
    s.apps = {AppGroup("tool:editor", "editor", AppGroup::Kind::tool, std::nullopt, std::nullopt,
                       std::nullopt, {busyProcess(10, "editor", 150)}),
              AppGroup("system", AppGroup::systemName(), AppGroup::Kind::system, std::nullopt, std::nullopt,
                       std::nullopt,
                       {busyProcess(11, "tracker-miner-fs-3", 50), busyProcess(12, "baloo_file", 30),
                        busyProcess(13, "bird", 30)})};
    s.apps[0].cpuPercent = 150;
    return s;
}

// Every text goes into one list, which is searched at the end. The sources capture local variables
// by reference, so changing a local between calls changes what the next call answers.
TEST(PlatformWords, NoKorvOrMcpTextNamesTheOtherPlatform) {
    std::vector<std::string> texts;

    // The catalogue: every tool's and every argument's description.
    for (const auto& tool : McpTools::definitions()) stringsOf(tool, texts);
    // Kept so that the check further down can tell the tools' answers from the catalogue's own
    // strings.
    const auto catalogued = texts.size();

    const auto machine = wordsMachine();
    stringsOf(korv::McpLiveTools::getOverview(machine), texts);
    // The parentheses around 60 and 95 matter: they make sixty readings of 95, while braces would
    // make a list of just those two numbers.
    stringsOf(korv::McpOwnTools::diagnose(machine, std::vector<double>(60, 95), {}), texts);

    StartupItem own;
    own.label = "own";
    own.isApple = true;
    StartupItem gone;
    gone.label = "gone";
    gone.program = "/opt/gone/bin/gone";
    gone.orphan = OrphanedItem{OrphanedItem::Reason::programMissing, "/opt/gone/bin/gone"};
    // Copied with its label and program, so the two orphans differ only in scope and in the reason
    // given. The list then holds one item that is no orphan and one orphan for each of the two
    // reasons.
    StartupItem app = gone;
    app.scope = StartupItem::Scope::globalDaemon;
    app.orphan = OrphanedItem{OrphanedItem::Reason::appMissing, "/opt/Gone"};
    std::vector<StartupItem> items{own, gone, app};
    stringsOf(korv::McpOwnTools::startupItems(items), texts);

    ManualClock clock{kWordsNow};
    McpTools::Sources sources;
    // Only a pointer is stored, so the clock has to outlive the sources; it is declared before
    // them and thus destroyed after them.
    sources.clock = &clock;
    // An empty tree stands in for the file system: the cache folder named below lies in it, and
    // the security status is read from its root.
    test::TempTree nothing;
    sources.cacheFolder = nothing.root().path("/cache");
    sources.measureSystemData = [] { return std::vector<SystemDataBreakdown::Group>{}; };
    sources.runningBundleIDs = [] { return std::set<std::string>{}; };
    sources.crashReports = [](double) { return CrashReports::Scan{}; };
    sources.pastDeadline = [](int) { return false; };
    sources.requestStarted = [] { return 0.0; };
    sources.startupItems = [&](const korv::McpTools::StartupQuery&) {
        return StartupScan{items, false, true};
    };
    // nft, which this machine may or may not have, scripted as missing.
    const SecurityStatus::KernelRules noNft{
        [](const std::string& path, const std::vector<std::string>&, double) {
            return ToolRunner::Result{-1, path + ": No such file or directory", false};
        },
        true};
    // Read once here; the source below then hands out this same result at each call.
    const auto security = SecurityStatus::read(nothing.root(), nullptr, noNft);
    sources.security = [&] { return security; };
    // Returned by copy at each call, so a tool sees the fields as they stand at that moment.
    TimeMachineInfo backup;
    sources.backup = [&] { return backup; };
    std::vector<SpotlightStatus::Volume> volumes{{"/home", SpotlightStatus::Volume::State::on}};
    sources.indexedVolumes = [&] { return volumes; };
    // The indexer is read from the sampler's newest snapshot.
    korv::McpSamplingState::Copy sampled;
    // A copy: the indexer loop changes this one, while the machine itself stays as it was for the
    // summary further down.
    sampled.latest = machine;
    std::vector<ProcessSample> processes = machine.apps[1].processes;
    std::vector<platform::CameraUse> cameras{{"/dev/video0", "Webcam", {}}};
    // An optional without a value, which is a different reply from an empty list of captures.
    sources.privacy.captures = [] { return std::optional<std::vector<platform::AudioCapture>>(); };
    sources.privacy.cameras = [&] { return cameras; };
    sources.privacy.runningApps = [] { return std::vector<PrivacyReader::Client>{}; };
    sources.privacy.resolve = [](std::int32_t pid, const std::optional<std::string>&) {
        return PrivacyReader::Client{"rec", std::nullopt, pid};
    };
    // Runs a tool without arguments, against whatever the sample and the sources hold at the time
    // of the call.
    const auto call = [&](const char* tool) {
        stringsOf(McpTools::call(tool, json::object(), sampled, sources).value().value, texts);
    };

    for (const auto* tool : {"leftover_items", "security_status", "privacy_indicators"}) call(tool);
    // Four states: the machine's three processes together, baloo_file alone, mds_stores alone, and
    // no process at all.
    for (const auto& indexer : std::vector<std::vector<ProcessSample>>{
             processes, {busyProcess(20, "baloo_file", 40)}, {busyProcess(21, "mds_stores", 40)}, {}}) {
        sampled.latest.apps[1].processes = indexer;
        call("spotlight_status");
    }
    call("backup_status");  // none set up
    // Each step below changes one or two fields and keeps the rest from the step before, so the
    // order of the calls decides which states are worded.
    for (const char* tool : {"Déjà Dup", "Timeshift"}) {
        // Starts afresh, or the access flag set at the end of the first tool's pass would carry
        // over into the second's.
        backup = TimeMachineInfo{};
        backup.tool = tool;
        backup.destinations = {{"Disk", "drive", std::nullopt}};
        call("backup_status");  // none yet
        // Nine days are 777,600 seconds, which puts the last backup at 1,749,222,400.
        backup.lastBackup = kWordsNow - 9 * 86400;
        for (const bool reachable : {true, false}) {
            backup.destinationReachable = reachable;
            // The first progress field is the opposite of reachable, so the two passes cover two
            // of the four combinations.
            backup.progress = {!reachable, std::nullopt, std::nullopt};
            call("backup_status");
        }
        // Follows the loop's last pass, so the remote destination is worded as unreachable.
        backup.destinations = {{"sftp://nas/backups", "remote", std::nullopt}};
        call("backup_status");
        backup.needsFullDiskAccess = true;
        call("backup_status");
    }
    // The storage tools before any map is saved, and the history before there is one.
    for (const auto* tool : {"storage_map", "what_grew", "cleanup_candidates", "find_duplicates"}) call(tool);
    // Without this the search could pass because the tools said next to nothing. It stops the
    // test, as a search of so few texts would prove little.
    ASSERT_GT(texts.size(), catalogued + 40) << "the tools answered";

    // korv's own reports.
    std::istringstream summary(korv::textSummary(machine, false, true, korv::BatteryTexts::standard()));
    // Split into lines so that a failure shows the one line with the word in it, not the whole
    // summary.
    for (std::string line; std::getline(summary, line);) texts.push_back(line);
    stringsOf(korv::summaryDocument(machine, false, korv::BatteryTexts::standard()), texts);
    for (const auto status :
         {platform::JournalReadStatus::cannotOpen, platform::JournalReadStatus::unreadable,
          platform::JournalReadStatus::timedOut}) {
        for (const auto& line : korv::unreadWakesReport(status, 1)) texts.push_back(line);
        for (const auto& line : korv::unreadStopsReport(status, 1)) texts.push_back(line);
    }
    AppStop stop;
    stop.date = kWordsNow - 60;
    stop.pid = 42;
    stop.name = "editor";
    for (const auto& line : korv::stopsReport({stop}, 1)) texts.push_back(line);

    // An empty result means no such word was found. The loop goes on after a failure, so one run
    // lists each offending text.
    for (const auto& text : texts) EXPECT_EQ(test::otherPlatformWord(text), "") << text;
}

}  // namespace
}  // namespace korvista
