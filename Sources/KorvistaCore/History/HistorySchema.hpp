#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvista {

// The statements every opening of the history file runs, in order. They are idempotent: on a current file
// the CREATE statements change nothing and the column additions fail because the column exists.
extern const std::array<const char*, 33> kHistorySchemaStatements;

// The user version a current file carries.
inline constexpr int kHistoryUserVersion = 3;

// Sets the connection's busy timeout, runs the schema statements and raises the user version to 3 when it
// is below. Shared by the application's store and the command-line tool, which open the same file. Returns
// SQLITE_OK, or the code of the first statement that failed other than an expected column addition.
int applyHistorySchema(sqlite3* db);

// Why the file's tables cannot hold the history, or none when they can: a file without tables, or whose
// tables of the history's names have at least the columns of their CREATE statements, is the history's. A
// file with tables but none of ours belongs to something else.
std::optional<std::string> historySchemaMismatch(sqlite3* db);

// How long a statement waits for another process's lock (the app and `korv` share the file).
inline constexpr int kHistoryBusyTimeoutMs = 5000;
// The write-ahead log's length in frames at which a commit folds it back into the file. Every commit dirties
// the -shm's first page (the log's header) and a page of its hash table, written back before the next
// minute's commit; the page numbers of the first 990 frames are kept in that first page too, later frames' in
// a page of their own, one page more for every commit. A longer log folds the busy index pages fewer times,
// but that saves less than the extra page costs.
inline constexpr int kHistoryCheckpointFrames = 960;

}  // namespace korvista
