/*
 * Answers questions about a scanned folder tree held in flat arrays. A folder's children fill one
 * unbroken run of records_, and the same positions of childOrder_ list them by size; parent links
 * lead back up to the root, record 0. Public methods take lock_ and then call helpers such as
 * lookup, makeNode and kindSums, which expect it to be held. forget() flags records instead of
 * removing them, so ids keep their meaning and readers have to skip flagged ones. The order of
 * files by size is built on first need and then kept.
 */
#include "KorvistaCore/Storage/DiskIndex.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <unordered_set>

#include "KorvistaCore/Storage/FileQuery.hpp"
#include "KorvistaCore/Storage/PhaseClock.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista {
namespace fs = std::filesystem;

// Works on the text alone and follows no links: "/a/./b/../c/" becomes "/a/c". Paths are compared
// as text in lookup(), so both sides go through here first.
fs::path standardizedPath(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    // Without a readable working folder the relative path is kept as given.
    if (ec) absolute = path;
    const std::string text = absolute.lexically_normal().string();
    std::size_t end = text.size();
    while (end > 1 && text[end - 1] == '/') --end;
    if (end == 0) return fs::path("/");
    return fs::path(text.substr(0, end));
}

std::string validUTF8(std::string_view bytes) {
    return utf8::repair(bytes);
}

// Matches whole components: "/home" and "/home/x" count, "/homework" does not. Mounts below
// "/run/media/" are excepted although "/run" is in the list.
bool isSystemMount(std::string_view path) {
    if (path == "/") return true;
    for (const std::string_view top : {"/boot", "/efi", "/usr", "/var", "/home", "/opt", "/srv", "/root",
                                       "/tmp", "/snap", "/nix", "/gnu", "/proc", "/sys", "/dev", "/run"})
        if (path == top ||
            (path.size() > top.size() && path.substr(0, top.size()) == top && path[top.size()] == '/'))
            return !(path.starts_with("/run/media/"));
    return false;
}

DiskIndex::ScanOptions DiskIndex::ScanOptions::startupDisk(
    const std::vector<platform::MountedVolume>& volumes) {
    ScanOptions options;
    for (const auto& v : volumes)
        if (v.path != "/" && isSystemMount(v.path) && !v.path.starts_with("/snap/"))
            options.mountPoints.insert(v.path);
    // The first two show kernel data rather than files on a disk, so sizes read there would say
    // nothing about its use.
    options.excluded = {"/proc", "/sys", "/dev", "/run"};
    return options;
}

DiskIndex::ScanOptions DiskIndex::ScanOptions::startupDisk() {
    return startupDisk(platform::VolumeSource::system().volumes());
}

std::vector<std::string> DiskIndex::skippedFolders() {
    const std::string home = standardizedPath(Paths::home()).string();
    return {home + "/Library/Containers", home + "/Library/Group Containers"};
}

// The gate for ids that come from callers: it refuses those out of range as well as forgotten
// records.
bool DiskIndex::isNode(int32_t id) const {
    return id >= 0 && static_cast<std::size_t>(id) < records_.size() &&
           (records_[static_cast<std::size_t>(id)].flags & flagForgotten) == 0;
}

std::string_view DiskIndex::rawName(uint32_t name) const {
    // The loader has checked that the starts rise and end inside the bytes; a built index holds by design.
    if (static_cast<std::size_t>(name) + 1 >= nameStarts_.size()) return {};
    // Name k runs from its own start to the start of the next, less one closing byte. With starts
    // 0 and 5, the name is bytes 0 to 3. That is why the starts hold one more value than there are
    // names.
    const uint32_t start = nameStarts_[name];
    const uint32_t end = nameStarts_[name + 1];
    if (end <= start || end > nameBytes_.size()) return {};
    return std::string_view(reinterpret_cast<const char*>(nameBytes_.data()) + start, end - start - 1);
}

// Expects lock_ to be held and an id that isNode() accepts, since it indexes without a check.
DiskIndex::Node DiskIndex::makeNode(int32_t id) const {
    const Record& r = records_[static_cast<std::size_t>(id)];
    Node n;
    n.id = id;
    n.parent = r.parent;
    // The root is shown under rootName_; other names are repaired for display, so they may differ
    // from the bytes on disk. Use url() to reach the file.
    n.name = id == 0 ? rootName_ : validUTF8(rawName(r.name));
    n.isDirectory = (r.flags & flagDirectory) != 0;
    n.bytes = r.bytes;
    n.fileCount = r.fileCount;
    n.modified = static_cast<double>(r.modified);
    // A stored 0 means that no access time is known, and the node's field stays empty.
    if (r.accessed != 0) n.accessed = static_cast<double>(r.accessed);
    n.kind = fileKindAt(r.kind);
    // Both bits must be set, so a file with the unreadable flag does not count as an unread
    // folder.
    n.isUnread = (r.flags & (flagDirectory | flagUnreadable)) == (flagDirectory | flagUnreadable);
    return n;
}

