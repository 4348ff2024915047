/*
 * Builds a summary of this machine from a system snapshot, writes it as JSON and reads a peer's
 * JSON back. Writing goes from encoded() through the to_json overloads; reading goes from decode()
 * through the from_json overloads, which pass each value through the small typed readers at the
 * top. Those readers throw on a missing key or a wrong type, so a summary is read whole or not at
 * all. The key strings in each to_json and its from_json have to stay the same, since nothing else
 * ties the two sides together.
 */
#include "KorvistaCore/Sharing/RemoteSummary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Util/Json.hpp"

namespace korvista {
namespace {

using JSON = nlohmann::json;

// Fetches a required value; a missing key and an explicit null both throw. The result refers into
// `j`, so `j` must outlive it.
const JSON& member(const JSON& j, const char* key) {
    if (!j.is_object()) throw std::invalid_argument("expected a JSON object");
    const auto it = j.find(key);
    if (it == j.end()) throw std::invalid_argument(std::string("missing key ") + key);
    if (it->is_null()) throw std::invalid_argument(std::string("null value for ") + key);
    return *it;
}

// Treats a missing key and a null alike, as no value. A `j` that is not an object also gives none,
// so callers that need an object must check that themselves.
const JSON* optionalMember(const JSON& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

double number(const JSON& v, const char* key) {
    if (!v.is_number()) throw std::invalid_argument(std::string("not a number: ") + key);
    return v.get<double>();
}

// A whole number; a floating-point value counts only when it is whole and in range.
std::int64_t integer(const JSON& v, const char* key) {
    // Unsigned values are tested first because is_number_integer() is true for them as well.
    // Without the range check, a value above the signed maximum would turn negative in the cast.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw std::out_of_range(std::string("out of range: ") + key);
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Accepts 4.0 as 4 and refuses 4.5. The upper bound is exclusive because 2^63 is exact as
        // a double but one more than the largest signed value; casting it would be undefined.
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    throw std::invalid_argument(std::string("not a whole number: ") + key);
}

std::uint64_t unsignedInteger(const JSON& v, const char* key) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // The parser stores whole numbers without a minus sign as unsigned, so a parsed integer that
    // gets this far was written with one.
    if (v.is_number_integer()) throw std::out_of_range(std::string("negative: ") + key);
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The same exclusive bound as for signed values, here 2^64: 1e3 reads as 1000, while 1.5
        // and -1.0 are refused.
        if (std::trunc(d) == d && d >= 0 && d < 18446744073709551616.0) return static_cast<std::uint64_t>(d);
    }
    throw std::invalid_argument(std::string("not a whole non-negative number: ") + key);
}

std::string text(const JSON& v, const char* key) {
    if (!v.is_string()) throw std::invalid_argument(std::string("not a string: ") + key);
    return v.get<std::string>();
}

bool boolean(const JSON& v, const char* key) {
    if (!v.is_boolean()) throw std::invalid_argument(std::string("not a Boolean: ") + key);
    return v.get<bool>();
}

// Only absence or null gives none; a value of the wrong type still throws instead of passing as
// missing.
std::optional<double> optionalNumber(const JSON& j, const char* key) {
    const JSON* v = optionalMember(j, key);
    if (v == nullptr) return std::nullopt;
    return number(*v, key);
}

std::string_view thermalCaseName(ThermalLevel level) {
    switch (level) {
        case ThermalLevel::nominal: return "nominal";
        case ThermalLevel::fair: return "fair";
        case ThermalLevel::serious: return "serious";
        case ThermalLevel::critical: return "critical";
    }
    // Reached only by a value outside the four cases.
    return "nominal";
}

// Keeps one decimal: 12.34 becomes 123.4, rounds to 123 and gives 12.3.
double roundedToTenth(double value) {
    return std::round(value * 10) / 10;
}

// Ranks apps from largest to smallest by `less` and keeps at most topCount. It sorts pointers, so
// no AppGroup is copied, and they stay valid because `apps` is not changed meanwhile.
template <typename Less>
std::vector<RemoteSummary::App> topApps(const std::vector<AppGroup>& apps, Less less) {
    std::vector<const AppGroup*> sorted;
    sorted.reserve(apps.size());
    for (const auto& a : apps) sorted.push_back(&a);
    // Swapping the arguments of `less` makes the order descending: 5, 9, 7 becomes 9, 7, 5. The
    // stable sort keeps apps with equal values in their input order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const AppGroup* a, const AppGroup* b) { return less(*b, *a); });
    if (sorted.size() > RemoteSummary::topCount) sorted.resize(RemoteSummary::topCount);
    std::vector<RemoteSummary::App> out;
    out.reserve(sorted.size());
    for (const auto* a : sorted) out.push_back({a->name, roundedToTenth(a->cpuPercent), a->memory});
    return out;
}

}  // namespace

