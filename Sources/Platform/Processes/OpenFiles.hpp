#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Which programs run and what they hold, for telling whether a file or folder is in use.
namespace korvista::platform {

struct RunningProgram {
    std::int32_t pid = 0;
    // The kernel's short name, and the file names of the executable and of the first argument; each once.
    std::vector<std::string> names;
    // The path it holds: through a descriptor, as its working folder or as a file mapped into its memory
    // ("/…", a trailing " (deleted)" cut). Empty for another user's process, whose descriptors and mappings
    // this user may not read, and for a program found by name.
    std::vector<std::string> openPaths;
    friend bool operator==(const RunningProgram&, const RunningProgram&) = default;
};

// The first process in /proc under `root`, lowest pid first and kernel threads aside, that holds open, maps
// or works in something at or below one of `places`, or whose names `named` accepts (when given). Read now,
// one process at a time, and only until one is found, so each call sees what is held at that moment: its pid
// and names, and in `openPaths` the path it holds (none when it was found by name). Nothing when none is.
std::optional<RunningProgram> programUsing(const std::vector<std::string>& places,
                                           const std::function<bool(const std::string& name)>& named,
                                           const FsRoot& root = FsRoot::system());

// One place asked about in a walk of many.
struct PlaceAsked {
    std::vector<std::string> paths;  // the forms of its path (as given, with links resolved)
    std::string nameKey;             // matched against the keys of the programs' names; empty: not by name
};

// For each of `places`, what `programUsing` finds for it, all in one walk of /proc under `root`, so asking
// about many places costs about as much as asking about one. The process doing the asking is left out: its
// own descriptors are what it reads with. `keyOf` turns a program's name into the key a place's `nameKey`
// is compared with. With `named`, the processes whose names this walk compared are put there (lowest pid
// first), and those it held before are not compared again: a walk that follows another with no new name
// keys only needs the names of the programs started since.
std::vector<std::optional<RunningProgram>> programsUsing(
    const std::vector<PlaceAsked>& places, const std::function<std::string(const std::string&)>& keyOf,
    const FsRoot& root = FsRoot::system(), std::vector<std::int32_t>* named = nullptr);

}  // namespace korvista::platform
