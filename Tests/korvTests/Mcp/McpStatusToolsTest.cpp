// The catalogue as a client lists it, and the status tools over readers handed in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "KorvistaCore/Util/Clock.hpp"
#include "Support/TestEnv.hpp"
#include "korv/Mcp/McpOwnTools.hpp"
#include "korv/Mcp/McpProtocol.hpp"
#include "korv/Mcp/McpTools.hpp"

namespace korvista {
namespace {

using nlohmann::json;
namespace McpTools = korv::McpTools;

// Checks the answers of the server's status tools and the exact text of its tool list. Each tool
// test fills a Sources object with lambdas that return made-up readings, calls a tool by name, and
// compares the returned JSON field by field. Most of those lambdas capture local variables by
// reference, so a test changes a local and calls again to see the next state, and the locals have
// to outlive the calls. The distinction checked most often is between a reading that found nothing
// and a reading that could not be made: the first gives false or an empty array, the second null
// or a note.
constexpr double kNow = 1'750'000'000;  // 2025-06-15T15:06:40Z

// Two checks share one list. The serialized reply is compared with the fixture as text, so a
// changed key order, description or space fails it, and the names are then compared in order so
// that a failure is easier to read. Adding, renaming or moving a tool means changing both the
// fixture and the list of names.
TEST(McpCatalogue, ToolsListIsTheNineteenByteForByte) {
    const auto list = McpTools::definitions();
    korv::McpProtocol protocol(
        {[] {}, [&]() -> const std::vector<json>& { return list; },
         [](const std::string&, const json&) { return std::optional<korv::McpProtocol::ToolAnswer>(); }});
    const auto reply = protocol.handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ASSERT_TRUE(reply);
    // A fixture that cannot be opened leaves the expected text empty, and the comparison then
    // fails rather than passing unnoticed. The reply carries no line break of its own, so one is
    // added to match the end of the saved file.
    std::ifstream golden(std::string(KORVISTA_FIXTURES) + "/Mcp/tools-list.json");
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(*reply + "\n", expected.str());

    std::vector<std::string> names;
    for (const auto& tool : list) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "get_overview", "top_apps", "app_processes", "diagnose", "dev_servers", "history",
                         "startup_items", "storage_map", "what_grew", "system_data", "cleanup_candidates",
                         "find_duplicates", "crashes", "spotlight_status", "fan_spinups", "leftover_items",
                         "security_status", "backup_status", "privacy_indicators"}));
}

// A manager that did not answer had its services unread: both tools say which, and claim nothing of them.
TEST(McpStatusTools, StartupToolsSayWhichManagerDidNotAnswer) {
    // The protocol's call lambda holds this object by reference, so each new startupItems reader
    // set below is used by the next request without building the protocol again.
    McpTools::Sources sources;
    korv::McpProtocol protocol(
        {[] {},
         []() -> const std::vector<json>& {
             // Static because the lambda returns a reference: a plain local would be gone before
             // the protocol could read it.
             static const std::vector<json> none;
             return none;
         },
         [&](const std::string& name, const json& args) { return McpTools::call(name, args, {}, sources); }});
    // Goes through the protocol rather than McpTools::call because the note about a silent manager
    // is a second content block, which shows in the reply's envelope. The tool name is pasted into
    // the JSON unescaped, so it must hold no quotes or backslashes.
    const auto content = [&](const std::string& tool) {
        const auto reply = protocol.handle(
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"("}})");
        return json::parse(reply.value())["result"]["content"];
    };
    struct Case {
        bool system, user;
        const char* says;
        json notListed;
    };
    for (const auto& c : {Case{false, true, "system's systemd manager does not answer", {"system"}},
                          Case{true, false, "your systemd user manager does not answer", {"user"}},
                          Case{false, false, "no systemd service manager answers", {"system", "user"}}}) {
        // Captures the loop's case by reference, so this reader is valid only during its own
        // round. After the loop it has to be replaced before any further call, which the reader
        // with both managers answering does.
        sources.startupItems = [&c](const McpTools::StartupQuery&) {
            return StartupScan{{}, c.system, c.user};
        };
        // startup_items answers with a bare array, which has no place for a note. The note
        // therefore comes as a second block, and the first must still parse as an array for
        // clients that read just that one.
        const auto startup = content("startup_items");
        ASSERT_EQ(startup.size(), 2u) << c.says;
        EXPECT_EQ(json::parse(startup[0]["text"].get<std::string>()), json::array()) << "still a bare array";
        EXPECT_NE(startup[1]["text"].get<std::string>().find(c.says), std::string::npos) << startup[1];

        // leftover_items answers with an object, so its warning fits in the note field. With an
        // empty scan the usual sentence that every startup item has its program would be a claim
        // about services nobody listed, so it must be absent here.
        const auto leftovers = McpTools::call("leftover_items", json::object(), {}, sources).value().value;
        const std::string note = leftovers["note"];
        EXPECT_EQ(note.find("Every startup item"), std::string::npos) << note;
        EXPECT_NE(note.find(c.says), std::string::npos) << note;
        EXPECT_EQ(leftovers["services_not_listed"], c.notListed);
    }
    sources.startupItems = [](const McpTools::StartupQuery&) { return StartupScan{{}, true, true}; };
    EXPECT_EQ(content("startup_items").size(), 1u) << "nothing to add when both answered";
    EXPECT_EQ(
        McpTools::call("leftover_items", json::object(), {}, sources).value().value["services_not_listed"],
        json::array());
}

