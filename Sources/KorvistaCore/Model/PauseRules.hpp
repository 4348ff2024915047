#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

// Whether the user may pause (stop) a process, and if not, why.
namespace korvista::PauseRules {

enum class Block {
    itself,         // the process is this application
    systemProcess,  // pid below 2 (the kernel's idle task, init) or run by user 0
    otherUser,      // run by another user than the application
    desktop,        // one of the desktop's own processes (desktopNames)
};

// Processes whose pause would freeze the user's desktop or this application, by exact, case-sensitive name:
// the display servers, compositors and shells, display managers, the user's service manager and session bus,
// and the application itself. A name longer than the kernel's 15-byte process name is also held cut to
// 15 bytes, as the process list may show it either way. Built once, thread-safe.
const std::unordered_set<std::string>& desktopNames();

// The first rule that applies: the application's own pid, then pid < 2 or uid 0, then another user, then a
// desktop name; absent when the process may be paused.
std::optional<Block> block(std::int32_t pid, std::uint32_t uid, std::string_view name, std::int32_t myPID,
                           std::uint32_t myUID);

}  // namespace korvista::PauseRules
