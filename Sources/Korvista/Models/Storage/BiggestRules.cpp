/*
 * Runs a text query over the disk index and shapes the matches, their ticks and the outcome of a
 * move into rows and texts for display. A search parses the text, takes the files the index
 * returns and copies what a row needs, so the rows can outlive the index. key tells whether a
 * result still belongs to the current text and map, and keptTicks carries ticks from the old rows
 * to the new ones. Nothing is stored between calls except two constant lists.
 */
#include "Korvista/Models/Storage/BiggestRules.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include "Korvista/Models/Components/DateText.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/FileQuery.hpp"
#include "KorvistaCore/Storage/HomeFolders.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace BiggestRules {

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. Each query is ordinary search text in the syntax that help describes.
const std::vector<Chip>& chips() {
    static const std::vector<Chip> all{{"Over 1 GB", "size:>1gb"},
                                       {"Installers", "ext:dmg,pkg,xip,iso,deb,rpm"},
                                       {"Videos", "kind:video"},
                                       {"Archives", "kind:archive"},
                                       {"Not opened for a year", "opened:>1y"}};
    return all;
}

const std::vector<std::pair<std::string, std::string>>& help() {
    static const std::vector<std::pair<std::string, std::string>> rows{
        {"invoice", "Words in the name; all must match"},
        {"-draft", "Leave out names containing a word"},
        {"ext:dmg,pkg", "File extension"},
        {"kind:video", "video, image, audio, archive, code, document, app"},
        {"size:>300mb", "Larger (or <) than a size"},
        {"size:500mb..2gb", "Size between two values"},
        {"age:>90d", "Modified more than 90 days ago"},
        {"opened:>180d", "Not opened for 180 days"}};
    return rows;
}

// The text goes last, so a | typed by the user cannot be mistaken for a separator: text a|b with
// generation 7 and ready true gives 7|ready|a|b. A change of generation or of ready makes a new
// key even when the text stays the same.
std::string key(const std::string& text, int64_t generation, bool ready) {
    return std::to_string(generation) + (ready ? "|ready|" : "|none|") + text;
}

Result search(const DiskIndex& index, const std::string& text, const std::string& home) {
    // The clock is read before the parse and again after the last row, so the time covers the
    // building of paths as well as the lookup.
    const auto start = std::chrono::steady_clock::now();
    const FileQuery query = FileQuery::parse(text);
    Result result;
    for (const auto& node : index.files(query, query.isEmpty() ? 100 : 300)) {
        // The full path is resolved once per file: its parent becomes the shown folder, and the
        // path itself is what keptTicks compares later.
        const std::filesystem::path url = index.url(node.id);
        result.rows.push_back(Row{node.id, node.name, tildePath(url.parent_path().string(), home),
                                  url.string(), node.kind, node.bytes, node.modified, node.accessed});
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// An id alone is not enough, since a new map may give the same number to another file. If 5 and 8
// are ticked and 5 is /a in both lists, but 8 was /b and is now /c, only 5 stays ticked. A ticked
// file absent from the new rows loses its tick as well.
std::set<int32_t> keptTicks(const std::set<int32_t>& ticks, const std::vector<Row>& before,
                            const std::vector<Row>& after) {
    std::map<int32_t, std::string> was;
    for (const auto& r : before) was[r.id] = r.path;
    std::set<int32_t> kept;
    for (const auto& r : after)
        if (ticks.count(r.id) != 0)
            if (const auto it = was.find(r.id); it != was.end() && it->second == r.path) kept.insert(r.id);
    return kept;
}

std::string title(const std::string& text) {
    return ascii::isBlank(text) ? "Largest files" : "Matches";
}

std::string summary(std::size_t count, double seconds) {
    const double ms = seconds * 1000;
    char time[32];
    std::snprintf(time, sizeof time, "%.0f ms", ms);
    // Below one millisecond a fixed text replaces the rounded number, which could read as 0:
    // 0.0004 s gives <1 ms, 0.0126 s gives 13 ms.
    return Format::counted(static_cast<std::int64_t>(count), "file", "files") + " \u00B7 " +
           (ms < 1 ? std::string("<1 ms") : std::string(time));
}

std::string kindTitle(FileKind kind) {
    switch (kind) {
        case FileKind::video: return "Video";
        case FileKind::image: return "Image";
        case FileKind::audio: return "Audio";
        case FileKind::archive: return "Archive";
        case FileKind::code: return "Code";
        case FileKind::document: return "Document";
        case FileKind::app: return "App";
        case FileKind::dataCache: return "Data";
        case FileKind::other: return "Other";
    }
    return "Other";
}

std::string dateText(const Row& row, const std::string& text, double now) {
    const bool opened = text.find("opened:") != std::string::npos && row.accessed.has_value();
    // A date later than now is pulled back to now, so that a file stamped in the future does not
    // give a negative age. The access date is dereferenced only when opened has already checked
    // that it exists.
    return std::string(opened ? "opened " : "modified ") +
           DateText::relative(std::min(opened ? *row.accessed : row.modified, now), now, true);
}

std::string selectionLine(std::size_t count, uint64_t bytes) {
    if (count == 0) return "Select files to move them to the Trash.";
    return std::to_string(count) + " selected \u00B7 " + Format::storage(bytes);
}

std::string moveButton(std::size_t count, uint64_t bytes) {
    return "Move " + Format::counted(static_cast<std::int64_t>(count), "item", "items") + " (" +
           Format::storage(bytes) + ") to Trash\u2026";
}

std::string confirmTitle(std::size_t count) {
    return "Move " + Format::counted(static_cast<std::int64_t>(count), "item", "items") + " to the Trash?";
}

std::string confirmMessage(std::size_t count, uint64_t bytes) {
    // One flag drives both the verb and the pronoun; a count of 0 takes the plural like any other.
    const bool one = count == 1;
    return Format::storage(bytes) + " in " +
           Format::counted(static_cast<std::int64_t>(count), "item", "items") + (one ? " moves" : " move") +
           " to the Trash. You can put " + (one ? "it" : "them") + " back from the Trash until you empty it.";
}

TrashMessage trashOutcome(const DiskIndexModel::TrashResult& result, std::size_t requested) {
    TrashMessage out;
    // The failures come keyed by path, so they are in path order already.
    for (const auto& [path, why] : result.failures)
        out.lines.push_back(std::filesystem::path(path).filename().string() + ": " + why);
    // Asking for more than 0 keeps an empty move from counting as refused. With 3 requested, 3
    // failures give the refusal headline, while 2 give the moved size and leave their reasons in
    // lines.
    out.refused = requested > 0 && result.failures.size() >= requested;
    out.headline = out.refused ? std::string(requested == 1 ? "Not moved to the Trash"
                                                            : "Nothing was moved to the Trash")
                               : "Moved " + Format::storage(result.freed) + " to the Trash";
    return out;
}

}  // namespace BiggestRules

}  // namespace korvista
