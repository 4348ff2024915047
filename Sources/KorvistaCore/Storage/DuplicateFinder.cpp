#include "KorvistaCore/Storage/DuplicateFinder.hpp"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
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
constexpr uint64_t kSegment = 64 * kFullBlock;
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

// XXH3 over bytes fed in pieces: quick and not cryptographic. It only tells files apart: files it cannot
// tell apart are then compared byte for byte.
class FastHash {
public:
    FastHash() : state_(XXH3_createState()) {
        if (state_ != nullptr && XXH3_64bits_reset(state_.get()) != XXH_OK) state_.reset();
    }
    void update(const char* data, std::size_t size) {
        if (state_ != nullptr && XXH3_64bits_update(state_.get(), data, size) != XXH_OK) state_.reset();
    }
    std::optional<uint64_t> finish() const {
        if (state_ == nullptr) return std::nullopt;
        return XXH3_64bits_digest(state_.get());
    }

private:
    struct Free {
        void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
    };
    std::unique_ptr<XXH3_state_t, Free> state_;
};

// The fast hash of the head and the tail of a file larger than two chunks, and of every byte of a smaller
// one: files whose hashes differ differ, and the rest are confirmed by content.
std::optional<uint64_t> partialFastHash(const File& file, char* buffer,
                                        const std::vector<platform::FileIdentity>& held) {
    const OpenFile open(file, held);
    if (open.fd() < 0) return std::nullopt;
    FastHash hash;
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

// The fast hash of one segment of a file; the segments of a large file are hashed side by side, so one
// file does not keep a worker long. The last one also checks that the file ends at its size.
std::optional<uint64_t> segmentFastHash(const File& file, uint64_t segment, char* buffer,
                                        const IsCancelled& isCancelled,
                                        const std::vector<platform::FileIdentity>& held) {
    const OpenFile open(file, held);
    if (open.fd() < 0) return std::nullopt;
    const uint64_t end = std::min(file.size, (segment + 1) * kSegment);
    FastHash hash;
    for (uint64_t offset = segment * kSegment; offset < end; offset += kFullBlock) {
        if (isCancelled && isCancelled()) return std::nullopt;
        const auto length = static_cast<std::size_t>(std::min<uint64_t>(kFullBlock, end - offset));
        if (!listing::readAt(open.fd(), buffer, length, offset)) return std::nullopt;
        hash.update(buffer, length);
    }
    if (end == file.size && !listing::endsAt(open.fd(), file.size)) return std::nullopt;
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
// thread takes the next task and has a buffer of its own. A task gives how many files it settled, counted
// on from `already` for `progress`. Stops taking tasks once `isCancelled` says so.
template <class Task>
void runTasks(std::size_t count, int workers, Phase phase, int64_t already, int64_t total,
              const IsCancelled& isCancelled, const ProgressHandler& progress, std::size_t bufferSize,
              const Task& task) {
    std::atomic<std::size_t> next{0};
    std::atomic<int64_t> done{already};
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

// The most files read side by side; a bigger set is first hashed whole, file by file.
constexpr std::size_t kMostSideBySide = 64;
// The bytes read per round for all the files compared together.
constexpr std::size_t kSideBySideBytes = 512 * 1024;
// The most bytes read of one file per round: small enough that the compare finds the block still in the
// processor's cache.
constexpr std::size_t kSideBySideBlock = 128 * 1024;

// Of files of one size that share a fast hash, those with the first readable file's bytes, that file first;
// `rest` gets the others that could be read. Reads the leader and up to kMostSideBySide - 1 others side by
// side, block by block. A file that cannot be read to its size, or is longer, drops out.
std::vector<File> sameAsLeader(const std::vector<File>& files, std::vector<File>& rest, Scratch& scratch,
                               const IsCancelled& isCancelled,
                               const std::vector<platform::FileIdentity>& held) {
    const uint64_t size = files.front().size;
    std::unique_ptr<OpenFile> leader;
    std::size_t first = 0;
    for (; first < files.size() && !leader; ++first) {
        leader = std::make_unique<OpenFile>(files[first], held);
        if (leader->fd() < 0) leader.reset();
    }
    if (!leader) return {};
    listing::readsInOrder(leader->fd());
    std::vector<File> same{files[first - 1]};
    for (std::size_t from = first; from < files.size(); from += kMostSideBySide - 1) {
        std::vector<std::unique_ptr<OpenFile>> open;
        std::vector<std::size_t> member;  // open file -> index into `files`
        for (std::size_t i = from; i < files.size() && i < from + kMostSideBySide - 1; ++i) {
            auto f = std::make_unique<OpenFile>(files[i], held);
            if (f->fd() < 0) continue;
            listing::readsInOrder(f->fd());
            open.push_back(std::move(f));
            member.push_back(i);
        }
        if (open.empty()) continue;
        // Blocks no longer than the files, and no more than kSideBySideBytes for all of them at once.
        const std::size_t block =
            std::min<std::size_t>(std::clamp<std::size_t>(kSideBySideBytes / (open.size() + 1) / 4096 * 4096,
                                                          partialChunk, kSideBySideBlock),
                                  (size + 4095) / 4096 * 4096);
        char* const buffer = scratch.atLeast(block * (open.size() + 1));
        const auto at = [&](std::size_t k) { return buffer + (k + 1) * block; };
        std::vector<bool> equal(open.size(), true);
        std::size_t left = open.size();
        for (uint64_t offset = 0; offset < size && left > 0; offset += block) {
            if (isCancelled && isCancelled()) return {};
            const auto length = static_cast<std::size_t>(std::min<uint64_t>(block, size - offset));
            if (!listing::readAt(leader->fd(), buffer, length, offset)) {
                rest.assign(files.begin() + static_cast<std::ptrdiff_t>(first), files.end());
                return {};
            }
            for (std::size_t k = 0; k < open.size(); ++k) {
                if (!equal[k]) continue;
                if (!listing::readAt(open[k]->fd(), at(k), length, offset)) {
                    equal[k] = false;
                    --left;
                    open[k].reset();  // unreadable: in no set
                } else if (std::memcmp(buffer, at(k), length) != 0) {
                    equal[k] = false;
                    --left;
                }
            }
        }
        // Past its size a file must end: one that grew since it was measured is no longer the one seen.
        for (std::size_t k = 0; k < open.size(); ++k) {
            if (!open[k] || !listing::endsAt(open[k]->fd(), size)) continue;
            (equal[k] ? same : rest).push_back(files[member[k]]);
        }
    }
    if (!listing::endsAt(leader->fd(), size)) {
        rest.assign(files.begin() + static_cast<std::ptrdiff_t>(first), files.end());
        return {};
    }
    return same;
}

// Files of one size that share a fast hash, split into the sets of identical content (two files or more);
// a hash collision leaves the files apart.
std::vector<std::vector<File>> confirmedSets(std::vector<File> files, Scratch& scratch,
                                             const IsCancelled& isCancelled,
                                             const std::vector<platform::FileIdentity>& held) {
    std::vector<std::vector<File>> out;
    while (files.size() >= 2) {
        if (isCancelled && isCancelled()) return {};
        std::vector<File> rest;
        auto same = sameAsLeader(files, rest, scratch, isCancelled, held);
        if (same.size() >= 2) out.push_back(std::move(same));
        files = std::move(rest);
    }
    return out;
}

// Splits files of one size (at most kMostSideBySide) into sets of identical content by reading them side by
// side, block by block, comparing each block with the block of the first file of each set. Gives the sets of
// two files or more; a file that cannot be read to its end, or is longer than its size, drops out.
// `firstAlone` is set once the first file is known to have no twin here.
std::vector<std::vector<File>> identicalSets(const std::vector<File>& files, Scratch& scratch,
                                             const IsCancelled& isCancelled,
                                             const std::vector<platform::FileIdentity>& held,
                                             std::atomic<bool>& firstAlone) {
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
    if (member.empty() || member.front() != 0) firstAlone = true;
    if (open.size() < 2) return {};
    // Blocks no longer than the files, and no more than kSideBySideBytes for all of them at once.
    const std::size_t block = std::min<std::size_t>(
        std::clamp<std::size_t>(kSideBySideBytes / open.size() / 4096 * 4096, partialChunk, kSideBySideBlock),
        (size + 4095) / 4096 * 4096);
    char* const buffer = scratch.atLeast(block * open.size());
    const auto at = [&](std::size_t k) { return buffer + k * block; };

    std::vector<std::vector<std::size_t>> sets{{}};  // indexes into `open`, the first one leading
    for (std::size_t k = 0; k < open.size(); ++k) sets[0].push_back(k);
    for (uint64_t offset = 0; offset < size && !sets.empty(); offset += block) {
        if (isCancelled && isCancelled()) return {};
        const auto length = static_cast<std::size_t>(std::min<uint64_t>(block, size - offset));
        std::vector<std::vector<std::size_t>> next;
        for (const auto& set : sets) {
            // The first readable file leads; each other joins the first part whose leader's bytes it has.
            std::vector<std::vector<std::size_t>> parts;
            for (const std::size_t k : set) {
                if (!listing::readAt(open[k]->fd(), at(k), length, offset)) continue;
                auto part = std::find_if(parts.begin(), parts.end(), [&](const auto& p) {
                    return std::memcmp(at(p.front()), at(k), length) == 0;
                });
                if (part == parts.end()) {
                    parts.push_back({k});
                } else {
                    part->push_back(k);
                }
            }
            for (auto& part : parts)
                if (part.size() >= 2) next.push_back(std::move(part));
        }
        sets = std::move(next);
        if (member.front() == 0 &&
            std::none_of(sets.begin(), sets.end(), [](const auto& set) { return set.front() == 0; }))
            firstAlone = true;
    }
    std::vector<std::vector<File>> out;
    for (const auto& set : sets) {
        // Past its size a file must end: one that grew since it was measured is no longer the one seen.
        std::vector<File> same;
        for (const std::size_t k : set)
            if (listing::endsAt(open[k]->fd(), size)) same.push_back(files[member[k]]);
        if (same.size() >= 2) out.push_back(std::move(same));
    }
    if (out.empty() || !(out.front().front() == files.front())) firstAlone = true;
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

// Newest first within a group, equal times in input order; then most wasted space first, ties by the first
// file's path.
std::vector<Group> inSearchOrder(std::vector<Group> groups,
                                 const std::unordered_map<std::string, std::size_t>& position) {
    for (auto& g : groups)
        std::stable_sort(g.files.begin(), g.files.end(), [&](const File& a, const File& b) {
            if (a.modified != b.modified) return a.modified > b.modified;
            return position.at(a.path) < position.at(b.path);
        });
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.wasted() != b.wasted()) return a.wasted() > b.wasted();
        return a.files.front().path < b.files.front().path;
    });
    return groups;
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

namespace {

std::vector<Group> findRemapped(const std::vector<std::string>& paths, uint64_t minBytes, int workers,
                                const IsCancelled& isCancelled, const ProgressHandler& progress,
                                const std::function<uint64_t(uint64_t)>& remap) {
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
    // Largest first, so the longest reads start early and the workers finish together.
    std::vector<File> sharing;
    for (auto it = bySize.rbegin(); it != bySize.rend(); ++it)
        if (it->second.size() >= 2) sharing.insert(sharing.end(), it->second.begin(), it->second.end());
    bySize.clear();
    if (sharing.empty()) return {};
    const auto remapped = [&](std::optional<uint64_t> hash) {
        return hash && remap ? std::optional<uint64_t>(remap(*hash)) : hash;
    };
    // Files that share a key, in the order given, as sets of two files or more.
    const auto setsOf = [](const std::vector<File>& files, const std::vector<std::optional<uint64_t>>& keys) {
        std::map<std::pair<uint64_t, uint64_t>, std::size_t> setOf;
        std::vector<std::vector<File>> sets;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!keys[i]) continue;
            const auto [it, added] = setOf.try_emplace({files[i].size, *keys[i]}, sets.size());
            if (added) sets.emplace_back();
            sets[it->second].push_back(files[i]);
        }
        std::erase_if(sets, [](const std::vector<File>& set) { return set.size() < 2; });
        return sets;
    };

    // Heads and tails, by the fast hash: files whose hashes differ cannot be twins.
    if (progress) progress(Progress{Phase::partial, 0, static_cast<int64_t>(sharing.size())});
    const auto held = platform::filesHeldOpen();
    std::vector<std::optional<uint64_t>> heads(sharing.size());
    runTasks(sharing.size(), workers, Phase::partial, 0, static_cast<int64_t>(sharing.size()), isCancelled,
             progress, partialChunk, [&](std::size_t i, Scratch& buffer) -> int64_t {
                 heads[i] = remapped(partialFastHash(sharing[i], buffer.atLeast(partialChunk), held));
                 return 1;
             });
    if (isCancelled && isCancelled()) return {};
    // Sets of one size and one head hash (largest first); those of files up to two chunks were hashed whole.
    std::vector<std::vector<File>> small;
    std::vector<std::vector<File>> large;
    for (auto& set : setsOf(sharing, heads))
        (set.front().size > kWholeByPartial ? large : small).push_back(std::move(set));
    sharing.clear();

    // The sets are settled by content, their files compared byte for byte, and the SHA-256 of each set of
    // identical files, read once from its first file, gives the group its id. Progress counts the files of a
    // set once its digest is read.
    std::vector<Group> groups;
    std::mutex groupsMutex;
    // The digest of each set of identical files; a file changed since it was compared leaves, and the next
    // one is read instead.
    const auto addGroups = [&](std::vector<std::vector<File>>& sets, Scratch& buffer) {
        for (auto& files : sets) {
            std::optional<std::string> digest;
            while (files.size() >= 2 &&
                   !(digest = fullHash(files.front(), buffer.atLeast(kFullBlock), isCancelled, held)))
                files.erase(files.begin());
            if (!digest || files.size() < 2) continue;
            std::lock_guard guard(groupsMutex);
            groups.push_back(Group{keyOf(files.front().size, *digest), files.front().size, std::move(files)});
        }
    };

    // Small files were hashed whole: each set is compared, then given its digest, in one task.
    int64_t smallFiles = 0;
    for (const auto& set : small) smallFiles += static_cast<int64_t>(set.size());
    runTasks(small.size(), workers, Phase::partial, 0, smallFiles, isCancelled, {}, 0,
             [&](std::size_t i, Scratch& buffer) -> int64_t {
                 auto same = confirmedSets(small[i], buffer, isCancelled, held);
                 addGroups(same, buffer);
                 return static_cast<int64_t>(small[i].size());
             });
    if (isCancelled && isCancelled()) return {};
    if (large.empty()) return inSearchOrder(std::move(groups), position);

    int64_t largeFiles = 0;
    for (const auto& set : large) largeFiles += static_cast<int64_t>(set.size());
    if (progress) progress(Progress{Phase::full, 0, largeFiles});
    // A set of large files too big to read side by side is first read whole by the fast hash, segment by
    // segment; its files that share the hash are then compared with the first of them.
    std::vector<File> wide;
    std::vector<std::pair<std::vector<File>, bool>> sets;  // files, hashed whole
    for (auto& set : large) {
        if (set.size() > kMostSideBySide) {
            wide.insert(wide.end(), set.begin(), set.end());
        } else {
            sets.emplace_back(std::move(set), false);
        }
    }
    int64_t dropped = 0;
    if (!wide.empty()) {
        std::vector<std::pair<std::size_t, uint64_t>> segments;  // file, segment
        std::vector<std::vector<std::optional<uint64_t>>> hashes(wide.size());
        for (std::size_t f = 0; f < wide.size(); ++f) {
            hashes[f].resize((wide[f].size + kSegment - 1) / kSegment);
            for (uint64_t k = 0; k < hashes[f].size(); ++k) segments.emplace_back(f, k);
        }
        runTasks(segments.size(), workers, Phase::full, 0, largeFiles, isCancelled, progress, kFullBlock,
                 [&](std::size_t i, Scratch& buffer) -> int64_t {
                     const auto [f, k] = segments[i];
                     hashes[f][k] =
                         segmentFastHash(wide[f], k, buffer.atLeast(kFullBlock), isCancelled, held);
                     return 0;
                 });
        if (isCancelled && isCancelled()) return {};
        std::vector<std::optional<uint64_t>> wholes(wide.size());
        for (std::size_t f = 0; f < wide.size(); ++f) {
            if (std::any_of(hashes[f].begin(), hashes[f].end(), [](const auto& h) { return !h; })) continue;
            std::vector<uint64_t> values;
            for (const auto& h : hashes[f]) values.push_back(*h);
            wholes[f] = remapped(XXH3_64bits(values.data(), values.size() * sizeof(uint64_t)));
        }
        dropped = static_cast<int64_t>(wide.size());
        for (auto& set : setsOf(wide, wholes)) {
            dropped -= static_cast<int64_t>(set.size());
            sets.emplace_back(std::move(set), true);
        }
        std::stable_sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) {
            return a.first.front().size > b.first.front().size;
        });
        if (progress && dropped > 0) progress(Progress{Phase::full, dropped, largeFiles});
    }

    // Each set's digest is read beside its comparison, largest set first, so the longest read starts at once;
    // it stops as soon as the comparison finds the first file without a twin. A set the comparison splits
    // otherwise has its other parts read after.
    std::vector<std::optional<std::string>> digests(sets.size());
    std::vector<std::vector<std::vector<File>>> parts(sets.size());
    std::unique_ptr<std::atomic<bool>[]> alone(new std::atomic<bool>[sets.size()]);
    for (std::size_t k = 0; k < sets.size(); ++k) alone[k] = false;
    runTasks(2 * sets.size(), workers, Phase::full, dropped, largeFiles, isCancelled, progress, 0,
             [&](std::size_t i, Scratch& buffer) -> int64_t {
                 const std::size_t k = i / 2;
                 const auto& [files, hashedWhole] = sets[k];
                 if (i % 2 == 0) {
                     const auto stop = [&] { return alone[k].load() || (isCancelled && isCancelled()); };
                     digests[k] = fullHash(files.front(), buffer.atLeast(kFullBlock), stop, held);
                     return static_cast<int64_t>(files.size());
                 }
                 if (hashedWhole) {
                     parts[k] = confirmedSets(files, buffer, isCancelled, held);
                     if (parts[k].empty() || !(parts[k].front().front() == files.front())) alone[k] = true;
                 } else {
                     parts[k] = identicalSets(files, buffer, isCancelled, held, alone[k]);
                 }
                 return 0;
             });
    if (isCancelled && isCancelled()) return {};
    std::vector<std::vector<File>> unread;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        for (auto& part : parts[k]) {
            if (digests[k] && part.front() == sets[k].first.front()) {
                groups.push_back(Group{keyOf(part.front().size, *digests[k]), part.front().size, part});
            } else {
                unread.push_back(std::move(part));
            }
        }
    }
    Scratch buffer;
    addGroups(unread, buffer);
    if (isCancelled && isCancelled()) return {};
    return inSearchOrder(std::move(groups), position);
}

}  // namespace

std::vector<Group> find(const std::vector<std::string>& paths, uint64_t minBytes, int workers,
                        const IsCancelled& isCancelled, const ProgressHandler& progress) {
    return findRemapped(paths, minBytes, workers, isCancelled, progress, {});
}

std::vector<Group> findForTests(const std::vector<std::string>& paths, uint64_t minBytes, int workers,
                                const IsCancelled& isCancelled, const ProgressHandler& progress,
                                const std::function<uint64_t(uint64_t)>& remap) {
    return findRemapped(paths, minBytes, workers, isCancelled, progress, remap);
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
