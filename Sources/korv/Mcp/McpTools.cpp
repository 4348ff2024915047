/*
 * Keeps the registry of MCP tools, runs them by name and sets up the sources they read on this
 * machine. tools() pairs each JSON definition with a handler; definitions() hands out the first
 * half for listing, while call() finds a name, wraps the arguments, the sampling copy and the
 * Sources in a Call, and runs the second half. Each handler ends in a ToolAnswer: a value, an
 * optional failure text and notes. Sources::system() supplies functions that keep state between
 * calls, namely the opened history database and what the startup scans have learnt about running
 * processes.
 */
#include "korv/Mcp/McpTools.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/History/SessionExport.hpp"
#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "KorvistaCore/Sampling/ProcessNetworkSampler.hpp"
#include "KorvistaCore/Status/SecurityStatus.hpp"
#include "KorvistaCore/Status/TimeMachine.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Log.hpp"
#include "Platform/Cpu/CpuLevels.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Processes/Processes.hpp"
#include "korv/Mcp/McpLiveTools.hpp"
#include "korv/Mcp/McpOwnTools.hpp"

namespace korvista::korv::McpTools {

using nlohmann::json;

namespace {

// The default only tells the client what to expect. Nothing in the dispatch puts it into the
// arguments, so a handler has to apply the same number itself, and the two must be changed
// together. A null description leaves the key out.
json integerProperty(int fallback, const char* description) {
    json p = {{"type", "integer"}, {"default", fallback}};
    if (description != nullptr) p["description"] = description;
    return p;
}

json stringProperty(const char* description) {
    return {{"type", "string"}, {"description", description}};
}

// For tools without a required argument. json::array() makes "required" an empty list, and callers
// without arguments pass json::object(), because a default json value would be written as null in
// either place.
json schema(json properties) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", json::array()}};
}

// The one schema of the "root" argument, shared by the map tools.
const json& rootProperty() {
    // Built on first use; each schema that names it takes its own copy.
    static const json property = {
        {"type", "string"},
        {"default", "home"},
        {"description",
         "Which cached map: \"home\" (default), \"startup\" (whole system disk) or the mount point of a "
         "volume "
         "such as /media/backup. Only maps the app has already made are available."}};
    return property;
}

// With no scanProjects, as Sources::system() leaves it, the tool answers from an empty project
// list instead of calling an empty std::function, which would throw.
json devServersTool(const Call& c) {
    // The scan runs where the sampling ticks record which processes were busy.
    const auto projects = c.sources.scanProjects ? c.sources.scanProjects(allProcesses(c.sampled.latest))
                                                 : std::vector<Project>{};
    return McpOwnTools::devServers(projects, callTime(c.sources));
}

// The local shared pointer keeps the store alive while history() reads through the reference.
// Without an openHistory source a default-constructed HistoryStore is used.
json historyTool(const Call& c) {
    const auto store = c.sources.openHistory ? c.sources.openHistory() : std::make_shared<HistoryStore>();
    return McpOwnTools::history(c.arguments, *store, callTime(c.sources));
}

}  // namespace

double callTime(const Sources& sources) {
    return sources.clock != nullptr ? sources.clock->now() : Clock::system().now();
}

// The handler's signature picks the constructor. Handlers are plain function pointers, so a lambda
// in the registry must capture nothing; one that takes a Call and returns json lands here, one
// that returns a ToolAnswer lands in the third constructor.
Tool::Tool(json d, Handler handler)
    : definition(std::move(d)), run([handler](const Call& c) {
          // No failure text and no notes: a handler of this kind can report a failure of the whole
          // tool only by throwing, which call() turns into an answer.
          return McpProtocol::ToolAnswer{handler(c), {}, {}};
      }) {}

Tool::Tool(json d, SourcesHandler handler)
    : definition(std::move(d)), run([handler](const Call& c) {
          return McpProtocol::ToolAnswer{handler(c.arguments, c.sources), {}, {}};
      }) {}

// The handler fills in the whole answer itself, so it is stored without a wrapper.
Tool::Tool(json d, AnswerHandler handler) : definition(std::move(d)), run(handler) {}

