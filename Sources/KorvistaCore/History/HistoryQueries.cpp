// Series, totals and rankings read from the minute and window rows.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

using history::wholeSeconds;

namespace {

// Stamps are whole seconds, cut toward zero: two rows that follow each other can seem to overlap by less
// than this.
constexpr double kStampSlack = 1;

// The minute rows of a period as they count, oldest first. A row that cannot be true (a length no minute has,
// a figure outside its range or no number) is left out and counted. A row that overlaps the one before it
// (the clock went back) counts only from where that one ended, so that every second counts once, and is
// counted as cut (more than the second that stamps' truncation takes); one wholly within it (the minute
// stored twice) is left out and counted. Rows stamped after `to` are not read; those
// no period can hold (stamped before 1970 or ahead of `now`) are counted as left out of every period.
class CountedMinutes {
public:
    // The columns, in this order: those the readers take, then the rest of the figures checked.
    enum Column {
        ts,
        secs,
        cpu,
        mem,
        gpu,
        diskRead,
        diskWrite,
        netIn,
        netOut,
        battery,
        power,
        thermal,
        pressure,
        wifiRSSI,
        wifiNoise,
        onBattery,
        batteryWatts,
        adapterWatts,
        fanRPM
    };
    static constexpr std::array<std::string_view, fanRPM + 1> kColumnNames{
        "ts",         "secs",       "cpu",           "mem",           "gpu",     "disk_r",   "disk_w",
        "net_in",     "net_out",    "battery",       "power",         "thermal", "pressure", "wifi_rssi",
        "wifi_noise", "on_battery", "battery_watts", "adapter_watts", "fan_rpm"};

    CountedMinutes(sqlite3* db, std::int64_t from, std::int64_t to, std::int64_t now) : select_(db, query()) {
        if (select_) select_.bindInt64(1, std::max(from, history::kEarliestStamp)).bindInt64(2, to);
        outside_ = history::rowsOutside(db, "system", std::max(to, now));
        for (const auto& figure : history::minuteFigures()) {
            const auto found = std::find(kColumnNames.begin(), kColumnNames.end(), figure.column);
            if (found != kColumnNames.end())
                figures_.emplace_back(static_cast<int>(found - kColumnNames.begin()), &figure);
        }
    }

    // Steps to the next row that counts or is left out; false at the end.
    bool next() {
        while (select_ && select_.next()) {
            end_ = select_.int64(ts);
            leftOutRow_ = !sound();
            if (!leftOutRow_) {
                const double length = select_.real(secs);
                seconds_ = lastEnd_ ? std::min(length, static_cast<double>(end_ - *lastEnd_)) : length;
                leftOutRow_ = !(seconds_ > 0);
                cutRow_ = !leftOutRow_ && length - seconds_ >= kStampSlack;
                if (cutRow_) ++cut_;
            }
            if (leftOutRow_) {
                ++leftOut_;
                return true;
            }
            lastEnd_ = end_;
            return true;
        }
        return false;
    }

    // The row's end; whether it is left out; the seconds it counts.
    std::int64_t end() const { return end_; }
    bool leftOut() const { return leftOutRow_; }
    // Whether the row counts only in part, overlapping the one before.
    bool cut() const { return !leftOutRow_ && cutRow_; }
    double seconds() const { return seconds_; }
    double start() const { return static_cast<double>(end_) - seconds_; }
    // The rows no period can hold; the rows left out or cut so far, with those.
    std::int64_t outside() const { return outside_; }
    std::int64_t leftOutRows() const { return outside_ + leftOut_ + cut_; }

    double real(Column c) const { return select_.real(c); }
    std::optional<double> optionalReal(Column c) const { return select_.optionalReal(c); }

private:
    static std::string query() {
        std::string columns;
        for (const auto name : kColumnNames) columns += (columns.empty() ? "" : ", ") + std::string(name);
        return "SELECT " + columns + " FROM system WHERE ts >= ? AND ts <= ? ORDER BY ts, rowid";
    }

