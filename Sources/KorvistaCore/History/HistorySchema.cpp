#include "KorvistaCore/History/HistorySchema.hpp"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

namespace {
// By time first, so that a window's process rows append to the index's end instead of going into one leaf
// per app (each rewritten whole into the write-ahead log); an app's rows are found per window.
constexpr const char* kProcessIndex = "CREATE INDEX IF NOT EXISTS app_procs_app ON app_procs(ts, app_id)";
// By hour first, then app and time: a write of held windows adds to the few pages of the current hour instead
// of to one page per app (each split with its neighbours and parent, all rewritten into the write-ahead log).
// An app's rows are found with one look-up per hour, and the index holds what the per-app reads return, so
// they never visit the table's pages, which lie far apart.
constexpr const char* kAppIndex =
    "CREATE INDEX IF NOT EXISTS apps_app ON apps(ts / 3600, app_id, ts, name, cpu, mem, procs)";
}  // namespace

const std::array<const char*, 33> kHistorySchemaStatements = {
    // Set before anything else so that it takes on a new file (an existing one keeps its size). Small pages
    // keep what each minute's commit sends through the write-ahead log near the rows it adds.
    "PRAGMA page_size = 1024",
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "CREATE TABLE IF NOT EXISTS system (\n"
    "    ts INTEGER NOT NULL, secs REAL NOT NULL, cpu REAL, mem REAL, gpu REAL,\n"
    "    disk_r REAL, disk_w REAL, net_in REAL, net_out REAL, battery REAL, power REAL)",
    "CREATE INDEX IF NOT EXISTS system_ts ON system(ts)",
    "CREATE TABLE IF NOT EXISTS sessions (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, started REAL NOT NULL, ended REAL)",
    "CREATE TABLE IF NOT EXISTS session_samples (\n"
    "    session_id INTEGER NOT NULL, ts REAL NOT NULL, secs REAL NOT NULL, cpu REAL, mem REAL, gpu REAL,\n"
    "    disk_r REAL, disk_w REAL, net_in REAL, net_out REAL, power REAL, cpu_temp REAL, pressure INTEGER)",
    "CREATE INDEX IF NOT EXISTS session_samples_id ON session_samples(session_id, ts)",
    "CREATE TABLE IF NOT EXISTS session_apps (\n"
    "    session_id INTEGER NOT NULL, app_id TEXT NOT NULL, name TEXT, cpu_avg REAL, cpu_peak REAL,\n"
    "    mem_peak REAL, energy_wh REAL, disk REAL, net REAL)",
    "ALTER TABLE session_apps ADD COLUMN top_process TEXT",
    "CREATE TABLE IF NOT EXISTS pings (ts REAL NOT NULL, target TEXT NOT NULL, sent INTEGER, received "
    "INTEGER, "
    "avg_ms REAL, jitter_ms REAL)",
    "CREATE INDEX IF NOT EXISTS pings_ts ON pings(ts)",
    "CREATE TABLE IF NOT EXISTS app_procs (\n"
    "    ts INTEGER NOT NULL, app_id TEXT NOT NULL, pid INTEGER, name TEXT, command TEXT,\n"
    "    cpu REAL, mem_peak REAL, disk REAL, net REAL)",
    "CREATE INDEX IF NOT EXISTS app_procs_ts ON app_procs(ts)",
    kProcessIndex,
    "CREATE TABLE IF NOT EXISTS slow_moments (\n"
    "    start INTEGER NOT NULL, end INTEGER NOT NULL, severity INTEGER NOT NULL, causes TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS slow_moments_start ON slow_moments(start)",
    "CREATE TABLE IF NOT EXISTS app_stops (\n"
    "    ts INTEGER NOT NULL, pid INTEGER NOT NULL, name TEXT NOT NULL, ident TEXT NOT NULL, host TEXT,\n"
    "    kind TEXT NOT NULL, namespace INTEGER NOT NULL, code INTEGER NOT NULL,\n"
    "    UNIQUE(ts, pid, namespace, code))",
    "CREATE INDEX IF NOT EXISTS app_stops_ts ON app_stops(ts)",
    "CREATE TABLE IF NOT EXISTS apps (\n"
    "    ts INTEGER NOT NULL, app_id TEXT NOT NULL, name TEXT, bundle TEXT,\n"
    "    cpu REAL, mem REAL, mem_peak REAL, disk REAL, net REAL, energy REAL, gpu REAL)",
    "CREATE INDEX IF NOT EXISTS apps_ts ON apps(ts)",
    "ALTER TABLE system ADD COLUMN on_battery INTEGER DEFAULT 0",
    "ALTER TABLE apps ADD COLUMN on_battery INTEGER DEFAULT 0",
    "ALTER TABLE apps ADD COLUMN procs INTEGER",
    kAppIndex,
    "ALTER TABLE system ADD COLUMN battery_watts REAL",
    "ALTER TABLE system ADD COLUMN adapter_watts REAL",
    "ALTER TABLE system ADD COLUMN thermal INTEGER",
    "ALTER TABLE system ADD COLUMN pressure INTEGER",
    "ALTER TABLE system ADD COLUMN wifi_rssi REAL",
    "ALTER TABLE system ADD COLUMN wifi_noise REAL",
    "ALTER TABLE apps ADD COLUMN disk_w REAL",
    "ALTER TABLE system ADD COLUMN fan_rpm REAL",
};

