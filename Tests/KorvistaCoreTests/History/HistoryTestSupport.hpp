#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/History/Sqlite.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Log.hpp"
#include "Support/TestEnv.hpp"

namespace korvista::test {

// A fresh database path under the test home for each call.
inline std::filesystem::path freshDatabasePath(const std::string& stem = "history") {
    static std::atomic<int> counter{0};
    const auto folder = std::filesystem::path(homeDir()) / "history-tests";
    std::filesystem::create_directories(folder);
    return folder / (stem + "-" + std::to_string(counter++) + ".sqlite");
}

// A second connection to the same file, as `korv` or a test would hold it: rows are inserted and read
// directly, with values bound.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
        sqlite3_busy_timeout(db_, 10'000);
    }
    ~RawDatabase() { sqlite3_close(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    sqlite3* handle() const { return db_; }

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }

    // A value of any SQLite type, as one bound parameter.
    struct Value {
        enum class Type { null, integer, real, text } type = Type::null;
        std::int64_t i = 0;
        double d = 0;
        std::string s;
        Value() = default;
        Value(std::nullptr_t) {}
        Value(int v) : type(Type::integer), i(v) {}
        Value(std::int64_t v) : type(Type::integer), i(v) {}
        Value(double v) : type(Type::real), d(v) {}
        Value(const char* v) : type(Type::text), s(v) {}
        Value(std::string v) : type(Type::text), s(std::move(v)) {}
    };

    void run(const std::string& sql, const std::vector<Value>& values = {}) {
        sqlite3_stmt* stmt = prepare(sql, values);
        if (stmt == nullptr) return;
        int rc = sqlite3_step(stmt);
        while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
    }

    // The rows of a query, every column read as text (NULL as "NULL").
    std::vector<std::vector<std::string>> rows(const std::string& sql,
                                               const std::vector<Value>& values = {}) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* stmt = prepare(sql, values);
        if (stmt == nullptr) return out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                row.emplace_back(sqlite3_column_type(stmt, c) == SQLITE_NULL
                                     ? "NULL"
                                     : reinterpret_cast<const char*>(text));
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    std::optional<double> real(const std::string& sql, const std::vector<Value>& values = {}) {
        std::optional<double> out;
        sqlite3_stmt* stmt = prepare(sql, values);
        if (stmt == nullptr) return out;
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
            out = sqlite3_column_double(stmt, 0);
        sqlite3_finalize(stmt);
        return out;
    }

    std::int64_t integer(const std::string& sql, const std::vector<Value>& values = {}) {
        return static_cast<std::int64_t>(real(sql, values).value_or(-1));
    }

    // Inserts one minute row with the given stamp; the other columns as named.
    void insertSystem(std::int64_t ts, double secs,
                      const std::vector<std::pair<std::string, Value>>& columns = {}) {
        std::string names = "ts, secs", marks = "?, ?";
        std::vector<Value> values{ts, secs};
        for (const auto& [name, value] : columns) {
            names += ", " + name;
            marks += ", ?";
            values.push_back(value);
        }
        run("INSERT INTO system (" + names + ") VALUES (" + marks + ")", values);
    }

    void insertApp(std::int64_t ts, const std::string& appID,
                   const std::vector<std::pair<std::string, Value>>& columns = {}) {
        std::string names = "ts, app_id", marks = "?, ?";
        std::vector<Value> values{ts, appID};
        for (const auto& [name, value] : columns) {
            names += ", " + name;
            marks += ", ?";
            values.push_back(value);
        }
        run("INSERT INTO apps (" + names + ") VALUES (" + marks + ")", values);
    }

private:
    sqlite3_stmt* prepare(const std::string& sql, const std::vector<Value>& values) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return nullptr;
        }
        for (std::size_t k = 0; k < values.size(); ++k) {
            const int index = static_cast<int>(k) + 1;
            const auto& v = values[k];
            switch (v.type) {
                case Value::Type::null: sqlite3_bind_null(stmt, index); break;
                case Value::Type::integer: sqlite3_bind_int64(stmt, index, v.i); break;
                case Value::Type::real: sqlite3_bind_double(stmt, index, v.d); break;
                case Value::Type::text:
                    sqlite3_bind_text(stmt, index, v.s.c_str(), -1, SQLITE_TRANSIENT);
                    break;
            }
        }
        return stmt;
    }

    sqlite3* db_ = nullptr;
};

// A snapshot at `date` covering `interval` seconds, idle otherwise.
inline SystemSnapshot snapshotAt(double date, double interval = 2) {
    SystemSnapshot s;
    s.date = date;
    s.interval = interval;
    return s;
}

inline ProcessSample processSample(std::int32_t pid, const std::string& name, double cpu,
                                   std::uint64_t memory, double start = 1'600'000'000) {
    ProcessSample p;
    p.pid = pid;
    p.name = name;
    p.cpuPercent = cpu;
    p.memory = memory;
    p.startTime = start;
    p.diskReadRate = p.diskWriteRate = 0;  // its own user's: the storage counters are readable
    return p;
}

// An app group with the given figures; its processes are set separately so the sums stay as given.
inline AppGroup appGroup(const std::string& id, const std::string& name, double cpu, std::uint64_t memory,
                         std::vector<ProcessSample> processes = {}) {
    AppGroup g;
    g.id = id;
    g.name = name;
    g.kind = AppGroup::Kind::app;
    g.cpuPercent = cpu;
    g.memory = memory;
    g.diskReadRate = g.diskWriteRate = 0;
    g.processes = std::move(processes);
    return g;
}

// Drives a store with a manual clock: the clock stands at each snapshot's date while it is recorded, and the
// queue is drained afterwards, so the minute's fresh start is that date.
struct ClockedStore {
    ManualClock clock{1'700'000'000.0};
    std::filesystem::path path = freshDatabasePath();
    HistoryStore store{path, clock};

    void feed(const SystemSnapshot& s) {
        clock.setNow(s.date);
        store.writer().record(s);
        (void)store.reader().oldestSample();  // waits for the queue
    }
    // Closed windows' rows wait to be written with the next ones; a read of the apps writes them first.
    void writeHeldWindows() { (void)store.reader().topApps(0, HistoryStore::distantFuture, false); }
};

// Collects the failure lines the history writes instead of sending them to the system log, while it lives.
class CapturedFailures {
public:
    CapturedFailures() {
        take();
        // Failures only: a notice that writing works again is none.
        platform::log::setSinkForTests([](platform::log::Level level, std::string_view line) {
            if (level == platform::log::Level::error || level == platform::log::Level::warning)
                capture(std::string(line));
        });
    }
    ~CapturedFailures() { platform::log::setSinkForTests({}); }
    CapturedFailures(const CapturedFailures&) = delete;
    CapturedFailures& operator=(const CapturedFailures&) = delete;

    std::vector<std::string> take() {
        std::lock_guard lock(mutex());
        return std::exchange(lines(), {});
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void capture(const std::string& line) {
        std::lock_guard lock(mutex());
        lines().push_back(line);
    }
};

}  // namespace korvista::test