std::optional<DiskIndex::Node> DiskIndex::node(int32_t id) const {
    std::lock_guard guard(lock_);
    if (!isNode(id)) return std::nullopt;
    return makeNode(id);
}

std::vector<DiskIndex::Node> DiskIndex::children(int32_t id) const {
    return children(id, INT32_MAX);
}

std::vector<DiskIndex::Node> DiskIndex::children(int32_t id, int limit) const {
    std::vector<Node> out;
    if (limit <= 0) return out;
    std::lock_guard guard(lock_);
    if (!isNode(id)) return out;
    const Record& r = records_[static_cast<std::size_t>(id)];
    if ((r.flags & flagDirectory) == 0) return out;
    for (int32_t i = 0; i < r.childCount; ++i) {
        // Going through childOrder_ gives the children largest first, which summarize() relies on
        // to stop early.
        const int32_t child = childOrder_[static_cast<std::size_t>(r.firstChild + i)];
        // Forgotten children are passed over without using up the limit.
        if (!isNode(child)) continue;
        out.push_back(makeNode(child));
        if (static_cast<int>(out.size()) >= limit) break;
    }
    return out;
}

int DiskIndex::childCount(int32_t id) const {
    std::lock_guard guard(lock_);
    if (!isNode(id)) return 0;
    const Record& r = records_[static_cast<std::size_t>(id)];
    if ((r.flags & flagDirectory) == 0) return 0;
    int count = 0;
    // The stored childCount still includes forgotten children, so the live ones are counted
    // afresh.
    for (int32_t c = r.firstChild; c < r.firstChild + r.childCount; ++c)
        if ((records_[static_cast<std::size_t>(c)].flags & flagForgotten) == 0) ++count;
    return count;
}

fs::path DiskIndex::url(int32_t id) const {
    std::lock_guard guard(lock_);
    // An unknown or forgotten id gives the root's path, not an empty one. A caller about to act on
    // the path should first make sure with node() that the id is live.
    if (id == 0 || !isNode(id)) return root_;
    std::vector<std::string_view> names;
    // Climbs to the root and stops before it, because root_ already holds its path. The names come
    // out innermost first and are joined in reverse.
    for (int32_t at = id; at > 0; at = records_[static_cast<std::size_t>(at)].parent)
        names.push_back(rawName(records_[static_cast<std::size_t>(at)].name));
    std::string path = root_.string();
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        // A root of "/" already ends in a slash, so this keeps "/usr" from becoming "//usr".
        if (path.empty() || path.back() != '/') path += '/';
        path += *it;  // the bytes as the file system gave them, so the path names the real file
    }
    return fs::path(path);
}

std::vector<DiskIndex::Node> DiskIndex::ancestry(int32_t id) const {
    std::lock_guard guard(lock_);
    std::vector<Node> out;
    if (!isNode(id)) return out;
    for (int32_t at = id; at >= 0; at = records_[static_cast<std::size_t>(at)].parent) {
        out.push_back(makeNode(at));
        if (at == 0) break;
    }
    // Collected from the node upwards, then turned so that the root comes first.
    std::reverse(out.begin(), out.end());
    return out;
}

// Finds the live record for a path by going down one component at a time. The caller holds lock_
// and has made sure that there are records.
std::optional<int32_t> DiskIndex::lookup(const fs::path& path) const {
    const std::string rootPath = standardizedPath(root_).string();
    const std::string given = standardizedPath(path).string();
    if (given == rootPath) return 0;
    std::string prefix = rootPath;
    // The closing slash keeps a root of "/home/us" from matching "/home/user".
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (given.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string_view rest = std::string_view(given).substr(prefix.size());
    int32_t current = 0;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty()) continue;
        const Record& r = records_[static_cast<std::size_t>(current)];
        if ((r.flags & flagDirectory) == 0) return std::nullopt;
        std::optional<int32_t> found;
        // Tries the children one by one, so the cost grows with the size of each folder on the
        // way. Raw bytes are compared because different names can look the same once repaired.
        for (int32_t c = r.firstChild; c < r.firstChild + r.childCount; ++c) {
            const Record& child = records_[static_cast<std::size_t>(c)];
            if ((child.flags & flagForgotten) != 0) continue;
            if (rawName(child.name) == component) {
                found = c;
                break;
            }
        }
        if (!found) return std::nullopt;
        current = *found;
    }
    return current;
}

