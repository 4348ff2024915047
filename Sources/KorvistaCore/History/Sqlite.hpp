#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvista::sqlite {

// Writes one line to the log (platform::log) naming the statement (never its values, which are bound) and
// SQLite's error text. Used for every failure that would otherwise lose data without a trace.
void logFailure(sqlite3* db, std::string_view statement, int code);
// The same for a failure of the caller's own ("History database: <text>").
void logFailure(std::string_view text);

// While one lives, failures on this thread are not logged: a write that keeps failing (a full disk) is
// reported once by its owner, not at every attempt.
class QuietFailures {
public:
    QuietFailures();
    ~QuietFailures();
    QuietFailures(const QuietFailures&) = delete;
    QuietFailures& operator=(const QuietFailures&) = delete;
};

// Runs one statement without parameters. Returns whether it succeeded; a failure is logged unless the
// caller expects it (the schema's column additions fail on every opening but the first).
bool exec(sqlite3* db, const char* sql, bool logFailures = true);

// One prepared statement. Values are bound by position (counted from 1), never written into the text. The
// text may be a temporary: a failure later names the statement by SQLite's own copy.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // False when the statement could not be prepared (the failure is logged).
    explicit operator bool() const { return stmt_ != nullptr; }

    Statement& bindInt64(int index, std::int64_t value);
    Statement& bindInt(int index, int value);
    Statement& bindDouble(int index, double value);
    Statement& bindText(int index, std::string_view value);
    Statement& bindNull(int index);
    Statement& bindOptionalDouble(int index, const std::optional<double>& value);     // NULL when absent
    Statement& bindOptionalText(int index, const std::optional<std::string>& value);  // NULL when absent

    // Clears the previous row's state and bindings, so a reused statement starts afresh.
    void reset();

    // Steps once. True while a row is there; false at the end and on a failure, which is logged.
    bool next();
    // Steps a write to its end. True when it completed; a failure is logged.
    bool run();
    // Whether the last step failed.
    bool failed() const { return failed_; }

    bool isNull(int column) const;
    // The value's type as the row holds it (SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or
    // SQLITE_NULL) and the value as a number, in one call: text reads as its numeric prefix, NULL as 0.
    std::pair<int, double> typedReal(int column) const;
    std::int64_t int64(int column) const;  // NULL reads 0
    double real(int column) const;         // NULL reads 0
    std::string text(int column) const;    // NULL reads ""
    // The same without a copy: valid until the next step or read of the column.
    std::string_view textView(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::optional<std::int64_t> optionalInt64(int column) const;
    std::optional<std::string> optionalText(int column) const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool failed_ = false;
};

// A transaction that is either committed or rolled back: a failed COMMIT is logged and rolled back, so the
// connection is never left inside an open transaction that would swallow every later write.
class Transaction {
public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool begun() const { return begun_; }
    // Commits; returns whether the rows are now in the file.
    bool commit();
    // Why BEGIN or COMMIT failed (read before the rollback that follows a failed COMMIT).
    int failureCode() const { return failureCode_; }
    const std::string& failureText() const { return failureText_; }

private:
    void noteFailure();

    sqlite3* db_;
    bool begun_ = false;
    bool done_ = false;
    int failureCode_ = SQLITE_OK;
    std::string failureText_;
};

}  // namespace korvista::sqlite
