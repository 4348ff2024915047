#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista::Restart {

// Asks for the application to start again once it has quit: the quit sequence runs to its end first, so the
// new image finds the share port, the single-instance name and the history free. Main thread only.
void request();
bool requested();
// Replaces the process with the program itself and the arguments it was started with, under the program's
// own path, so the process keeps its name (ps, pgrep and killall read it from the file started). Returns
// only when that fails (logged).
void exec(const std::vector<std::string>& arguments);

// The file to start again, from where /proc/self/exe points (`selfLink`). A program replaced or removed
// while it ran shows as "<path> (deleted)": the file now at that path is started when there is one (an
// update), else the running image itself through /proc/self/exe. An unreadable link gives /proc/self/exe.
std::string programPath(std::string_view selfLink, const std::function<bool(const std::string&)>& runnable);

// For an image started through /proc/self/exe, which the kernel names "exe": takes the name of argv[0]
// back. Any other name is left as it is.
void keepName(const char* argv0);

}  // namespace korvista::Restart