// Builds an item whose program lies below the missing path, so "/opt/Gone" gives
// "/opt/Gone/bin/x". The program has to be set before the path is moved into the orphan record,
// since the string's content is unspecified after the move.
StartupItem leftover(StartupItem::Scope scope, OrphanedItem::Reason reason, std::string missing) {
    StartupItem i;
    i.label = "x";
    i.scope = scope;
    i.program = missing + "/bin/x";
    i.ownerName = "X";
    i.orphan = OrphanedItem{reason, std::move(missing)};
    return i;
}

// One scan of four items feeds both tools: one intact, one belonging to the system, and two whose
// program or app is gone. leftover_items reports the last two, while the startup list keeps three
// and drops the system's own.
TEST(McpStatusTools, LeftoversStartupItemsAndSecurity) {
    McpTools::Sources sources;
    sources.startupItems = [](const McpTools::StartupQuery&) {
        StartupItem kept;
        kept.label = "kept";
        StartupItem own = kept;
        own.isApple = true;
        own.isDisabled = true;
        auto user =
            leftover(StartupItem::Scope::userAgent, OrphanedItem::Reason::programMissing, "/usr/local/bin/x");
        user.plistPath = "/home/u/.config/systemd/user/x.service";
        return StartupScan{
            {kept, own, user,
             leftover(StartupItem::Scope::globalDaemon, OrphanedItem::Reason::appMissing, "/opt/Gone")},
            true,
            true};
    };
    const auto items = McpTools::call("leftover_items", json::object(), {}, sources).value().value;
    EXPECT_EQ(items["count"], 2);
    // Scope and kind are separate fields: scope is the coarse user or system split that the note
    // about administrators refers to, and kind keeps the exact scope value. The startup list
    // further down puts that exact value, "userAgent", under its own scope key.
    EXPECT_EQ(items["items"][0]["scope"], "user");
    EXPECT_EQ(items["items"][0]["kind"], "userAgent");
    EXPECT_EQ(items["items"][0]["reason"], "Program missing");
    EXPECT_EQ(items["items"][0]["missing_path"], "/usr/local/bin/x");
    EXPECT_EQ(items["items"][1]["scope"], "system");
    EXPECT_EQ(items["items"][1]["reason"], "App missing");
    EXPECT_EQ(items["items"][1]["missing_path"], "/opt/Gone");
    // This item was built without a plist path, and the key is still present with null instead of
    // being left out.
    EXPECT_EQ(items["items"][1]["plist_path"], nullptr);
    EXPECT_EQ(items["note"],
              "System-scope items need an administrator to remove; nothing is removed by this tool.");

    const auto startup = korv::McpOwnTools::startupItems(sources.startupItems({}).items);
    ASSERT_EQ(startup.size(), 3u) << "the system's own item is left out";
    // Empty text is treated differently by field: an unset program becomes null, while an unset id
    // or owner stays an empty string.
    EXPECT_EQ(startup[0], (json{{"id", ""},
                                {"label", "kept"},
                                {"scope", "userAgent"},
                                {"owner", ""},
                                {"program", nullptr},
                                {"enabled", true},
                                {"running", false}}));

    sources.startupItems = [](const McpTools::StartupQuery&) { return StartupScan{{}, true, true}; };
    EXPECT_EQ(McpTools::call("leftover_items", json::object(), {}, sources).value().value["note"],
              "Every startup item still has its program.");

    sources.security = [] {
        return std::vector<SecurityCheck>{
            {SecurityCheck::Kind::fileVault, SecurityCheck::Level::warning, "Off", "d"},
            {SecurityCheck::Kind::sip, SecurityCheck::Level::good, "On", "d"},
            {SecurityCheck::Kind::gatekeeper, SecurityCheck::Level::good, "On", "d"},
            {SecurityCheck::Kind::firewall, SecurityCheck::Level::good, "On", "d"}};
    };
    // The tool takes no arguments, and an unknown one is ignored instead of refused. A single
    // warning among four checks is enough to make all_ok false.
    const auto security = McpTools::call("security_status", json{{"ignored", 1}}, {}, sources).value().value;
    EXPECT_EQ(security["all_ok"], false);
    // The name is the wording for this platform, while the id keeps the enumerator's spelling, so
    // a client should match on id and not on name.
    EXPECT_EQ(security["checks"][0], (json{{"name", "Disk encryption"},
                                           {"id", "fileVault"},
                                           {"ok", false},
                                           {"level", "warning"},
                                           {"state", "Off"},
                                           {"explanation", "d"}}));
    EXPECT_EQ(security["checks"][3]["ok"], true);
}