    // Checked here rather than in SQL, which would take three times as long over a month of minutes.
    bool sound() const {
        if (const auto [type, length] = select_.typedReal(secs); !history::minuteLength(type, length))
            return false;
        for (const auto& [column, figure] : figures_)
            if (const auto [type, value] = select_.typedReal(column); !figure->holds(type, value))
                return false;
        return true;
    }

    sqlite::Statement select_;
    std::vector<std::pair<int, const history::FigureRange*>> figures_;
    std::int64_t end_ = 0;
    bool leftOutRow_ = false;
    bool cutRow_ = false;
    double seconds_ = 0;
    std::optional<std::int64_t> lastEnd_;
    std::int64_t leftOut_ = 0;
    std::int64_t cut_ = 0;
    std::int64_t outside_ = 0;
};

// The share of each app window that counts, its rows read in time order: as with the minutes, a window that
// overlaps the one before it (the clock went back between two runs) counts only from where that one ended,
// and is cut. A window is taken as kAppWindowSeconds long, ending at its stamp. Kept for all windows (the
// divisor of averages) and for each app's own (its sums).
class WindowShares {
public:
    // The share of the window stamped `ts` (at or after every stamp passed before).
    double share(std::int64_t ts) {
        if (ts == current_) return share_;
        const std::optional<std::int64_t> before = current_;
        current_ = ts;
        share_ = 1;
        if (before) {
            const auto after = static_cast<double>(ts - *before);
            if (history::kAppWindowSeconds - after >= kStampSlack)
                share_ = after / history::kAppWindowSeconds;
        }
        return share_;
    }

private:
    std::optional<std::int64_t> current_;
    double share_ = 1;
};

// A bucket of the system series being summed.
struct SeriesBucket {
    HistoryStore::SystemPoint point;
    std::int64_t rows = 0;
    double cpu = 0, memory = 0, diskRead = 0, diskWrite = 0, netIn = 0, netOut = 0;
    double gpu = 0, battery = 0, power = 0, wifiRSSI = 0, wifiNoise = 0;
    std::int64_t gpuRows = 0, batteryRows = 0, powerRows = 0, rssiRows = 0, noiseRows = 0;
    std::optional<std::int64_t> thermal, pressure;

    void add(const CountedMinutes& row) {
        using C = CountedMinutes;
        const double seconds = row.seconds();
        if (rows == 0) point.recordedFrom = row.start();
        point.recordedTo = static_cast<double>(row.end());
        point.recordedSeconds += seconds;
        ++rows;
        cpu += row.real(C::cpu);
        memory += row.real(C::mem);
        diskRead += row.real(C::diskRead);
        diskWrite += row.real(C::diskWrite);
        netIn += row.real(C::netIn);
        netOut += row.real(C::netOut);
        const auto sum = [&row](C::Column c, double& total, std::int64_t& count) {
            if (const auto v = row.optionalReal(c)) total += *v, ++count;
        };
        sum(C::gpu, gpu, gpuRows);
        sum(C::battery, battery, batteryRows);
        sum(C::power, power, powerRows);
        sum(C::wifiRSSI, wifiRSSI, rssiRows);
        sum(C::wifiNoise, wifiNoise, noiseRows);
        // Thermal levels: 1 fair, 2 serious, 3 critical; pressure: 2 warning, 4 critical.
        if (const auto t = row.optionalReal(C::thermal)) {
            const auto level = static_cast<std::int64_t>(*t);
            thermal = std::max(thermal.value_or(level), level);
            point.heatTime.measured += seconds;
            if (level == 1) point.heatTime.raised += seconds;
            if (level >= 2) point.heatTime.worst += seconds;
        }
        if (const auto m = row.optionalReal(C::pressure)) {
            const auto level = static_cast<std::int64_t>(*m);
            pressure = std::max(pressure.value_or(level), level);
            point.pressureTime.measured += seconds;
            if (level >= 2 && level < 4) point.pressureTime.raised += seconds;
            if (level >= 4) point.pressureTime.worst += seconds;
        }
    }