const std::vector<Tool>& tools() {
    // Initialised once, even when several threads ask first at the same time, and constant
    // afterwards, so definitions() and call() read it without a lock.
    static const std::vector<Tool> list = [] {
        // Shared by top_apps and history, so both offer the same metric names; a name added here
        // appears in both schemas and needs support in both handlers.
        const json metrics = {"cpu", "memory", "gpu", "disk", "network", "energy"};
        std::vector<Tool> t;
        // The server's own tools: the live ones, then the others.
        t.push_back(
            {{{"name", "get_overview"},
              {"description",
               "Current CPU, memory, disk, network, GPU, battery (incl. charging watts, adapter, time "
               "to full, why it is not charging) and temperatures"},
              {"inputSchema", schema(json::object())}},
             [](const Call& c) { return McpLiveTools::getOverview(c.sampled.latest); }});
        t.push_back(
            {{{"name", "top_apps"},
              {"description", "Apps ranked by a live metric"},
              {"inputSchema", schema({{"metric", {{"type", "string"}, {"enum", metrics}}},
                                      {"limit", {{"type", "integer"}, {"default", 10}}},
                                      {"include_system", {{"type", "boolean"}, {"default", false}}}})}},
             [](const Call& c) {
                 // The network note goes out with every answer, whichever metric was asked for.
                 // The CPU note follows only when unattributedTimeNote has something to say about
                 // this reading. Each note starts with the fields it qualifies.
                 McpProtocol::ToolAnswer answer{McpLiveTools::topApps(c.arguments, c.sampled.latest),
                                                std::nullopt,
                                                {"network_in, network_out: " + std::string(appNetworkNote)}};
                 if (const auto note = unattributedTimeNote(c.sampled.latest.unattributedCpuPercent,
                                                            c.sampled.latest.exitLoss))
                     answer.notes.push_back("cpu: " + *note);
                 return answer;
             }});
        // Spells its schema out because "app" is required and schema() always writes an empty
        // "required" list. call() does not compare arguments with the schema.
        t.push_back(
            {{{"name", "app_processes"},
              {"description", "Processes belonging to apps whose name contains the query"},
              {"inputSchema",
               {{"type", "object"},
                {"properties", {{"app", {{"type", "string"}}}}},
                {"required", json::array({"app"})}}}},
             [](const Call& c) { return McpLiveTools::appProcesses(c.arguments, c.sampled.latest); }});
        t.push_back({{{"name", "diagnose"},
                      {"description", "Diagnose current system pressure using recent samples"},
                      {"inputSchema", schema(json::object())}},
                     [](const Call& c) {
                         // Besides the newest snapshot this reads the CPU and app series; all
                         // three come from the one copy made for this call, so they cannot change
                         // while the diagnosis runs.
                         return McpOwnTools::diagnose(c.sampled.latest, c.sampled.cpuSeries,
                                                      c.sampled.appSeries);
                     }});
        t.push_back({{{"name", "dev_servers"},
                      {"description", "Read-only inventory of development servers"},
                      {"inputSchema", schema(json::object())}},
                     devServersTool});
        t.push_back(
            {{{"name", "history"},
              {"description",
               "Historical app totals, the child processes behind the top apps, and system totals. Pass "
               "`around` (ISO 8601 time) to see which processes were busy in the 5-minute window around a "
               "moment, e.g. a spike."},
              {"inputSchema",
               schema({{"range", {{"type", "string"}, {"enum", {"12h", "24h", "7d", "30d"}}}},
                       {"metric", {{"type", "string"}, {"enum", metrics}}},
                       {"around", {{"type", "string"}, {"description", "ISO 8601 date-time, optional"}}}})}},
             historyTool});
        t.push_back({{{"name", "startup_items"},
                      {"description", "Startup items that are not part of the system"},
                      {"inputSchema", schema(json::object())}},
                     [](const Call& c) {
                         // The false asks for the running state of all entries, not just of the
                         // leftovers. The query points into the call's own snapshot, which is
                         // valid only until the call returns. Without a scanner the answer is
                         // built from an empty StartupScan.
                         const auto scan = c.sources.startupItems
                                               ? c.sources.startupItems({&c.sampled.latest, false})
                                               : StartupScan{};
                         std::vector<std::string> notes;
                         if (const auto note = McpOwnTools::servicesNote(scan)) notes.push_back(*note);
                         return McpProtocol::ToolAnswer{McpOwnTools::startupItems(scan.items), std::nullopt,
                                                        std::move(notes)};
                     }});
        // The storage and system catalogue.
        t.push_back(
            {{{"name", "storage_map"},
              {"description",
               "Read-only. The app's cached disk map (Storage \u2192 Explore): total size, file count and "
               "breakdown by kind of a folder, and its largest children. Never scans; it reads the map the "
               "app "
               "saved last. Returns available=false with a message when there is no map yet (the user must "
               "scan "
               "once in the app)."},
              {"inputSchema",
               schema({{"root", rootProperty()},
                       {"path", stringProperty("Folder inside the root, absolute or relative to the root. "
                                               "Default: the root itself.")},
                       {"limit", integerProperty(20, "Largest children to list (1-100).")}})}},
             storageMap});
        t.push_back(
            {{{"name", "what_grew"},
              {"description",
               "Read-only. Which folders grew or shrank the most between the newest scan and the previous "
               "one "
               "(or an older one), like the app's \"What grew\" card. Needs at least two scans of the root; "
               "otherwise returns available=false with a message."},
              {"inputSchema",
               schema({{"root", rootProperty()},
                       {"since",
                        stringProperty("ISO 8601 date-time. Compare with the latest scan at or before it "
                                       "(the oldest if none is that old). Default: the previous scan.")},
                       {"limit", integerProperty(8, "Folders to list (1-30).")},
                       {"min_mb", integerProperty(100, "Ignore changes smaller than this many MB.")}})}},
             whatGrew});
        t.push_back(
            {{{"name", "system_data"},
              {"description",
               "Read-only. Names the parts of Linux's grey \"System Data\" (caches, developer data, "
               "snapshots, VM "
               "files, logs, ...) with size, safety (safe_to_clear / look_first / managed_by_macos), a plain "
               "reason and location. Measures live and can take 10-60 seconds. Nothing is touched."},
              {"inputSchema",
               schema({{"items_per_group", integerProperty(8, "Largest items to list per group (1-50).")}})}},
             systemData});
        t.push_back(
            {{{"name", "cleanup_candidates"},
              {"description",
               "Read-only. The app's Clean up list as data: system-data items (caches, developer data, "
               "installers) plus large and old files from the cached home map (when one exists), each with "
               "safety, reason, size, path, whether the app ticks it by default and whether the owning app "
               "or another running program uses it right now (in_use_by names the programs and places the "
               "app's Move to Trash leaves alone; refused says why it would refuse the entry). Does not "
               "trash or change anything. App caches need the app's own app scan and are not included. "
               "Without a home map only system-data items are returned and the note says so."},
              {"inputSchema",
               schema({{"limit", integerProperty(40, "Entries to list, largest first (1-200).")},
                       {"min_mb", integerProperty(0, "Skip entries smaller than this many MB.")}})}},
             cleanupCandidates});
        // The client is told about 60 seconds, while the default budget is kDuplicateBudget, 55
        // seconds, counted from when the request line was read. A request that waited 10 seconds
        // before it ran therefore has 45 left to search.
        t.push_back(
            {{{"name", "find_duplicates"},
              {"description",
               "Read-only. Groups of identical files (same content) in the cached map, most wasted space "
               "first, "
               "from large files to small. Never deletes. Stops after about 60 seconds and then sets "
               "partial=true with the size it covered. Returns available=false when there is no cached map."},
              {"inputSchema",
               schema(
                   {{"root", rootProperty()},
                    {"path", stringProperty("Search only inside this folder of the map. Default: the whole "
                                            "root.")},
                    {"min_mb", integerProperty(10, "Smallest file to consider, in MB.")},
                    {"limit", integerProperty(30, "Groups to list (1-100).")}})}},
             findDuplicates});
        t.push_back({{{"name", "crashes"},
                      {"description",
                       "Read-only. Which apps crashed or froze: counts for the last 7 and 30 days per app, "
                       "last date and "
                       "a plain reason, from the Linux crash reports. Empty list means none were found (or "
                       "the report "
                       "folders are not readable)."},
                      {"inputSchema", schema({{"limit", integerProperty(15, "Apps to list (1-50).")}})}},
                     crashes});
        t.push_back(
            {{{"name", "spotlight_status"},
              {"description",
               "Read-only. Whether the file indexer (Tracker or Baloo) is indexing or idle, which volumes it "
               "indexes, and the CPU its processes use right now (from the running sampler). Does not "
               "rebuild "
               "or change the index."},
              {"inputSchema", schema(json::object())}},
             spotlightStatus});
        t.push_back(
            {{{"name", "fan_spinups"},
              {"description",
               "Read-only. Times the fans ramped up, with the peak rpm and the apps that were busy just "
               "before, "
               "from the history the app records. Returns an empty list with a message when no fan data was "
               "recorded (computer without fans, or the app has not been running)."},
              {"inputSchema", schema({{"range", {{"type", "string"}, {"enum", {"24h", "7d"}}}},
                                      {"limit", integerProperty(20, nullptr)}})}},
             fanSpinUps});
        t.push_back(
            {{{"name", "leftover_items"},
              {"description",
               "Read-only. Startup items (startup applications, user and system services) whose app or "
               "program no longer exists, so they do nothing: label, path, scope (user/system) and a plain "
               "explanation. Nothing is removed."},
              {"inputSchema", schema(json::object())}},
             leftoverItems});
        t.push_back(
            {{{"name", "security_status"},
              {"description",
               "Read-only. Disk encryption (LUKS), Secure Boot with the kernel's lockdown, app confinement "
               "(AppArmor or SELinux) and the firewall (ufw, firewalld or nftables), each with an ok flag "
               "and "
               "a one-line explanation."},
              {"inputSchema", schema(json::object())}},
             securityStatus});
        t.push_back(
            {{{"name", "backup_status"},
              {"description",
               "Read-only. Backups made with Déjà Dup or Timeshift: whether one is set up, the "
               "destinations, the last backup (date and age) and whether a backup is running. Says so when "
               "the backups cannot be read (a backup device that is not connected or not readable). Only "
               "reads their settings and snapshot folders."},
              {"inputSchema", schema(json::object())}},
             backupStatus});
        t.push_back(
            {{{"name", "privacy_indicators"},
              {"description",
               "Read-only. Which apps use the microphone right now and whether a camera is running (the "
               "microphone and camera indicators of the desktop's panel). The camera app is a guess because "
               "Linux does not say "
               "which app uses it. Never opens the microphone or camera."},
              {"inputSchema", schema(json::object())}},
             privacyIndicators});
        return t;
    }();
    return list;
}