TEST(McpStatusTools, BackupStatusByAgeAndState) {
    ManualClock clock{kNow};
    McpTools::Sources sources;
    sources.clock = &clock;
    TimeMachineInfo info;
    // Reads info by reference, so each change to it below is what the next call reports.
    sources.backup = [&] { return info; };
    const auto call = [&] {
        return McpTools::call("backup_status", json::object(), {}, sources).value().value;
    };
    EXPECT_EQ(call()["message"],
              "No backup is set up: neither Déjà Dup nor Timeshift has a backup location.");
    EXPECT_FALSE(call().contains("phase"));

    info.tool = "Déjà Dup";
    info.destinations = {{"Disk", "drive", std::nullopt}};
    EXPECT_EQ(call()["message"], "No backup found yet.");
    EXPECT_FALSE(call().contains("age_days"));
    struct Case {
        double age;
        bool running, reachable;
        int days;
        bool stale;
        const char* message;
    };
    // Age is counted in whole days and turns stale at exactly seven: 6 days 23 hours gives 6 and
    // not stale, 604800 seconds gives 7 and stale. A running backup is not called stale at the
    // same age. A last backup one hour in the future gives 0 days, not a negative number.
    const Case cases[] = {
        {6 * 86400 + 23 * 3600, false, true, 6, false, "The backup disk is connected."},
        {7 * 86400, false, false, 7, true,
         "The backup disk is not connected; the date is the last one Déjà Dup recorded."},
        {7 * 86400, true, true, 7, false, "The backup disk is connected."},
        {-3600, false, true, 0, false, "The backup disk is connected."},
    };
    for (const auto& c : cases) {
        info.lastBackup = kNow - c.age;
        info.progress = {c.running, std::nullopt, c.running ? std::optional<double>(0.5) : std::nullopt};
        info.destinationReachable = c.reachable;
        const auto r = call();
        EXPECT_EQ(r["age_days"], c.days) << c.age;
        EXPECT_EQ(r["stale"], c.stale) << c.age;
        EXPECT_EQ(r["message"], c.message) << c.age;
        EXPECT_EQ(r.contains("phase"), c.running) << c.age;
        if (c.running) {
            EXPECT_EQ(r["progress"], 0.5);
        }
    }
    // For a remote destination the message follows the kind of place and not the connected flag,
    // which is still true from the last case above.
    info.destinations = {{"sftp://nas/backups", "remote", std::nullopt}};
    EXPECT_EQ(call()["message"],
              "The backup goes to a network or cloud place; the date is the last one Déjà Dup recorded.");
    // When the backup's state cannot be read, the answer shrinks to three keys, so no age or stale
    // flag is given for a date that is unknown.
    info.needsFullDiskAccess = true;
    info.destinationReachable = false;
    EXPECT_EQ(call().size(), 3u);
    EXPECT_EQ(call()["available"], false);
    EXPECT_EQ(call()["needs_full_disk_access"], true);
    EXPECT_EQ(call()["message"],
              "Déjà Dup's backup device is not connected, so the date of its last backup is unknown.");
}

