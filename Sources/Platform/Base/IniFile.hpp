#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The program's settings files in the INI form QSettings writes, checked before QSettings opens one: it would
// wait in open() on a pipe, take any bytes for keys and write back what it made of them, so a damaged file
// would be replaced without a word.
namespace korvista::platform {

// Why the bytes are no INI text, or none when they are: every line blank, a comment (";" or "#"), a
// "[section]", a "key=value" or the continuation of a line that ends in a backslash, and no control
// character but tabs and line ends (a leading byte-order mark aside).
std::optional<std::string> iniTextProblem(std::string_view bytes);

enum class IniFileState {
    absent,     // nothing at the path
    fine,       // a regular file of INI text
    keptAside,  // unreadable or no INI text: moved aside with keepDamagedFile (which logs a failure to)
};
// Reads the file without blocking (readOwnedFile, at most `limit` bytes) and keeps one that cannot be read or
// is no INI text aside, so QSettings starts afresh without losing it.
IniFileState checkIniFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace korvista::platform