std::optional<int32_t> DiskIndex::id(const fs::path& path) const {
    std::lock_guard guard(lock_);
    // lookup() would read record 0, so an empty index is turned away here.
    if (records_.empty()) return std::nullopt;
    return lookup(path);
}

// Adds up the bytes of the live files below a record, by kind. A folder's own total is left out,
// since it already contains its files and would count them twice. The caller holds lock_ and
// passes a valid id.
void DiskIndex::kindSums(int32_t id, uint64_t (&sums)[9]) const {
    std::fill(std::begin(sums), std::end(sums), 0);
    const Record& top = records_[static_cast<std::size_t>(id)];
    if ((top.flags & flagDirectory) == 0) {
        sums[top.kind] += top.bytes;
        return;
    }
    // The folders whose contents are still to be added: a big tree's first levels are opened here until
    // there are enough folders to share out among threads.
    std::vector<int32_t> frontier{id};
    // Below 131,072 files one thread does the work; above that, at most 8.
    const unsigned threads = top.fileCount >= (1u << 17) ? std::min(platform::processorsAllowed(), 8u) : 1u;
    const auto addChildren = [&](const Record& folder, uint64_t(&into)[9], std::vector<int32_t>& folders) {
        for (int32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
            const Record& child = records_[static_cast<std::size_t>(c)];
            if ((child.flags & flagForgotten) != 0) continue;
            if ((child.flags & flagDirectory) != 0)
                folders.push_back(c);
            else
                into[child.kind] += child.bytes;
        }
    };
    // With 8 threads this opens level after level until there are at least 64 folders to share, or
    // none left. Files met on the way go straight into sums.
    while (threads > 1 && !frontier.empty() && frontier.size() < threads * 8) {
        std::vector<int32_t> next;
        for (const int32_t f : frontier) addChildren(records_[static_cast<std::size_t>(f)], sums, next);
        frontier.swap(next);
    }
    std::atomic<std::size_t> taken{0};
    std::vector<std::array<uint64_t, 9>> shares(threads);
    inParallel(threads, [&](unsigned t) {
        uint64_t mine[9] = {};
        std::vector<int32_t> stack;
        // The shared counter hands each thread the next untaken folder, so one that gets small
        // folders simply takes more of them.
        for (std::size_t k = taken++; k < frontier.size(); k = taken++) {
            stack.push_back(frontier[k]);
            while (!stack.empty()) {
                const Record& folder = records_[static_cast<std::size_t>(stack.back())];
                stack.pop_back();
                addChildren(folder, mine, stack);
            }
        }
        // Each thread counts in an array of its own and hands it over once at the end, so no
        // counter is shared while the work runs.
        std::copy(std::begin(mine), std::end(mine), shares[t].begin());
    });
    // Added to what sums holds already: the files met while the first levels were opened.
    for (const auto& share : shares)
        for (int k = 0; k < 9; ++k) sums[k] += share[static_cast<std::size_t>(k)];
}

std::map<FileKind, uint64_t> DiskIndex::kindTotals(int32_t id) const {
    std::map<FileKind, uint64_t> out;
    std::lock_guard guard(lock_);
    if (!isNode(id)) return out;
    uint64_t sums[9];
    kindSums(id, sums);
    // Kinds without bytes are left out of the map.
    for (uint8_t k = 0; k < 9; ++k)
        if (sums[k] != 0) out[fileKindAt(k)] = sums[k];
    return out;
}

