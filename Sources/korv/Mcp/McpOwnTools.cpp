/*
 * Builds the JSON answers about the computer's own state: the diagnosis, development servers,
 * startup items and the recorded history. Most functions only reshape results that a caller has
 * already gathered; history is the one that queries a store, and it ranks what it gets. Times come
 * in as arguments, so that the figures of one answer refer to the same moment. Figures that were
 * not measured go out as null, and text notes tell of services or rows that are missing from an
 * answer.
 */
#include "korv/Mcp/McpOwnTools.hpp"

#include <algorithm>
#include <ctime>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/History/SessionExport.hpp"
#include "KorvistaCore/Model/AppMetric.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "korv/Mcp/McpArguments.hpp"

namespace korvista::korv::McpOwnTools {

using nlohmann::json;

namespace {

// Processes are read with one query per app, so these two limits bound the queries of one history
// answer at five and its process rows at 5 * 3 = 15.
constexpr int kTopAppsWithProcesses = 5;
constexpr int kProcessesPerApp = 3;
constexpr int kProcessesAround = 12;

// Used for both forms of the history answer, so a process has the same keys under an app and
// around a moment.
json processObject(const ProcessTotal& p) {
    return {{"app", p.appName},
            {"name", p.name},
            {"command", p.command},
            {"pid", p.pid},
            {"average_cpu", p.averageCPU},
            {"peak_memory", p.peakMemory},
            {"disk_bytes", p.diskBytes ? json(*p.diskBytes) : json(nullptr)},
            {"network_bytes", p.networkBytes ? json(*p.networkBytes) : json(nullptr)}};
}

// The figure that history sorts by. An unknown metric name falls through to the average processor
// use, and an optional figure is passed on empty, not as 0, so that rankedBefore can tell the two
// apart.
std::optional<double> historyScore(const HistoryStore::AppTotal& a, const std::string& metric) {
    if (metric == "memory") return a.averageMemory;
    if (metric == "gpu") return a.gpuAverage;
    if (metric == "disk") return a.diskBytes;
    if (metric == "network") return a.networkBytes;
    if (metric == "energy") return a.energyWh;
    return a.averageCPU;
}

}  // namespace

std::optional<std::string> servicesNote(const StartupScan& scan) {
    if (scan.systemServicesListed && scan.userServicesListed) return std::nullopt;
    if (!scan.systemServicesListed && !scan.userServicesListed)
        return "Services were not listed: no systemd service manager answers (neither the system's nor "
               "yours). Only startup applications were read.";
    if (!scan.systemServicesListed)
        return "System services were not listed: the system's systemd manager does not answer.";
    // The checks above leave one case: the system's manager answered and the user's did not.
    return "Your own services were not listed: your systemd user manager does not answer.";
}

// Enabled and running are told apart, as an item can be switched off and still run, or be enabled
// and not running now.
json startupItems(const std::vector<StartupItem>& items) {
    json out = json::array();
    for (const auto& item : items) {
        if (item.isApple) continue;
        out.push_back({{"id", item.id},
                       {"label", item.label},
                       {"scope", toString(item.scope)},
                       {"owner", item.ownerName},
                       {"program", item.program ? json(*item.program) : json(nullptr)},
                       {"enabled", !item.isDisabled},
                       {"running", item.isRunning}});
    }
    return out;
}

json diagnosisObject(const Diagnosis& d) {
    // There is no default branch, so a compiler can warn when a new severity has no text. The
    // return after the switch covers a value outside the enumeration.
    const auto severity = [](Diagnosis::Severity s) -> std::string {
        switch (s) {
            case Diagnosis::Severity::ok: return "ok";
            case Diagnosis::Severity::info: return "info";
            case Diagnosis::Severity::warning: return "warning";
            case Diagnosis::Severity::critical: return "critical";
        }
        return "ok";
    };
    json findings = json::array();
    for (const auto& f : d.findings)
        findings.push_back({{"id", f.id},
                            {"severity", severity(f.severity)},
                            {"title", f.title},
                            {"detail", f.detail},
                            {"evidence", f.evidence}});
    return {{"headline", d.headline},
            {"severity", severity(d.severity)},
            {"summary", d.summary},
            {"findings", std::move(findings)}};
}

// The low power mode is read at the moment of the call, while the other inputs come from the
// caller; the result therefore depends on the machine's present setting as well as on the
// arguments.
json diagnose(const SystemSnapshot& latest, const std::vector<double>& cpuSeries,
              const std::map<std::string, std::vector<double>>& appSeries) {
    return diagnosisObject(Diagnostician::diagnose(
        DiagnosisInput(latest, cpuSeries, appSeries, Diagnostician::readLowPowerMode())));
}

std::string activityText(const DevServer::Activity& activity) {
    switch (activity.kind) {
        case DevServer::Activity::Kind::working: return "working";
        case DevServer::Activity::Kind::barelyUsed:
            return "barely used, up " + Format::duration(activity.seconds);
        case DevServer::Activity::Kind::idle: return "idle for " + Format::duration(activity.seconds);
    }
    return "working";
}

// A project without servers still gets its entry, with an empty list. One `now` serves for all
// servers, so their idle times can be compared.
json devServers(const std::vector<Project>& projects, double now) {
    json out = json::array();
    for (const auto& project : projects) {
        json servers = json::array();
        for (const auto& s : project.servers) {
            // The flag says what the activity text says: a server "idle for 21m" is idle, whether or not it
            // has been quiet long enough for the app to suggest stopping it.
            const auto activity = s.activity(now);
            servers.push_back({{"pid", s.pid},
                               {"name", s.name},
                               {"ports", s.ports},
                               {"command", s.command},
                               {"memory", s.memory},
                               {"formatted_memory", Format::memory(s.memory)},
                               {"activity", activityText(activity)},
                               {"idle", activity.kind != DevServer::Activity::Kind::working}});
        }
        out.push_back({{"name", project.name}, {"root", project.root}, {"servers", std::move(servers)}});
    }
    return out;
}

// Answers in one of two forms. A usable "around" gives the processes near that moment and returns
// at once, leaving range and metric unused; otherwise the apps of the range are ranked by the
// metric and today's totals are added.
json history(const json& args, HistoryStore& store, double now) {
    const std::string rangeText = mcpargs::text(args, "range").value_or("24h");
    const std::string metric = mcpargs::text(args, "metric").value_or("cpu");
    HistoryStore::Range range = HistoryStore::Range::hours24;
    // The range and its length in seconds must change together: the range picks the apps and the
    // span sets the start for their processes. A text that matches none of the lines below keeps
    // 24 hours.
    double span = 86'400;
    if (rangeText == "12h") range = HistoryStore::Range::hours12, span = 43'200;
    if (rangeText == "7d") range = HistoryStore::Range::days7, span = 604'800;
    if (rangeText == "30d") range = HistoryStore::Range::days30, span = 2'592'000;

    if (const auto around = mcpargs::text(args, "around")) {
        // A date that cannot be read is no error: the code goes on to the ranked answer below.
        if (const auto moment = mcpargs::isoDate(*around)) {
            json processes = json::array();
            std::int64_t leftOut = 0;
            for (const auto& p : store.reader().processesAround(*moment, kProcessesAround, &leftOut))
                processes.push_back(processObject(p));
            json out = {{"around", SessionExport::isoDate(*moment, false)},
                        {"window_minutes", 5},
                        {"processes", std::move(processes)}};
            if (leftOut > 0) out["note"] = leftOutRowsText(leftOut);
            return out;
        }
    }
    // Today's totals start at local midnight, whatever range was asked for: at 09:00 they cover
    // nine hours on an ordinary day, even with a range of 30 days.
    const auto today = store.reader().totals(startOfLocalDay(now));
    const double since = now - span;
    std::int64_t leftOut = 0;
    auto apps = store.reader().topApps(range, now, &leftOut);
    // Rows left out of either query count towards the same note at the end.
    leftOut += today.leftOutRows;
    // The sort must come before the loop below, which gives process lists to the first places
    // only. With the metric "memory", those are the five apps with the highest average memory.
    std::stable_sort(apps.begin(), apps.end(), [&](const auto& a, const auto& b) {
        return rankedBefore(historyScore(a, metric), historyScore(b, metric));
    });
    // Not one app with energy: it was not measured (Linux counts none per process), so it is null, not 0.
    const bool energyMeasured =
        std::any_of(apps.begin(), apps.end(), [](const auto& a) { return a.energyWh > 0; });
    json list = json::array();
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const auto& a = apps[i];
        json app = {{"name", a.name},
                    {"average_cpu", a.averageCPU},
                    {"average_memory", a.averageMemory},
                    {"peak_memory", a.peakMemory},
                    {"disk_bytes", a.diskBytes ? json(*a.diskBytes) : json(nullptr)},
                    {"network_bytes", a.networkBytes ? json(*a.networkBytes) : json(nullptr)},
                    {"energy_wh", energyMeasured ? json(a.energyWh) : json(nullptr)},
                    {"gpu_average", a.gpuAverage ? json(*a.gpuAverage) : json(nullptr)}};
        // From the sixth app on, the key top_processes is absent, not an empty list.
        if (i < kTopAppsWithProcesses) {
            json processes = json::array();
            for (const auto& p : store.reader().topProcesses(a.appID, since, now, kProcessesPerApp))
                processes.push_back(processObject(p));
            app["top_processes"] = std::move(processes);
        }
        list.push_back(std::move(app));
    }
    // Without one minute recorded today nothing was measured: null, not 0.
    const auto recorded = [&today](double figure) {
        // Today's energy does not go through here, as it is an optional with its own mark for not
        // measured.
        return today.firstMinute ? json(figure) : json(nullptr);
    };
    json out = {{"range", rangeText},
                {"apps", std::move(list)},
                {"today_totals",
                 {{"disk_written", recorded(today.diskWritten)},
                  {"disk_read", recorded(today.diskRead)},
                  {"received", recorded(today.received)},
                  {"sent", recorded(today.sent)},
                  {"energy_wh", today.energyWh ? json(*today.energyWh) : json(nullptr)},
                  {"average_cpu", recorded(today.averageCPU)}}}};
    if (leftOut > 0) out["note"] = leftOutRowsText(leftOut);
    return out;
}

}  // namespace korvista::korv::McpOwnTools