    // Each figure is a plain mean of the bucket's minute rows, those without the figure left out, with the
    // worst thermal level and memory pressure.
    HistoryStore::SystemPoint finished() {
        const auto mean = [](double total, std::int64_t count) {
            return count > 0 ? std::optional(total / static_cast<double>(count)) : std::nullopt;
        };
        point.cpu = cpu / static_cast<double>(rows);
        point.memory = memory / static_cast<double>(rows);
        point.diskRead = diskRead / static_cast<double>(rows);
        point.diskWrite = diskWrite / static_cast<double>(rows);
        point.netIn = netIn / static_cast<double>(rows);
        point.netOut = netOut / static_cast<double>(rows);
        point.gpu = mean(gpu, gpuRows);
        point.battery = mean(battery, batteryRows);
        point.power = mean(power, powerRows);
        point.wifiRSSI = mean(wifiRSSI, rssiRows);
        point.wifiNoise = mean(wifiNoise, noiseRows);
        if (thermal) point.thermal = thermalLevelFromLevel(*thermal);
        point.pressure = pressure;
        return point;
    }
};

}  // namespace

std::vector<HistoryStore::SystemPoint> HistoryReader::systemSeries(Range range, double until) {
    checkThread("systemSeries");
    return store_.sync([&] {
        std::vector<SystemPoint> points;
        // One pass over the rows in time order: a row falls into the bucket of B seconds its end divides to.
        const std::int64_t size = bucketSeconds(range);
        CountedMinutes rows(store_.state_->db, wholeSeconds(until - static_cast<double>(seconds(range))),
                            history::upperBound(until), wholeSeconds(store_.clock_.now()));
        SeriesBucket bucket;  // open while it holds a row
        // Rows left out of buckets without a row that counts go to the next point, as do those no period can
        // hold; the last ones to the last point.
        std::int64_t leftOut = rows.outside();
        while (rows.next()) {
            const std::int64_t b = rows.end() / size * size;
            if (bucket.rows > 0 && static_cast<std::int64_t>(bucket.point.date) != b) {
                points.push_back(bucket.finished());
                bucket = SeriesBucket();
            }
            if (rows.leftOut()) {
                ++leftOut;
                continue;
            }
            if (bucket.rows == 0) {
                bucket.point.date = static_cast<double>(b);
                bucket.point.leftOutRows = std::exchange(leftOut, 0);
            }
            if (rows.cut()) ++bucket.point.leftOutRows;
            bucket.add(rows);
        }
        if (bucket.rows > 0) points.push_back(bucket.finished());
        if (leftOut > 0 && !points.empty()) points.back().leftOutRows += leftOut;
        return points;
    });
}

std::vector<HistoryStore::BatteryPoint> HistoryReader::batterySeries(double from, double to) {
    checkThread("batterySeries");
    return store_.sync([&] {
        std::vector<BatteryPoint> points;
        sqlite::Statement select(
            store_.state_->db,
            "SELECT ts, battery, battery_watts, adapter_watts FROM system WHERE ts >= ? AND "
            "ts <= ? ORDER BY ts");
        if (!select) return points;
        // This range keeps the fraction of its dates: a row stamped 10 is not within [9.5, 9.9].
        select.bindDouble(1, from).bindDouble(2, to);
        while (select.next())
            points.push_back(
                {select.real(0), select.optionalReal(1), select.optionalReal(2), select.optionalReal(3)});
        return points;
    });
}

std::vector<HistoryStore::PowerState> HistoryReader::powerStates(double from, double to) {
    checkThread("powerStates");
    return store_.sync([&] {
        std::vector<PowerState> states;
        sqlite::Statement select(store_.state_->db,
                                 "SELECT ts, on_battery, battery FROM system WHERE ts >= ? AND ts <= ? AND " +
                                     history::soundSystemRow("system") + " ORDER BY ts");
        if (!select) return states;
        select.bindDouble(1, from).bindDouble(2, to);
        while (select.next())
            states.push_back({select.real(0), select.int64(1) != 0, select.optionalReal(2)});
        return states;
    });
}

std::vector<HistoryStore::AppPoint> HistoryReader::appSeries(const std::string& appID, double since) {
    checkThread("appSeries");
    return std::move(readAppSeries({appID}, since)[appID]);
}