// Any value other than 2 or 4 reads as "normal", including the 1 that the snapshot constructor
// passes when pressure was not measured.
std::string_view memoryPressureCaseName(std::int64_t rawValue) {
    switch (rawValue) {
        case 2: return "warning";
        case 4: return "critical";
        default: return "normal";
    }
}

RemoteSummary::NewerFormat::NewerFormat(std::int64_t schema)
    : std::runtime_error("Newer summary format " + std::to_string(schema)), schema(schema) {}

RemoteSummary::RemoteSummary(const SystemSnapshot& s, std::string name, std::string model,
                             std::string appVersion)
    : name(std::move(name)), model(std::move(model)), appVersion(std::move(appVersion)) {
    date = s.date;
    uptime = s.uptime;
    cpu = s.cpu.total();
    cores = static_cast<std::int64_t>(s.cpu.perCore.size());
    load1 = s.cpu.loadAverage[0];
    memory.used = s.memory.used();
    memory.total = s.memory.total;
    // The format has no word for "not measured": peers read "normal" and "nominal" then (see the README).
    memory.pressure =
        std::string(memoryPressureCaseName(s.memory.pressure ? rawValue(*s.memory.pressure) : 1));
    // An absent GPU or battery leaves its field empty, and to_json then leaves out the key.
    if (s.gpu) gpu = s.gpu->utilization;
    disk = {s.disk.free, s.disk.total, s.disk.readRate, s.disk.writeRate};
    network = {s.network.inRate, s.network.outRate};
    temperatures = {s.sensors.cpuTemperature, s.sensors.gpuTemperature};
    if (s.battery) battery = Battery{s.battery->percent, s.battery->isCharging, s.battery->isPluggedIn};
    thermal = std::string(thermalCaseName(s.thermal.value_or(ThermalLevel::nominal)));
    // The two lists are ranked separately from the full app list, so one app may stand in both.
    topCPU =
        topApps(s.apps, [](const AppGroup& a, const AppGroup& b) { return a.cpuPercent < b.cpuPercent; });
    topMemory = topApps(s.apps, [](const AppGroup& a, const AppGroup& b) { return a.memory < b.memory; });
}

void to_json(JSON& j, const RemoteSummary::App& a) {
    j = {{"cpu", a.cpu}, {"memory", a.memory}, {"name", a.name}};
}

void from_json(const JSON& j, RemoteSummary::App& a) {
    a.name = text(member(j, "name"), "name");
    a.cpu = number(member(j, "cpu"), "cpu");
    a.memory = unsignedInteger(member(j, "memory"), "memory");
}

void to_json(JSON& j, const RemoteSummary::Battery& b) {
    j = {{"charging", b.charging}, {"percent", b.percent}, {"pluggedIn", b.pluggedIn}};
}

void from_json(const JSON& j, RemoteSummary::Battery& b) {
    b.percent = number(member(j, "percent"), "percent");
    b.charging = boolean(member(j, "charging"), "charging");
    b.pluggedIn = boolean(member(j, "pluggedIn"), "pluggedIn");
}

