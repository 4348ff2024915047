// Reads of the notable processes stored with the app windows.

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

using history::wholeSeconds;

std::vector<ProcessTotal> HistoryReader::topProcesses(const std::string& appID, double from, double to,
                                                      int limit) {
    checkThread("topProcesses");
    return store_.sync([&] {
        store_.writeHeldRows();
        std::vector<ProcessTotal> result;
        const auto& state = *store_.state_;
        sqlite3* db = state.db;
        const std::int64_t f = wholeSeconds(from), t = wholeSeconds(to);
        // Each stored row is already a window average; dividing by the app's windows in the period makes
        // windows in which the process was not notable count as 0.
        std::int64_t windows = 1;
        bool storedTwice = false;  // some window of the app's was stored twice
        {
            sqlite::Statement count(db, "WITH RECURSIVE " + history::appHours("hour", "?2", "?3") +
                                            "\nSELECT COUNT(DISTINCT a.ts), COUNT(*) FROM " +
                                            history::appRowsByHour("hour", "a", "?2", "?3"));
            if (count) {
                count.bindText(1, appID).bindInt64(2, f).bindInt64(3, t);
                if (count.next()) {
                    windows = std::max<std::int64_t>(count.int64(0), 1);
                    storedTwice = count.int64(1) > count.int64(0);
                }
            }
        }
        // The app's name is the greatest it had up to now, read apart with one look-up per hour of the app
        // index: joined to every process row it cost more than the rows themselves.
        std::string appName;
        {
            sqlite::Statement name(db, "WITH RECURSIVE " + history::appHours("every", "?2", "?3") +
                                           "\nSELECT MAX(e.name) FROM " +
                                           history::appRowsByHour("every", "e", "?2", "?3"));
            if (!name) return result;
            name.bindText(1, appID)
                .bindInt64(2, history::kEarliestStamp)
                .bindInt64(3, wholeSeconds(store_.clock_.now()));
            if (name.next()) appName = name.text(0);
        }
        // Process rows are written with their app's row, so the app's windows find them, each with one
        // look-up in the time-ordered index. Where a window was stored twice its process rows were too, and
        // each counts once (their sort is not paid for otherwise: it takes most of a month's read).
        sqlite::Statement select(
            db, "WITH RECURSIVE " + history::appHours("hour", "?2", "?3") +
                    "\nSELECT p.name, p.command, MAX(p.pid), SUM(p.cpu), MAX(p.mem_peak), SUM(p.disk), "
                    "SUM(p.net)\nFROM (SELECT " +
                    (storedTwice ? "DISTINCT " : "") +
                    "p.ts, p.pid, p.name, p.command, p.cpu, p.mem_peak, p.disk, p.net\n"
                    "    FROM app_procs p WHERE p.app_id = ?1 AND " +
                    history::soundProcessRow("p", state.mostPercent) + " AND p.ts IN (SELECT a.ts FROM " +
                    history::appRowsByHour("hour", "a", "?2", "?3") +
                    ")) p\n"
                    "GROUP BY p.name, p.command ORDER BY SUM(p.cpu) DESC, MAX(p.mem_peak) DESC LIMIT ?4");
        if (!select) return result;
        select.bindText(1, appID).bindInt64(2, f).bindInt64(3, t).bindInt64(4, limit);
        const auto divisor = static_cast<double>(windows);
        while (select.next()) {
            ProcessTotal p;
            p.appID = appID;
            p.appName = appName;
            p.pid = static_cast<std::int32_t>(select.int64(2));
            p.name = select.text(0);
            p.command = select.text(1);
            p.averageCPU = select.real(3) / divisor;
            p.peakMemory = select.real(4);
            p.diskBytes = select.optionalReal(5);
            p.networkBytes = select.optionalReal(6);
            result.push_back(std::move(p));
        }
        return result;
    });
}

std::vector<ProcessTotal> HistoryReader::processesAround(double date, int limit, std::int64_t* leftOut) {
    checkThread("processesAround");
    return store_.sync([&] {
        store_.writeHeldRows();
        std::vector<ProcessTotal> result;
        if (leftOut != nullptr) *leftOut = 0;
        sqlite3* db = store_.state_->db;
        const std::int64_t m = wholeSeconds(date);
        // The window that contains the moment is the first one stamped at or after it; only when there is
        // none, the last window of the ten minutes before.
        std::optional<std::int64_t> window;
        {
            sqlite::Statement next(db, "SELECT ts FROM app_procs WHERE ts >= ? ORDER BY ts LIMIT 1");
            if (!next) return result;
            next.bindInt64(1, m);
            if (next.next()) window = next.int64(0);
        }
        if (!window) {
            sqlite::Statement last(db, "SELECT MAX(ts) FROM app_procs WHERE ts <= ? AND ts > ?");
            if (!last) return result;
            last.bindInt64(1, m).bindInt64(2, m - 600);
            if (!last.next()) return result;
            window = last.int64(0);
        }
        const std::int64_t w = *window;
        if (w < 1 || w - m > 600) return result;
        // Each process of the window once (where the window was stored twice, its first row), those whose
        // figures cannot be true left out; both counted. The window's hour lets the app index find each
        // app's name.
        const std::string processes =
            "SELECT app_id, pid, name, command, cpu, mem_peak, disk, net, MIN(rowid) FROM app_procs p "
            "WHERE ts = ?1 AND " +
            history::soundProcessRow("p", store_.state_->mostPercent) +
            " GROUP BY app_id, pid, name, command";
        if (leftOut != nullptr) {
            sqlite::Statement count(db,
                                    "SELECT (SELECT COUNT(*) FROM app_procs WHERE ts = ?1) - (SELECT "
                                    "COUNT(*) FROM (" +
                                        processes + "))");
            if (count) count.bindInt64(1, w);
            if (count && count.next()) *leftOut = count.int64(0);
        }
        sqlite::Statement select(
            db,
            "SELECT p.app_id, COALESCE((SELECT MAX(a.name) FROM apps a WHERE a.ts / 3600 = "
            "?1 / 3600 AND a.app_id = p.app_id AND a.ts = ?1), p.app_id), p.pid, p.name, "
            "p.command, p.cpu, p.mem_peak, p.disk, p.net\nFROM (" +
                processes + ") p ORDER BY p.cpu DESC LIMIT ?2");
        if (!select) return result;
        select.bindInt64(1, w).bindInt64(2, limit);
        while (select.next()) {
            result.push_back({select.text(0), select.text(1), static_cast<std::int32_t>(select.int64(2)),
                              select.text(3), select.text(4), select.real(5), select.real(6),
                              select.optionalReal(7), select.optionalReal(8)});
        }
        return result;
    });
}

}  // namespace korvista
