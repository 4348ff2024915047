#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Platform/Base/FsRoot.hpp"

// Which Debian package installed a file, read from dpkg's own database: no program runs for it.
namespace korvista::platform {

// What the package database says of one file.
struct FileOwner {
    std::optional<std::string> package;       // "bash"; none: no package installed the file
    std::optional<std::string> architecture;  // "amd64", "all"; none when the database does not say
    friend bool operator==(const FileOwner&, const FileOwner&) = default;
};

// The package whose file list (`/var/lib/dpkg/info/<package>.list`) holds `path`, with its architecture from
// the list's name ("libc6:amd64") or the status file. Where `/bin`, `/sbin` and `/lib*` are links into
// `/usr`, a path is also looked up under its other name, as packages list either. A diverted path belongs to
// the package that diverted it (none for a local diversion), and the diverted file at its new name to the
// package that shipped it. Reads every list once per call, so a caller asks once per use. None when the
// machine has no dpkg database to ask, or when no list names the path but one of them (or the diversions)
// is longer than `limit` bytes and so was not read: then nothing can be told. A file is never read cut.
std::optional<FileOwner> packageOwner(const std::string& path, const FsRoot& root = FsRoot::system(),
                                      std::size_t limit = 64 << 20);

}  // namespace korvista::platform