std::map<std::string, std::vector<HistoryStore::AppPoint>> HistoryReader::appSeries(
    const std::vector<std::string>& appIDs, double since) {
    checkThread("appSeries");
    if (appIDs.empty()) return {};
    return readAppSeries(appIDs, since);
}

std::map<std::string, std::vector<HistoryStore::AppPoint>> HistoryReader::readAppSeries(
    const std::vector<std::string>& appIDs, double since) {
    return store_.sync([&] {
        std::map<std::string, std::vector<AppPoint>> series;
        // The windows up to now whose figures can be true (the index holds every column read), a window
        // stored twice once. Prepared once for all the apps: the statement's text costs far more to compile
        // than one app's rows to read.
        const auto& state = *store_.state_;
        sqlite::Statement select(state.db,
                                 "WITH RECURSIVE " + history::appHours("hour", "?2", "?3") +
                                     "\nSELECT a.ts, a.cpu, a.mem, a.procs FROM " +
                                     history::appRowsByHour("hour", "a", "?2", "?3") + " AND " +
                                     history::soundAppRow("a", state.mostPercent, {"cpu", "mem", "procs"}) +
                                     "\nORDER BY a.ts, a.rowid");
        if (!select) return series;
        const std::int64_t from = wholeSeconds(since);
        const std::int64_t until = wholeSeconds(store_.clock_.now());
        for (const auto& appID : appIDs) {
            auto& points = series[appID];
            select.reset();
            select.bindText(1, appID).bindInt64(2, from).bindInt64(3, until);
            while (select.next()) {
                AppPoint p{select.real(0), select.real(1), select.real(2), std::nullopt};
                if (!points.empty() && points.back().date == p.date) continue;
                if (auto n = select.optionalInt64(3)) p.processes = static_cast<std::int32_t>(*n);
                points.push_back(p);
            }
            // Read every minute for the leak forecasts: the held windows come from memory, newer than every
            // written row, so that the read does not write them a window at a time.
            for (const auto& row : state.heldApps)
                if (row.appID == appID && row.ts >= from)
                    points.push_back({static_cast<double>(row.ts), row.cpu, row.memory, row.processCount});
        }
        return series;
    });
}

std::optional<double> HistoryReader::oldestSample() {
    checkThread("oldestSample");
    return store_.sync([&]() -> std::optional<double> {
        sqlite::Statement select(store_.state_->db, "SELECT MIN(ts) FROM system");
        if (!select || !select.next()) return std::nullopt;
        return select.optionalReal(0);
    });
}

std::vector<HistoryStore::AppTotal> HistoryReader::topApps(Range range, double until, std::int64_t* leftOut) {
    checkThread("topApps");
    return topApps(until - static_cast<double>(seconds(range)), until, false, leftOut);
}

