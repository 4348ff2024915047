#pragma once

#include <string>
#include <vector>

namespace korvista::Restart {

// Asks for the application to start again once it has quit: the quit sequence runs to its end first, so the
// new image finds the share port, the single-instance name and the history free. Main thread only.
void request();
bool requested();
// Replaces the process with the program itself and the arguments it was started with. Returns only when
// that fails (logged).
void exec(const std::vector<std::string>& arguments);

}  // namespace korvista::Restart
