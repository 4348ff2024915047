#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

class DiskIndex;

// Files with identical contents under a folder of the disk map: candidates from the index, then the disk
// checked by size, by a fast hash (XXH3) of each file's head and tail and then of the whole of larger files,
// and by the whole content compared byte for byte; a group's id holds the SHA-256 of that content, read once
// per group. Nothing here changes a file.
namespace DuplicateFinder {

inline constexpr std::size_t partialChunk = 65536;

struct File {
    std::string path;
    uint64_t size = 0;
    double modified = 0;  // seconds since 1970 with the file system's nanoseconds

    const std::string& id() const { return path; }
    std::string_view name() const;
    friend bool operator==(const File&, const File&) = default;
};

struct Group {
    std::string id;  // decimal size, "-", SHA-256 of the whole content
    uint64_t size = 0;
    std::vector<File> files;  // newest first

    // The copy that stays: the first file.
    std::optional<File> keep() const;
    std::size_t copies() const { return files.size(); }
    uint64_t wasted() const { return files.empty() ? 0 : size * (files.size() - 1); }
    friend bool operator==(const Group&, const Group&) = default;
};

enum class Phase { sizes, partial, full };

struct Progress {
    Phase phase = Phase::sizes;
    int64_t done = 0;
    int64_t total = 0;
    // The whole search on one bar: sizes to 0.05, head and tail to 0.30, whole files to 1.
    double fraction() const;
    friend bool operator==(const Progress&, const Progress&) = default;
};

using IsCancelled = std::function<bool()>;
using ProgressHandler = std::function<void(const Progress&)>;
using Skip = std::function<bool(const std::string& folderPath)>;

// Lower-case folder extensions of app, library and document bundles: such folders are never entered.
bool isPackageExtension(std::string_view lowerExtension);

// The paths of the indexed files under `node` that may have duplicates: files of at least `minBytes` (of
// more than 0 bytes when it is 0), depth first, largest first within a folder, without entering bundles,
// dot-named folders or folders `skip` refuses. Reads only the index.
std::vector<std::string> candidates(const DiskIndex& index, int32_t node, uint64_t minBytes,
                                    const Skip& skip = {});

// The groups of identical regular files among `paths` (hard links to one file count once; symbolic links,
// empty files, files below `minBytes` and files without blocks are passed over), most wasted space first.
// Hashes with up to `workers` threads. `isCancelled` and `progress` are called from several threads at once.
// Cancelled: empty.
std::vector<Group> find(const std::vector<std::string>& paths, uint64_t minBytes, int workers,
                        const IsCancelled& isCancelled, const ProgressHandler& progress = {});
// `find` with every fast hash passed through `remap`, so that tests can make files collide.
std::vector<Group> findForTests(const std::vector<std::string>& paths, uint64_t minBytes, int workers,
                                const IsCancelled& isCancelled, const ProgressHandler& progress,
                                const std::function<uint64_t(uint64_t)>& remap);

// The selected paths of the group that may go; with every copy selected, all but the one that stays.
std::vector<std::string> removable(const std::set<std::string>& selection, const Group& group);

// Of the paths about to be removed, those still safe to remove now: unchanged since the search, and only
// while a copy that stays is itself unchanged.
std::vector<std::string> stillSafe(const std::vector<std::string>& paths, const Group& group);

}  // namespace DuplicateFinder

}  // namespace korvista
