#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/StorageVocabulary.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"

// The Biggest tab: single files of the map, by a search in the query language.
namespace korvista::BiggestRules {

struct Row {
    int32_t id = 0;
    std::string name;
    std::string folder;  // "~" for the home folder as a whole leading component
    std::string path;
    FileKind kind = FileKind::other;
    uint64_t bytes = 0;
    double modified = 0;
    std::optional<double> accessed;
    friend bool operator==(const Row&, const Row&) = default;
};

struct Chip {
    std::string title;
    std::string query;
};
const std::vector<Chip>& chips();
// The examples of the search syntax and what each means.
const std::vector<std::pair<std::string, std::string>>& help();

// What a search waits for after an edit (none for an empty text), and its key: a result whose key is no
// longer current is dropped.
inline constexpr int debounceMs = 150;
std::string key(const std::string& text, int64_t generation, bool ready);

struct Result {
    std::vector<Row> rows;
    double seconds = 0;
};
// The 100 largest files for a text without terms, else up to 300 matches, largest first.
Result search(const DiskIndex& index, const std::string& text, const std::string& home);

// Ticks kept after a new result: those whose id still names a row of the same path.
std::set<int32_t> keptTicks(const std::set<int32_t>& ticks, const std::vector<Row>& before,
                            const std::vector<Row>& after);

std::string title(const std::string& text);
std::string summary(std::size_t count, double seconds);
std::string kindTitle(FileKind kind);
// "opened <relative>" while the text names opened: and the file has an access date, else "modified …".
std::string dateText(const Row& row, const std::string& text, double now);
std::string selectionLine(std::size_t count, uint64_t bytes);
std::string moveButton(std::size_t count, uint64_t bytes);
std::string confirmTitle(std::size_t count);
// "120 MB in 1 item moves to the Trash. …", the verb agreeing with the count.
std::string confirmMessage(std::size_t count, uint64_t bytes);
// The outcome line and one line per file not moved, by path. When none of the `requested` files moved, the
// outcome is that refusal, not a move of nothing.
struct TrashMessage {
    std::string headline;
    std::vector<std::string> lines;
    bool refused = false;
};
TrashMessage trashOutcome(const DiskIndexModel::TrashResult& result, std::size_t requested);

}  // namespace korvista::BiggestRules