// Lists live files largest first, up to the limit. Empty files are not listed, even when the query
// would accept them.
std::vector<DiskIndex::Node> DiskIndex::files(const FileQuery& query, int limit) const {
    std::vector<Node> out;
    if (limit < 1) return out;
    std::lock_guard guard(lock_);
    // A few of the biggest with no conditions, before the order is made: picked in one pass, each thread
    // keeping the biggest of a run of records, rather than sorting every file.
    constexpr int kPicked = 64;
    // This way leaves filesBySize_ unset, so a first request with conditions or a larger limit
    // still has to build the full order.
    if (!filesBySize_ && query.isEmpty() && limit <= kPicked) {
        const std::size_t n = records_.size();
        const unsigned threads =
            n >= (std::size_t{1} << 17) ? std::min(platform::processorsAllowed(), 8u) : 1u;
        using Key = std::pair<uint64_t, int32_t>;
        const auto largestFirst = [](const Key& a, const Key& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        };
        std::vector<std::vector<Key>> best(threads);
        inParallel(threads, [&](unsigned t) {
            // A heap whose top is the smallest kept.
            auto& heap = best[t];
            // Neighbouring runs share their bounds, so no record is missed or seen twice: 10
            // records on 4 threads split at 0, 2, 5, 7 and 10.
            for (std::size_t i = n * t / threads; i < n * (t + 1) / threads; ++i) {
                const Record& r = records_[i];
                // Forgotten files must be dropped here already, or they would take places in the
                // heap from live ones.
                if ((r.flags & (flagDirectory | flagForgotten)) != 0 || r.bytes == 0) continue;
                const Key key{r.bytes, static_cast<int32_t>(i)};
                if (heap.size() < static_cast<std::size_t>(limit)) {
                    heap.push_back(key);
                    std::push_heap(heap.begin(), heap.end(), largestFirst);
                } else if (largestFirst(key, heap.front())) {
                    // Moves the smallest kept key to the back, where the new one overwrites it,
                    // and then restores the heap.
                    std::pop_heap(heap.begin(), heap.end(), largestFirst);
                    heap.back() = key;
                    std::push_heap(heap.begin(), heap.end(), largestFirst);
                }
            }
        });
        std::vector<Key> all;
        // A file among the biggest overall is also among the biggest of its run, so sorting these
        // few is enough: at most 512 keys with 8 threads and a limit of 64.
        for (const auto& part : best) all.insert(all.end(), part.begin(), part.end());
        std::sort(all.begin(), all.end(), largestFirst);
        for (const Key& key : all) {
            if (static_cast<int>(out.size()) >= limit) break;
            out.push_back(makeNode(key.second));
        }
        return out;
    }
    if (!filesBySize_) {
        // Sorted as (size, id) pairs side by side rather than through the records, which lie far apart; on
        // several threads for a big index, each gathering and sorting the keys of a run of records, then
        // merging its share of the order.
        PhaseClock clock("files");
        const std::size_t n = records_.size();
        const unsigned threads =
            n >= (std::size_t{1} << 17) ? std::min(platform::processorsAllowed(), 8u) : 1u;
        // Largest first; equal sizes in the order of their ids.
        const auto largestFirst = [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        };
        std::vector<LargeVector<std::pair<uint64_t, int32_t>>> runs(threads);
        inParallel(threads, [&](unsigned t) {
            auto& run = runs[t];
            const std::size_t from = n * t / threads, to = n * (t + 1) / threads;
            std::size_t count = 0;
            // Counting first lets the run reserve its exact size. Forgotten files are not left out
            // here; the loop over the finished order skips them, so forget() need not rebuild it.
            for (std::size_t i = from; i < to; ++i)
                count += (records_[i].flags & flagDirectory) == 0 && records_[i].bytes != 0;
            run.reserve(count);
            for (std::size_t i = from; i < to; ++i) {
                const Record& r = records_[i];
                if ((r.flags & flagDirectory) == 0 && r.bytes != 0)
                    run.emplace_back(r.bytes, static_cast<int32_t>(i));
            }
            std::sort(run.begin(), run.end(), largestFirst);
        });
        clock.mark("sorted runs");
        std::size_t total = 0;
        for (const auto& run : runs) total += run.size();
        LargeVector<int32_t> order;
        resizeTouchingInParallel(order, total, threads, true);
        mergeSortedRuns(
            runs, largestFirst, threads,
            [&](std::size_t at, const std::pair<uint64_t, int32_t>& key) { order[at] = key.second; });
        // The runs given back side by side: each is unmapped page by page.
        inParallel(threads, [&](unsigned t) { LargeVector<std::pair<uint64_t, int32_t>>().swap(runs[t]); });
        filesBySize_ = std::move(order);
        clock.mark("merged");
    }
    // Read once, so that all files are held against the same moment.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const bool needsName = query.needsName();
    for (const int32_t file : *filesBySize_) {
        const Record& r = records_[static_cast<std::size_t>(file)];
        if ((r.flags & flagForgotten) != 0) continue;
        const std::optional<double> accessed =
            r.accessed == 0 ? std::nullopt : std::optional<double>(static_cast<double>(r.accessed));
        // Repairing a name costs time for each file, so it is done when the query looks at names
        // and skipped otherwise.
        const std::string name = needsName ? validUTF8(rawName(r.name)) : std::string();
        if (!query.matches(name, r.bytes, static_cast<double>(r.modified), accessed, fileKindAt(r.kind), now))
            continue;
        out.push_back(makeNode(file));
        if (static_cast<int>(out.size()) >= limit) break;
    }
    return out;
}

