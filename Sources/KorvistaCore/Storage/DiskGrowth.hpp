#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvista {

class DiskIndex;

// Folder-size summaries of scans and the folders that grew or shrank between two of them, with nested folders
// folded into the one that explains the change. Dates are seconds since 1970.
namespace DiskGrowth {

inline constexpr int defaultDepth = 4;
inline constexpr uint64_t defaultMinBytes = 50'000'000;
inline constexpr std::size_t keep = 12;

struct Summary {
    double date = 0;
    std::string root;
    uint64_t totalBytes = 0;
    int64_t fileCount = 0;
    std::map<std::string, uint64_t> folders;  // path relative to the root -> bytes
    uint64_t minBytes = 0;
    friend bool operator==(const Summary&, const Summary&) = default;
};
void to_json(nlohmann::json& j, const Summary& s);
void from_json(const nlohmann::json& j, Summary& s);  // throws on a missing or mistyped key

struct Change {
    std::string path;
    std::optional<uint64_t> oldBytes;
    std::optional<uint64_t> newBytes;

    const std::string& id() const { return path; }
    bool isNew() const { return !oldBytes.has_value(); }
    bool isGone() const { return !newBytes.has_value(); }
    std::string name() const;
    int64_t delta() const;
    bool grew() const { return delta() > 0; }
    friend bool operator==(const Change&, const Change&) = default;
};

struct History {
    std::vector<Summary> summaries;  // oldest first after every add

    void add(const Summary& summary, std::size_t keep = DiskGrowth::keep);
    bool contains(double date) const;
    // Never fails: a missing or damaged file gives an empty history; a damaged one is kept aside
    // (platform::keepDamagedFile) so the next save does not lose it.
    static History load(const std::filesystem::path& file);
    // Throws std::system_error when the folder cannot be made or the file cannot be written.
    void save(const std::filesystem::path& file) const;
    friend bool operator==(const History&, const History&) = default;
};

Summary summarize(const DiskIndex& index, std::optional<double> date, int maxDepth, uint64_t minBytes);
std::vector<Change> changes(const Summary& from, const Summary& to, uint64_t minChange, std::size_t limit);

struct Pair {
    Summary old;
    Summary current;  // the newest
};
std::optional<Pair> pair(const std::vector<Summary>& summaries, std::optional<double> comparedTo);

}  // namespace DiskGrowth
}  // namespace korvista
