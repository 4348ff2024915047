/*
 * Turns one system snapshot into the JSON answers of the live tools: an overview of the machine, a
 * ranked list of apps, and the processes of the apps that match a name. The functions keep no
 * state and read all their figures from the snapshot passed in, so figures of one answer belong to
 * the same moment. Many figures go out twice, raw for calculation and formatted for display. An
 * optional figure that was not measured becomes null, so that a client can tell it from a measured
 * zero.
 */
#include "korv/Mcp/McpLiveTools.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/SessionExport.hpp"
#include "KorvistaCore/Model/AppMetric.hpp"
#include "KorvistaCore/Sampling/BatteryDetails.hpp"
#include "korv/Mcp/McpArguments.hpp"

namespace korvista::korv::McpLiveTools {

using nlohmann::json;

namespace {

// Keeps a measured 0 apart from no measurement: a value of 0 is written as 0, and only an empty
// optional becomes null.
json optionalNumber(const std::optional<double>& v) {
    return v ? json(*v) : json(nullptr);
}

// ICU does the lowering because a byte by byte one would leave letters outside ASCII alone: "É"
// must become "é" for a search to find it. Use it on both sides of a comparison, as appProcesses
// does, or case still matters.
std::string lowercased(const std::string& text) {
    auto u = icu::UnicodeString::fromUTF8(text);
    u.toLower();
    std::string out;
    u.toUTF8String(out);
    return out;
}

json overviewBattery(const SystemSnapshot& snapshot) {
    // A machine read without a battery has none.
    if (!snapshot.battery) return nullptr;
    return details(*snapshot.battery);
}

}  // namespace

// The parts that can be missing are handled one by one: graphics, battery, memory pressure,
// temperatures and thermal state become null, and their keys stay in the object. A client can
// therefore rely on the keys being there and need only test the values.
json getOverview(const SystemSnapshot& s) {
    json cores = json::array();
    for (const double c : s.cpu.perCore) cores.push_back(c);
    json clusters = json::array();
    for (const auto& c : s.cpu.clusters)
        clusters.push_back({{"name", c.name},
                            {"kind", std::string(toString(c.kind))},
                            {"first_cpu", c.cpus.lowerBound},
                            {"count", c.count()}});
    const auto& m = s.memory;
    // Stays null unless the snapshot has a graphics reading; the object is built only then, as its
    // fields come from that reading.
    json gpu = nullptr;
    if (s.gpu)
        gpu = {{"name", s.gpu->name},
               {"utilization", s.gpu->utilization},
               {"memory", s.gpu->memoryInUse},
               {"formatted_utilization", Format::percent(s.gpu->utilization, 0)},
               {"formatted_memory", Format::memory(s.gpu->memoryInUse)}};
    return {
        {"date", SessionExport::isoDate(s.date, false)},
        {"cpu",
         {{"user", s.cpu.user},
          {"system", s.cpu.system},
          {"used", s.cpu.total()},
          {"formatted", Format::percent(s.cpu.total(), 0)},
          {"per_core", cores},
          {"core_clusters", clusters}}},
        {"memory",
         {{"used", m.used()},
          {"total", m.total},
          // Null where the kernel keeps no pressure stall information: unknown is not "Normal".
          {"pressure", m.pressure ? json(label(*m.pressure)) : json(nullptr)},
          {"swap_used", m.swapUsed},
          {"swap_total", m.swapTotal},
          {"formatted_used", Format::memory(m.used())},
          {"formatted_total", Format::memory(m.total)}}},
        {"disk",
         {{"total", s.disk.total},
          {"free", s.disk.free},
          // Kept for the superuser: neither used nor free, so used is total - free - reserved, as df's.
          {"reserved", s.disk.reserved},
          {"read_rate", s.disk.readRate},
          {"write_rate", s.disk.writeRate},
          {"formatted_free", Format::storage(s.disk.free)},
          {"formatted_read_rate", Format::rate(s.disk.readRate)},
          {"formatted_write_rate", Format::rate(s.disk.writeRate)}}},
        {"network",
         {{"in_rate", s.network.inRate},
          {"out_rate", s.network.outRate},
          {"received", s.network.receivedSinceLaunch},
          {"sent", s.network.sentSinceLaunch},
          {"formatted_in_rate", Format::rate(s.network.inRate)},
          {"formatted_out_rate", Format::rate(s.network.outRate)}}},
        {"gpu", gpu},
        {"battery", overviewBattery(s)},
        {"temperatures",
         {{"cpu", optionalNumber(s.sensors.cpuTemperature)},
          {"gpu", optionalNumber(s.sensors.gpuTemperature)},
          {"battery", optionalNumber(s.sensors.batteryTemperature)}}},
        // Null where nothing on the machine tells the thermal state: unknown is not "Normal".
        {"thermal", s.thermal ? json(std::string(toString(*s.thermal))) : json(nullptr)},
    };
}

// The fallback to processor use sits here, so topApps needs no check of the metric name it is
// given.
std::optional<double> score(const AppGroup& g, const std::string& metric) {
    return figureOf(metricFromString(metric).value_or(Metric::cpu), g);
}

json appObject(const AppGroup& g) {
    // Linux keeps no energy count per process, a card without per-client engine time gives no graphics
    // share, and another user's storage counters are hidden without the helper: an unmeasured figure is null
    // and a dash, never 0.
    return {
        {"name", g.name},
        {"kind", std::string(toString(g.kind))},
        {"process_count", g.processes.size()},
        {"cpu", g.cpuPercent},
        {"formatted_cpu", Format::percent(g.cpuPercent, 0)},
        {"memory", g.memory},
        {"formatted_memory", Format::memory(g.memory)},
        {"gpu", optionalNumber(g.gpuPercent)},
        {"formatted_gpu", g.gpuPercent ? Format::percent(*g.gpuPercent, 0) : "\u2013"},
        {"disk_read", optionalNumber(g.diskReadRate)},
        {"disk_write", optionalNumber(g.diskWriteRate)},
        {"formatted_disk_read", g.diskReadRate ? Format::rate(*g.diskReadRate) : "\u2013"},
        {"formatted_disk_write", g.diskWriteRate ? Format::rate(*g.diskWriteRate) : "\u2013"},
        {"network_in", optionalNumber(g.netInRate)},
        {"network_out", optionalNumber(g.netOutRate)},
        {"formatted_network_in", g.netInRate ? Format::rate(*g.netInRate) : "\u2013"},
        {"formatted_network_out", g.netOutRate ? Format::rate(*g.netOutRate) : "\u2013"},
        {"energy_watts", optionalNumber(g.powerWatts)},
        {"formatted_energy", g.powerWatts ? Format::watts(*g.powerWatts) : "\u2013"},
        {"neural_engine_memory", g.neuralMemory ? json(*g.neuralMemory) : json(nullptr)},
        {"p_core_share", optionalNumber(g.pCoreShare)},
        {"ipc", optionalNumber(g.ipc)},
    };
}

// Filters, ranks and then cuts, in that order: cutting before the filter would let hidden system
// apps use up places, and cutting before the sort would drop apps that rank high. A metric that is
// missing or not a string ranks by processor use.
json topApps(const json& args, const SystemSnapshot& s) {
    const auto metricIt = args.find("metric");
    const std::string metric =
        metricIt != args.end() && metricIt->is_string() ? metricIt->get<std::string>() : "cpu";
    const auto limit = mcpargs::integer(args, "limit", 10, 1, 100);
    const auto sysIt = args.find("include_system");
    // Only a JSON true lets system apps in; the string "true" or the number 1 leaves them out.
    const bool includeSystem = sysIt != args.end() && sysIt->is_boolean() && sysIt->get<bool>();

    // Pointers spare copying the groups with their process lists while sorting. They point into
    // the snapshot, which must stay unchanged until the objects are written.
    std::vector<const AppGroup*> candidates;
    for (const auto& g : s.apps)
        if (includeSystem || g.kind != AppGroup::Kind::system) candidates.push_back(&g);
    // Stable, so that apps with equal figures, and those without one, keep the snapshot's order
    // among themselves.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const AppGroup* a, const AppGroup* b) {
        return rankedBefore(score(*a, metric), score(*b, metric));
    });
    json out = json::array();
    for (std::size_t i = 0; i < candidates.size() && static_cast<std::int64_t>(i) < limit; ++i)
        out.push_back(appObject(*candidates[i]));
    return out;
}