// Sorts one folder's stretch of childOrder_ and leaves the records where they are, so ids do not
// change. Equal sizes go by id, which keeps the order the same from one sort to the next.
void DiskIndex::sortBlock(int32_t id) {
    const Record& r = records_[static_cast<std::size_t>(id)];
    if (r.childCount < 2) return;
    auto first = childOrder_.begin() + r.firstChild;
    std::sort(first, first + r.childCount, [&](int32_t a, int32_t b) {
        const uint64_t ba = records_[static_cast<std::size_t>(a)].bytes;
        const uint64_t bb = records_[static_cast<std::size_t>(b)].bytes;
        return ba != bb ? ba > bb : a < b;
    });
}

// Takes paths out of the index without a new scan: flags each subtree, lowers the totals of the
// folders above it, then brings the order and main kind of those folders up to date.
void DiskIndex::forget(const std::vector<fs::path>& paths) {
    std::lock_guard guard(lock_);
    if (records_.empty()) return;
    std::unordered_set<int32_t> touched;
    for (const auto& path : paths) {
        const auto found = lookup(path);
        // Paths not in the index are ignored, and the root cannot be forgotten.
        if (!found || *found == 0) continue;
        const int32_t id = *found;
        Record& rec = records_[static_cast<std::size_t>(id)];
        if ((rec.flags & flagForgotten) != 0) continue;
        const uint64_t bytes = rec.bytes;
        const uint32_t files = rec.fileCount;
        // Flags everything below as well, because kindSums() and files() look at each record's own
        // flag and not at its parents.
        std::vector<int32_t> stack{id};
        while (!stack.empty()) {
            Record& r = records_[static_cast<std::size_t>(stack.back())];
            stack.pop_back();
            r.flags |= flagForgotten;
            if ((r.flags & flagDirectory) != 0)
                for (int32_t c = r.firstChild; c < r.firstChild + r.childCount; ++c) stack.push_back(c);
        }
        // Overlapping paths are not subtracted twice. If a folder of 1000 bytes holds a child of
        // 300, forgetting the child and then the folder takes 300 and then 700 from the folders
        // above; in the other order the child is no longer found.
        for (int32_t at = rec.parent; at >= 0; at = records_[static_cast<std::size_t>(at)].parent) {
            Record& a = records_[static_cast<std::size_t>(at)];
            // The smaller of the two is taken so that an unsigned total stops at 0 instead of
            // wrapping.
            a.bytes -= std::min(a.bytes, bytes);
            a.fileCount -= std::min(a.fileCount, files);
            touched.insert(at);
            if (at == 0) break;
        }
    }
    // Done after all paths, so a folder that lost several items is worked through once.
    for (const int32_t folder : touched) {
        const int32_t parent = records_[static_cast<std::size_t>(folder)].parent;
        // The folder has shrunk, so its place among its siblings may have changed.
        if (parent >= 0) sortBlock(parent);
        sortBlock(folder);
        uint64_t sums[9];
        kindSums(folder, sums);
        // The kind with the most bytes becomes the folder's kind, and a tie goes to the lower
        // index. A folder with no bytes left keeps the kind it had.
        int best = -1;
        for (int k = 0; k < 9; ++k)
            if (sums[k] > 0 && (best < 0 || sums[k] > sums[best])) best = k;
        if (best >= 0) records_[static_cast<std::size_t>(folder)].kind = static_cast<uint8_t>(best);
    }
}

// This and the three accessors below each take the lock separately, so a forget() between two
// calls shows in the later result alone. Callers who need matching arrays must keep changes out in
// between.
DiskIndex::Records DiskIndex::records() const {
    std::lock_guard guard(lock_);
    return records_;
}
DiskIndex::ChildOrder DiskIndex::childOrder() const {
    std::lock_guard guard(lock_);
    return childOrder_;
}
DiskIndex::NameStarts DiskIndex::nameStarts() const {
    std::lock_guard guard(lock_);
    return nameStarts_;
}
DiskIndex::NameBytes DiskIndex::nameBytes() const {
    std::lock_guard guard(lock_);
    return nameBytes_;
}

}  // namespace korvista