// Optional figures are left out when empty, never written as null. The other keys are always
// written, because from_json requires them.
void to_json(JSON& j, const RemoteSummary& s) {
    j = JSON::object();
    j["schema"] = s.schema;
    j["name"] = s.name;
    j["model"] = s.model;
    j["appVersion"] = s.appVersion;
    j["date"] = s.date;
    j["uptime"] = s.uptime;
    j["cpu"] = s.cpu;
    j["cores"] = s.cores;
    j["load1"] = s.load1;
    j["memory"] = {{"used", s.memory.used}, {"total", s.memory.total}, {"pressure", s.memory.pressure}};
    if (s.gpu) j["gpu"] = *s.gpu;
    j["disk"] = {{"free", s.disk.free},
                 {"total", s.disk.total},
                 {"readRate", s.disk.readRate},
                 {"writeRate", s.disk.writeRate}};
    j["network"] = {{"inRate", s.network.inRate}, {"outRate", s.network.outRate}};
    // Starts as an empty object so that the key is written even with no sensor value; the reader
    // refuses a summary without it.
    JSON temps = JSON::object();
    if (s.temperatures.cpu) temps["cpu"] = *s.temperatures.cpu;
    if (s.temperatures.gpu) temps["gpu"] = *s.temperatures.gpu;
    j["temperatures"] = temps;
    if (s.battery) j["battery"] = *s.battery;
    j["thermal"] = s.thermal;
    j["topCPU"] = s.topCPU;
    j["topMemory"] = s.topMemory;
}

// Fills a local summary and moves it into `s` at the very end, so a throw on the way leaves `s`
// untouched. Keys it does not look up are ignored, so a peer may send extra ones.
void from_json(const JSON& j, RemoteSummary& s) {
    RemoteSummary out;
    out.schema = integer(member(j, "schema"), "schema");
    out.name = text(member(j, "name"), "name");
    out.model = text(member(j, "model"), "model");
    out.appVersion = text(member(j, "appVersion"), "appVersion");
    out.date = number(member(j, "date"), "date");
    out.uptime = number(member(j, "uptime"), "uptime");
    out.cpu = number(member(j, "cpu"), "cpu");
    out.cores = integer(member(j, "cores"), "cores");
    out.load1 = number(member(j, "load1"), "load1");
    const JSON& mem = member(j, "memory");
    out.memory.used = unsignedInteger(member(mem, "used"), "used");
    out.memory.total = unsignedInteger(member(mem, "total"), "total");
    // Any string is accepted here and for `thermal`; the words are not checked against the known
    // names.
    out.memory.pressure = text(member(mem, "pressure"), "pressure");
    out.gpu = optionalNumber(j, "gpu");
    const JSON& disk = member(j, "disk");
    out.disk.free = unsignedInteger(member(disk, "free"), "free");
    out.disk.total = unsignedInteger(member(disk, "total"), "total");
    out.disk.readRate = number(member(disk, "readRate"), "readRate");
    out.disk.writeRate = number(member(disk, "writeRate"), "writeRate");
    const JSON& net = member(j, "network");
    out.network.inRate = number(member(net, "inRate"), "inRate");
    out.network.outRate = number(member(net, "outRate"), "outRate");
    const JSON& temps = member(j, "temperatures");
    // Needed because optionalMember() finds nothing in a non-object, so a wrong type would
    // otherwise pass as having no temperatures.
    if (!temps.is_object()) throw std::invalid_argument("temperatures is not an object");
    out.temperatures.cpu = optionalNumber(temps, "cpu");
    out.temperatures.gpu = optionalNumber(temps, "gpu");
    if (const JSON* b = optionalMember(j, "battery")) {
        RemoteSummary::Battery battery;
        from_json(*b, battery);
        out.battery = battery;
    }
    out.thermal = text(member(j, "thermal"), "thermal");
    for (const char* key : {"topCPU", "topMemory"}) {
        const JSON& list = member(j, key);
        if (!list.is_array()) throw std::invalid_argument(std::string("not an array: ") + key);
        auto& target = std::string_view(key) == "topCPU" ? out.topCPU : out.topMemory;
        // Each entry goes through the App overload of from_json, so one bad app refuses the whole
        // summary. An empty array is fine.
        for (const auto& item : list) target.push_back(item.get<RemoteSummary::App>());
    }
    s = std::move(out);
}

std::string RemoteSummary::encoded() const {
    return json::write(nlohmann::json(*this), false, json::Text::repaired);
}

// Malformed JSON and bad fields throw before the schema is compared, so NewerFormat is thrown only
// for a summary whose fields were all read. A schema equal to or below schemaVersion passes.
// NewerFormat is a std::runtime_error, so a caller that treats it apart must catch it before the
// general exceptions.
RemoteSummary RemoteSummary::decode(std::string_view bytes) {
    RemoteSummary out = nlohmann::json::parse(bytes).get<RemoteSummary>();
    if (out.schema > schemaVersion) throw NewerFormat(out.schema);
    return out;
}

}  // namespace korvista
