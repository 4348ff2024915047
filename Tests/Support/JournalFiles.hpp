#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Base/Spawn.hpp"
#include "Support/TempTree.hpp"

namespace korvista::test {

inline constexpr const char* kJournalRemote = "/lib/systemd/systemd-journal-remote";

// Whether real journal files can be made here (scripts/setup installs systemd-journal-remote).
inline bool canMakeJournalFiles() {
    return std::filesystem::exists(kJournalRemote);
}

// A folder under `tree` holding one journal file that systemd-journal-remote wrote from entries in the
// journal export format (a file at `exportPath`); none when the tool fails.
inline std::optional<std::filesystem::path> journalFolder(TempTree& tree, const std::string& name,
                                                          const std::filesystem::path& exportPath) {
    const auto folder = tree.root().path("/journal-" + name);
    std::filesystem::create_directories(folder);
    platform::SpawnOptions options;
    options.timeoutSeconds = 30;
    const auto made = platform::spawn(
        {kJournalRemote, "-o", (folder / "remote.journal").string(), exportPath.string()}, options);
    if (!made.exited() || made.exitStatus != 0) return std::nullopt;
    return folder;
}

// The same from export text written here.
inline std::optional<std::filesystem::path> journalFolderOf(TempTree& tree, const std::string& name,
                                                            const std::string& exportText) {
    tree.file("/" + name + ".export", exportText);
    return journalFolder(tree, name, tree.root().path("/" + name + ".export"));
}

// One entry that no reader looks for: a journal that can be read and holds no event.
inline constexpr const char* kUnrelatedEntry =
    "__CURSOR=s=0a1b2c3d4e5f60718293a4b5c6d7e8f9;i=1;b=6c7c6013a8544c14a8ec5a9d7c1ae5f4;m=1;t=1;x=1\n"
    "__REALTIME_TIMESTAMP=1700000100000000\n"
    "__MONOTONIC_TIMESTAMP=1000000\n"
    "_BOOT_ID=6c7c6013a8544c14a8ec5a9d7c1ae5f4\n"
    "MESSAGE=unrelated\n"
    "_TRANSPORT=journal\n"
    "\n";

}  // namespace korvista::test
