/*
 * Wraps SQLite's C interface in objects that end what they began. A Statement is prepared once,
 * bound, then stepped with next or run; if preparing failed, its binds do nothing and its reads
 * give null, 0 or empty text, so calls need no check of their own. A Transaction begins when built
 * and rolls back when destroyed unless commit was called. A failed step or command comes back as a
 * return value, and log lines pass one gate that QuietFailures closes for its thread.
 */
#include "KorvistaCore/History/Sqlite.hpp"

#include <string>

#include "Platform/Base/Log.hpp"

namespace korvista::sqlite {

namespace {
// The first line of a statement names it well enough in a log line ("INSERT INTO apps (ts, ...").
std::string statementName(std::string_view sql) {
    const auto end = sql.find('\n');
    std::string_view line = sql.substr(0, end);
    if (line.size() > 60) line = line.substr(0, 60);
    return std::string(line);
}
}  // namespace

namespace {
// A count rather than a flag, so that an inner QuietFailures ending does not reopen the log while
// an outer one lives.
thread_local int quiet = 0;

void emit(const std::string& line) {
    if (quiet == 0) platform::log::error(line);
}
}  // namespace

QuietFailures::QuietFailures() {
    ++quiet;
}

QuietFailures::~QuietFailures() {
    --quiet;
}

void logFailure(sqlite3* db, std::string_view statement, int code) {
    // sqlite3_errmsg speaks of the connection's latest call, so this has to run before another
    // call on db.
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    emit("History database: \"" + statementName(statement) + "\" failed (" + std::to_string(code) +
         "): " + (message != nullptr ? message : ""));
}

void logFailure(std::string_view text) {
    emit("History database: " + std::string(text));
}

bool exec(sqlite3* db, const char* sql, bool logFailures) {
    if (db == nullptr) return false;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && logFailures) logFailure(db, sql, rc);
    return rc == SQLITE_OK;
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (db_ == nullptr) return;
    // The length is passed along, so the text needs no closing zero. Empty text or a lone comment
    // gives no error but leaves stmt_ null.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        logFailure(db_, sql, rc);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bindInt64(int index, std::int64_t value) {
    if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bindInt(int index, int value) {
    if (stmt_ != nullptr) sqlite3_bind_int(stmt_, index, value);
    return *this;
}

Statement& Statement::bindDouble(int index, double value) {
    if (stmt_ != nullptr) sqlite3_bind_double(stmt_, index, value);
    return *this;
}

Statement& Statement::bindText(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's may go away before the step.
    if (stmt_ != nullptr)
        sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (stmt_ != nullptr) sqlite3_bind_null(stmt_, index);
    return *this;
}

Statement& Statement::bindOptionalDouble(int index, const std::optional<double>& value) {
    return value ? bindDouble(index, *value) : bindNull(index);
}

Statement& Statement::bindOptionalText(int index, const std::optional<std::string>& value) {
    return value ? bindText(index, *value) : bindNull(index);
}

void Statement::reset() {
    if (stmt_ == nullptr) return;
    // Repeats the last step's error code, which next or run has already logged. Bindings survive
    // it, hence the separate clearing.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    failed_ = false;
}

bool Statement::next() {
    if (stmt_ == nullptr) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // The end and a failure both return false; failed() tells them apart.
    if (rc != SQLITE_DONE) {
        failed_ = true;
        logFailure(db_, sqlite3_sql(stmt_), rc);
    }
    return false;
}

bool Statement::run() {
    if (stmt_ == nullptr) return false;
    // Rows that a statement hands back are stepped over, since only the end shows that it
    // completed.
    int rc = sqlite3_step(stmt_);
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt_);
    if (rc != SQLITE_DONE) {
        failed_ = true;
        logFailure(db_, sqlite3_sql(stmt_), rc);
        return false;
    }
    return true;
}

bool Statement::isNull(int column) const {
    return stmt_ == nullptr || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::pair<int, double> Statement::typedReal(int column) const {
    if (stmt_ == nullptr) return {SQLITE_NULL, 0};
    sqlite3_value* value = sqlite3_column_value(stmt_, column);
    // Braces are evaluated left to right, so the type is read before the number read can convert
    // the value.
    return {sqlite3_value_type(value), sqlite3_value_double(value)};
}

std::int64_t Statement::int64(int column) const {
    return stmt_ != nullptr ? sqlite3_column_int64(stmt_, column) : 0;
}

double Statement::real(int column) const {
    return stmt_ != nullptr ? sqlite3_column_double(stmt_, column) : 0;
}

std::string Statement::text(int column) const {
    if (stmt_ == nullptr) return {};
    // Fetched before its size, as the fetch may convert the value and so change the byte count.
    const auto* bytes = sqlite3_column_text(stmt_, column);
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Statement::textView(int column) const {
    if (stmt_ == nullptr) return {};
    const auto* bytes = sqlite3_column_text(stmt_, column);
    if (bytes == nullptr) return {};
    return {reinterpret_cast<const char*>(bytes),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<double> Statement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

std::optional<std::int64_t> Statement::optionalInt64(int column) const {
    if (isNull(column)) return std::nullopt;
    return int64(column);
}

std::optional<std::string> Statement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

Transaction::Transaction(sqlite3* db) : db_(db) {
    // Fails inside an open transaction, as SQLite's BEGIN does not nest.
    begun_ = exec(db_, "BEGIN");
    if (!begun_) noteFailure();
}

void Transaction::noteFailure() {
    // Copied now, since the next call on the connection, such as a ROLLBACK, replaces them.
    failureCode_ = db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE;
    failureText_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(SQLITE_MISUSE);
}

Transaction::~Transaction() {
    if (begun_ && !done_) exec(db_, "ROLLBACK");
}

bool Transaction::commit() {
    if (!begun_ || done_) return false;
    // Set before the attempt, so a second commit returns false and the destructor leaves the
    // transaction alone whatever comes of this one.
    done_ = true;
    if (exec(db_, "COMMIT")) return true;
    noteFailure();
    // A COMMIT that fails leaves the transaction open; end it so the next write starts cleanly.
    if (sqlite3_get_autocommit(db_) == 0) exec(db_, "ROLLBACK");
    return false;
}

}  // namespace korvista::sqlite