std::vector<HistoryStore::AppTotal> HistoryReader::topApps(double from, double to, bool onBatteryOnly,
                                                           std::int64_t* leftOut) {
    checkThread("topApps");
    return store_.sync([&] {
        store_.writeHeldRows();
        std::vector<AppTotal> totals;
        const auto& state = *store_.state_;
        sqlite3* db = state.db;
        const std::string battery = onBatteryOnly ? "on_battery = 1" : "";
        const std::string condition = "ts >= ?1 AND ts <= ?2" + (battery.empty() ? "" : " AND " + battery);
        const std::int64_t first = std::max(wholeSeconds(from), history::kEarliestStamp),
                           last = wholeSeconds(to);
        // The rows are summed here in one pass in time order (the order of the time index), each app in a map
        // ordered as SQL orders its ids: a GROUP BY would sort every row of the period first, which takes
        // most of a month's read. Rows whose figures cannot be true are counted and left out, as are the rows
        // of a window the app already has (stored twice), and those no period can hold. A window that
        // overlaps the one before counts in its share (WindowShares) and is not left out. Averages are
        // over every stored window of the period, so the divisor is the number of windows, each in its share.
        // The figures' ranges are checked as each row is read: in SQL they took as long as the read itself.
        static constexpr std::array<std::string_view, 14> kColumns{
            "app_id", "name",   "bundle", "cpu",        "mem",   "mem_peak", "disk",
            "net",    "energy", "gpu",    "on_battery", "procs", "disk_w",   "ts"};
        std::string columns;
        for (const auto name : kColumns) columns += (columns.empty() ? "" : ", ") + std::string(name);
        sqlite::Statement select(
            db, "SELECT " + columns + "\nFROM apps a WHERE " + condition + " ORDER BY ts, rowid");
        if (!select) return totals;
        std::vector<std::pair<int, history::FigureRange>> figures;
        for (const auto& figure : history::windowFigures(state.mostPercent)) {
            const auto found = std::find(kColumns.begin(), kColumns.end(), figure.column);
            if (found != kColumns.end())
                figures.emplace_back(static_cast<int>(found - kColumns.begin()), figure);
        }
        const auto sound = [&] {
            for (const auto& [column, figure] : figures)
                if (const auto [type, value] = select.typedReal(column); !figure.holds(type, value))
                    return false;
            return true;
        };
        select.bindInt64(1, first).bindInt64(2, last);
        // What MAX and SUM give: NULL is skipped, and a sum of none is NULL.
        struct Sum {
            double value = 0;
            bool any = false;
            void add(const sqlite::Statement& row, int column, double share) {
                if (row.isNull(column)) return;
                value += row.real(column) * share;
                any = true;
            }
            std::optional<double> optional() const { return any ? std::optional(value) : std::nullopt; }
        };
        struct Group {
            std::optional<std::string> name, bundle;
            std::optional<double> peak;
            Sum cpu, mem, disk, net, energy, gpu;
            double rows = 0, gpuRows = 0;  // windows, each in its share
            WindowShares shares;
            std::optional<std::int64_t> lastWindow;
        };
        const auto greatest = [](std::optional<std::string>& current, const sqlite::Statement& row,
                                 int column) {
            if (row.isNull(column)) return;
            const auto text = row.textView(column);
            if (!current || *current < text) current = std::string(text);
        };
        std::map<std::string, Group, std::less<>> groups;
        std::int64_t damaged =
            history::rowsOutside(db, "apps", std::max(last, wholeSeconds(store_.clock_.now())), battery);
        WindowShares shares;
        std::optional<std::int64_t> lastWindow;
        double windows = 0;
        while (select.next()) {
            const std::int64_t window = select.int64(13);
            if (window != lastWindow) windows += shares.share(window);
            lastWindow = window;
            if (!sound()) {
                ++damaged;
                continue;
            }
            const auto id = select.textView(0);
            auto group = groups.find(id);
            if (group == groups.end()) group = groups.emplace(std::string(id), Group{}).first;
            auto& g = group->second;
            if (g.lastWindow == window) {
                ++damaged;
                continue;
            }
            g.lastWindow = window;
            // The app's own windows overlap where the clock went back; the window written at quit is as short
            // as the time since the one before. Either is used in its share, so neither is left out.
            const double share = g.shares.share(window);
            greatest(g.name, select, 1);
            greatest(g.bundle, select, 2);
            g.cpu.add(select, 3, share);
            g.mem.add(select, 4, share);
            if (!select.isNull(5)) g.peak = g.peak ? std::max(*g.peak, select.real(5)) : select.real(5);
            g.disk.add(select, 6, share);
            g.net.add(select, 7, share);
            g.energy.add(select, 8, share);
            g.gpu.add(select, 9, share);
            g.rows += share;
            if (!select.isNull(9)) g.gpuRows += share;
        }
        const double divisor = std::max(windows, 1.0);
        for (const auto& [id, g] : groups) {
            // A window in which the app ran but its graphics share was not measured counts in neither sum
            // nor divisor; one without the app counts as 0.
            const double gpuWindows = std::max(windows - g.rows + g.gpuRows, 1.0);
            std::optional<double> gpu;
            if (g.gpu.any) gpu = g.gpu.value / gpuWindows;
            totals.push_back({id, g.name.value_or(""), g.bundle, g.cpu.value / divisor, g.mem.value / divisor,
                              g.peak.value_or(0), g.disk.optional(), g.net.optional(), g.energy.value, gpu});
        }
        if (leftOut != nullptr) *leftOut = damaged;
        return totals;
    });
}