namespace {
bool isColumnAddition(const char* sql) {
    return std::string_view(sql).starts_with("ALTER TABLE");
}

// Whether the named index still begins with the app id, as earlier versions made it.
bool indexIsByApp(sqlite3* db, const char* index) {
    sqlite::Statement first(db, "SELECT name FROM pragma_index_info(?) WHERE seqno = 0");
    first.bindText(1, index);
    return first && first.next() && first.text(0) == "app_id";
}

// Files made before the app and process indexes were ordered by time have them by app first: each is built
// again once, in one transaction (a file of a month takes a second or two), and the log it filled is folded
// back and cut. The reads find the rows through either order, so a failure (a lock held too long) only waits
// for the next opening.
void reorderIndex(sqlite3* db, const char* index, const char* create) {
    if (!indexIsByApp(db, index) || !sqlite::exec(db, "BEGIN IMMEDIATE")) return;
    // Another connection may have done it between the look and the lock.
    const bool ok =
        !indexIsByApp(db, index) ||
        (sqlite::exec(db, (std::string("DROP INDEX ") + index).c_str()) && sqlite::exec(db, create));
    if (!ok || !sqlite::exec(db, "COMMIT")) {
        sqlite::exec(db, "ROLLBACK", false);
        return;
    }
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}
}  // namespace

int applyHistorySchema(sqlite3* db) {
    if (db == nullptr) return SQLITE_MISUSE;
    sqlite3_busy_timeout(db, kHistoryBusyTimeoutMs);
    int failure = SQLITE_OK;
    for (const char* sql : kHistorySchemaStatements) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) continue;
        // A column that already exists is the expected path on every opening but the first.
        const char* message = sqlite3_errmsg(db);
        if (isColumnAddition(sql) && message != nullptr &&
            std::strstr(message, "duplicate column name") != nullptr)
            continue;
        sqlite::logFailure(db, sql, rc);
        if (failure == SQLITE_OK) failure = sqlite3_extended_errcode(db);
    }
    reorderIndex(db, "app_procs_app", kProcessIndex);
    reorderIndex(db, "apps_app", kAppIndex);
    sqlite3_wal_autocheckpoint(db, kHistoryCheckpointFrames);
    int version = 0;
    bool read = false;
    {
        sqlite::Statement pragma(db, "PRAGMA user_version");
        if (pragma && pragma.next()) {
            version = static_cast<int>(pragma.int64(0));
            read = true;
        }
    }
    if ((!read || version < kHistoryUserVersion) && !sqlite::exec(db, "PRAGMA user_version = 3") &&
        failure == SQLITE_OK)
        failure = sqlite3_extended_errcode(db);
    return failure;
}

namespace {

std::set<std::string> columnsOf(sqlite3* db, const std::string& table) {
    std::set<std::string> out;
    sqlite::Statement info(db, "SELECT name FROM pragma_table_info(?)");
    info.bindText(1, table);
    while (info.next()) out.insert(info.text(0));
    return out;
}

// The history's tables with the columns their CREATE statements give, read once from a database in memory.
const std::map<std::string, std::set<std::string>>& createdColumns() {
    static const auto tables = [] {
        std::map<std::string, std::set<std::string>> out;
        sqlite3* memory = nullptr;
        if (sqlite3_open(":memory:", &memory) == SQLITE_OK) {
            for (const char* sql : kHistorySchemaStatements)
                if (std::string_view(sql).starts_with("CREATE TABLE"))
                    sqlite3_exec(memory, sql, nullptr, nullptr, nullptr);
            std::vector<std::string> names;
            {
                sqlite::Statement list(
                    memory,
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                    "'sqlite\\_%' ESCAPE '\\'");
                while (list.next()) names.push_back(list.text(0));
            }
            for (const auto& name : names) out[name] = columnsOf(memory, name);
        }
        sqlite3_close(memory);
        return out;
    }();
    return tables;
}

}  // namespace

std::optional<std::string> historySchemaMismatch(sqlite3* db) {
    std::vector<std::string> tables;
    {
        sqlite::Statement list(db,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                               "'sqlite\\_%' ESCAPE '\\'");
        while (list.next()) tables.push_back(list.text(0));
    }
    const auto& ours = createdColumns();
    bool any = false;
    for (const auto& table : tables) {
        const auto found = ours.find(table);
        if (found == ours.end()) continue;
        any = true;
        const auto present = columnsOf(db, table);
        for (const auto& column : found->second)
            if (!present.contains(column)) return "the table " + table + " has no column " + column;
    }
    if (!tables.empty() && !any) return "it holds another program's tables";
    return std::nullopt;
}

}  // namespace korvista
