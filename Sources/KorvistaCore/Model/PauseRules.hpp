#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Whether the user may pause (stop) a process, and if not, why.
namespace korvista::PauseRules {

enum class Block {
    itself,         // the process is this application
    systemProcess,  // pid below 2 (the kernel's idle task, init) or run by user 0
    otherUser,      // run by another user than the application
    desktop,        // one of the desktop's own processes (isDesktopProgram)
};

// Whether a program is part of the desktop session, so that pausing or quitting it would freeze or break the
// user's desktop: display servers, window managers, compositors and shells, panels and tray hosts, session
// and display managers, the session's notification, settings, portal, sound and bus services (with the bus's
// launchers), screen lockers, and this application with its command-line tool, widgets and helper. Case is
// ignored, and a name cut to the kernel's 15 bytes stands for every listed program it begins.
bool isDesktopProgram(std::string_view name);

// The first rule that applies: the application's own pid, then pid < 2 or uid 0, then another user, then a
// desktop name; absent when the process may be paused.
std::optional<Block> block(std::int32_t pid, std::uint32_t uid, std::string_view name, std::int32_t myPID,
                           std::uint32_t myUID);

}  // namespace korvista::PauseRules
