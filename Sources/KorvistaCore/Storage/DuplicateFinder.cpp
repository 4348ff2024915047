#include "KorvistaCore/Storage/DuplicateFinder.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Sha256.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/FolderListing.hpp"

namespace korvista::DuplicateFinder {
namespace listing = platform::listing;

namespace {

constexpr std::size_t kFullBlock = 1 << 20;
constexpr uint64_t kWholeByPartial = 2 * partialChunk;

constexpr std::string_view kPackageExtensions[] = {"app",           "appex",
                                                   "bundle",        "framework",
                                                   "plugin",        "kext",
                                                   "xpc",           "systemextension",
                                                   "driver",        "prefpane",
                                                   "saver",         "qlgenerator",
                                                   "mdimporter",    "component",
                                                   "vst",           "vst3",
                                                   "aaxplugin",     "wdgt",
                                                   "photoslibrary", "photolibrary",
                                                   "aplibrary",     "migratedphotolibrary",
                                                   "musiclibrary",  "tvlibrary",
                                                   "imovielibrary", "theater",
                                                   "fcpbundle",     "logicx",
                                                   "band",          "lrdata",
                                                   "lrlibrary",     "sparsebundle",
                                                   "xcarchive",     "xcodeproj",
                                                   "xcworkspace",   "playground",
                                                   "docarchive",    "dsym",
                                                   "mlmodelc",      "pages",
                                                   "numbers",       "key",
                                                   "rtfd",          "pkg",
                                                   "mpkg"};
static_assert(std::size(kPackageExtensions) == 45);

double modifiedOf(const listing::Facts& f) {
    return static_cast<double>(f.modifiedSeconds) + static_cast<double>(f.modifiedNanoseconds) / 1e9;
}

struct FileKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
    std::size_t operator()(const FileKey& k) const noexcept {
        return std::hash<uint64_t>()(k.inode * 0x9E3779B97F4A7C15ULL ^ k.device);
    }
};

// An open file whose size still is the one the size phase saw; closed on every way out. Files this process
// holds open itself are not read.
class OpenFile {
public:
    OpenFile(const File& file, const std::vector<platform::FileIdentity>& held) {
        fd_ = listing::openToRead(file.path.c_str(), held);
        if (fd_ < 0) return;
        if (listing::sizeOf(fd_) != file.size) {
            listing::closeFile(fd_);
            fd_ = -1;
        }
    }
    ~OpenFile() { listing::closeFile(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

std::string keyOf(uint64_t size, const std::string& digest) {
    return std::to_string(size) + "-" + digest;
}

// A 64-bit hash of bytes, quick and not cryptographic (four lanes of multiply and rotate). It only tells
// files apart: files it cannot tell apart are then compared byte for byte.
class QuickHash {
public:
    explicit QuickHash(uint64_t seed) {
        lanes_[0] = seed + kPrime1 + kPrime2;
        lanes_[1] = seed + kPrime2;
        lanes_[2] = seed;
        lanes_[3] = seed - kPrime1;
    }

    void update(const char* data, std::size_t size) {
        length_ += size;
        std::size_t i = 0;
        for (; i + 32 <= size; i += 32)
            for (int l = 0; l < 4; ++l) lanes_[l] = round(lanes_[l], load(data + i + 8 * l));
        uint64_t last = 0;
        std::memcpy(&last, data + i, size - i < 8 ? size - i : 8);
        for (; i + 8 <= size; i += 8) lanes_[0] = round(lanes_[0], load(data + i));
        if (i < size) lanes_[1] = round(lanes_[1], last ^ (size - i));
    }

    uint64_t finish() const {
        uint64_t h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                     std::rotl(lanes_[3], 18) + length_;
        h ^= h >> 33;
        h *= kPrime2;
        h ^= h >> 29;
        h *= kPrime3;
        return h ^ (h >> 32);
    }

private:
    static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
    static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;
    static uint64_t load(const char* p) {
        uint64_t v = 0;
        std::memcpy(&v, p, 8);
        return v;
    }
    static uint64_t round(uint64_t lane, uint64_t value) {
        return std::rotl(lane + value * kPrime2, 31) * kPrime1;
    }
    uint64_t lanes_[4] = {};
    uint64_t length_ = 0;
};

// The quick hash of the head and the tail of a file larger than two chunks, and of every byte of a smaller
// one: files whose hashes differ differ, and the rest are confirmed by content.
std::optional<uint64_t> partialQuickHash(const File& file, char* buffer,
                                         const std::vector<platform::FileIdentity>& held) {
    const OpenFile open(file, held);
    if (open.fd() < 0) return std::nullopt;
    QuickHash hash(file.size);
    if (file.size > kWholeByPartial) {
        if (!listing::readAt(open.fd(), buffer, partialChunk, 0)) return std::nullopt;
        hash.update(buffer, partialChunk);
        if (!listing::readAt(open.fd(), buffer, partialChunk, file.size - partialChunk)) return std::nullopt;
        hash.update(buffer, partialChunk);
    } else {
        for (uint64_t offset = 0; offset < file.size; offset += partialChunk) {
            const auto length =
                static_cast<std::size_t>(std::min<uint64_t>(partialChunk, file.size - offset));
            if (!listing::readAt(open.fd(), buffer, length, offset)) return std::nullopt;
            hash.update(buffer, length);
        }
    }
    return hash.finish();
}

std::optional<std::string> fullHash(const File& file, char* buffer, const IsCancelled& isCancelled,
                                    const std::vector<platform::FileIdentity>& held) {
    const OpenFile open(file, held);
    if (open.fd() < 0) return std::nullopt;
    listing::readsInOrder(open.fd());
    Sha256 sha;
    uint64_t count = 0;
    for (;;) {
        if (isCancelled && isCancelled()) return std::nullopt;
        const long n = listing::readNext(open.fd(), buffer, kFullBlock);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (!sha.update(buffer, static_cast<std::size_t>(n))) return std::nullopt;
        count += static_cast<uint64_t>(n);
    }
    if (count != file.size) return std::nullopt;
    return sha.finishHex();
}

// A worker's read buffer: grown when a task needs more, never cleared (every byte used is read first).
class Scratch {
public:
    char* atLeast(std::size_t bytes) {
        if (bytes > size_) {
            data_.reset();
            data_.reset(new char[bytes]);
            size_ = bytes;
        }
        return data_.get();
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// Runs `task(i, buffer)` for i in [0, count) on up to `workers` threads, the caller's among them; each
// thread takes the next task and has a buffer of its own. A task gives how many files it settled, for
// `progress`. Stops taking tasks once `isCancelled` says so.
template <class Task>
void runTasks(std::size_t count, int workers, Phase phase, int64_t total, const IsCancelled& isCancelled,
              const ProgressHandler& progress, std::size_t bufferSize, const Task& task) {
    std::atomic<std::size_t> next{0};
    std::atomic<int64_t> done{0};
    const auto work = [&] {
        Scratch buffer;
        buffer.atLeast(bufferSize);
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            const bool stop = isCancelled && isCancelled();
            if (stop || i >= count) return;
            const int64_t settled = task(i, buffer);
            const int64_t before = done.fetch_add(settled);
            const int64_t after = before + settled;
            // About every 20 files, and once at the end.
            if (progress && settled > 0 && (before / 20 != after / 20 || after == total))
                progress(Progress{phase, after, total});
        }
    };
    const std::size_t threads =
        std::max<std::size_t>(1, std::min(count, static_cast<std::size_t>(std::max(workers, 0))));
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t w = 1; w < threads; ++w) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
}

// The most files of one size and head that are read side by side; a bigger set is hashed file by file.
constexpr std::size_t kMostSideBySide = 64;
// The bytes read per round for all the files of a set together.
constexpr std::size_t kSideBySideBytes = 512 * 1024;
// The most bytes read of one file per round: small enough that the compare and the digest find the block
// still in the processor's cache.
constexpr std::size_t kSideBySideBlock = 128 * 1024;

// Splits files of one size into sets of identical content by reading them side by side, block by block,
// comparing each block with the block of the first file of each set. A set's SHA-256 is taken over its
// first file only: the others hold the same bytes. Gives the sets of two files or more, each with the
// digest of its content; a file that cannot be read to its end, or is longer than its size, drops out.
std::vector<std::pair<std::string, std::vector<File>>> identicalSets(
    const std::vector<File>& files, Scratch& scratch, const IsCancelled& isCancelled,
    const std::vector<platform::FileIdentity>& held) {
    std::vector<std::pair<std::string, std::vector<File>>> out;
    const uint64_t size = files.front().size;
    std::vector<std::unique_ptr<OpenFile>> open;
    std::vector<std::size_t> member;  // open file -> index into `files`
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto f = std::make_unique<OpenFile>(files[i], held);
        if (f->fd() < 0) continue;
        listing::readsInOrder(f->fd());
        open.push_back(std::move(f));
        member.push_back(i);
    }
    if (open.size() < 2) return out;
    // Blocks no longer than the files, and no more than kSideBySideBytes for all of them at once.
    const std::size_t block = std::min<std::size_t>(
        std::clamp<std::size_t>(kSideBySideBytes / open.size() / 4096 * 4096, partialChunk, kSideBySideBlock),
        (size + 4095) / 4096 * 4096);
    char* const buffer = scratch.atLeast(block * open.size());
    const auto at = [&](std::size_t k) { return buffer + k * block; };

    struct Set {
        std::vector<std::size_t> open;  // indexes into `open`, the first one leading
        std::unique_ptr<Sha256> sha;
    };
    std::vector<Set> sets;
    sets.push_back(Set{{}, std::make_unique<Sha256>()});
    for (std::size_t k = 0; k < open.size(); ++k) sets[0].open.push_back(k);

    for (uint64_t offset = 0; offset < size && !sets.empty(); offset += block) {
        if (isCancelled && isCancelled()) return {};
        const auto length = static_cast<std::size_t>(std::min<uint64_t>(block, size - offset));
        std::vector<Set> next;
        for (Set& set : sets) {
            std::vector<std::size_t> readable;
            for (const std::size_t k : set.open)
                if (listing::readAt(open[k]->fd(), at(k), length, offset)) readable.push_back(k);
            // The first readable file leads; each other joins the first part whose leader's bytes it has.
            std::vector<Set> parts;
            for (const std::size_t k : readable) {
                auto part = std::find_if(parts.begin(), parts.end(), [&](const Set& p) {
                    return std::memcmp(at(p.open.front()), at(k), length) == 0;
                });
                if (part == parts.end()) {
                    parts.push_back(Set{{k}, nullptr});
                } else {
                    part->open.push_back(k);
                }
            }
            // Each part goes on from the digest so far: copies for all but the last, which takes it over.
            parts.erase(
                std::remove_if(parts.begin(), parts.end(), [](const Set& p) { return p.open.size() < 2; }),
                parts.end());
            for (std::size_t p = 0; p < parts.size(); ++p) {
                Set& part = parts[p];
                part.sha = p + 1 < parts.size() ? std::make_unique<Sha256>(*set.sha) : std::move(set.sha);
                if (part.sha->update(at(part.open.front()), length)) next.push_back(std::move(part));
            }
        }
        sets = std::move(next);
    }
    for (Set& set : sets) {
        // Past its size a file must end: one that grew since it was measured is no longer the one seen.
        std::vector<File> same;
        for (const std::size_t k : set.open)
            if (listing::endsAt(open[k]->fd(), size)) same.push_back(files[member[k]]);
        if (same.size() < 2) continue;
        if (auto digest = set.sha->finishHex()) out.emplace_back(keyOf(size, *digest), std::move(same));
    }
    return out;
}

bool isIntact(const File& file) {
    const auto facts = listing::factsOf(file.path.c_str());
    return facts && facts->regular && facts->size == file.size &&
           std::abs(modifiedOf(*facts) - file.modified) < 0.001;
}

}  // namespace

std::string_view File::name() const {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

std::optional<File> Group::keep() const {
    if (files.empty()) return std::nullopt;
    return files.front();
}

double Progress::fraction() const {
    const double x = total >= 1 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    switch (phase) {
        case Phase::sizes: return 0.05 * x;
        case Phase::partial: return 0.05 + 0.25 * x;
        case Phase::full: return 0.30 + 0.70 * x;
    }
    return x;
}

bool isPackageExtension(std::string_view lowerExtension) {
    return std::find(std::begin(kPackageExtensions), std::end(kPackageExtensions), lowerExtension) !=
           std::end(kPackageExtensions);
}

namespace {

// A folder's children down to the first below `minBytes` (of no bytes, when 0), largest first. Asked in
// growing batches, since a folder's children are made into nodes with their names as they are handed out,
// and past the bound they are not wanted: a map of a million entries has thousands of folders with a large
// file or two among many small ones.
std::vector<DiskIndex::Node> childrenFrom(const DiskIndex& index, int32_t folder, uint64_t minBytes) {
    const auto below = [&](const DiskIndex::Node& n) {
        return minBytes == 0 ? n.bytes == 0 : n.bytes < minBytes;
    };
    for (int limit = 8;; limit *= 4) {
        auto children = index.children(folder, limit);
        if (static_cast<int>(children.size()) < limit || below(children.back()) || limit > (1 << 24))
            return children;
    }
}

}  // namespace

std::vector<std::string> candidates(const DiskIndex& index, int32_t node, uint64_t minBytes,
                                    const Skip& skip) {
    std::vector<std::string> out;
    std::string rootPath = standardizedPath(index.url(node)).string();
    if (rootPath == "/") rootPath.clear();
    std::vector<std::pair<int32_t, std::string>> stack{{node, rootPath}};
    while (!stack.empty()) {
        auto [folder, path] = std::move(stack.back());
        stack.pop_back();
        for (const auto& child : childrenFrom(index, folder, minBytes)) {
            // Children come largest first, and a folder's bytes hold everything inside it.
            if (minBytes == 0 ? child.bytes == 0 : child.bytes < minBytes) break;
            // A name that is not valid UTF-8 shows repaired; the path must keep the bytes that name the file.
            std::string childPath = child.name.find("\xEF\xBF\xBD") == std::string::npos
                                        ? path + "/" + child.name
                                        : index.url(child.id).string();
            if (!child.isDirectory) {
                out.push_back(std::move(childPath));
                continue;
            }
            const auto dot = child.name.rfind('.');
            if (dot != std::string::npos && dot != 0) {
                const std::string extension = ascii::lowered(std::string_view(child.name).substr(dot + 1));
                if (isPackageExtension(extension)) continue;
            }
            if (child.name.starts_with(".")) continue;
            if (skip && skip(childPath)) continue;
            stack.emplace_back(child.id, std::move(childPath));
        }
    }
    return out;
}

std::vector<Group> find(const std::vector<std::string>& paths, uint64_t minBytes, int workers,
                        const IsCancelled& isCancelled, const ProgressHandler& progress) {
    // Sizes: only files that share their size with another can have a twin.
    std::map<uint64_t, std::vector<File>> bySize;
    std::unordered_set<FileKey, FileKeyHash> seen;
    std::unordered_map<std::string, std::size_t> position;
    const auto total = static_cast<int64_t>(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (isCancelled && isCancelled()) return {};
        if (i % 500 == 0 && progress) progress(Progress{Phase::sizes, static_cast<int64_t>(i), total});
        position.emplace(paths[i], i);
        const auto facts = listing::factsOf(paths[i].c_str());
        if (!facts || !facts->regular || facts->size < 1 || facts->size < minBytes || facts->blocks < 1)
            continue;
        if (!seen.insert(FileKey{facts->device, facts->inode}).second)
            continue;  // another link to a file already taken
        bySize[facts->size].push_back(File{paths[i], facts->size, modifiedOf(*facts)});
    }
    // Largest first, so the longest digests start early and the workers finish together.
    std::vector<File> sharing;
    for (auto it = bySize.rbegin(); it != bySize.rend(); ++it)
        if (it->second.size() >= 2) sharing.insert(sharing.end(), it->second.begin(), it->second.end());
    bySize.clear();
    if (sharing.empty()) return {};

    // Heads and tails, by a quick hash: files whose hashes differ cannot be twins.
    if (progress) progress(Progress{Phase::partial, 0, static_cast<int64_t>(sharing.size())});
    const auto held = platform::filesHeldOpen();
    std::vector<std::optional<uint64_t>> heads(sharing.size());
    runTasks(sharing.size(), workers, Phase::partial, static_cast<int64_t>(sharing.size()), isCancelled,
             progress, partialChunk, [&](std::size_t i, Scratch& buffer) -> int64_t {
                 heads[i] = partialQuickHash(sharing[i], buffer.atLeast(partialChunk), held);
                 return 1;
             });
    if (isCancelled && isCancelled()) return {};
    // Sets of one size and one head hash, in the order of `sharing` (largest first); those of files up to
    // two chunks were read whole and need no more than a check of their bytes, the rest are read whole.
    std::vector<std::vector<File>> small;
    std::vector<std::vector<File>> large;
    {
        std::map<std::pair<uint64_t, uint64_t>, std::size_t> setOf;
        std::vector<std::vector<File>> sets;
        for (std::size_t i = 0; i < sharing.size(); ++i) {
            if (!heads[i]) continue;
            const auto [it, added] = setOf.try_emplace({sharing[i].size, *heads[i]}, sets.size());
            if (added) sets.emplace_back();
            sets[it->second].push_back(sharing[i]);
        }
        for (auto& set : sets)
            if (set.size() >= 2)
                (set.front().size > kWholeByPartial ? large : small).push_back(std::move(set));
    }

    // The sets are settled by content: side by side, or file by file by SHA-256 when there are too many to
    // hold open at once.
    std::vector<Group> groups;
    std::mutex groupsMutex;
    const auto settle = [&](const std::vector<std::vector<File>>& sets, Phase phase, int64_t total,
                            const ProgressHandler& report) {
        std::vector<std::pair<std::size_t, std::size_t>> tasks;  // set, file (or npos for the whole set)
        for (std::size_t k = 0; k < sets.size(); ++k) {
            if (sets[k].size() <= kMostSideBySide) {
                tasks.emplace_back(k, std::string::npos);
            } else {
                for (std::size_t f = 0; f < sets[k].size(); ++f) tasks.emplace_back(k, f);
            }
        }
        std::map<std::string, std::vector<File>> byDigest;  // of the files hashed one by one
        runTasks(tasks.size(), workers, phase, total, isCancelled, report, 0,
                 [&](std::size_t i, Scratch& buffer) -> int64_t {
                     const auto [k, f] = tasks[i];
                     if (f == std::string::npos) {
                         auto found = identicalSets(sets[k], buffer, isCancelled, held);
                         std::lock_guard guard(groupsMutex);
                         for (auto& [id, files] : found)
                             groups.push_back(Group{std::move(id), files.front().size, std::move(files)});
                         return static_cast<int64_t>(sets[k].size());
                     }
                     const File& file = sets[k][f];
                     const auto digest = fullHash(file, buffer.atLeast(kFullBlock), isCancelled, held);
                     std::lock_guard guard(groupsMutex);
                     if (digest) byDigest[keyOf(file.size, *digest)].push_back(file);
                     return 1;
                 });
        for (auto& [id, files] : byDigest)
            if (files.size() >= 2) groups.push_back(Group{id, files.front().size, std::move(files)});
    };
    int64_t smallFiles = 0;
    for (const auto& set : small) smallFiles += static_cast<int64_t>(set.size());
    settle(small, Phase::partial, smallFiles, {});
    if (isCancelled && isCancelled()) return {};
    if (!large.empty()) {
        int64_t largeFiles = 0;
        for (const auto& set : large) largeFiles += static_cast<int64_t>(set.size());
        if (progress) progress(Progress{Phase::full, 0, largeFiles});
        settle(large, Phase::full, largeFiles, progress);
    }
    if (isCancelled && isCancelled()) return {};

    // Newest first within a group, equal times in input order; then most wasted space first, ties by the
    // first file's path.
    for (auto& g : groups)
        std::stable_sort(g.files.begin(), g.files.end(), [&](const File& a, const File& b) {
            if (a.modified != b.modified) return a.modified > b.modified;
            return position[a.path] < position[b.path];
        });
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.wasted() != b.wasted()) return a.wasted() > b.wasted();
        return a.files.front().path < b.files.front().path;
    });
    return groups;
}

std::vector<std::string> removable(const std::set<std::string>& selection, const Group& group) {
    std::vector<std::string> taken;
    for (const auto& f : group.files)
        if (selection.count(f.path) != 0) taken.push_back(f.path);
    if (taken.size() < group.files.size()) return taken;
    taken.erase(taken.begin());  // every copy chosen: the one that stays is kept
    return taken;
}

std::vector<std::string> stillSafe(const std::vector<std::string>& paths, const Group& group) {
    const auto chosenList = removable(std::set<std::string>(paths.begin(), paths.end()), group);
    const std::set<std::string> chosen(chosenList.begin(), chosenList.end());
    const bool anyStays = std::any_of(group.files.begin(), group.files.end(), [&](const File& f) {
        return chosen.count(f.path) == 0 && isIntact(f);
    });
    if (!anyStays) return {};
    std::vector<std::string> out;
    for (const auto& f : group.files)
        if (chosen.count(f.path) != 0 && isIntact(f)) out.push_back(f.path);
    return out;
}

}  // namespace korvista::DuplicateFinder
