/*
 * Writes a recorded session out as text: csv gives one line per sample, json the summary, apps and
 * samples in one document. Both take their times from isoDate, which works in whole milliseconds
 * and finds the UTC date by integer arithmetic, so the machine's time zone plays no part. An
 * absent figure stays absent, as an empty CSV field or a JSON null.
 */
#include "KorvistaCore/History/SessionExport.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "KorvistaCore/Util/Json.hpp"
#include "KorvistaCore/Util/NumberText.hpp"

namespace korvista::SessionExport {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Day 0 becomes 1 March of year 0, which puts the leap day at the end of the counted year.
    z += 719468;
    // A 400-year era has 146097 days. Division cuts towards zero, so a negative z is first
    // lowered: -1 gives era -1, not 0.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year, 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. For 1970-01-01 doy is 306, so mp is 10, d is 1 and m is 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the counted year but belong to the next calendar year: 1969
    // becomes 1970 in that example.
    if (m <= 2) y += 1;
}

// A figure, or null where it was not measured.
nlohmann::json orNull(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string isoDate(double date, bool milliseconds) {
    // Fractions are cut, not rounded, so a time never shows a later second than it has reached.
    const auto totalMs = static_cast<std::int64_t>(std::floor(date * 1000));
    // Rounded down before 1970 too, so that ms stays within 0 to 999: -250 ms gives second -1 and
    // ms 750, shown as 1969-12-31T23:59:59.750Z.
    std::int64_t seconds = totalMs >= 0 ? totalMs / 1000 : -((-totalMs + 999) / 1000);
    const std::int64_t ms = totalMs - seconds * 1000;
    // Down again, so secondOfDay is 0 to 86399: second -1 falls on day -1 at 86399.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const std::int64_t secondOfDay = seconds - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, secondOfDay / 3600,
                                   secondOfDay / 60 % 60, secondOfDay % 60);
    if (milliseconds) text += fmt::format(".{:03}", ms);
    text += 'Z';
    return text;
}

std::string csv(const std::vector<SessionSample>& samples, double started) {
    std::string out =
        "time,elapsed_s,cpu_percent,memory_bytes,gpu_percent,disk_read_Bps,disk_write_Bps,net_in_Bps,net_out_"
        "Bps,"
        "power_W,cpu_temp_C,memory_pressure\n";
    for (const auto& s : samples) {
        out += isoDate(s.date, true);
        out += ',' + formatDouble(s.date - started, 3);
        out += ',' + formatDouble(s.cpu, 2);
        out += ',' + formatDouble(s.memory, 0);
        // The comma is written before the test, so an absent figure leaves an empty field and
        // later columns keep their place.
        out += ',';
        if (s.gpu) out += formatDouble(*s.gpu, 2);
        out += ',' + formatDouble(s.diskRead, 0);
        out += ',' + formatDouble(s.diskWrite, 0);
        out += ',' + formatDouble(s.netIn, 0);
        out += ',' + formatDouble(s.netOut, 0);
        out += ',';
        if (s.power) out += formatDouble(*s.power, 2);
        out += ',';
        if (s.cpuTemperature) out += formatDouble(*s.cpuTemperature, 1);
        out += ',';
        if (s.pressure) out += std::to_string(*s.pressure);
        out += '\n';
    }
    return out;
}

std::string json(const RecordingSession& session, const std::vector<SessionSample>& samples,
                 const std::vector<SessionApp>& apps, double now) {
    // nlohmann::json keeps its keys sorted, which is the order the document is written in.
    nlohmann::json doc;
    doc["name"] = session.name;
    doc["started"] = isoDate(session.started, false);
    doc["ended"] = session.ended ? nlohmann::json(isoDate(*session.ended, false)) : nlohmann::json(nullptr);
    // An open session runs to now here, while ended above is null.
    doc["duration_s"] = session.duration(now);
    doc["summary"] = {
        {"average_cpu_percent", session.averageCPU}, {"peak_cpu_percent", session.peakCPU},
        {"peak_memory_bytes", session.peakMemory},   {"energy_Wh", orNull(session.energyWh)},
        {"disk_bytes", session.diskBytes},           {"network_bytes", session.networkBytes},
    };
    // An explicit array, so that a session without apps gives [] rather than null.
    nlohmann::json appList = nlohmann::json::array();
    for (const auto& a : apps) {
        appList.push_back({
            {"name", a.name},
            {"id", a.id},
            {"average_cpu_percent", a.averageCPU},
            {"peak_cpu_percent", a.peakCPU},
            {"peak_memory_bytes", orNull(a.peakMemory)},
            {"energy_Wh", orNull(a.energyWh)},
            {"disk_bytes", orNull(a.diskBytes)},
            {"network_bytes", orNull(a.networkBytes)},
            {"top_process", a.topProcess ? nlohmann::json(*a.topProcess) : nlohmann::json(nullptr)},
        });
    }
    doc["apps"] = std::move(appList);
    nlohmann::json sampleList = nlohmann::json::array();
    for (const auto& s : samples) {
        // The time here drops its fraction; elapsed_s keeps it.
        sampleList.push_back({
            {"time", isoDate(s.date, false)},
            {"elapsed_s", s.date - session.started},
            {"cpu_percent", s.cpu},
            {"memory_bytes", s.memory},
            {"gpu_percent", s.gpu ? nlohmann::json(*s.gpu) : nlohmann::json(nullptr)},
            {"disk_read_Bps", s.diskRead},
            {"disk_write_Bps", s.diskWrite},
            {"net_in_Bps", s.netIn},
            {"net_out_Bps", s.netOut},
            {"power_W", s.power ? nlohmann::json(*s.power) : nlohmann::json(nullptr)},
            {"cpu_temp_C", s.cpuTemperature ? nlohmann::json(*s.cpuTemperature) : nlohmann::json(nullptr)},
            {"memory_pressure", s.pressure ? nlohmann::json(*s.pressure) : nlohmann::json(nullptr)},
        });
    }
    doc["samples"] = std::move(sampleList);
    return korvista::json::write(doc, true, korvista::json::Text::repaired);
}

}  // namespace korvista::SessionExport
