/*
 * Turns recorded sessions and live readings into selection state, finished text and chart points.
 * The functions keep no state: a Selection comes in by value and goes back changed, so the caller
 * must store the result. reload drops ids that are no longer in the list; select and toggleCompare
 * take an id without looking it up, and compared does the lookup again and gives the session that
 * summary can take as its reference. Values not measured stay missing: a dash in text, NaN in a
 * chart.
 */
#include "Korvista/Models/History/SessionRules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryTypes.hpp"
#include "KorvistaCore/Util/NumberText.hpp"

namespace korvista::SessionRules {

namespace {

// Converting a double outside the range of the target integer is undefined, so both ends are
// caught first. The negated test sends NaN to 0 together with zero and negatives.
std::uint64_t wholeBytes(double bytes) {
    if (!(bytes > 0)) return 0;
    // As a double the literal rounds to 2^64, so what passes this line fits in 64 bits.
    if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

// The pointer aims into the caller's vector and holds just as long as that vector is neither
// changed nor destroyed; compared therefore copies the session out.
const RecordingSession* find(const std::vector<RecordingSession>& sessions, std::int64_t id) {
    for (const auto& s : sessions)
        if (s.id == id) return &s;
    return nullptr;
}

// What a figure not measured yet shows.
const std::string kNoFigure = "\u2013";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

}  // namespace

// The fallback takes the first finished entry, so "newest" rests on the list coming newest first.
// With 7 recording, 5 and 3 finished and a selected 9 that is gone, the result is 5. The fallback
// may land on the ticked session; the tick then stays, and compared ignores it.
Selection reload(const std::vector<RecordingSession>& sessions, Selection current) {
    Selection out = current;
    if (!current.selected || find(sessions, *current.selected) == nullptr) {
        out.selected.reset();
        for (const auto& s : sessions)
            if (s.ended) {
                out.selected = s.id;
                break;
            }
        if (!out.selected && !sessions.empty()) out.selected = sessions.front().id;
    }
    if (current.compare && find(sessions, *current.compare) == nullptr) out.compare.reset();
    return out;
}

Selection select(Selection current, std::int64_t id) {
    current.selected = id;
    if (current.compare == id) current.compare.reset();
    return current;
}

Selection toggleCompare(Selection current, std::int64_t id) {
    if (current.compare == id)
        current.compare.reset();
    else
        current.compare = id;
    return current;
}

std::optional<RecordingSession> compared(const std::vector<RecordingSession>& sessions,
                                         const Selection& selection) {
    if (!selection.compare || selection.compare == selection.selected) return std::nullopt;
    const auto* s = find(sessions, *selection.compare);
    if (s == nullptr) return std::nullopt;
    return *s;
}

bool canTick(const RecordingSession& session, bool selected) {
    return !selected && session.ended.has_value();
}

std::string detailKey(std::int64_t selected, std::optional<std::int64_t> compare, std::int64_t revision) {
    return std::to_string(selected) + "-" + std::to_string(compare.value_or(0)) + "-" +
           std::to_string(revision);
}

std::string averageText(const RecordingSession& session) {
    if (session.samples < 1) return kNoFigure;
    return "\u2300 " + Format::percent(session.averageCPU, 0);
}

std::string peakMemoryText(const RecordingSession& session) {
    if (session.samples < 1) return kNoFigure;
    return Format::memory(wholeBytes(session.peakMemory));
}

std::string lengthText(const RecordingSession& session, double now) {
    const std::string length =
        session.endsBeforeStart(now) ? std::string(clockSetBackText) : Format::elapsed(session.duration(now));
    return session.ended ? length : "Recording \u00b7 " + length;
}

// Missing, zero, negative and NaN energy fail the comparison and show the dash; the dereference is
// reached only with a value above 0.
std::string energyText(const std::optional<double>& energyWh) {
    return energyWh.value_or(0) > 0 ? formatDouble(*energyWh, 1) + " Wh" : kNoFigure;
}

std::string runningLine(double elapsedSeconds, const std::optional<RunningFigures>& figures) {
    return "Recording \u00b7 " +
           (elapsedSeconds < 0 ? std::string(clockSetBackText) : Format::elapsed(elapsedSeconds)) +
           " \u00b7 CPU " + (figures ? Format::percent(figures->cpuPercent, 0) : kNoFigure) +
           " \u00b7 memory " + (figures ? Format::memory(figures->memoryUsed) : kNoFigure);
}

std::string recorderHint(double interval) {
    return "Measures every " + Format::elapsed(interval) +
           " until you stop it. You can also start and stop from the tray (right-click).";
}

// The negated comparisons also turn NaN away, and the last test an infinite interval. With a
// chosen 2 s the limit is 3 s: 2.9 s gives no note, 3 s gives one.
std::optional<std::string> paceNote(double measuredInterval, double chosenInterval) {
    if (!(chosenInterval > 0) || !(measuredInterval >= chosenInterval * 1.5) ||
        !std::isfinite(measuredInterval))
        return std::nullopt;
    const auto seconds = [](double s) { return (s < 10 ? Format::fixed(s, 1) : Format::fixed(s, 0)) + " s"; };
    return "Measuring every " + seconds(measuredInterval) + ", not every " + Format::elapsed(chosenInterval) +
           ": the computer is too busy to keep up.";
}

std::string namePlaceholder() {
    return "Name, e.g. \"Kernel clean build\"";
}

// A quotient too large for a double becomes infinite and gives no delta. Sign and colour come from
// the difference before rounding: 130.4 against 100 shows "+30 %" in orange.
std::optional<Delta> delta(double value, double reference) {
    if (!(reference > 0)) return std::nullopt;
    const double p = (value - reference) / reference * 100;
    if (!std::isfinite(p)) return std::nullopt;
    const auto magnitude = std::llround(std::fabs(p));
    return Delta{std::string(p >= 0 ? "+" : "\u2212") + std::to_string(magnitude) + " %",
                 p > 0 ? NamedColor::orange : NamedColor::green};
}

std::vector<SummaryLine> summary(const RecordingSession& s, const std::optional<RecordingSession>& r,
                                 double now) {
    // Without a reference the 0 passed as `ref` is a filler that is not looked at; with one, a 0
    // (such as missing energy) makes delta return none.
    const auto d = [&](double v, double ref) { return r ? delta(v, ref) : std::nullopt; };
    std::vector<SummaryLine> out;
    if (s.endsBeforeStart(now))
        out.push_back({"Duration", std::string(clockSetBackText), std::nullopt});
    else
        out.push_back(
            {"Duration", Format::elapsed(s.duration(now)), d(s.duration(now), r ? r->duration(now) : 0)});
    // The duration needs no sample, so it is already in the list when the measured figures are
    // replaced by dashes.
    if (s.samples < 1) {
        for (const char* label : {"Average CPU", "Peak CPU", "Peak memory", "Disk", "Network"})
            out.push_back({label, kNoFigure, std::nullopt});
        return out;
    }
    out.push_back({"Average CPU", Format::percent(s.averageCPU, 0), d(s.averageCPU, r ? r->averageCPU : 0)});
    out.push_back({"Peak CPU", Format::percent(s.peakCPU, 0), std::nullopt});
    out.push_back(
        {"Peak memory", Format::memory(wholeBytes(s.peakMemory)), d(s.peakMemory, r ? r->peakMemory : 0)});
    // The Energy line exists only with energy above 0, so Disk and Network move down by one when
    // it is there; their position is not fixed.
    if (s.energyWh.value_or(0) > 0)
        out.push_back({"Energy", formatDouble(*s.energyWh, 1) + " Wh",
                       d(*s.energyWh, r ? r->energyWh.value_or(0) : 0)});
    out.push_back({"Disk", Format::storage(wholeBytes(s.diskBytes)), std::nullopt});
    out.push_back({"Network", Format::storage(wholeBytes(s.networkBytes)), std::nullopt});
    return out;
}

std::string leftOutNote(const std::vector<RecordingSession>& sessions, std::int64_t leftOutSessions) {
    std::int64_t rows = leftOutSessions;
    for (const auto& s : sessions) rows += s.leftOutSamples;
    return rows > 0 ? leftOutRowsText(rows) : std::string();
}

std::string comparedTitle(const std::string& name) {
    return "Compared with \"" + name + "\"";
}

std::vector<AppRow> appRows(const std::vector<SessionApp>& apps) {
    std::vector<AppRow> out;
    // Takes the first entries as they come, without sorting, so the caller's order decides which
    // apps are shown.
    for (std::size_t i = 0; i < apps.size() && i < 12; ++i) {
        const auto& a = apps[i];
        AppRow row;
        row.name = a.name;
        if (a.topProcess && *a.topProcess != a.name) row.mostly = "mostly " + *a.topProcess;
        row.averageCPU = Format::percent(a.averageCPU, 0);
        row.peakCPU = Format::percent(a.peakCPU, 0);
        row.peakMemory = a.peakMemory ? Format::memory(wholeBytes(*a.peakMemory)) : "\u2013";
        // Two decimals would print smaller amounts as 0.00, so they get the dash: 0.004 Wh shows
        // none, 0.006 Wh shows "0.01 Wh".
        row.energy = a.energyWh.value_or(0) > 0.005 ? formatDouble(*a.energyWh, 2) + " Wh" : "\u2013";
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Chart> charts(const std::vector<SessionSample>& samples) {
    std::vector<Chart> out{Chart::cpu, Chart::memory};
    if (std::any_of(samples.begin(), samples.end(), [](const auto& s) { return s.power.has_value(); }))
        out.push_back(Chart::power);
    return out;
}

std::string axisValue(double value) {
    return Format::fixed(value, value < 10 && value != 0 ? 1 : 0);
}

std::string chartHeading(Chart chart) {
    switch (chart) {
        case Chart::cpu: return "CPU (%)";
        case Chart::memory: return "Memory (GB)";
        case Chart::power: return "Power (W)";
    }
    return {};
}

std::optional<double> plotted(Chart chart, const SessionSample& sample) {
    switch (chart) {
        case Chart::cpu: return sample.cpu;
        case Chart::memory: return sample.memory / 1073741824.0;
        case Chart::power: return sample.power;
    }
    return std::nullopt;
}

// Each sample yields one pair, measured or not, so positions match the samples. A sample at 1060
// with a start of 1000 lands at x = 60.
std::vector<std::pair<double, double>> series(Chart chart, const std::vector<SessionSample>& samples,
                                              double started) {
    std::vector<std::pair<double, double>> out;
    out.reserve(samples.size());
    for (const auto& s : samples)
        out.emplace_back(s.date - started,
                         plotted(chart, s).value_or(std::numeric_limits<double>::quiet_NaN()));
    return out;
}

std::string exportName(const std::string& session, bool csv) {
    std::string name = session;
    std::replace(name.begin(), name.end(), '/', '-');
    return name + (csv ? ".csv" : ".json");
}

// The two indexes close in on the first and last non-blank character and meet when there is none.
// They only decide whether a name is left: " Build " comes back with its blanks.
std::optional<std::string> renamed(const std::string& typed) {
    std::size_t a = 0, b = typed.size();
    while (a < b && isBlank(typed[a])) ++a;
    while (b > a && isBlank(typed[b - 1])) --b;
    if (a == b) return std::nullopt;
    return typed;
}

std::string deleteTitle(const std::string& name) {
    return "Delete \"" + name + "\"?";
}

}  // namespace korvista::SessionRules
