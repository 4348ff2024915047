#pragma once

#include <filesystem>
#include <string>

#include "WidgetData/WidgetSnapshot.hpp"

// Writing the widget snapshot file (WidgetStore reads it): the snapshot's JSON through the program's one
// writer, so the file has the exact form of every other JSON file the program writes.
namespace korvista::WidgetSnapshotFile {

// The compact JSON form. App names and ids come from outside: text that is not UTF-8 is written repaired
// (U+FFFD). Throws std::domain_error for a number that is not finite.
std::string encode(const WidgetSnapshot& snapshot);

// Creates the file's folder (missing folders 0700), encodes the snapshot and replaces the file atomically
// with a 0600 one. Throws std::system_error when the folder or the file cannot be written and the errors of
// encode(); the previous file then stays as it was.
void write(const WidgetSnapshot& snapshot, const std::filesystem::path& file);

}  // namespace korvista::WidgetSnapshotFile
