// Series, totals and rankings read from the minute and window rows.

#include <algorithm>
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

// The minute rows of a period as they count, oldest first. A row that cannot be true (a length no minute has,
// a figure below zero or not finite) is left out and counted. A row that overlaps the one before it (the
// clock went back, or the minute was stored twice) counts only from where that one ended, so that every
// second counts once; one wholly within it is skipped. Rows stamped after `to` (ahead of the clock) are not
// read.
class CountedMinutes {
public:
    // The columns, in this order.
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
        onBattery
    };

    CountedMinutes(sqlite3* db, std::int64_t from, std::int64_t to)
        : select_(db,
                  "SELECT ts, secs, cpu, mem, gpu, disk_r, disk_w, net_in, net_out, battery, power, thermal, "
                  "pressure, wifi_rssi, wifi_noise, on_battery FROM system WHERE ts >= ? AND ts <= ? "
                  "ORDER BY ts, rowid") {
        if (select_) select_.bindInt64(1, from).bindInt64(2, to);
    }

    // Steps to the next row that counts or is left out; false at the end.
    bool next() {
        while (select_ && select_.next()) {
            end_ = select_.int64(ts);
            damaged_ = !sound();
            if (damaged_) {
                ++leftOut_;
                return true;
            }
            const double length = select_.real(secs);
            seconds_ = lastEnd_ ? std::min(length, static_cast<double>(end_ - *lastEnd_)) : length;
            if (!(seconds_ > 0)) continue;
            lastEnd_ = end_;
            return true;
        }
        return false;
    }

    // The row's end; whether it is left out; the seconds it counts.
    std::int64_t end() const { return end_; }
    bool damaged() const { return damaged_; }
    double seconds() const { return seconds_; }
    double start() const { return static_cast<double>(end_) - seconds_; }
    std::int64_t leftOut() const { return leftOut_; }

    double real(Column c) const { return select_.real(c); }
    std::optional<double> optionalReal(Column c) const { return select_.optionalReal(c); }

private:
    static bool figure(double value) { return value >= 0 && value <= std::numeric_limits<double>::max(); }

    bool sound() const {
        const double length = select_.real(secs);
        if (!(length > 0 && length <= history::kLongestMinuteRow)) return false;
        for (const Column c : {cpu, mem, diskRead, diskWrite, netIn, netOut})
            if (!figure(select_.real(c))) return false;
        for (const Column c : {gpu, battery, power})
            if (!select_.isNull(c) && !figure(select_.real(c))) return false;
        for (const Column c : {wifiRSSI, wifiNoise})
            if (!select_.isNull(c) && !std::isfinite(select_.real(c))) return false;
        return true;
    }

    sqlite::Statement select_;
    std::int64_t end_ = 0;
    bool damaged_ = false;
    double seconds_ = 0;
    std::optional<std::int64_t> lastEnd_;
    std::int64_t leftOut_ = 0;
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
                            history::upperBound(until));
        SeriesBucket bucket;       // open while it holds a row
        std::int64_t leftOut = 0;  // rows of buckets without a row that counts go to the next point
        while (rows.next()) {
            const std::int64_t b = rows.end() / size * size;
            if (bucket.rows > 0 && static_cast<std::int64_t>(bucket.point.date) != b) {
                points.push_back(bucket.finished());
                bucket = SeriesBucket();
            }
            if (rows.damaged()) {
                ++leftOut;
                continue;
            }
            if (bucket.rows == 0) {
                bucket.point.date = static_cast<double>(b);
                bucket.point.leftOutRows = std::exchange(leftOut, 0);
            }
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
        sqlite::Statement select(
            store_.state_->db,
            "SELECT ts, on_battery, battery FROM system WHERE ts >= ? AND ts <= ? ORDER BY ts");
        if (!select) return states;
        select.bindDouble(1, from).bindDouble(2, to);
        while (select.next())
            states.push_back({select.real(0), select.int64(1) != 0, select.optionalReal(2)});
        return states;
    });
}