// Finds apps whose name contains the query in any letter case, and puts the processes of all of
// them in one list. A query "code" takes in both "Code" and "Xcode", and their processes are then
// ranked together, not app by app.
json appProcesses(const json& args, const SystemSnapshot& s) {
    const auto it = args.find("app");
    const std::string query = lowercased(it != args.end() && it->is_string() ? it->get<std::string>() : "");
    json out = json::array();
    // An empty text is found at position 0 of every name, so without this return a missing "app"
    // would list the processes of all apps.
    if (query.empty()) return out;
    // Busiest first, as the app's rows on its page.
    std::vector<const ProcessSample*> matching;
    // The match is on the app's name alone: a process whose own name fits is not listed if its
    // app's name does not.
    for (const auto& g : s.apps) {
        if (lowercased(g.name).find(query) == std::string::npos) continue;
        for (const auto& p : g.processes) matching.push_back(&p);
    }
    // Sorted after all apps are gathered, so that a busy process of a later app comes before a
    // quiet one of an earlier app.
    std::stable_sort(matching.begin(), matching.end(), [](const ProcessSample* a, const ProcessSample* b) {
        return a->cpuPercent > b->cpuPercent;
    });
    for (const auto* process : matching) {
        const auto& p = *process;
        out.push_back({{"pid", p.pid},
                       {"name", p.name},
                       {"path", p.path ? json(*p.path) : json(nullptr)},
                       {"cpu", p.cpuPercent},
                       {"memory", p.memory},
                       {"formatted_cpu", Format::percent(p.cpuPercent, 0)},
                       {"formatted_memory", Format::memory(p.memory)}});
    }
    return out;
}

}  // namespace korvista::korv::McpLiveTools