TEST(McpStatusTools, PrivacyAndIndexer) {
    McpTools::Sources sources;
    std::vector<platform::CameraUse> cameras;
    std::vector<PrivacyReader::Client> running{{"Zoom", std::string("us.zoom.Zoom"), 10},
                                               {"Firefox", std::string("firefox"), 20}};
    // An optional around the list keeps two states apart: an empty list means the sound server
    // answered and nobody records, while no list means nothing answered.
    std::optional<std::vector<platform::AudioCapture>> captures = std::vector<platform::AudioCapture>{};
    sources.privacy.captures = [&] { return captures; };
    sources.privacy.cameras = [&] { return cameras; };
    sources.privacy.runningApps = [&] { return running; };
    sources.privacy.resolve = [](std::int32_t pid, const std::optional<std::string>&) {
        return PrivacyReader::Client{"rec", std::nullopt, pid};
    };
    const auto call = [&] {
        return McpTools::call("privacy_indicators", json::object(), {}, sources).value().value;
    };
    // One camera is in use with nothing to say by whom. An app could be guessed from the running
    // ones, but two candidates run, so the list of probable apps stays empty.
    cameras = {{"/dev/video0", "Webcam", {}}};
    auto r = call();
    EXPECT_EQ(r["camera_in_use"], true);
    EXPECT_EQ(r["cameras_running"], json::array({"Webcam"}));
    EXPECT_EQ(r["camera_probable_apps"], json::array()) << "two camera apps run: no guess";
    platform::AudioCapture capture;
    capture.pid = 42;
    captures = std::vector<platform::AudioCapture>{capture};
    cameras.clear();
    r = call();
    EXPECT_EQ(r["microphone_apps"], json::array({json{{"app", "rec"}, {"bundle_id", nullptr}, {"pid", 42}}}));
    EXPECT_EQ(r["camera_probable_apps"], json::array());
    EXPECT_EQ(r["microphone_in_use"], true);
    EXPECT_FALSE(r.contains("microphone_unknown_reason"));
    captures = std::vector<platform::AudioCapture>{};
    EXPECT_EQ(call()["microphone_in_use"], false) << "a server that lists no recording";
    // No sound server: who records is not known, which is not "nobody".
    captures.reset();
    // Both microphone fields turn to null together, and the reason key, absent in the answers
    // above, appears.
    r = call();
    EXPECT_EQ(r["microphone_in_use"], nullptr);
    EXPECT_EQ(r["microphone_apps"], nullptr);
    EXPECT_EQ(r["microphone_unknown_reason"],
              "No sound server (PipeWire or PulseAudio) answers, so which apps record is not known.");

    const auto process = [](const char* name, double cpu) {
        ProcessSample p;
        p.name = name;
        p.cpuPercent = cpu;
        return p;
    };
    std::vector<ProcessSample> processes{process("tracker-miner-fs-3", 20), process("baloo_file", 10),
                                         process("bash", 90)};
    std::vector<SpotlightStatus::Volume> volumes{{"/", SpotlightStatus::Volume::State::unknown},
                                                 {"/home", SpotlightStatus::Volume::State::on}};
    // The indexer is measured in the sampler's newest snapshot, across every app group.
    korv::McpSamplingState::Copy sampled;
    // The two indexer processes sit in different app groups, so a count of 2 shows that the groups
    // are searched together. The shell at 90 % is in the second group and must not be counted.
    sampled.latest.apps.resize(2);
    sampled.latest.apps[0].processes = {processes[0]};
    sampled.latest.apps[1].processes = {processes[1], processes[2]};
    sources.indexedVolumes = [&] { return volumes; };
    auto s = McpTools::call("spotlight_status", json::object(), sampled, sources).value().value;
    EXPECT_EQ(s["state"], "indexing");
    // Two different indexers run here, so the summary uses a general name; further down, with one
    // left, it uses that one's name.
    EXPECT_EQ(s["summary"], "The file indexer is indexing home");
    EXPECT_EQ(s["process_count"], 2);
    EXPECT_EQ(s["volumes"][0]["indexing_enabled"], nullptr);
    EXPECT_EQ(s["volumes"][1]["user_volume"], true);
    // The processes are as busy as before, yet with the one volume switched off the state is idle:
    // busy processes alone do not make it indexing.
    volumes = {{"/", SpotlightStatus::Volume::State::off}};
    s = McpTools::call("spotlight_status", json::object(), sampled, sources).value().value;
    EXPECT_EQ(s["state"], "idle");
    EXPECT_EQ(s["summary"], "The file indexer is idle.");
    sampled.latest.apps.resize(1);
    sampled.latest.apps[0].processes = {process("baloo_file", 30)};
    volumes = {{"/home", SpotlightStatus::Volume::State::on}};
    s = McpTools::call("spotlight_status", json::object(), sampled, sources).value().value;
    EXPECT_EQ(s["summary"], "Baloo is indexing home") << "the indexer whose processes were read is named";

    // Nothing installed is not an idle indexer; an indexer that runs is installed, whatever the files say.
    bool installed = false;
    sources.indexerInstalled = [&] { return installed; };
    // The installed check says no, but an indexer process is in the snapshot, and the running
    // process wins.
    EXPECT_EQ(McpTools::call("spotlight_status", json::object(), sampled, sources).value().value["available"],
              true);
    sampled.latest.apps[0].processes = {process("bash", 30)};
    s = McpTools::call("spotlight_status", json::object(), sampled, sources).value().value;
    EXPECT_EQ(s["available"], false);
    EXPECT_EQ(s["installed"], false);
    EXPECT_EQ(s["state"], "not_installed");
    EXPECT_EQ(s["message"], "No file indexer (Tracker, Baloo) is installed, so no files are indexed.");
}

}  // namespace
}  // namespace korvista