std::vector<HistoryStore::AppPoint> HistoryReader::appSeries(const std::string& appID, double since) {
    checkThread("appSeries");
    return store_.sync([&] {
        std::vector<AppPoint> points;
        sqlite::Statement select(store_.state_->db,
                                 "WITH RECURSIVE " + history::appHours("hour", "?2", "?3") +
                                     "\nSELECT a.ts, a.cpu, a.mem, a.procs FROM " +
                                     history::appRowsByHour("hour", "a", "?2", "?3") + " ORDER BY a.ts");
        if (!select) return points;
        select.bindText(1, appID)
            .bindInt64(2, wholeSeconds(since))
            .bindInt64(3, std::numeric_limits<std::int64_t>::max());
        while (select.next()) {
            AppPoint p{select.real(0), select.real(1), select.real(2), std::nullopt};
            if (auto n = select.optionalInt64(3)) p.processes = static_cast<std::int32_t>(*n);
            points.push_back(p);
        }
        // Read every minute for the leak forecasts: the held windows come from memory, newer than every
        // written row, so that the read does not write them a window at a time.
        for (const auto& row : store_.state_->heldApps)
            if (row.appID == appID && row.ts >= wholeSeconds(since))
                points.push_back({static_cast<double>(row.ts), row.cpu, row.memory, row.processCount});
        return points;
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
        sqlite3* db = store_.state_->db;
        const std::string condition =
            std::string("ts >= ?1 AND ts <= ?2") + (onBatteryOnly ? " AND on_battery = 1" : "");
        // Averages are over every stored window of the period, so the divisor is the number of windows.
        std::int64_t windows = 1;
        {
            sqlite::Statement count(db, "SELECT COUNT(DISTINCT ts) FROM apps WHERE " + condition);
            if (count) {
                count.bindInt64(1, wholeSeconds(from)).bindInt64(2, wholeSeconds(to));
                if (count.next()) windows = std::max<std::int64_t>(count.int64(0), 1);
            }
        }
        // The rows are summed here in one pass, each app in a map ordered as SQL orders its ids: a GROUP BY
        // would sort every row of the period first, which takes most of a month's read. Rows whose figures
        // cannot be true are counted and left out.
        sqlite::Statement select(db,
                                 "SELECT app_id, name, bundle, cpu, mem, mem_peak, disk, net, energy, gpu, " +
                                     history::soundAppRow("a") + "\nFROM apps a WHERE " + condition);
        if (!select) return totals;
        select.bindInt64(1, wholeSeconds(from)).bindInt64(2, wholeSeconds(to));
        // What MAX and SUM give: NULL is skipped, and a sum of none is NULL.
        struct Sum {
            double value = 0;
            bool any = false;
            void add(const sqlite::Statement& row, int column) {
                if (row.isNull(column)) return;
                value += row.real(column);
                any = true;
            }
            std::optional<double> optional() const { return any ? std::optional(value) : std::nullopt; }
        };
        struct Group {
            std::optional<std::string> name, bundle;
            std::optional<double> peak;
            Sum cpu, mem, disk, net, energy, gpu;
            std::int64_t rows = 0, gpuRows = 0;
        };
        const auto greatest = [](std::optional<std::string>& current, const sqlite::Statement& row,
                                 int column) {
            if (row.isNull(column)) return;
            const auto text = row.textView(column);
            if (!current || *current < text) current = std::string(text);
        };
        std::map<std::string, Group, std::less<>> groups;
        std::int64_t damaged = 0;
        while (select.next()) {
            if (select.int64(10) == 0) {
                ++damaged;
                continue;
            }
            const auto id = select.textView(0);
            auto group = groups.find(id);
            if (group == groups.end()) group = groups.emplace(std::string(id), Group{}).first;
            auto& g = group->second;
            greatest(g.name, select, 1);
            greatest(g.bundle, select, 2);
            g.cpu.add(select, 3);
            g.mem.add(select, 4);
            if (!select.isNull(5)) g.peak = g.peak ? std::max(*g.peak, select.real(5)) : select.real(5);
            g.disk.add(select, 6);
            g.net.add(select, 7);
            g.energy.add(select, 8);
            g.gpu.add(select, 9);
            ++g.rows;
            if (!select.isNull(9)) ++g.gpuRows;
        }
        const auto divisor = static_cast<double>(windows);
        for (const auto& [id, g] : groups) {
            // A window in which the app ran but its graphics share was not measured counts in neither sum nor
            // divisor; one without the app counts as 0.
            const auto gpuWindows =
                static_cast<double>(std::max<std::int64_t>(windows - g.rows + g.gpuRows, 1));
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
        {
            sqlite::Statement select(db,
                                     "SELECT app_id, MAX(name), MAX(bundle), SUM(disk_w) AS w FROM apps\n"
                                     "WHERE ts >= ? AND disk_w IS NOT NULL GROUP BY app_id HAVING w > 0 "
                                     "ORDER BY w DESC LIMIT ?");
            if (select) {
                select.bindInt64(1, wholeSeconds(since)).bindInt64(2, limit);
                while (select.next())
                    result.apps.push_back(
                        {select.text(0), select.text(1), select.optionalText(2), select.real(3)});
            }
        }
        // Rows made before the column existed hold NULL: writes are counted per app only from the first row
        // that has it.
        std::optional<double> firstEnd;
        sqlite::Statement first(db, "SELECT MIN(ts) FROM apps WHERE disk_w IS NOT NULL");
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
                            wholeSeconds(now));
        double total = 0;
        std::optional<double> first, last;
        while (rows.next()) {
            if (rows.damaged()) continue;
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
        sqlite::Statement select(store_.state_->db,
                                 "SELECT app_id, AVG(cpu), AVG(mem), AVG(mem_peak), COUNT(*) FROM apps a\n"
                                 "WHERE ts >= ? AND ts <= ? AND " +
                                     history::soundAppRow("a") + " GROUP BY app_id");
        if (!select) return result;
        select.bindInt64(1, wholeSeconds(from)).bindInt64(2, wholeSeconds(to));
        while (select.next()) {
            Baseline b{select.text(0), select.real(1), select.real(2), select.real(3), select.int64(4)};
            result.emplace(b.appID, b);
        }
        return result;
    });
}

HistoryStore::BatteryDrain HistoryReader::batteryDrain(double since) {
    checkThread("batteryDrain");
    return store_.sync([&] {
        using C = CountedMinutes;
        BatteryDrain drain;
        CountedMinutes rows(store_.state_->db, wholeSeconds(since), wholeSeconds(store_.clock_.now()));
        std::optional<std::pair<std::int64_t, std::optional<double>>> previous;
        while (rows.next()) {
            if (rows.damaged()) continue;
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
HistoryStore::Totals countedTotals(sqlite3* db, std::int64_t from, std::int64_t to,
                                   std::optional<std::int64_t>& lastEnd) {
    using C = CountedMinutes;
    HistoryStore::Totals t;
    CountedMinutes rows(db, from, to);
    double cpu = 0, energy = 0;
    std::int64_t counted = 0;
    bool powerRead = false;
    std::optional<std::int64_t> previousEnd;
    while (rows.next()) {
        if (rows.damaged()) continue;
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
        cpu += rows.real(C::cpu);
        ++counted;
    }
    if (powerRead) t.energyWh = energy / 3600;
    if (counted > 0) t.averageCPU = cpu / static_cast<double>(counted);
    t.leftOutRows = rows.leftOut();
    lastEnd = previousEnd;
    return t;
}

}  // namespace

HistoryStore::Totals HistoryReader::totals(double from, double to) {
    checkThread("totals");
    return store_.sync([&] {
        std::optional<std::int64_t> lastEnd;
        auto t = countedTotals(store_.state_->db, wholeSeconds(from),
                               std::min(wholeSeconds(to), wholeSeconds(store_.clock_.now())), lastEnd);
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
        Totals t = countedTotals(store_.state_->db, wholeSeconds(since), wholeSeconds(now), lastEnd);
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