HistoryStore::TopWriters HistoryReader::topWriters(double since, int limit) {
    checkThread("topWriters");
    return store_.sync([&] {
        store_.writeHeldRows();
        TopWriters result;
        sqlite3* db = store_.state_->db;
        // The windows up to now whose figures can be true.
        const std::string sound = "ts <= ?2 AND " + history::soundAppRow("a", store_.state_->mostPercent);
        const std::int64_t now = wholeSeconds(store_.clock_.now());
        {
            // One pass in time order, as topApps reads: each window of an app once (the first row of one
            // stored twice), one that overlaps the window before in its share, the rows that cannot be true
            // left out.
            sqlite::Statement select(db,
                                     "SELECT app_id, name, bundle, disk_w, " +
                                         history::soundAppRow("a", store_.state_->mostPercent) +
                                         ", ts FROM apps a WHERE ts >= ?1 AND ts <= ?2 ORDER BY ts, rowid");
            struct Writer {
                std::optional<std::string> name, bundle;
                double written = 0;
                std::optional<std::int64_t> lastWindow;
                WindowShares shares;  // of the app's own windows
            };
            std::map<std::string, Writer, std::less<>> writers;
            if (select) {
                select.bindInt64(1, std::max(wholeSeconds(since), history::kEarliestStamp)).bindInt64(2, now);
                while (select.next()) {
                    if (select.int64(4) == 0 || select.isNull(3)) continue;
                    const auto id = select.textView(0);
                    auto found = writers.find(id);
                    if (found == writers.end()) found = writers.emplace(std::string(id), Writer{}).first;
                    auto& w = found->second;
                    if (w.lastWindow == select.int64(5)) continue;
                    w.lastWindow = select.int64(5);
                    const double share = w.shares.share(select.int64(5));
                    for (auto [column, text] : {std::pair{1, &w.name}, std::pair{2, &w.bundle}})
                        if (!select.isNull(column) && (!*text || **text < select.textView(column)))
                            *text = select.text(column);
                    w.written += select.real(3) * share;
                }
            }
            for (auto& [id, w] : writers)
                if (w.written > 0) result.apps.push_back({id, w.name.value_or(""), w.bundle, w.written});
            // The most written first; equal ones in the order of their ids.
            std::stable_sort(result.apps.begin(), result.apps.end(),
                             [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
            if (result.apps.size() > static_cast<std::size_t>(std::max(limit, 0)))
                result.apps.resize(static_cast<std::size_t>(std::max(limit, 0)));
        }
        // Rows made before the column existed hold NULL: writes are counted per app only from the first row
        // that has it.
        std::optional<double> firstEnd;
        sqlite::Statement first(
            db, "SELECT MIN(ts) FROM apps a WHERE ts >= ?1 AND disk_w IS NOT NULL AND " + sound);
        if (first) first.bindInt64(1, history::kEarliestStamp).bindInt64(2, now);
        if (first && first.next()) firstEnd = first.optionalReal(0);
        if (!firstEnd) return result;
        // A window's rows are stamped with its end: counting began at its start, a whole window earlier, or
        // later where the recording began within it (a launch, or a window cut short at quit).
        double start = *firstEnd - history::kAppWindowSeconds;
        sqlite::Statement minutes(db, "SELECT MIN(ts - secs) FROM system WHERE ts > ? AND ts <= ?");
        if (minutes) {
            minutes.bindDouble(1, start).bindDouble(2, *firstEnd);
            if (minutes.next())
                if (const auto recorded = minutes.optionalReal(0)) start = std::max(start, *recorded);
        }
        result.countingSince = start;
        return result;
    });
}

HistoryStore::DailyWrites HistoryReader::dailyWrites(int days) {
    checkThread("dailyWrites");
    return store_.sync([&] {
        store_.writeHeldRows();
        DailyWrites result;
        const double now = store_.clock_.now();
        CountedMinutes rows(store_.state_->db, wholeSeconds(now - static_cast<double>(days) * 86'400),
                            wholeSeconds(now), wholeSeconds(now));
        double total = 0;
        std::optional<double> first, last;
        while (rows.next()) {
            if (rows.leftOut()) continue;
            total += rows.real(CountedMinutes::diskWrite) * rows.seconds();
            if (!first) first = static_cast<double>(rows.end());
            last = static_cast<double>(rows.end());
        }
        if (!first || *last - *first < 0) return result;
        const double firstEnd = *first, lastEnd = *last;
        result.coveredDays = (lastEnd - firstEnd) / 86'400;
        // Under an hour of history gives no figure; under a day counts its whole total as one day's.
        result.bytesPerDay = result.coveredDays > 0.04 ? total / std::max(result.coveredDays, 1.0) : 0;
        return result;
    });
}

std::map<std::string, HistoryStore::Baseline> HistoryReader::baselines(double from, double to) {
    checkThread("baselines");
    return store_.sync([&] {
        // The app reads the week up to the start of the day every half hour: the held windows, the newest
        // rows, are written only when the range reaches them.
        const auto& held = store_.state_->heldApps;
        if (std::any_of(held.begin(), held.end(),
                        [&](const auto& row) { return row.ts <= wholeSeconds(to); }))
            store_.writeHeldRows();
        std::map<std::string, Baseline> result;
        // One pass in time order: each window of an app once (the first row of one stored twice).
        sqlite::Statement select(store_.state_->db,
                                 "SELECT app_id, ts, cpu, mem, mem_peak FROM apps a\n"
                                 "WHERE ts >= ? AND ts <= ? AND " +
                                     history::soundAppRow("a", store_.state_->mostPercent) +
                                     " ORDER BY ts, rowid");
        if (!select) return result;
        select.bindInt64(1, wholeSeconds(from)).bindInt64(2, wholeSeconds(to));
        struct Sums {
            Baseline baseline;
            std::int64_t lastWindow = 0;
            std::int64_t peaks = 0;  // windows that stored a peak
        };
        std::map<std::string, Sums, std::less<>> sums;
        while (select.next()) {
            const auto id = select.textView(0);
            auto found = sums.find(id);
            if (found == sums.end())
                found = sums.emplace(std::string(id), Sums{}).first;
            else if (found->second.lastWindow == select.int64(1))
                continue;
            auto& [b, lastWindow, peaks] = found->second;
            lastWindow = select.int64(1);
            b.averageCPU += select.real(2);
            b.averageMemory += select.real(3);
            if (!select.isNull(4)) {
                b.typicalPeakMemory += select.real(4);
                peaks += 1;
            }
            b.windows += 1;
        }
        for (auto& [id, sum] : sums) {
            auto b = sum.baseline;
            b.appID = id;
            b.averageCPU /= static_cast<double>(b.windows);
            b.averageMemory /= static_cast<double>(b.windows);
            b.typicalPeakMemory = sum.peaks > 0 ? b.typicalPeakMemory / static_cast<double>(sum.peaks) : 0;
            result.emplace(id, b);
        }
        return result;
    });
}

HistoryStore::BatteryDrain HistoryReader::batteryDrain(double since) {
    checkThread("batteryDrain");
    return store_.sync([&] {
        using C = CountedMinutes;
        BatteryDrain drain;
        const std::int64_t now = wholeSeconds(store_.clock_.now());
        CountedMinutes rows(store_.state_->db, wholeSeconds(since), now, now);
        std::optional<std::pair<std::int64_t, std::optional<double>>> previous;
        while (rows.next()) {
            if (rows.leftOut()) continue;
            const double seconds = rows.seconds();
            const auto battery = rows.optionalReal(C::battery);
            drain.recordedSeconds += seconds;
            if (battery) drain.batteryRecorded = true;
            if (rows.real(C::onBattery) != 1) continue;
            drain.hoursOnBattery += seconds / 3600;
            drain.energyWh += seconds * rows.optionalReal(C::power).value_or(0) / 3600;
            // A gap over three minutes (asleep or plugged in between) or a rise in charge adds nothing.
            if (previous && previous->second && battery && rows.end() - previous->first <= 180 &&
                *battery < *previous->second)
                drain.percentUsed += *previous->second - *battery;
            previous = std::pair{rows.end(), battery};
        }
        return drain;
    });
}

namespace {

// A break longer than this between two minutes is time the program did not record; shorter ones are the
// seams between two runs.
constexpr double kLongestSeam = 120;

// The stored minutes of [from, to] as they count (CountedMinutes); `lastEnd` is set to the end of the last.
HistoryStore::Totals countedTotals(sqlite3* db, std::int64_t from, std::int64_t to, std::int64_t now,
                                   std::optional<std::int64_t>& lastEnd) {
    using C = CountedMinutes;
    HistoryStore::Totals t;
    CountedMinutes rows(db, from, to, now);
    double cpu = 0, energy = 0, counted = 0;
    bool powerRead = false;
    std::optional<std::int64_t> previousEnd;
    while (rows.next()) {
        if (rows.leftOut()) continue;
        const double seconds = rows.seconds();
        const double written = rows.real(C::diskWrite) * seconds;
        if (!t.firstMinute) t.firstMinute = rows.start();
        if (!previousEnd || rows.start() - static_cast<double>(*previousEnd) > kLongestSeam) {
            t.lastStretchStart = rows.start();
            t.lastStretchWritten = 0;
        }
        previousEnd = rows.end();
        t.lastStretchWritten += written;
        t.diskWritten += written;
        t.diskRead += rows.real(C::diskRead) * seconds;
        t.received += rows.real(C::netIn) * seconds;
        t.sent += rows.real(C::netOut) * seconds;
        if (const auto watts = rows.optionalReal(C::power)) {
            energy += *watts * seconds;
            powerRead = true;
        }
        // Weighted by the seconds the minute counts, as the bytes are: a stretch lived twice counts once.
        cpu += rows.real(C::cpu) * seconds;
        counted += seconds;
    }
    if (powerRead) t.energyWh = energy / 3600;
    if (counted > 0) t.averageCPU = cpu / counted;
    t.leftOutRows = rows.leftOutRows();
    lastEnd = previousEnd;
    return t;
}

}  // namespace

HistoryStore::Totals HistoryReader::totals(double from, double to) {
    checkThread("totals");
    return store_.sync([&] {
        std::optional<std::int64_t> lastEnd;
        const std::int64_t now = wholeSeconds(store_.clock_.now());
        auto t = countedTotals(store_.state_->db, wholeSeconds(from), std::min(wholeSeconds(to), now), now,
                               lastEnd);
        // Only totals(since) tells where its minutes start.
        t.firstMinute.reset();
        t.lastStretchStart.reset();
        t.lastStretchWritten = 0;
        return t;
    });
}

HistoryStore::Totals HistoryReader::totals(double since) {
    checkThread("totals");
    return store_.sync([&] {
        const double now = store_.clock_.now();
        std::optional<std::int64_t> lastEnd;
        Totals t = countedTotals(store_.state_->db, wholeSeconds(since), wholeSeconds(now), wholeSeconds(now),
                                 lastEnd);
        t.since = since;
        t.writtenSinceLaunch = store_.state_->writtenSinceLaunch;
        const auto& minute = store_.state_->minute;
        if (minute.count >= 1 && minute.start >= since && minute.seconds > 0) {
            // The minute being collected follows the last stored one; where the clock went back it counts
            // only from that one's end.
            const double start =
                lastEnd ? std::max(minute.start, static_cast<double>(*lastEnd)) : minute.start;
            const double share =
                std::clamp((minute.start + minute.seconds - start) / minute.seconds, 0.0, 1.0);
            if (share > 0) {
                if (!t.firstMinute) t.firstMinute = start;
                if (!lastEnd || start - static_cast<double>(*lastEnd) > kLongestSeam) {
                    t.lastStretchStart = start;
                    t.lastStretchWritten = 0;
                }
                t.lastStretchWritten += share * minute.diskWrite;
                t.diskWritten += share * minute.diskWrite;
                t.diskRead += share * minute.diskRead;
                t.received += share * minute.netIn;
                t.sent += share * minute.netOut;
            }
        }
        return t;
    });
}

}  // namespace korvista