namespace {

// What the startup scans keep from one call to the next: the desktop entries (read again where their folders
// changed), the unit files and autostart entries and where their programs lead, the command lines read,
// by pid and start, of the processes met by the scans of this reading or the last one, and the processes
// listed from this reading for each set of names that admitted them (a client may ask several times a
// reading, for all the entries and for the leftovers alone).
struct KeptStartup {
    // Guards the desktop entries, the command lines, the counters, the reading and its lists. The
    // `files` pointer is set once and handed to the scans without it.
    std::mutex lock;
    platform::AppEntries apps;
    std::shared_ptr<StartupFilesKept> files = std::make_shared<StartupFilesKept>();
    struct Arguments {
        // May be empty. Such an entry is kept only when the sampler knows the process's executable
        // path, which can be matched on its own.
        std::vector<std::string> words;
        std::uint64_t scan = 0;  // the last scan that met its process
    };
    // The start time is part of the key because pids are reused: pid 4200 started at 100 and a
    // later pid 4200 started at 900 are two entries, so the new process never inherits the old
    // one's command line.
    std::map<std::pair<std::int32_t, double>, Arguments> arguments;
    // Counts the walks through a snapshot; a request answered from `listed` does not raise it.
    std::uint64_t scans = 0;
    std::uint64_t readingFirstScan = 0;  // the first scan of `reading`
    struct Reading {
        double date = 0;
        std::size_t processes = 0;
        // Both the date and the process count must match for the remembered lists to be used
        // again.
        friend bool operator==(const Reading&, const Reading&) = default;
    };
    Reading reading;
    std::map<std::string, UserProcesses> listed;  // for `reading`, by the key of the programs asked about
};

}  // namespace

