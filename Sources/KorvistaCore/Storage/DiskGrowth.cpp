/*
 * Reduces a disk index to the sizes of its larger folders and compares two such summaries.
 * summarize() makes a summary, History keeps a short dated list of them in a JSON file, pair()
 * picks two from a list, and changes() reports what grew or shrank between them. Folders are
 * matched by their path relative to the root, so two summaries compare sensibly when they describe
 * the same root.
 */
#include "KorvistaCore/Storage/DiskGrowth.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista::DiskGrowth {
namespace fs = std::filesystem;

namespace {

// Sizes are clamped to this before they are subtracted, so that a delta fits a signed 64-bit
// number.
constexpr uint64_t kSignedMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

uint64_t magnitude(int64_t v) {
    // Negating the smallest int64_t would overflow, so 1 is added before the sign is turned and
    // again after: -5 becomes 4 and then 5.
    return v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
}

// a * 4 < b * 3 for values up to 2^63, without overflow.
bool lessThanThreeQuarters(uint64_t a, uint64_t b) {
    __extension__ using Wide = unsigned __int128;
    return static_cast<Wide>(a) * 4 < static_cast<Wide>(b) * 3;
}

// Biggest change first, whether growth or loss. Equal changes go by path, which puts a folder
// ahead of what lies inside it; the folding in changes() meets them in that order.
bool byMagnitude(const Change& a, const Change& b) {
    const uint64_t ma = magnitude(a.delta()), mb = magnitude(b.delta());
    if (ma != mb) return ma > mb;
    return a.path < b.path;
}

// Asks for a slash right after the outer path, so "a/bc" is not inside "a/b", and a path is not
// inside itself.
bool inside(const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() + 1 && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

uint64_t unsignedValue(const nlohmann::json& j) {
    // A non-negative number held as signed passes too; negative and fractional ones throw.
    if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0))
        throw nlohmann::json::type_error::create(302, "expected an unsigned integer", &j);
    return j.get<uint64_t>();
}

}  // namespace

void to_json(nlohmann::json& j, const Summary& s) {
    nlohmann::json folders = nlohmann::json::object();
    for (const auto& [path, bytes] : s.folders) folders[path] = bytes;
    j = nlohmann::json{{"date", s.date},         {"fileCount", s.fileCount}, {"folders", std::move(folders)},
                       {"minBytes", s.minBytes}, {"root", s.root},           {"totalBytes", s.totalBytes}};
}

// Throws at the first field that does not fit, which may leave the summary half filled.
// History::load drops the whole history in that case.
void from_json(const nlohmann::json& j, Summary& s) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "summary is not an object", &j);
    const auto& date = j.at("date");
    // A date that is not finite would upset the sorting and the comparisons by date.
    if (!date.is_number() || !std::isfinite(date.get<double>()))
        throw nlohmann::json::type_error::create(302, "date is not a number", &date);
    s.date = date.get<double>();
    const auto& files = j.at("fileCount");
    if (!files.is_number_integer()) throw nlohmann::json::type_error::create(302, "fileCount", &files);
    s.fileCount = files.get<int64_t>();
    const auto& folders = j.at("folders");
    if (!folders.is_object()) throw nlohmann::json::type_error::create(302, "folders", &folders);
    s.folders.clear();
    for (const auto& [path, bytes] : folders.items()) s.folders[path] = unsignedValue(bytes);
    s.minBytes = unsignedValue(j.at("minBytes"));
    const auto& root = j.at("root");
    if (!root.is_string()) throw nlohmann::json::type_error::create(302, "root", &root);
    s.root = root.get<std::string>();
    s.totalBytes = unsignedValue(j.at("totalBytes"));
}

// The last non-empty component: "home/docs/" gives "docs". A path without one, such as "/", is
// returned whole.
std::string Change::name() const {
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) last = path.substr(start, end - start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return last.empty() ? path : last;
}

// A missing side counts as 0, so a folder of 300 bytes that is gone gives -300.
int64_t Change::delta() const {
    const uint64_t n = std::min(newBytes.value_or(0), kSignedMax);
    const uint64_t o = std::min(oldBytes.value_or(0), kSignedMax);
    return static_cast<int64_t>(n) - static_cast<int64_t>(o);
}

// Walks the index from its root with an explicit stack. A folder below minBytes is neither
// recorded nor opened.
Summary summarize(const DiskIndex& index, std::optional<double> date, int maxDepth, uint64_t minBytes) {
    struct Item {
        int32_t id;
        std::string path;
        int depth;
    };
    Summary summary;
    std::vector<Item> stack{{0, std::string(), 0}};
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        // The root has depth 0 and is not recorded itself. With maxDepth 4, a path of four
        // components is recorded but its folder is not opened.
        if (item.depth >= maxDepth) continue;
        for (const auto& child : index.children(item.id)) {
            if (child.bytes < minBytes) break;  // largest first: the rest are smaller
            if (!child.isDirectory) continue;
            std::string path = item.path.empty() ? child.name : item.path + "/" + child.name;
            summary.folders[path] = child.bytes;
            stack.push_back(Item{child.id, std::move(path), item.depth + 1});
        }
    }
    const auto rootNode = index.node(0);
    summary.date = date.value_or(index.builtAt());
    summary.root = validUTF8(standardizedPath(index.root()).string());
    // An index without a root node gives zero totals.
    summary.totalBytes = rootNode ? rootNode->bytes : 0;
    summary.fileCount = rootNode ? rootNode->fileCount : 0;
    summary.minBytes = minBytes;
    return summary;
}

