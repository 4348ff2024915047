#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

namespace korvista {

// A process's command line as one short, readable line with secret-looking values masked. It is what the
// history stores for a notable process, what an alert names and what the command-line tool prints, so
// nothing that looks like a password or token may come through.
struct ProcessCommand {
    ProcessCommand() = delete;

    // Words that make an option or an assignment secret (ICU syntax, unanchored, any letter case).
    static constexpr std::string_view secretKeys =
        "(?i)(token|secret|passw|pwd|apikey|api[-_]?key|auth|bearer|cookie|session|credential|private[-_]?"
        "key)";
    static constexpr std::string_view hidden = "\u2022\u2022\u2022";  // "•••"
    static constexpr std::string_view cut = "\u2026";                 // "…"

    // The argument vector (program first) as one line of at most 80 characters; "" for an empty vector.
    // `short` is a keyword, hence the trailing underscore.
    static std::string short_(const std::vector<std::string>& arguments);

    // The same for a running process, read by pid; `fallback` unchanged when its arguments cannot be read.
    static std::string short_(int32_t pid, std::string_view fallback,
                              const platform::FsRoot& root = platform::FsRoot::system());
};

}  // namespace korvista
