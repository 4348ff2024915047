#pragma once

#include <sqlite3.h>

#include <array>

namespace korvista {

// The statements every opening of the history file runs, in order. They are idempotent: on a current file
// the CREATE statements change nothing and the column additions fail because the column exists.
extern const std::array<const char*, 32> kHistorySchemaStatements;

// The user version a current file carries.
inline constexpr int kHistoryUserVersion = 3;

// Sets the connection's busy timeout, runs the schema statements and raises the user version to 3 when it
// is below. Shared by the application's store and the command-line tool, which open the same file.
void applyHistorySchema(sqlite3* db);

// How long a statement waits for another process's lock (the app and `korv` share the file).
inline constexpr int kHistoryBusyTimeoutMs = 5000;

}  // namespace korvista