std::vector<Change> changes(const Summary& from, const Summary& to, uint64_t minChange, std::size_t limit) {
    std::map<std::string, Change> all;
    // A path found in one summary alone keeps the other side empty, which is what isNew() and
    // isGone() read.
    for (const auto& [path, bytes] : from.folders) all[path].oldBytes = bytes;
    for (const auto& [path, bytes] : to.folders) all[path].newBytes = bytes;
    std::vector<Change> sorted;
    for (auto& [path, change] : all) {
        change.path = path;
        if (magnitude(change.delta()) >= minChange) sorted.push_back(std::move(change));
    }
    std::sort(sorted.begin(), sorted.end(), byMagnitude);

    std::vector<Change> result;
    for (auto& candidate : sorted) {
        // The chosen folder inside was picked earlier for a change at least as big in most cases,
        // and it says more precisely where the change is: with "home/docs" at +900 chosen, "home"
        // at +850 is dropped.
        const bool containsChosen = std::any_of(
            result.begin(), result.end(), [&](const Change& c) { return inside(c.path, candidate.path); });
        if (containsChosen) continue;
        const bool grew = candidate.delta() > 0;
        const auto outer = std::find_if(result.begin(), result.end(), [&](const Change& c) {
            return inside(candidate.path, c.path) && (c.delta() > 0) == grew;
        });
        if (outer != result.end()) {
            // The inner folder replaces the outer one when it holds at least three quarters of its
            // change. Against "home" at +1000, "home/docs" at +800 takes the place (3200 is not
            // below 3000), while +700 is dropped. Later candidates are measured against the
            // replacement, so the choice can move down several levels. A change in the opposite
            // direction gets an entry of its own.
            if (lessThanThreeQuarters(magnitude(candidate.delta()), magnitude(outer->delta()))) continue;
            *outer = std::move(candidate);
            continue;
        }
        result.push_back(std::move(candidate));
    }
    // A replacement sits in the place of a bigger change, so the order is made again before the
    // list is cut.
    std::sort(result.begin(), result.end(), byMagnitude);
    if (result.size() > limit) result.resize(limit);
    return result;
}

std::optional<Pair> pair(const std::vector<Summary>& summaries, std::optional<double> comparedTo) {
    std::vector<Summary> sorted = summaries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Summary& a, const Summary& b) { return a.date < b.date; });
    if (sorted.size() < 2) return std::nullopt;
    Pair result;
    result.current = sorted.back();
    const std::size_t others = sorted.size() - 1;
    if (!comparedTo) {
        result.old = sorted[others - 1];
        return result;
    }
    result.old = sorted[0];
    // Starts below the newest, so it is not compared with itself. With dates 10, 20 and 30,
    // comparing to 25 picks 20; comparing to 5 finds none and keeps the oldest, 10.
    for (std::size_t i = others; i-- > 0;)
        if (sorted[i].date <= *comparedTo) {
            result.old = sorted[i];
            break;
        }
    return result;
}

void History::add(const Summary& summary, std::size_t keepCount) {
    // Dates less than a second apart count as the same scan, and the new summary replaces the old
    // one. contains() uses the same window.
    std::erase_if(summaries, [&](const Summary& s) { return std::abs(s.date - summary.date) < 1.0; });
    summaries.push_back(summary);
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const Summary& a, const Summary& b) { return a.date < b.date; });
    // The oldest go first, so a summary older than all those in a full list is itself dropped.
    if (summaries.size() > keepCount)
        summaries.erase(summaries.begin(),
                        summaries.begin() + static_cast<std::ptrdiff_t>(summaries.size() - keepCount));
}

bool History::contains(double date) const {
    return std::any_of(summaries.begin(), summaries.end(),
                       [&](const Summary& s) { return std::abs(s.date - date) < 1.0; });
}

History History::load(const fs::path& file) {
    constexpr std::size_t kLimit = std::size_t{16} << 20;
    const auto decode = [](std::string_view bytes) -> std::optional<History> {
        History history;
        try {
            const auto j = nlohmann::json::parse(bytes);
            const auto& list = j.at("summaries");
            if (!list.is_array()) return std::nullopt;
            // One bad summary makes the whole file count as damaged, while an empty list is a
            // valid history.
            for (const auto& item : list) history.summaries.push_back(item.get<Summary>());
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return history;
    };
    return platform::loadStoredFile(file, kLimit, decode).value_or(History{});
}

void History::save(const fs::path& file) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : summaries) list.push_back(s);
    const std::string text =
        json::write(nlohmann::json{{"summaries", std::move(list)}}, false, json::Text::repaired);
    if (!platform::saveFile(file, text))
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                "cannot write " + file.string());
}

}  // namespace korvista::DiskGrowth
