// The catalogue's status tools: the indexer, leftover startup items, security, backups and the microphone and
// camera, each over the readers of the core.
#include <algorithm>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Status/LinuxBackups.hpp"
#include "KorvistaCore/Status/TimeMachine.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "korv/Mcp/McpOwnTools.hpp"
#include "korv/Mcp/McpTools.hpp"

namespace korvista::korv::McpTools {

using nlohmann::json;

namespace {

// A missing value becomes JSON null instead of an empty string, so a client can tell "not known"
// from "known and empty", and the key stays in the answer either way.
json nullable(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

// Shared by the microphone and the camera lists of privacyIndicators, so an entry has the same
// three keys in both. The bundle identifier can be missing and is then null.
json clientObject(const PrivacyReader::Client& c) {
    return {{"app", c.name}, {"bundle_id", nullable(c.bundleID)}, {"pid", c.pid}};
}

}  // namespace

// Takes the processor and disk load from the processes of the snapshot already copied into the
// call, so nothing is sampled here. Only the volume list and the installed check go through the
// readers in `sources`, and either reader may be unset. The figures are gathered in one
// SpotlightStatus, which then decides between indexing and idle and words the summary.
json spotlightStatus(const Call& call) {
    const auto& sources = call.sources;
    SpotlightStatus status;
    const auto processes = allProcesses(call.sampled.latest);
    status.volumes =
        sources.indexedVolumes ? sources.indexedVolumes() : std::vector<SpotlightStatus::Volume>{};
    const auto usage = SpotlightStatus::usage(processes);
    status.cpuPercent = usage.cpu;
    status.diskRate = usage.disk;
    status.processCount = usage.count;
    status.indexer = usage.indexer;
    // A running indexer process proves that it is installed, so with a count of 2 the reader is
    // not asked at all. With a count of 0 the reader decides, and where no reader is set the
    // indexer is taken as installed.
    status.installed = usage.count > 0 || !sources.indexerInstalled || sources.indexerInstalled();
    // This answer leaves out the load figures and gives an empty volume list even if volumes were
    // read above. The state "not_installed" keeps it apart from an indexer that is merely idle.
    if (!status.installed)
        return {{"available", false},
                {"installed", false},
                {"state", "not_installed"},
                {"indexing", false},
                {"message", std::string(SpotlightStatus::notInstalledText) + ", so no files are indexed."},
                {"volumes", json::array()}};
    // Kept in one variable so that "state", "indexing" and the choice of summary below cannot
    // disagree.
    const bool indexing = status.isIndexing();
    // The status object picks out the volumes that count as the user's. Their paths are collected
    // so that the loop below can list every volume and still flag those ones.
    std::set<std::string> userVolumes;
    for (const auto& v : status.indexedVolumes()) userVolumes.insert(v.path);
    json volumes = json::array();
    for (const auto& v : status.volumes) {
        // Three states map to true, false and null. An unknown state must not turn into false,
        // which would claim that indexing is switched off.
        json enabled = v.state == SpotlightStatus::Volume::State::unknown
                           ? json(nullptr)
                           : json(v.state == SpotlightStatus::Volume::State::on);
        volumes.push_back({{"path", v.path},
                           {"name", v.displayName()},
                           {"indexing_enabled", std::move(enabled)},
                           {"user_volume", userVolumes.contains(v.path)}});
    }
    return {{"available", true},
            {"installed", true},
            {"state", indexing ? "indexing" : "idle"},
            {"indexing", indexing},
            {"summary", indexing ? status.indexingTitle() : status.idleTitle()},
            {"cpu_percent", status.cpuPercent},
            {"formatted_cpu", Format::percent(status.cpuPercent, 0)},
            {"disk_bytes_per_second", status.diskRate},
            {"formatted_disk_rate", Format::rate(status.diskRate)},
            {"process_count", status.processCount},
            {"indexing_threshold_cpu_percent", SpotlightStatus::indexingThreshold},
            {"volumes", std::move(volumes)}};
}

// Filters the startup scan down to the items that carry an orphan record, then adds a note that
// depends on how complete the scan was. It only reports and removes nothing.
json leftoverItems(const Call& call) {
    json items = json::array();
    const auto& sources = call.sources;
    // The scan is lent a pointer to the call's snapshot, not a copy, so the call must outlive it.
    // Without a reader the result is a default scan.
    const auto scan =
        sources.startupItems ? sources.startupItems({&call.sampled.latest, true}) : StartupScan{};
    for (const auto& item : scan.items) {
        // The lines below dereference item.orphan without another check, so this test has to stay
        // ahead of them.
        if (!item.orphan) continue;
        // Both global scopes are reported as "system" and any other scope as "user"; "kind" keeps
        // the exact scope for clients that need it.
        const bool system =
            item.scope == StartupItem::Scope::globalAgent || item.scope == StartupItem::Scope::globalDaemon;
        items.push_back({{"label", item.label},
                         {"scope", system ? "system" : "user"},
                         {"kind", toString(item.scope)},
                         {"plist_path", nullable(item.plistPath)},
                         {"program", nullable(item.program)},
                         {"missing_path", item.orphan->missingPath()},
                         {"reason", item.orphan->badge()},
                         {"explanation", item.orphan->explanation()},
                         {"running", item.isRunning},
                         {"owner", item.ownerName}});
    }
    // Read before `items` is moved into the answer, since a moved-from array no longer has a
    // dependable size.
    const auto count = items.size();
    const auto unlisted = McpOwnTools::servicesNote(scan);
    // Without a manager's answer its services were not looked at, so "every item" would claim too much.
    std::string note = count > 0
                           ? "System-scope items need an administrator to remove; nothing is removed by "
                             "this tool."
                       : unlisted ? "No leftover among the items that were read."
                                  : "Every startup item still has its program.";
    // The note on unread services is added to whichever sentence was chosen. With 2 leftovers and
    // one silent manager the text is the administrator sentence followed by that note.
    if (unlisted) note += " " + *unlisted;
    // Names the managers whose services could not be listed, so an empty array means that both
    // answered.
    json notListed = json::array();
    if (!scan.systemServicesListed) notListed.push_back("system");
    if (!scan.userServicesListed) notListed.push_back("user");
    return {{"available", true},
            {"count", count},
            {"items", std::move(items)},
            {"services_not_listed", std::move(notListed)},
            {"note", std::move(note)}};
}

// Turns each check into one entry and joins the results into all_ok. A check at level "unknown"
// counts as not passed, so good, good, unknown gives all_ok false.
json securityStatus(const json&, const Sources& sources) {
    // Both tables are indexed by the enum's numeric value below, so their order and length must
    // follow SecurityCheck's enums. A new or reordered enumerator needs a matching change here, or
    // the lookup gives a wrong name or reads past the end.
    static constexpr const char* kKinds[] = {"fileVault", "sip", "gatekeeper", "firewall"};
    static constexpr const char* kLevels[] = {"good", "warning", "unknown"};
    json checks = json::array();
    bool allOk = true;
    for (const auto& c : sources.security ? sources.security() : std::vector<SecurityCheck>{}) {
        const bool ok = c.level == SecurityCheck::Level::good;
        allOk = allOk && ok;
        checks.push_back({{"name", c.title()},
                          {"id", kKinds[static_cast<int>(c.kind)]},
                          {"ok", ok},
                          {"level", kLevels[static_cast<int>(c.level)]},
                          {"state", c.state},
                          {"explanation", c.detail}});
    }
    return {{"available", true}, {"all_ok", allOk}, {"checks", std::move(checks)}};
}

// Builds the answer in stages: the fixed keys first, then progress only while a backup runs, then
// age only when a last backup is known. Clients must expect those later keys to be absent.
json backupStatus(const json&, const Sources& sources) {
    const auto info = sources.backup ? sources.backup() : TimeMachineInfo{};
    // Unreadable backup settings are answered before anything else, because the empty fields would
    // otherwise read as "no backup set up".
    if (info.needsFullDiskAccess)
        return {
            {"available", false}, {"needs_full_disk_access", true}, {"message", Backups::unreadable(info)}};
    json destinations = json::array();
    for (const auto& d : info.destinations)
        destinations.push_back({{"name", d.name}, {"kind", d.kind}, {"mount_point", nullable(d.mountPoint)}});
    json out = {{"available", true},
                {"configured", !info.destinations.empty()},
                {"destinations", std::move(destinations)},
                {"destination_reachable", info.destinationReachable},
                {"running", info.progress.running},
                {"last_backup", info.lastBackup ? json(isoDate(*info.lastBackup)) : json(nullptr)}};
    // A running backup may not report its phase or fraction yet; each is then null while its key
    // is still present.
    if (info.progress.running) {
        out["phase"] = nullable(info.progress.phase);
        out["progress"] = info.progress.fraction ? json(*info.progress.fraction) : json(nullptr);
    }
    // The time is read once, so age_days, age and stale all refer to the same moment.
    const double t = callTime(sources);
    if (info.lastBackup) {
        // A backup dated ahead of the clock, as after a clock change, would give a negative age.
        // With t at 1000 and a backup at 1060 the result is 0, not -60.
        const double elapsed = std::max(0.0, t - *info.lastBackup);
        out["age_days"] = TimeMachine::daysSince(*info.lastBackup, t);
        out["age"] = Format::duration(elapsed);
        out["stale"] = TimeMachine::isStale(info, 7, t);
    }
    const auto tool = Backups::toolName(info);
    // The first matching case wins, so the order matters: the last three sentences speak of a
    // connected disk or a recorded date and are reached only when a destination and a last backup
    // both exist. The network case comes before the reachable test because a sentence about a
    // backup disk would not fit it.
    out["message"] =
        info.destinations.empty() ? std::string(Backups::notSetUp)
        : !info.lastBackup        ? std::string("No backup found yet.")
        : Backups::goesOverNetwork(info)
            ? "The backup goes to a network or cloud place; the date is the last one " + tool + " recorded."
        : info.destinationReachable
            ? std::string("The backup disk is connected.")
            : "The backup disk is not connected; the date is the last one " + tool + " recorded.";
    return out;
}

// Combines what is known about the microphone with a guess about the camera. The microphone's
// users are read first because they are also the input for guessing the camera's users.
json privacyIndicators(const json&, const Sources& sources) {
    // An empty optional means nobody could tell, while an empty list means no app records. The
    // first gives null for both microphone keys, the second gives false and an empty array.
    const auto known = PrivacyReader::microphoneUsersIfKnown(sources.privacy);
    const auto microphone = known.value_or(std::vector<PrivacyReader::Client>{});
    const auto cameras = PrivacyReader::runningCameras(sources.privacy);
    // Candidates are looked up only while a camera runs; otherwise an app using just the
    // microphone could be listed as a probable camera user.
    const auto candidates = cameras.empty() ? std::vector<PrivacyReader::Client>{}
                                            : PrivacyReader::cameraCandidates(microphone, sources.privacy);
    json mic = json::array(), probable = json::array();
    for (const auto& c : microphone) mic.push_back(clientObject(c));
    for (const auto& c : candidates) probable.push_back(clientObject(c));
    json out = {
        {"available", true},
        {"microphone_in_use", known ? json(!microphone.empty()) : json(nullptr)},
        {"microphone_apps", known ? std::move(mic) : json(nullptr)},
        {"camera_in_use", !cameras.empty()},
        {"cameras_running", cameras},
        {"camera_probable_apps", std::move(probable)},
        {"note",
         "Linux does not say which app uses the camera; camera_probable_apps is a guess (apps using the "
         "microphone, or the one known camera app that is running) and may be empty."}};
    // Recording streams are known only to the sound server: without one, nobody can tell.
    if (!known)
        out["microphone_unknown_reason"] =
            "No sound server (PipeWire or PulseAudio) answers, so which apps record is not known.";
    return out;
}

}  // namespace korvista::korv::McpTools
