// The physical ranges of the figures stored in the history, and the SQL that holds a row to them.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "Platform/Cpu/CpuLevels.hpp"

namespace korvista::history {

namespace {

constexpr std::uint64_t levelBit(std::int64_t value) {
    return std::uint64_t{1} << value;
}

// The stored numbers of the thermal levels and memory pressures, as bits.
constexpr std::uint64_t thermalLevels() {
    std::uint64_t bits = 0;
    for (std::int64_t v = 0; v < 64; ++v)
        if (thermalLevelFromLevel(v)) bits |= levelBit(v);
    return bits;
}
constexpr std::uint64_t pressureLevels() {
    std::uint64_t bits = 0;
    for (const auto p : {MemoryPressure::normal, MemoryPressure::warning, MemoryPressure::critical})
        bits |= levelBit(rawValue(p));
    return bits;
}
constexpr std::uint64_t kYesOrNo = levelBit(0) | levelBit(1);

// What a window can hold: a rate no bus exceeds, or the most power, over the longest a window lasts (it
// closes with the first snapshot past its end, which covers up to the longest interval).
constexpr double kLongestWindow = kAppWindowSeconds + kMaximumInterval;
constexpr double kMostWindowBytes = kMostBytesPerSecond * kLongestWindow;
constexpr double kMostWindowWattHours = kMostWatts * kLongestWindow / 3600;
// Signal and noise in dBm, far wider than a radio hears.
constexpr double kLeastDBm = -200, kMostDBm = 200;
constexpr double kMostFanRPM = 1e5;

// Our own constants, written as SQL numbers (never a value read from anywhere).
std::string sqlNumber(double value) {
    return fmt::format("{}", value);
}

std::string figureCondition(const std::string& c, const FigureRange& f) {
    if (f.levels != 0) {
        std::string values;
        for (std::int64_t v = 0; v < 64; ++v)
            if ((f.levels & levelBit(v)) != 0) values += (values.empty() ? "" : ", ") + std::to_string(v);
        return "(" + c + " IS NULL OR " + c + " IN (" + values + "))";
    }
    return "(" + c + " IS NULL OR " + c + " BETWEEN " + sqlNumber(f.least) + " AND " + sqlNumber(f.most) +
           ")";
}

}  // namespace

bool FigureRange::holds(int type, double value) const {
    if (type == SQLITE_NULL) return true;
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return false;
    if (levels == 0) return value >= least && value <= most;
    return value >= 0 && value < 64 && value == std::trunc(value) &&
           (levels & levelBit(static_cast<std::int64_t>(value))) != 0;
}

std::vector<FigureRange> windowFigures(double mostPercent) {
    return {
        {"cpu", 0, mostPercent},         {"mem", 0, kMostMemoryBytes},   {"mem_peak", 0, kMostMemoryBytes},
        {"disk", 0, kMostWindowBytes},   {"net", 0, kMostWindowBytes},   {"energy", 0, kMostWindowWattHours},
        {"gpu", 0, kMostGraphicsShare},  {"on_battery", 0, 1, kYesOrNo}, {"procs", 0, kMostProcesses},
        {"disk_w", 0, kMostWindowBytes},
    };
}

const std::vector<FigureRange>& minuteFigures() {
    static const std::vector<FigureRange> figures{
        {"cpu", 0, kMostShare},
        {"mem", 0, kMostMemoryBytes},
        {"gpu", 0, kMostShare},
        {"disk_r", 0, kMostBytesPerSecond},
        {"disk_w", 0, kMostBytesPerSecond},
        {"net_in", 0, kMostBytesPerSecond},
        {"net_out", 0, kMostBytesPerSecond},
        {"battery", 0, kMostShare},
        {"power", 0, kMostWatts},
        {"on_battery", 0, 1, kYesOrNo},
        // Into the battery (+) or out of it (-).
        {"battery_watts", -kMostWatts, kMostWatts},
        {"adapter_watts", -kMostWatts, kMostWatts},
        {"thermal", 0, 63, thermalLevels()},
        {"pressure", 0, 63, pressureLevels()},
        {"wifi_rssi", kLeastDBm, kMostDBm},
        {"wifi_noise", kLeastDBm, kMostDBm},
        {"fan_rpm", 0, kMostFanRPM},
    };
    return figures;
}

bool minuteLength(int type, double seconds) {
    // A minute closes with the first snapshot less than half its interval short of 60 s.
    return (type == SQLITE_INTEGER || type == SQLITE_FLOAT) && seconds > 0 && seconds <= kLongestMinuteRow;
}

double mostProcessorPercent() {
    const auto cpus = platform::onlineCpus();
    // Numbers past a processor taken offline still count: it may have been online when the row was made.
    const std::size_t highest =
        cpus.empty() ? 0 : static_cast<std::size_t>(*std::max_element(cpus.begin(), cpus.end())) + 1;
    const std::size_t processors = std::max<std::size_t>({cpus.size(), highest, 1});
    return 105.0 * static_cast<double>(processors);
}

bool soundCauses(const std::vector<SlowMoment::Cause>& causes, double seconds, double mostPercent) {
    using Kind = SlowMoment::Kind;
    const auto within = [](double value, double least, double most) {
        return value >= least && value <= most;
    };
    // A cause's time counts the snapshots' intervals from the first one's start: up to one more than the
    // stretch stored, whose ends are whole seconds.
    const double longest = seconds + kMaximumInterval;
    const FigureRange heat{"thermal", 0, 63, thermalLevels()};
    for (const auto& cause : causes) {
        if (!within(cause.seconds, 0, longest)) return false;
        // The peak in the kind's unit: swap in use, a rate, a share of the machine, a thermal level, the
        // longest an app did not respond.
        bool peak = false;
        double mostCulprit = 0;  // a culprit's figure: bytes in use, percent of one processor, seconds, bytes
        switch (cause.kind) {
            case Kind::memory:
                peak = within(cause.peak, 0, kMostMemoryBytes);
                mostCulprit = kMostMemoryBytes;
                break;
            case Kind::swap:
                peak = within(cause.peak, 0, kMostBytesPerSecond);
                mostCulprit = kMostMemoryBytes;
                break;
            case Kind::cpu:
                peak = within(cause.peak, 0, kMostShare);
                mostCulprit = mostPercent;
                break;
            case Kind::gpu:
                peak = within(cause.peak, 0, kMostShare);
                mostCulprit = kMostGraphicsShare;
                break;
            case Kind::thermal:
                peak = heat.holds(SQLITE_FLOAT, cause.peak);
                mostCulprit = mostPercent;
                break;
            case Kind::hang:
                peak = within(cause.peak, 0, longest);
                mostCulprit = longest;
                break;
            case Kind::disk:
                peak = within(cause.peak, 0, kMostBytesPerSecond);
                mostCulprit = kMostBytesPerSecond * longest;
                break;
        }
        if (!peak) return false;
        for (const auto& app : cause.apps)
            if (!within(app.value, 0, mostCulprit)) return false;
    }
    return true;
}

std::string soundFigures(std::string_view alias, const std::vector<FigureRange>& figures,
                         std::initializer_list<std::string_view> only) {
    const std::string prefix = std::string(alias) + ".";
    std::string out;
    for (const auto& f : figures) {
        if (only.size() > 0 && std::find(only.begin(), only.end(), f.column) == only.end()) continue;
        out += (out.empty() ? "(" : " AND ") + figureCondition(prefix + f.column, f);
    }
    return out.empty() ? "1" : out + ")";
}

std::string soundSystemRow(std::string_view alias) {
    const std::string secs = std::string(alias) + ".secs";
    return "(" + secs + " > 0 AND " + secs + " <= " + sqlNumber(kLongestMinuteRow) + " AND " +
           soundFigures(alias, minuteFigures()) + ")";
}

std::string soundAppRow(std::string_view alias, double mostPercent,
                        std::initializer_list<std::string_view> only) {
    return soundFigures(alias, windowFigures(mostPercent), only);
}

std::string soundProcessRow(std::string_view alias, double mostPercent) {
    return soundFigures(alias, {{"pid", 0, kMostProcesses},
                                {"cpu", 0, mostPercent},
                                {"mem_peak", 0, kMostMemoryBytes},
                                {"disk", 0, kMostWindowBytes},
                                {"net", 0, kMostWindowBytes}});
}

std::int64_t rowsOutside(sqlite3* db, std::string_view table, std::int64_t latest,
                         std::string_view condition) {
    // Two look-ups in the time index, one at each end.
    const std::string where = condition.empty() ? std::string() : " AND " + std::string(condition);
    const std::string from = " FROM " + std::string(table) + " WHERE ts ";
    sqlite::Statement count(db, "SELECT (SELECT COUNT(*)" + from + "< ?1" + where + ") + (SELECT COUNT(*)" +
                                    from + "> ?2" + where + ")");
    if (!count) return 0;
    count.bindInt64(1, kEarliestStamp).bindInt64(2, latest);
    return count.next() ? count.int64(0) : 0;
}

}  // namespace korvista::history