// Leaves runningBundleIDs, pastDeadline, requestStarted and scanProjects empty; whoever needs them
// fills them in. The kept state sits behind shared pointers captured by the functions, so copies
// of one Sources share the opened history and the startup memory, while a second call of system()
// starts with its own.
Sources Sources::system() {
    Sources s;
    s.cacheFolder = DiskIndexCache::folder();
    s.crashReports = [](double now) {
        // The crashes tool counts over 7 and 30 days, so the scan must reach back at least 30; a
        // longer count there needs a larger number here.
        return CrashReports::scan(CrashReports::defaultDirectories(), now, 30);
    };
    // Opened once and kept while the path names the same file: each opening checks the whole file, which
    // takes a month's history most of a second. A file put in its place (the damaged one kept aside, a new
    // one begun) is opened afresh.
    s.openHistory = [kept =
                         std::make_shared<std::pair<std::shared_ptr<HistoryStore>, platform::FileInfo>>()] {
        // Device and inode together tell files apart under one path: if the kept file was inode
        // 501 and the path now leads to inode 640, the database was replaced. A path that leads to
        // no file gives zeros.
        const auto identity = [](const std::filesystem::path& url) {
            const auto info = platform::linkInfo(url);
            return info ? std::pair{info->device, info->inode} : std::pair<std::uint64_t, std::uint64_t>{};
        };
        // Both names are references into the kept pair, so the assignments below last until the
        // next call.
        auto& [store, file] = *kept;
        // The null test comes first because the other two use the store. A store whose status is
        // not ok is opened again on each call until one succeeds.
        if (!store || store->status().kind != HistoryStore::Status::Kind::ok ||
            identity(store->url()) != std::pair{file.device, file.inode}) {
            // Callers still holding the previous store keep it alive through their own pointer; it
            // is released with the last of them.
            store = std::make_shared<HistoryStore>();
            // Read after the opening, so that it describes the file the opening left at the path.
            file = platform::linkInfo(store->url()).value_or(platform::FileInfo{});
        }
        return store;
    };
    // Counted once, when the sources are made. An empty list of processors counts as one, so the
    // value is never zero.
    s.cores = std::max<int>(1, static_cast<int>(platform::onlineCpus().size()));
    s.clock = &Clock::system();
    s.measureSystemData = [] { return SystemDataBreakdown::measure(); };
    // The sampler has just read every process's executable: only the command lines of those whose names may
    // run an entry's program are read, each once while its process lives (by pid and start).
    s.startupItems = [kept = std::make_shared<KeptStartup>()](const StartupQuery& query) {
        // The inner lambda ends the lock before the scan starts. The userProcesses function below
        // takes the same mutex, and a std::mutex must not be locked twice by one thread.
        auto sources = [&] {
            const std::lock_guard guard(kept->lock);
            return StartupSources::system(kept->apps);
        }();
        sources.kept = kept->files;
        // Without a snapshot, userProcesses stays as StartupSources::system() set it. The function
        // holds a bare pointer to the snapshot, so it must not be called after this scan's query
        // has ended.
        if (query.processes != nullptr)
            sources.userProcesses = [snapshot = query.processes, kept](const MayRunProgram& mayRun) {
                // The count is the sum over all apps: three apps with 3, 5 and 2 processes give
                // 10.
                KeptStartup::Reading reading{snapshot->date, 0};
                for (const auto& app : snapshot->apps) reading.processes += app.processes.size();
                auto key = mayRun.key();
                const std::lock_guard guard(kept->lock);
                auto& known = kept->arguments;
                // The erase needs the old readingFirstScan. If that is 4 and six scans have run,
                // command lines last met by scans 4 to 6 stay and those last met by scan 3 or
                // earlier go.
                if (reading != kept->reading) {
                    // The command lines of processes no scan of the last reading met are forgotten.
                    std::erase_if(
                        known, [&](const auto& entry) { return entry.second.scan < kept->readingFirstScan; });
                    // One more than the count so far, because the first scan of the new reading
                    // raises the counter before using it: after six scans both are 7.
                    kept->readingFirstScan = kept->scans + 1;
                    kept->reading = reading;
                    kept->listed.clear();
                } else if (const auto it = kept->listed.find(key); it != kept->listed.end()) {
                    // Leaves the scan marks alone: the scan that built this list belongs to the
                    // same reading and has already marked its processes.
                    return it->second;
                }
                auto out = std::make_shared<std::vector<UserProcess>>();
                const auto scan = ++kept->scans;
                for (const auto& app : snapshot->apps)
                    for (const auto& p : app.processes) {
                        // The name is offered only when the sampler has no executable path.
                        // Testing before the lookup below keeps the costly step, reading a command
                        // line, to the processes that could matter.
                        if (!mayRun(p.path, p.path ? std::string_view() : std::string_view(p.name))) continue;
                        // Inserts an empty entry only when the key is new, and `added` then tells
                        // that the command line has still to be read.
                        const auto [it, added] = known.try_emplace({p.pid, p.startTime});
                        if (added) it->second.words = platform::processArguments(p.pid);
                        // With a known path an empty command line is kept and not read again while
                        // the entry lasts. Without one there is nothing to match, so the entry is
                        // dropped; the iterator is invalid after that, hence the continue.
                        if (it->second.words.empty() && !p.path) {
                            known.erase(it);  // ended meanwhile, or not readable: asked again next reading
                            continue;
                        }
                        // Set before the runsOne test, so a process that turns out to run none of
                        // the programs still keeps its command line for the next scan.
                        it->second.scan = scan;
                        // Only the few that run a program are handed on, so a scan matches no crowd of
                        // shells.
                        if (mayRun.runsOne(p.path, it->second.words))
                            out->push_back({p.pid, p.path, it->second.words});
                    }
                UserProcesses shared(std::move(out));
                // Stored only once the walk is complete, so a walk that throws leaves no partial
                // list for later requests. The key can be moved because this is its last use.
                kept->listed.emplace(std::move(key), shared);
                return shared;
            };
        return StartupItemsScanner::scanAll(sources, query.leftoversOnly);
    };
    // This and the readers below look at the machine when a tool calls them, not when the sources
    // are made.
    s.security = [] { return SecurityStatus::readThisMachine(); };
    s.backup = [] { return TimeMachine::read(); };
    s.indexedVolumes = [] { return SpotlightStatus::readVolumes(); };
    s.indexerInstalled = [] { return SpotlightStatus::indexerInstalled(); };
    s.privacy = PrivacyReader::Sources::system();
    return s;
}

