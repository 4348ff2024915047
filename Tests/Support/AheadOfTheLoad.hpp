#pragma once

#include <string>
#include <vector>

#include "Support/Waiting.hpp"

namespace korvista::test {

// The command line that runs `argv` ahead of everything else the machine runs at the usual priority (nice
// -20, which root may give): a test of what korv and the helper do within korv's half-second wait for the
// helper then sees what they do, not how loaded the machine is. Without the right to raise it, the command
// runs as it is.
inline std::vector<std::string> aheadOfTheLoad(const std::vector<std::string>& argv) {
    const std::string nice = toolPath("nice");
    if (nice.empty()) return argv;
    std::vector<std::string> out{nice, "-n", "-20"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace korvista::test
