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
    // False for a program of this user that lets no one read what it holds (it made itself undumpable, as
    // agents do): it was tied to the place by its names, not by what it holds.
    bool checked = true;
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
    std::vector<std::string> nameWords;  // the keys of the words of its name, for programs not checked
};

// What one walk leaves for a later one: the processes whose names it compared, and those it found holding
// none of its places while asleep and alone in their process, with how often each had run till then. A
// process that has not run since cannot have opened, mapped or moved into anything meanwhile.
struct WalkMemory {
    struct Quiet {
        std::int32_t pid = 0;
        std::uint64_t start = 0;   // its start time, so a pid taken by a new process is not mistaken for it
        std::uint64_t runs = 0;    // the times it was given the processor
        std::uint64_t ranFor = 0;  // its processor time in nanoseconds
    };
    std::vector<std::int32_t> named;  // sorted
    std::vector<Quiet> quiet;         // by pid
};

// What a walk of many places found.
struct PlaceUsers {
    std::vector<std::optional<RunningProgram>> found;  // for each place, as `programUsing` finds it
    // The programs of this user whose descriptors, working folder and mappings could not be read, lowest pid
    // first: each is tied to a place named as it is, or with a word of its names in the place's name.
    std::vector<RunningProgram> unchecked;
};

// For each of `places`, what `programUsing` finds for it, all in one walk of /proc under `root`, so asking
// about many places costs about as much as asking about one. The process doing the asking is left out: its
// own descriptors are what it reads with. `keyOf` turns a program's name (and each word of it) into the key
// a place's `nameKey` and `nameWords` are compared with. With `memory`, a walk after another skips what the
// earlier one saw (the names it compared, the processes that have not run since), and leaves its own.
PlaceUsers programsUsing(const std::vector<PlaceAsked>& places,
                         const std::function<std::string(const std::string&)>& keyOf,
                         const FsRoot& root = FsRoot::system(), WalkMemory* memory = nullptr);

}  // namespace korvista::platform
