// Series, totals and rankings read from the minute and window rows.

#include <algorithm>
#include <limits>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

using history::wholeSeconds;

std::vector<HistoryStore::SystemPoint> HistoryReader::systemSeries(Range range, double until) {
    checkThread("systemSeries");
    return store_.sync([&] {
        std::vector<SystemPoint> points;
        // Each bucket is a plain mean of its minute rows (AVG leaves NULLs out) with the worst thermal level
        // and memory pressure; integer division puts a row into the bucket of B seconds it falls in.
        sqlite::Statement select(
            store_.state_->db,
            "SELECT (ts / ?1) * ?1 AS b, AVG(cpu), AVG(mem), AVG(gpu), AVG(disk_r), AVG(disk_w),\n"
            "       AVG(net_in), AVG(net_out), AVG(battery), AVG(power), MAX(thermal), MAX(pressure), "
            "AVG(wifi_rssi), AVG(wifi_noise),\n"
            // Rows are stamped with the end of their minute. Thermal levels: 1 fair, 2 serious, 3 critical;
            // pressure: 2 warning, 4 critical.
            "       MIN(ts - secs), MAX(ts), TOTAL(secs), TOTAL(CASE WHEN thermal IS NOT NULL THEN secs "
            "END),\n"
            "       TOTAL(CASE WHEN thermal = 1 THEN secs END), TOTAL(CASE WHEN thermal >= 2 THEN secs "
            "END),\n"
            "       TOTAL(CASE WHEN pressure IS NOT NULL THEN secs END),\n"
            "       TOTAL(CASE WHEN pressure >= 2 AND pressure < 4 THEN secs END),\n"
            "       TOTAL(CASE WHEN pressure >= 4 THEN secs END)\n"
            "FROM system WHERE ts >= ?2 GROUP BY b ORDER BY b");
        if (!select) return points;
        select.bindInt64(1, bucketSeconds(range))
            .bindInt64(2, wholeSeconds(until - static_cast<double>(seconds(range))));
        while (select.next()) {
            SystemPoint p;
            p.date = select.real(0);
            p.cpu = select.real(1);
            p.memory = select.real(2);
            p.gpu = select.optionalReal(3);
            p.diskRead = select.real(4);
            p.diskWrite = select.real(5);
            p.netIn = select.real(6);
            p.netOut = select.real(7);
            p.battery = select.optionalReal(8);
            p.power = select.optionalReal(9);
            if (auto t = select.optionalReal(10))
                p.thermal = thermalLevelFromLevel(static_cast<std::int64_t>(*t));
            if (auto m = select.optionalReal(11)) p.pressure = static_cast<std::int64_t>(*m);
            p.wifiRSSI = select.optionalReal(12);
            p.wifiNoise = select.optionalReal(13);
            p.recordedFrom = select.real(14);
            p.recordedTo = select.real(15);
            p.recordedSeconds = select.real(16);
            p.heatTime = {select.real(17), select.real(18), select.real(19)};
            p.pressureTime = {select.real(20), select.real(21), select.real(22)};
            points.push_back(p);
        }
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

std::vector<HistoryStore::AppTotal> HistoryReader::topApps(Range range, double until) {
    checkThread("topApps");
    return topApps(until - static_cast<double>(seconds(range)), until, false);
}

std::vector<HistoryStore::AppTotal> HistoryReader::topApps(double from, double to, bool onBatteryOnly) {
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
        sqlite::Statement select(
            db,
            "SELECT app_id, MAX(name), MAX(bundle), SUM(cpu) / ?3, SUM(mem) / ?3, MAX(mem_peak),\n"
            "       SUM(disk), SUM(net), SUM(energy),\n"
            // A window in which the app ran but its graphics share was not measured counts in neither sum
            // nor divisor; one without the app counts as 0.
            "       SUM(gpu) / MAX(?3 - COUNT(*) + COUNT(gpu), 1)\n"
            "FROM apps WHERE " +
                condition + " GROUP BY app_id");
        if (!select) return totals;
        select.bindInt64(1, wholeSeconds(from)).bindInt64(2, wholeSeconds(to)).bindInt64(3, windows);
        while (select.next()) {
            totals.push_back({select.text(0), select.text(1), select.optionalText(2), select.real(3),
                              select.real(4), select.real(5), select.optionalReal(6), select.optionalReal(7),
                              select.real(8), select.optionalReal(9)});
        }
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
        sqlite::Statement select(store_.state_->db,
                                 "SELECT SUM(disk_w * secs), MIN(ts), MAX(ts) FROM system WHERE ts >= ?");
        if (!select) return result;
        select.bindInt64(1, wholeSeconds(store_.clock_.now() - static_cast<double>(days) * 86'400));
        if (!select.next()) return result;
        const double total = select.real(0), first = select.real(1), last = select.real(2);
        if (last - first < 0) return result;
        result.coveredDays = (last - first) / 86'400;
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
                                 "SELECT app_id, AVG(cpu), AVG(mem), AVG(mem_peak), COUNT(*) FROM apps\n"
                                 "WHERE ts >= ? AND ts <= ? GROUP BY app_id");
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
        BatteryDrain drain;
        {
            sqlite::Statement any(
                store_.state_->db,
                "SELECT EXISTS(SELECT 1 FROM system WHERE battery IS NOT NULL AND ts >= ?)");
            if (!any) return drain;
            any.bindInt64(1, wholeSeconds(since));
            drain.batteryRecorded = any.next() && any.int64(0) != 0;
        }
        sqlite::Statement select(
            store_.state_->db,
            "SELECT ts, secs, battery, power FROM system WHERE on_battery = 1 AND ts >= ? "
            "ORDER BY ts");
        if (!select) return drain;
        select.bindInt64(1, wholeSeconds(since));
        std::optional<std::pair<std::int64_t, std::optional<double>>> previous;
        while (select.next()) {
            const std::int64_t ts = select.int64(0);
            const double secs = select.real(1);
            const auto battery = select.optionalReal(2);
            const double power = select.real(3);
            drain.hoursOnBattery += secs / 3600;
            drain.energyWh += secs * power / 3600;
            // A gap over three minutes (asleep or plugged in between) or a rise in charge adds nothing.
            if (previous && previous->second && battery && ts - previous->first <= 180 &&
                *battery < *previous->second)
                drain.percentUsed += *previous->second - *battery;
            previous = std::pair{ts, battery};
        }
        return drain;
    });
}

namespace {
HistoryStore::Totals readTotals(sqlite::Statement& select) {
    HistoryStore::Totals t;
    if (select.next()) {
        t.diskWritten = select.real(0);
        t.diskRead = select.real(1);
        t.received = select.real(2);
        t.sent = select.real(3);
        t.energyWh = select.optionalReal(4);
        t.averageCPU = select.real(5);
    }
    return t;
}
}  // namespace

HistoryStore::Totals HistoryReader::totals(double from, double to) {
    checkThread("totals");
    return store_.sync([&] {
        sqlite::Statement select(store_.state_->db,
                                 "SELECT SUM(disk_w * secs), SUM(disk_r * secs), SUM(net_in * secs), "
                                 "SUM(net_out * secs), SUM(power * secs) / 3600, AVG(cpu) FROM system "
                                 "WHERE ts >= ? AND ts <= ?");
        if (!select) return Totals{};
        select.bindInt64(1, wholeSeconds(from)).bindInt64(2, wholeSeconds(to));
        return readTotals(select);
    });
}

HistoryStore::Totals HistoryReader::totals(double since) {
    checkThread("totals");
    return store_.sync([&] {
        Totals t;
        {
            sqlite::Statement select(store_.state_->db,
                                     "SELECT SUM(disk_w * secs), SUM(disk_r * secs), SUM(net_in * secs), "
                                     "SUM(net_out * secs), SUM(power * secs) / 3600, AVG(cpu), MIN(ts) FROM "
                                     "system WHERE ts >= ?");
            if (select) {
                select.bindInt64(1, wholeSeconds(since));
                t = readTotals(select);
                if (!select.isNull(6)) t.firstMinute = select.real(6);
            }
        }
        t.since = since;
        t.writtenSinceLaunch = store_.state_->writtenSinceLaunch;
        const auto& minute = store_.state_->minute;
        if (minute.count >= 1 && minute.start >= since) {
            if (!t.firstMinute) t.firstMinute = minute.start;
            t.diskWritten += minute.diskWrite;
            t.diskRead += minute.diskRead;
            t.received += minute.netIn;
            t.sent += minute.netOut;
        }
        return t;
    });
}

}  // namespace korvista
