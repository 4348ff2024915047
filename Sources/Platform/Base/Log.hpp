#pragma once

#include <functional>
#include <string_view>

// Rare internal failures and diagnostics, one line each, to the system log. Tests set a sink to see the
// lines instead.
namespace korvista::platform::log {

enum class Level { error, warning, notice, info };

void write(Level level, std::string_view line);
inline void error(std::string_view line) {
    write(Level::error, line);
}
inline void warning(std::string_view line) {
    write(Level::warning, line);
}
inline void notice(std::string_view line) {
    write(Level::notice, line);
}
inline void info(std::string_view line) {
    write(Level::info, line);
}

// A line for whoever started the program only (the terminal or the harness that holds its standard error),
// never the system log, which other users may read (the journal's readers, the adm group). Not for failures.
void console(std::string_view line);

// Where lines go instead of the system log; an empty sink restores the system log. Lines written from
// several threads reach the sink one at a time.
using Sink = std::function<void(Level, std::string_view)>;
void setSinkForTests(Sink sink);

}  // namespace korvista::platform::log
