/*
 * Describes the page of one metric as plain data: a card of figures, a live chart and the names of
 * the cards below. `figuresCard` first fills the card from the snapshot and the history as if all
 * were measured, then blanks the figures in one closing step when no reading exists yet. `chart`
 * pairs history series with a `ValueFormat`, which `formatValue` turns into text for a given
 * value. The switches over `Metric` are separate, so a new metric needs a case in each of them.
 */
#include "Korvista/Models/Overview/MetricPageRules.hpp"

#include <algorithm>
#include <cmath>

#include "Korvista/Models/Network/NetworkCardRules.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista::MetricPageRules {

std::string includeSystemTitle() {
    return "Include " + AppGroup::systemName();
}

namespace {

constexpr const char* kAbsent = "\u2013";  // a figure this machine does not report

std::string pct(double v) {
    return Format::percent(v, 0);
}

// Converting a double that is negative, NaN or too large to an unsigned integer is undefined, so
// these cases are settled before the cast. Fractions are cut off: 1536.7 gives 1536.
std::uint64_t wholeBytes(double v) {
    // The negated test catches NaN along with zero and negative values.
    if (!(v > 0)) return 0;
    // The limit is 2 to the power of 64, which a double holds exactly. `UINT64_MAX` itself has no
    // exact double, so it serves only as the result.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::string clock(double mhz) {
    // The unit is chosen before rounding, so 999.6 stays in MHz, while 3456 becomes 3.46 GHz.
    if (mhz >= 1000) return Format::fixed(mhz / 1000, 2) + " GHz";
    return Format::fixed(mhz, 0) + " MHz";
}

std::string formatValue(ValueFormat format, double value) {
    switch (format) {
        case ValueFormat::percent: return pct(value);
        // Values arrive as doubles while memory is formatted from whole bytes, hence the guarded
        // conversion; the other two formats take the double as it is.
        case ValueFormat::memory: return Format::memory(wholeBytes(value));
        case ValueFormat::rate: return Format::rate(value);
    }
    return {};
}

// The cases fill in whatever the snapshot holds, even before the first reading, and the block
// after the switch replaces it. A figure added to the card in a new field must be blanked there as
// well, or it shows up before anything was measured.
FiguresCard figuresCard(Metric metric, const SystemSnapshot& s, const LiveHistory& h,
                        const std::string& chipName, bool measured) {
    FiguresCard c;
    c.tint = metricColor(metric);
    switch (metric) {
        case Metric::cpu:
            c.title = "CPU";
            c.symbol = "cpu";
            c.trailing = chipName;
            // The two parts are added before formatting, so the big figure can differ by one from
            // the sum of the two rounded rows below it.
            c.bigNumber = pct(s.cpu.user + s.cpu.system);
            c.rows = {
                {"User", pct(s.cpu.user), NamedColor::blue},
                {"System", pct(s.cpu.system), NamedColor::red},
                {"Idle", pct(s.cpu.idle), std::nullopt},
                {"Load average",
                 Format::fixed(s.cpu.loadAverage[0], 2) + "  " + Format::fixed(s.cpu.loadAverage[1], 2) +
                     "  " + Format::fixed(s.cpu.loadAverage[2], 2),
                 std::nullopt},
                {"Thermal state", label(s.thermal), std::nullopt}};
            // Clocks and power are optional: a missing one leaves out its row instead of showing a
            // dash, so the number of rows varies between machines.
            if (s.chip.efficiencyMHz)
                c.rows.push_back({"E-cores clock", clock(*s.chip.efficiencyMHz), std::nullopt});
            if (s.chip.performanceMHz)
                c.rows.push_back({"P-cores clock", clock(*s.chip.performanceMHz), std::nullopt});
            if (s.chip.cpuWatts)
                c.rows.push_back({"CPU power", Format::watts(*s.chip.cpuWatts), std::nullopt});
            break;
        case Metric::memory:
            c.title = "Memory";
            c.symbol = "memorychip";
            c.trailing = "of " + Format::memory(s.memory.total);
            // Cached files and swap are left out of this sum although they have rows. Compressed
            // memory is in it even when its row is hidden.
            c.bigNumber = Format::memory(s.memory.app + s.memory.wired + s.memory.compressed);
            c.pressure = CardRules::pressureTag(s.memory.pressure);
            // The note must wait for a reading, because an empty pressure value before that says
            // nothing about whether the machine reports pressure.
            if (!s.memory.pressure && measured) c.note = std::string(CardRules::pressureNotMeasured);
            c.memoryBar = true;
            c.rows = {{"App memory", Format::memory(s.memory.app), NamedColor::purple},
                      {"Kernel memory", Format::memory(s.memory.wired), NamedColor::orange}};
            // Only zram or zswap compress memory: without them there is no such figure.
            if (s.memory.showsCompressed())
                c.rows.push_back({"Compressed", Format::memory(s.memory.compressed), NamedColor::pink});
            c.rows.push_back({"Cached files", Format::memory(s.memory.cachedFiles), NamedColor::gray});
            c.rows.push_back({"Swap used", Format::memory(s.memory.swapUsed), std::nullopt});
            break;
        case Metric::gpu: {
            // The history is read before the card is filled because the peak below needs the
            // values twice, for the empty test and for the maximum.
            const auto values = h.gpu.readings();
            c.title = "GPU";
            c.symbol = "square.stack.3d.up";
            // Without a graphics reading every figure is absent, not zero.
            if (s.gpu) c.trailing = s.gpu->name;
            c.bigNumber = s.gpu ? pct(s.gpu->utilization) : kAbsent;
            c.rows = {{"Memory in use", s.gpu ? Format::memory(s.gpu->memoryInUse) : kAbsent, std::nullopt}};
            if (s.chip.gpuMHz) {
                std::string text = clock(*s.chip.gpuMHz);
                // The maximum is added only behind a current clock; alone it produces no row.
                if (s.chip.gpuMaxMHz) text += " of " + clock(*s.chip.gpuMaxMHz);
                c.rows.push_back({"Clock", text, std::nullopt});
            }
            if (s.chip.gpuWatts) c.rows.push_back({"Power", Format::watts(*s.chip.gpuWatts), std::nullopt});
            if (s.sensors.gpuTemperature)
                c.rows.push_back(
                    {"Temperature", Format::temperature(*s.sensors.gpuTemperature, 0, true), std::nullopt});
            // Average and peak come from the history but depend on the current reading: once that
            // is gone both turn to dashes, even if older values remain.
            c.rows.push_back({"Average", s.gpu ? pct(h.gpu.average()) : kAbsent, std::nullopt});
            // With no values `max_element` returns the end position, which must not be
            // dereferenced, so the peak of an empty history is 0.
            c.rows.push_back(
                {"Peak",
                 s.gpu ? pct(values.empty() ? 0 : *std::max_element(values.begin(), values.end())) : kAbsent,
                 std::nullopt});
            break;
        }
        case Metric::disk:
            c.title = s.disk.volumeName;
            c.symbol = "internaldrive";
            c.trailing = "free";
            c.bigNumber = Format::storage(s.disk.free);
            c.usageFraction = s.disk.usedFraction();
            c.rows = {{"Reading", Format::rate(s.disk.readRate), NamedColor::orange},
                      {"Writing", Format::rate(s.disk.writeRate), NamedColor::brown},
                      {"Read since launch", Format::storage(s.disk.readSinceLaunch), std::nullopt},
                      {"Written since launch", Format::storage(s.disk.writtenSinceLaunch), std::nullopt}};
            // A volume with nothing reserved gets no row, rather than a row of zero.
            if (s.disk.reserved > 0)
                c.rows.push_back({"Reserved for root", Format::storage(s.disk.reserved), std::nullopt});
            c.link = "See what takes the space";
            break;
        case Metric::network:
            c.title = "Network";
            c.symbol = "network";
            // The big figure repeats the download rate only; uploads appear just in their row.
            c.bigNumber = Format::networkRate(s.network.inRate);
            c.rows = {{"Downloading", Format::networkRate(s.network.inRate), NamedColor::teal},
                      {"Uploading", Format::networkRate(s.network.outRate), NamedColor::indigo},
                      {"Received since launch", Format::storage(s.network.receivedSinceLaunch), std::nullopt},
                      {"Sent since launch", Format::storage(s.network.sentSinceLaunch), std::nullopt}};
            // The totals count every protocol; the apps below them, TCP alone.
            c.note = std::string(ConnectionsRules::rateNote);
            break;
        case Metric::energy: {
            // Fetched once, so that the column and the choice of note rest on the same total. A
            // missing total still gets its column, while the whole computer's column appears only
            // with a battery that reports system power.
            const auto apps = totalOf(Metric::energy, s.apps);
            c.title = "Energy";
            c.symbol = "bolt";
            c.bigSize = 32;
            c.columns.push_back({"Apps now", valueText(Metric::energy, apps)});
            if (s.battery && s.battery->systemPower)
                c.columns.push_back({"Whole computer", Format::watts(*s.battery->systemPower)});
            // Where apps run unmeasured, the app list below says why in place of its rows; said once.
            if (apps)
                c.note = "Processes owned by Linux are not included.";
            else if (!rankingNotMeasured(Metric::energy, s.apps))
                c.note = appPowerNotMeasured;
            break;
        }
    }
    // Runs after the switch so that it covers every metric in one place. Labels, tints and links
    // stay, which lets the card keep its shape while the figures are blank.
    if (!measured) {
        // The disk's name comes with its reading too.
        if (metric == Metric::disk) c.title = "Disk";
        // Applies even to the network and energy cards, which otherwise have no trailing text.
        c.trailing = measuringText;
        // An empty big figure marks a card that uses columns, as for energy, and has to stay
        // empty; a dash would add a second headline.
        if (!c.bigNumber.empty()) c.bigNumber = notYetMeasured;
        c.pressure.reset();
        c.memoryBar = false;
        c.usageFraction.reset();
        for (auto& r : c.rows) r.value = notYetMeasured;
        for (auto& column : c.columns) column.figure = notYetMeasured;
    }
    return c;
}

// Percentages get a fixed top of 100 and memory the installed total, so the height of a line can
// be compared over time. Disk and network rates have no natural ceiling and leave `maxValue`
// empty.
std::optional<ChartSpec> chart(Metric metric, const SystemSnapshot& s, const LiveHistory& h) {
    using ChartRules::Line;
    switch (metric) {
        case Metric::cpu:
            return ChartSpec{{Line{"User", h.cpuUser.history, NamedColor::blue},
                              Line{"System", h.cpuSystem.history, NamedColor::red}},
                             ValueFormat::percent,
                             100.0,
                             150};
        case Metric::memory:
            // The top is in bytes, like the formatted values, so the unit of the series and of
            // this limit must change together.
            return ChartSpec{{Line{"Used", h.memory.history, NamedColor::purple}},
                             ValueFormat::memory,
                             static_cast<double>(s.memory.total),
                             220};
        case Metric::gpu:
            // Ticks without a graphics reading are gaps: the line ends where reading stopped.
            return ChartSpec{
                {Line{"GPU", h.gpu.history, metricColor(Metric::gpu)}}, ValueFormat::percent, 100.0, 150};
        case Metric::disk:
            return ChartSpec{{Line{"Read", h.diskRead.history, NamedColor::orange},
                              Line{"Write", h.diskWrite.history, NamedColor::brown}},
                             ValueFormat::rate,
                             std::nullopt,
                             170};
        case Metric::network:
            return ChartSpec{{Line{"Down", h.netIn.history, NamedColor::teal},
                              Line{"Up", h.netOut.history, NamedColor::indigo}},
                             ValueFormat::rate,
                             std::nullopt,
                             150};
        case Metric::energy: return std::nullopt;
    }
    return std::nullopt;
}

// The order in each list is the order on the page. The names are plain strings, so the compiler
// will not notice a misspelt or renamed card.
std::vector<std::string> furtherCards(Metric metric) {
    switch (metric) {
        case Metric::cpu: return {"CoreTypeCard"};
        case Metric::memory: return {"NeuralEngineCard"};
        case Metric::gpu: return {"GPUCauseCard", "DisplaysCard"};
        case Metric::disk: return {"SlowUSBNote", "DrivesCard", "SSDWearCard", "SpeedTestCard"};
        case Metric::network: return {"WiFiScanCard", "ConnectionQualityCard", "NetworkQualityCard"};
        case Metric::energy: return {};
    }
    return {};
}

}  // namespace korvista::MetricPageRules