std::vector<json> definitions() {
    std::vector<json> out;
    for (const auto& tool : tools()) out.push_back(tool.definition);
    return out;
}

std::optional<McpProtocol::ToolAnswer> call(const std::string& name, const json& arguments,
                                            const McpSamplingState::Copy& sampled, const Sources& sources) {
    // Static so that it outlives the Call, which holds only references. Being a const json like
    // the parameter, it also lets the choice below refer to the caller's arguments without copying
    // them.
    static const json none = json::object();
    for (const auto& tool : tools()) {
        if (tool.definition["name"] != name) continue;
        // One tool that fails (a source that throws, a working folder that is gone) must not end the server
        // and every client's session with it.
        std::string why;
        try {
            return tool.run({arguments.is_object() ? arguments : none, sampled, sources});
        } catch (const std::exception& e) {
            // Copied into a string because the exception, and the text it owns, is gone once the
            // handler ends.
            why = e.what();
        } catch (...) {
            why = "an unknown error";
        }
        // The reason may name the user's files: it goes to the client, not to the shared log.
        platform::log::error("korv mcp: the tool " + name + " failed");
        // The failure text marks this answer as failed; the value beside it is null.
        return McpProtocol::ToolAnswer{json(), "The tool " + name + " failed: " + why, {}};
    }
    // Reached only when no name matched, since a matching tool returns from inside the loop
    // whether it succeeds or fails. The caller can thus tell an unknown tool from a failed one.
    return std::nullopt;
}

std::string isoDate(double date) {
    return SessionExport::isoDate(date, false);
}

std::string signedStorage(int64_t bytes) {
    // The subtraction is unsigned because negating the smallest int64_t would overflow. For -1500
    // the cast gives 2^64 - 1500, and 0 minus that wraps round to 1500; the smallest value gives
    // 2^63. Zero is written with a "+".
    const uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    return (bytes < 0 ? "-" : "+") + Format::storage(magnitude);
}

}  // namespace korvista::korv::McpTools
