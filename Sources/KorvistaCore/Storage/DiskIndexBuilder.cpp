// The disk-index build: parallel workers list folders with getdents64 and statx relative to the folder's
// descriptor, one lock taken per folder (never per file), each worker numbering the names it lists in a table
// of its own; then the listings are joined breadth-first, the records shared out among threads.
#include "KorvistaCore/Storage/DiskIndexBuilder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/PhaseClock.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/FolderListing.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista {
namespace fs = std::filesystem;
namespace listing = platform::listing;

namespace diskindex {

uint8_t kindOfName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return otherKind;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() > 16) return otherKind;
    char lower[17];
    for (std::size_t i = 0; i < ext.size(); ++i) lower[i] = ascii::lower(ext[i]);
    const std::string probe = "a." + std::string(lower, ext.size());
    return fileKindIndex(classifyFileKind(probe));
}

uint8_t folderKind(std::string_view name) {
    for (const std::string_view n : {"caches", "cache", ".cache", "logs"})
        if (ascii::equalsFolded(name, n)) return fileKindIndex(FileKind::dataCache);
    for (const std::string_view n : {"node_modules", ".build", "deriveddata", ".git", ".gradle"})
        if (ascii::equalsFolded(name, n)) return fileKindIndex(FileKind::code);
    return otherKind;
}

bool isPseudoFileSystemPath(std::string_view path) {
    for (const std::string_view top : {"/proc", "/sys", "/dev", "/run"})
        if (path == top ||
            (path.size() > top.size() && path.substr(0, top.size()) == top && path[top.size()] == '/'))
            return true;
    return false;
}

}  // namespace diskindex

namespace {

using diskindex::otherKind;

constexpr uint8_t kFolder = 0x01;
constexpr uint8_t kNotEntered = 0x04;
constexpr uint8_t kUnreadable = 0x08;
constexpr uint8_t kMountPoint = 0x10;
constexpr uint8_t kExcluded = 0x20;

uint32_t clampSeconds(int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<uint32_t>(seconds);
}

uint32_t nameHash(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : s) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// One entry of a folder listing; 24 bytes, because a million of them wait for the join in fresh memory.
struct Entry {
    uint64_t bytes = 0;
    uint32_t name = 0;  // while listed, the name's offset in the listing's names; then its number in the
                        // lister's name table
    uint32_t modified = 0;
    uint32_t accessed = 0;
    uint8_t kind = otherKind;
    uint8_t flags = 0;
};
static_assert(sizeof(Entry) == 24);

// A folder's listing, kept until the join.
struct Chunk {
    const Entry* entries = nullptr;
    uint32_t count = 0;
    uint32_t kept = 0;                                     // entries that become records
    std::vector<std::pair<uint32_t, int32_t>> subfolders;  // entered folders: place among the kept, slot
    uint32_t arena = 0;                                    // where the listing is stored
    uint32_t block = 0;
};

// Where the listings wait for the join: a bump allocator per worker whose blocks never move, so the first
// touch of a fresh block, which is dear on a virtual machine, never holds up the other workers. The first
// blocks are small, so a small folder's build stays small; then 2 MiB blocks of huge pages, so a big build
// faults a page every 2 MiB rather than every 4 KiB.
class ListingArena {
public:
    ListingArena() = default;
    ListingArena(const ListingArena&) = delete;
    ListingArena& operator=(const ListingArena&) = delete;
    ~ListingArena() {
        for (const auto& [block, capacity] : blocks_)
            if (block != nullptr) LargeAllocator<char>().deallocate(block, capacity);
    }

    // The copy of a listing, in block `block`; its entries stay writable for the worker until the join.
    Entry* store(const std::vector<Entry>& entries, uint32_t& block) {
        if (entries.empty()) return nullptr;
        const std::size_t entryBytes = entries.size() * sizeof(Entry);
        const std::size_t needed = entryBytes;
        if (blocks_.empty() || used_ + needed > blocks_.back().second) {
            const std::size_t next = blocks_.empty() ? kFirstBlock
                                     : blocks_.back().second * 2 >= kSmallBlocksEnd
                                         ? kBlock
                                         : blocks_.back().second * 2;
            const std::size_t capacity = std::max(next, (needed + kBlock - 1) / kBlock * kBlock);
            blocks_.emplace_back(LargeAllocator<char>().allocate(capacity), capacity);
            used_ = 0;
        }
        block = static_cast<uint32_t>(blocks_.size() - 1);
        char* at = blocks_.back().first + used_;
        std::memcpy(at, entries.data(), entryBytes);
        used_ += needed;
        return reinterpret_cast<Entry*>(at);
    }

    std::size_t blockCount() const { return blocks_.size(); }
    // Gives a block whose listings are joined back to the system, whose next allocations reuse its pages.
    void release(std::size_t block) {
        auto& [memory, capacity] = blocks_[block];
        if (memory == nullptr) return;
        LargeAllocator<char>().deallocate(memory, capacity);
        memory = nullptr;
    }

private:
    static constexpr std::size_t kFirstBlock = 64 * 1024;
    static constexpr std::size_t kSmallBlocksEnd = 1024 * 1024;
    static constexpr std::size_t kBlock = LargeAllocator<char>::kHuge;
    std::vector<std::pair<char*, std::size_t>> blocks_;
    std::size_t used_ = 0;
};

// One worker's share of the names: the names of the listings it made, de-duplicated in an open-addressing
// table, in the order first met.
class NameShare {
public:
    explicit NameShare(std::size_t entries = 0, std::size_t nameBytes = 0) {
        // Filled to at most 70 %: the table is fresh memory, and on a virtual machine every page of it is
        // dear.
        std::size_t capacity = 1024;
        while (capacity * 7 < entries * 10) capacity <<= 1;
        slots_.resize(capacity);
        mask_ = capacity - 1;
        starts_.reserve(entries + 2);
        bytes_.reserve(nameBytes);
        starts_.push_back(0);
    }

    // A walker's share: its names arrive as the folders are listed, so it starts small (a small build stays
    // small) and, once past that, grows straight to huge pages (see grown()).
    struct Walker {};
    static constexpr Walker kWalker{};
    explicit NameShare(Walker) : NameShare(0, 0) {
        walker_ = true;
        starts_.reserve(kFirstStarts);
        bytes_.reserve(kFirstBytes);
    }

    void prefetch(uint32_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

    // The name's number in this share; nothing when the names would no longer fit 32-bit offsets.
    std::optional<uint32_t> intern(std::string_view name, uint32_t h) {
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.id == 0) {
                if (bytes_.size() + name.size() + 1 > UINT32_MAX || starts_.size() >= UINT32_MAX)
                    return std::nullopt;
                const auto id = static_cast<uint32_t>(starts_.size() - 1);
                if (bytes_.size() + name.size() + 1 > bytes_.capacity())
                    bytes_.reserve(grown<uint8_t>(bytes_.capacity(), bytes_.size() + name.size() + 4096));
                if (starts_.size() == starts_.capacity())
                    starts_.reserve(grown<uint32_t>(starts_.capacity(), starts_.capacity() + 1024));
                bytes_.insert(bytes_.end(), name.begin(), name.end());
                bytes_.push_back(0);
                starts_.push_back(static_cast<uint32_t>(bytes_.size()));
                s = Slot{h, id + 1};
                if (++count_ * 10 > slots_.size() * 7) grow();
                return id;
            }
            if (s.hash == h) {
                const uint32_t id = s.id - 1;
                const uint32_t start = starts_[id];
                const uint32_t length = starts_[id + 1] - start - 1;
                if (length == name.size() && std::memcmp(bytes_.data() + start, name.data(), length) == 0)
                    return id;
            }
        }
    }

    std::size_t count() const { return starts_.size() - 1; }
    const DiskIndex::NameStarts& starts() const { return starts_; }
    const DiskIndex::NameBytes& bytes() const { return bytes_; }
    void releaseTable() { LargeVector<Slot>().swap(slots_); }
    std::string_view name(uint32_t id) const {
        return {reinterpret_cast<const char*>(bytes_.data()) + starts_[id],
                starts_[id + 1] - starts_[id] - 1};
    }
    DiskIndex::NameStarts takeStarts() { return std::move(starts_); }
    DiskIndex::NameBytes takeBytes() { return std::move(bytes_); }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t id = 0;  // name id + 1; 0 = empty
    };
    // A walker's first blocks: a small build stays within them.
    static constexpr std::size_t kFirstStarts = 16 * 1024;
    static constexpr std::size_t kFirstBytes = 64 * 1024;
    static constexpr std::size_t kFirstSlots = 16 * 1024;

    // The next capacity of an array of names: fourfold, since every new page is fresh memory and growing by
    // steps of two would touch twice the final size; and a walker's, once past its first block, at least a
    // huge page. On a virtual machine each fresh small page is a fault of its own, and a big build would
    // otherwise take thousands of them in arrays it soon outgrows.
    template <class T>
    std::size_t grown(std::size_t capacity, std::size_t needed) const {
        std::size_t next = std::max(capacity * 4, needed);
        const std::size_t first = std::is_same_v<T, uint8_t> ? kFirstBytes : kFirstStarts;
        if (walker_ && capacity >= first) next = std::max(next, LargeAllocator<T>::kHuge / sizeof(T));
        return next;
    }

    // Doubled (the table stays a power of two); a walker's, past its first table, straight to a huge page.
    void grow() {
        std::size_t size = slots_.size() * 2;
        if (walker_ && slots_.size() >= kFirstSlots)
            size = std::max(size, LargeAllocator<Slot>::kHuge / sizeof(Slot));
        LargeVector<Slot> old(size);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.id == 0) continue;
            std::size_t i = s.hash & mask_;
            while (slots_[i].id != 0) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }
    LargeVector<Slot> slots_;
    std::size_t mask_ = 0;
    DiskIndex::NameStarts starts_;
    DiskIndex::NameBytes bytes_;
    std::size_t count_ = 0;
    bool walker_ = false;
};

// An open folder that its child jobs open their folders from; closed when the last of them is done.
struct OpenFolder {
    int fd = -1;
    explicit OpenFolder(int d) : fd(d) {}
    ~OpenFolder() { listing::closeFile(fd); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
};

struct Job {
    int32_t id = 0;
    std::string path;
    int inherited = -1;  // kind number every entry below takes, -1 for none
    int32_t top = -1;
    std::shared_ptr<OpenFolder> parent;
};

struct LinkKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const LinkKey&) const = default;
};
struct LinkKeyHash {
    std::size_t operator()(const LinkKey& k) const noexcept {
        return std::hash<uint64_t>()(k.inode * 0x9E3779B97F4A7C15ULL ^ k.device);
    }
};

std::string joinPath(const std::string& folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

class Builder {
public:
    Builder(fs::path root, std::optional<std::size_t> expected, const DiskIndex::ScanOptions& options,
            const DiskIndex::IsCancelled& isCancelled, const DiskIndex::Progress& progress)
        : root_(std::move(root)), options_(options), isCancelled_(isCancelled), progress_(progress) {
        if (expected && *expected > 1000) expected_ = expected;
        for (const auto& s : DiskIndex::skippedFolders()) skipped_.insert(s);
    }

    std::shared_ptr<DiskIndex> run();

private:
    // One worker's listing of one folder, in buffers it reuses from folder to folder.
    struct Reader {
        std::unique_ptr<char[]> buffer{new char[listing::kBufferSize]};
        // Kinds of the extensions met so far: those of up to eight bytes by their lower-case bytes packed in
        // a word (0 marks a free slot), longer ones by text.
        std::array<std::pair<uint64_t, uint8_t>, 256> shortKinds{};
        std::unordered_map<std::string, uint8_t> extensionKinds;
        uint8_t kind(std::string_view name);
        const std::vector<uint64_t>* devices = nullptr;
        std::vector<Entry> entries;
        std::string names;  // the listing's names, each ending in a 0 byte
        std::vector<uint16_t> nameLengths;
        std::vector<uint32_t> subfolders;                  // entry indexes
        std::vector<std::pair<uint32_t, uint64_t>> links;  // entry index and inode of multiply linked files
        uint64_t device = 0;
        bool deviceAllowed(uint64_t d) const {
            return std::find(devices->begin(), devices->end(), d) != devices->end();
        }
        bool read(const Job& job, int& folderFd);
        std::string_view nameOf(uint32_t i) const { return {names.data() + entries[i].name, nameLengths[i]}; }
        // Numbers the names of the entries that are kept in `share`; false when it is full.
        bool numberNames(NameShare& share);
    };

    void work(unsigned arenaNumber);
    // Starts one more worker, with its arena and its share of the names; mutex_ held. Throws only when the
    // first worker cannot start.
    void startWorkerLocked();
    void reportLocked(const Job& job);
    std::shared_ptr<DiskIndex> assemble(DiskIndex::Record rootRecord);
    std::shared_ptr<DiskIndex> unreadableRoot(DiskIndex::Record rootRecord, const std::string& rootName);

    fs::path root_;
    std::optional<std::size_t> expected_;
    DiskIndex::ScanOptions options_;
    const DiskIndex::IsCancelled& isCancelled_;
    const DiskIndex::Progress& progress_;
    std::unordered_set<std::string> skipped_;
    std::vector<uint64_t> devices_;
    unsigned threads_ = 1;
    unsigned workerLimit_ = 1;  // threads_, or fewer once a thread could not be started

    std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<Job> stack_;
    std::vector<std::thread> workers_;
    std::vector<std::unique_ptr<ListingArena>> arenas_;  // one per worker
    std::vector<std::unique_ptr<NameShare>> shares_;     // one per worker
    std::atomic<bool> namesFull_{false};
    std::deque<std::optional<Chunk>> chunks_;  // grown under the lock: never moved
    int busy_ = 0;
    int waiting_ = 0;
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::unordered_set<LinkKey, LinkKeyHash> seenLinks_;
    std::size_t entriesRead_ = 0;
    std::size_t topCount_ = 0;
    std::vector<std::size_t> topOutstanding_;
    std::size_t topDone_ = 0;
    std::chrono::steady_clock::time_point lastReport_{};
    bool reportedOnce_ = false;
    PhaseClock clock_{"build"};
};

uint8_t Builder::Reader::kind(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return otherKind;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() > 16) return otherKind;
    char lower[16];
    for (std::size_t i = 0; i < ext.size(); ++i) lower[i] = ascii::lower(ext[i]);
    if (ext.size() <= 8) {
        uint64_t packed = 0;
        std::memcpy(&packed, lower, ext.size());
        // Probed from a slot picked by the packed bytes; past eight tries (a walk with very many short
        // extensions) the map takes over.
        for (uint64_t h = (packed * 0x9E3779B97F4A7C15ULL) >> 56, tries = 0; tries < 8; ++tries, ++h) {
            auto& [key, value] = shortKinds[h & 255];
            if (key == packed) return value;
            if (key == 0) {
                key = packed;
                value = diskindex::kindOfName(name);
                return value;
            }
        }
    }
    std::string key(lower, ext.size());
    if (const auto hit = extensionKinds.find(key); hit != extensionKinds.end()) return hit->second;
    const uint8_t k = diskindex::kindOfName(name);
    extensionKinds.emplace(std::move(key), k);
    return k;
}

// Lists the job's folder into `entries` and `names`; false when it cannot be opened or lies on a device the
// build does not enter. The folder stays open in `folderFd` for the jobs of its subfolders.
bool Builder::Reader::read(const Job& job, int& folderFd) {
    constexpr int flags = listing::kFolderFlags;
    int fd = -1;
    if (job.parent) {
        const std::size_t slash = job.path.rfind('/');
        fd = listing::openKeepingAccessDate(job.parent->fd, job.path.c_str() + slash + 1, flags);
        // Out of descriptors (a very deep tree): fall back to the full path.
        if (fd < 0 && (errno == EMFILE || errno == ENFILE))
            fd = listing::openKeepingAccessDate(AT_FDCWD, job.path.c_str(), flags);
    } else {
        fd = listing::openKeepingAccessDate(AT_FDCWD, job.path.c_str(), flags);
    }
    if (fd < 0) return false;
    const auto folderDevice = listing::deviceOf(fd);
    if (!folderDevice || !deviceAllowed(*folderDevice)) {
        listing::closeFile(fd);
        return false;
    }
    device = *folderDevice;
    entries.clear();
    names.clear();
    nameLengths.clear();
    subfolders.clear();
    links.clear();
    folderFd = fd;
    const unsigned int folderMajor = major(device);
    const unsigned int folderMinor = minor(device);
    listing::forEachEntry(fd, buffer.get(), [&](std::string_view nameView, unsigned char) {
        const auto examined = listing::examine(fd, nameView.data());
        if (!examined) return;  // gone since the listing, or not to be examined: left out
        const struct statx& sx = *examined;
        // A name too long for the entry, or a listing past 4 GB of names: the entry is left out.
        if (nameView.size() > UINT16_MAX || names.size() + nameView.size() + 1 > UINT32_MAX) return;
        Entry e;
        e.name = static_cast<uint32_t>(names.size());
        nameLengths.push_back(static_cast<uint16_t>(nameView.size()));
        names.append(nameView);
        names.push_back('\0');
        e.modified = (sx.stx_mask & STATX_MTIME) ? clampSeconds(sx.stx_mtime.tv_sec) : 0;
        e.accessed = (sx.stx_mask & STATX_ATIME) ? clampSeconds(sx.stx_atime.tv_sec) : 0;
        if (S_ISDIR(sx.stx_mode)) {
            subfolders.push_back(static_cast<uint32_t>(entries.size()));
            e.flags = kFolder;
            const bool mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                                   (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
            if (mountRoot || sx.stx_dev_major != folderMajor || sx.stx_dev_minor != folderMinor)
                e.flags |= kMountPoint;
            if (job.inherited >= 0) {
                e.kind = static_cast<uint8_t>(job.inherited);
            } else {
                e.kind = diskindex::folderKind(nameView);
                if (e.kind == otherKind) e.kind = kind(nameView);
            }
        } else {
            e.bytes = listing::allocated(sx);
            e.kind = job.inherited >= 0 ? static_cast<uint8_t>(job.inherited) : kind(nameView);
            if (S_ISREG(sx.stx_mode) && sx.stx_nlink >= 2)
                links.emplace_back(static_cast<uint32_t>(entries.size()), sx.stx_ino);
        }
        entries.push_back(e);
    });
    return true;
}

bool Builder::Reader::numberNames(NameShare& share) {
    // Each name's hash is worked out eight entries ahead, so its slot in the table is fetched by the time the
    // name is looked up.
    constexpr uint32_t kAhead = 8;
    const auto count = static_cast<uint32_t>(entries.size());
    uint32_t hashes[kAhead];
    for (uint32_t i = 0; i < std::min(kAhead, count); ++i) hashes[i] = nameHash(nameOf(i));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t h = hashes[i % kAhead];
        if (i + kAhead < count) {
            const uint32_t ahead = nameHash(nameOf(i + kAhead));
            hashes[i % kAhead] = ahead;
            share.prefetch(ahead);
        }
        Entry& e = entries[i];
        if ((e.flags & kExcluded) != 0) continue;
        const auto id = share.intern(nameOf(i), h);
        if (!id) return false;
        e.name = *id;
    }
    return true;
}

std::shared_ptr<DiskIndex> Builder::run() {
    DiskIndex::Record rootRecord;
    rootRecord.parent = -1;
    rootRecord.kind = otherKind;
    rootRecord.flags = kFolder;
    const std::string rootPath = root_.string();
    const auto rootFacts = listing::factsOf(rootPath.c_str(), true);
    if (!rootFacts) return assemble(rootRecord);
    rootRecord.modified = clampSeconds(rootFacts->modifiedSeconds);
    rootRecord.accessed = clampSeconds(rootFacts->accessedSeconds);
    if (diskindex::isPseudoFileSystemPath(rootPath)) {
        rootRecord.flags |= kNotEntered;
        return assemble(rootRecord);
    }
    devices_.push_back(rootFacts->device);
    for (const auto& mount : options_.mountPoints)
        if (const auto facts = listing::factsOf(mount.c_str(), true)) devices_.push_back(facts->device);
    chunks_.emplace_back();
    stack_.push_back(Job{0, rootPath, -1, -1, nullptr});

    // At most as many workers as processors this process may use: the walk waits on the kernel, not on the
    // disk, once the folders are cached, and more workers than processors only queue for them. One starts
    // here; the others as folders wait for them (see startWorkerLocked), so a small folder is walked by
    // as few as it needs.
    threads_ = std::min(std::max(platform::processorsAllowed(), 2u), 16u);
    workerLimit_ = threads_;
    {
        std::lock_guard guard(mutex_);
        startWorkerLocked();
        // The root's name is the first name.
        const std::string rootName = rootPath == "/" ? "/" : root_.filename().string();
        shares_[0]->intern(rootName, nameHash(rootName));
    }
    for (std::size_t k = 0;; ++k) {
        std::thread worker;
        {
            std::lock_guard guard(mutex_);
            if (k >= workers_.size()) break;
            worker = std::move(workers_[k]);
        }
        worker.join();
    }
    clock_.mark("walk");
    if (failure_) std::rethrow_exception(failure_);
    if (progress_) progress_(1.0, std::string());
    return assemble(rootRecord);
}

void Builder::startWorkerLocked() {
    const auto number = static_cast<unsigned>(workers_.size());
    arenas_.push_back(std::make_unique<ListingArena>());
    shares_.push_back(std::make_unique<NameShare>(NameShare::kWalker));
    try {
        workers_.emplace_back([this, number] {
            try {
                work(number);
            } catch (...) {
                // Out of memory while listing: the walk ends and the build throws it on the caller's thread.
                std::lock_guard guard(mutex_);
                if (!failure_) failure_ = std::current_exception();
                stopped_ = true;
                condition_.notify_all();
            }
        });
    } catch (...) {
        arenas_.pop_back();
        shares_.pop_back();
        // No thread for the first worker: nothing can walk. Later ones: the walk goes on with those it has.
        if (workers_.empty()) throw;
        workerLimit_ = static_cast<unsigned>(workers_.size());
    }
}

void Builder::work(unsigned arenaNumber) {
    Reader reader;
    reader.devices = &devices_;
    std::unique_lock lock(mutex_);
    ListingArena& arena = *arenas_[arenaNumber];
    NameShare& share = *shares_[arenaNumber];
    for (;;) {
        while (stack_.empty() && busy_ > 0 && !stopped_) {
            ++waiting_;
            condition_.wait(lock);
            --waiting_;
        }
        if (stack_.empty() || stopped_) break;
        Job job = std::move(stack_.back());
        stack_.pop_back();
        ++busy_;
        lock.unlock();

        if (isCancelled_ && isCancelled_()) {
            lock.lock();
            stopped_ = true;
            --busy_;
            break;
        }

        int folderFd = -1;
        const bool listed = reader.read(job, folderFd);
        std::shared_ptr<OpenFolder> folder;
        std::vector<Job> newJobs;
        std::vector<uint32_t> keptPlaces;  // of the new jobs' folders among the kept entries
        uint32_t excluded = 0;
        if (listed) {
            // Which subfolders get a job of their own; the rest are recorded but not entered.
            for (const uint32_t i : reader.subfolders) {
                Entry& e = reader.entries[i];
                std::string childPath = joinPath(job.path, reader.nameOf(i));
                if (options_.excluded.count(childPath) != 0) {
                    e.flags |= kExcluded;
                    ++excluded;
                } else if (((e.flags & kMountPoint) != 0 && options_.mountPoints.count(childPath) == 0) ||
                           (e.flags & kNotEntered) != 0 || skipped_.count(childPath) != 0 ||
                           diskindex::isPseudoFileSystemPath(childPath)) {
                    e.flags |= kNotEntered;
                } else {
                    if (!folder) folder = std::make_shared<OpenFolder>(folderFd);
                    const int inherited = job.inherited >= 0    ? job.inherited
                                          : e.kind != otherKind ? e.kind
                                                                : -1;
                    newJobs.push_back(
                        Job{static_cast<int32_t>(i), std::move(childPath), inherited, -1, folder});
                    keptPlaces.push_back(i - excluded);
                }
            }
        }
        if (!folder) listing::closeFile(folderFd);
        // More names than 32-bit offsets reach: the walk stops and the build keeps the root alone.
        if (listed && !reader.numberNames(share)) namesFull_ = true;
        uint32_t block = 0;
        Entry* const stored = listed ? arena.store(reader.entries, block) : nullptr;

        lock.lock();
        if (namesFull_) stopped_ = true;
        if (listed) {
            for (const auto& [index, inode] : reader.links) {
                if (!seenLinks_.insert(LinkKey{reader.device, inode}).second) stored[index].bytes = 0;
            }
            for (auto& nj : newJobs) {
                nj.id = static_cast<int32_t>(chunks_.size());
                chunks_.emplace_back();
                if (job.top == -1) {
                    topOutstanding_.push_back(0);
                    ++topCount_;
                    nj.top = static_cast<int32_t>(topOutstanding_.size() - 1);
                } else {
                    nj.top = job.top;
                }
                ++topOutstanding_[static_cast<std::size_t>(nj.top)];
            }
            entriesRead_ += reader.entries.size();
            Chunk chunk{stored,
                        static_cast<uint32_t>(reader.entries.size()),
                        static_cast<uint32_t>(reader.entries.size()) - excluded,
                        {},
                        arenaNumber,
                        block};
            chunk.subfolders.reserve(newJobs.size());
            for (std::size_t k = 0; k < newJobs.size(); ++k)
                chunk.subfolders.emplace_back(keptPlaces[k], newJobs[k].id);
            chunks_[static_cast<std::size_t>(job.id)] = std::move(chunk);
            // Reverse order, so the first folder of the listing is the next one taken.
            for (auto it = newJobs.rbegin(); it != newJobs.rend(); ++it) stack_.push_back(std::move(*it));
        }
        if (job.top != -1 && --topOutstanding_[static_cast<std::size_t>(job.top)] == 0) ++topDone_;
        --busy_;
        // Folders that no idle worker will take get a new worker, up to the limit.
        for (std::size_t idle = static_cast<std::size_t>(waiting_);
             !stopped_ && stack_.size() > idle && workers_.size() < workerLimit_; ++idle)
            startWorkerLocked();
        reportLocked(job);
        // Waiters only wait for new jobs or for the end of the walk.
        if (waiting_ > 0) {
            if ((stack_.empty() && busy_ == 0) || newJobs.size() > 1)
                condition_.notify_all();
            else if (!newJobs.empty())
                condition_.notify_one();
        }
    }
    condition_.notify_all();
}

void Builder::reportLocked(const Job& job) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (reportedOnce_ && now - lastReport_ <= std::chrono::milliseconds(100)) return;
    reportedOnce_ = true;
    lastReport_ = now;
    double fraction = static_cast<double>(topDone_) / static_cast<double>(topCount_ <= 1 ? 1 : topCount_);
    if (expected_)
        fraction = std::max(fraction, static_cast<double>(entriesRead_) / static_cast<double>(*expected_));
    std::string_view relative = std::string_view(job.path);
    const std::string rootPath = root_.string();
    if (relative.size() >= rootPath.size()) relative.remove_prefix(rootPath.size());
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    std::string item;
    int components = 0;
    while (!relative.empty() && components < 2) {
        const std::size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        if (part.empty()) continue;
        if (!item.empty()) item += '/';
        item += part;
        ++components;
    }
    progress_(std::min(fraction, 0.99), validUTF8(item));
}

// Joins the listings breadth-first: a folder's kept entries side by side, every folder before its contents.
// Where each listing goes is worked out first, in one pass; then the records are written, each thread taking
// a run of listings, their names numbered by where the lister's names lie among all of them.
std::shared_ptr<DiskIndex> Builder::assemble(DiskIndex::Record rootRecord) {
    const std::string rootPath = root_.string();
    const std::string rootName = rootPath == "/" ? "/" : root_.filename().string();
    const uint32_t rootHash = nameHash(rootName);

    std::vector<int32_t> ownerOf(chunks_.size(), 0);  // a listing's folder
    std::vector<int32_t> firstOf(chunks_.size(), 0);  // its first kept entry's record
    std::vector<int32_t> keptOf(chunks_.size(), 0);
    std::vector<int32_t> unread;
    if (chunks_.empty()) unread.push_back(0);
    std::size_t total = 1;
    {
        std::vector<std::pair<int32_t, int32_t>> queue;
        if (!chunks_.empty()) queue.emplace_back(0, 0);
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const auto [slot, owner] = queue[q];
            const std::optional<Chunk>& chunk = chunks_[static_cast<std::size_t>(slot)];
            if (!chunk) {
                unread.push_back(owner);
                continue;
            }
            for (const auto& [place, subfolderSlot] : chunk->subfolders)
                queue.emplace_back(subfolderSlot, static_cast<int32_t>(total + place));
            ownerOf[static_cast<std::size_t>(slot)] = owner;
            firstOf[static_cast<std::size_t>(slot)] = static_cast<int32_t>(total);
            keptOf[static_cast<std::size_t>(slot)] = static_cast<int32_t>(chunk->kept);
            total += chunk->kept;
            // Past the ids an index can hold: keep the root alone, marked unread.
            if (total > static_cast<std::size_t>(INT32_MAX)) return unreadableRoot(rootRecord, rootName);
        }
    }
    // The listings by the arena block that holds them, in the order they were stored.
    std::vector<std::size_t> blockBase(arenas_.size() + 1, 0);
    for (std::size_t a = 0; a < arenas_.size(); ++a)
        blockBase[a + 1] = blockBase[a] + arenas_[a]->blockCount();
    std::vector<std::vector<int32_t>> blocks(blockBase.back());
    for (std::size_t slot = 0; slot < chunks_.size(); ++slot) {
        const std::optional<Chunk>& chunk = chunks_[slot];
        if (chunk && chunk->count > 0)
            blocks[blockBase[chunk->arena] + chunk->block].push_back(static_cast<int32_t>(slot));
    }
    clock_.mark("layout");

    // Small builds stay on this thread.
    const unsigned threads = total < 50'000 ? 1u : threads_;

    // The root's name is the first share's first. The shares' names lie side by side in the index; a small
    // build's shares are merged into one, de-duplicated, since there it costs next to nothing.
    if (shares_.empty()) shares_.push_back(std::make_unique<NameShare>());
    const auto rootNameNumber = shares_[0]->intern(rootName, rootHash);
    if (!rootNameNumber || namesFull_) return unreadableRoot(rootRecord, rootName);
    std::vector<std::vector<uint32_t>> renamed;  // a small build's: each share's names in the merged one
    if (threads == 1 && shares_.size() > 1) {
        auto merged = std::make_unique<NameShare>();
        renamed.resize(shares_.size());
        for (std::size_t s = 0; s < shares_.size(); ++s) {
            const NameShare& share = *shares_[s];
            renamed[s].resize(share.count());
            for (std::size_t j = 0; j < share.count(); ++j) {
                const std::string_view name = share.name(static_cast<uint32_t>(j));
                const auto id = merged->intern(name, nameHash(name));
                if (!id) return unreadableRoot(rootRecord, rootName);
                renamed[s][j] = *id;
            }
        }
        shares_.clear();
        shares_.push_back(std::move(merged));
    }
    std::vector<uint32_t> nameBase(shares_.size() + 1, 0);
    std::vector<std::size_t> byteBase(shares_.size() + 1, 0);
    for (std::size_t s = 0; s < shares_.size(); ++s) {
        shares_[s]->releaseTable();
        nameBase[s + 1] = nameBase[s] + static_cast<uint32_t>(shares_[s]->count());
        byteBase[s + 1] = byteBase[s] + shares_[s]->bytes().size();
        // More names or name bytes than the file format can address: keep the root alone, marked unread.
        if (byteBase[s + 1] > UINT32_MAX ||
            static_cast<uint64_t>(nameBase[s]) + shares_[s]->count() + 1 > UINT32_MAX)
            return unreadableRoot(rootRecord, rootName);
    }
    const auto nameNumber = [&](uint32_t share, uint32_t name) {
        return renamed.empty() ? nameBase[share] + name : renamed[share][name];
    };

    // The names first, each share on a thread of its own, each share given back once copied; then every
    // record, in the order the listings lie in the arenas, block by block, each block given back once
    // joined. Pages given back are taken again by what is written next (the names take the tables' pages, the
    // records the shares' and the blocks'), which on a virtual machine is much cheaper than fresh memory.
    DiskIndex::NameStarts starts;
    DiskIndex::NameBytes bytes;
    if (shares_.size() == 1) {
        starts = shares_[0]->takeStarts();
        bytes = shares_[0]->takeBytes();
    } else {
        resizeTouchingInParallel(starts, static_cast<std::size_t>(nameBase.back()) + 1, 1, true);
        resizeTouchingInParallel(bytes, byteBase.back(), 1, true);
        starts[0] = 0;
        const unsigned copiers = std::min<unsigned>(threads, static_cast<unsigned>(shares_.size()));
        inParallel(copiers, [&](unsigned t) {
            for (std::size_t s = t; s < shares_.size(); s += copiers) {
                NameShare& share = *shares_[s];
                if (!share.bytes().empty())
                    std::memcpy(bytes.data() + byteBase[s], share.bytes().data(), share.bytes().size());
                const auto base = static_cast<uint32_t>(byteBase[s]);
                for (std::size_t j = 1; j < share.starts().size(); ++j)
                    starts[nameBase[s] + j] = base + share.starts()[j];
                shares_[s].reset();
            }
        });
    }
    DiskIndex::Records records;
    resizeTouchingInParallel(records, total, 1, true);
    std::atomic<std::size_t> nextBlock{0};
    inParallel(threads, [&](unsigned) {
        for (std::size_t b = nextBlock++; b < blocks.size(); b = nextBlock++) {
            for (const int32_t slot : blocks[b]) {
                const Chunk& chunk = *chunks_[static_cast<std::size_t>(slot)];
                const int32_t owner = ownerOf[static_cast<std::size_t>(slot)];
                const auto first = static_cast<std::size_t>(firstOf[static_cast<std::size_t>(slot)]);
                std::size_t id = first;
                for (uint32_t i = 0; i < chunk.count; ++i) {
                    const Entry& e = chunk.entries[i];
                    if ((e.flags & kExcluded) != 0) continue;
                    DiskIndex::Record r;
                    r.bytes = e.bytes;
                    r.parent = owner;
                    r.firstChild = 0;
                    r.childCount = 0;
                    r.name = nameNumber(chunk.arena, e.name);
                    r.fileCount = (e.flags & kFolder) != 0 ? 0 : 1;
                    r.modified = e.modified;
                    r.accessed = e.accessed;
                    r.kind = e.kind;
                    r.flags = static_cast<uint8_t>(e.flags & ~kMountPoint);
                    records[id++] = r;
                }
                for (const auto& [place, subfolderSlot] : chunk.subfolders) {
                    DiskIndex::Record& r = records[first + place];
                    r.firstChild = firstOf[static_cast<std::size_t>(subfolderSlot)];
                    r.childCount = keptOf[static_cast<std::size_t>(subfolderSlot)];
                }
            }
            const std::size_t arena =
                static_cast<std::size_t>(std::upper_bound(blockBase.begin(), blockBase.end(), b) -
                                         blockBase.begin()) -
                1;
            arenas_[arena]->release(b - blockBase[arena]);
        }
    });
    rootRecord.name = nameNumber(0, *rootNameNumber);
    if (!chunks_.empty() && chunks_[0]) {
        rootRecord.firstChild = firstOf[0];
        rootRecord.childCount = keptOf[0];
    }
    records[0] = rootRecord;
    for (const int32_t owner : unread) records[static_cast<std::size_t>(owner)].flags |= kUnreadable;
    std::deque<std::optional<Chunk>>().swap(chunks_);
    arenas_.clear();
    shares_.clear();
    clock_.mark("records and names");
    return DiskIndex::finish(root_, std::move(records), std::move(starts), std::move(bytes), threads);
}

std::shared_ptr<DiskIndex> Builder::unreadableRoot(DiskIndex::Record rootRecord,
                                                   const std::string& rootName) {
    chunks_.clear();
    rootRecord.name = 0;
    rootRecord.firstChild = 0;
    rootRecord.childCount = 0;
    rootRecord.flags |= kUnreadable;
    DiskIndex::NameBytes bytes(rootName.begin(), rootName.end());
    bytes.push_back(0);
    return DiskIndex::finish(root_, DiskIndex::Records{rootRecord},
                             DiskIndex::NameStarts{0, static_cast<uint32_t>(bytes.size())}, std::move(bytes));
}

}  // namespace

std::shared_ptr<DiskIndex> DiskIndex::build(const fs::path& root, std::optional<std::size_t> expectedEntries,
                                            const ScanOptions& options, const IsCancelled& isCancelled,
                                            const Progress& progress) {
    Builder builder(standardizedPath(root), expectedEntries, options, isCancelled, progress);
    return builder.run();
}

std::shared_ptr<DiskIndex> DiskIndex::build(const fs::path& root, const IsCancelled& isCancelled,
                                            const Progress& progress) {
    return build(root, std::nullopt, ScanOptions{}, isCancelled, progress);
}

std::shared_ptr<DiskIndex> DiskIndex::finish(const fs::path& root, Records records, NameStarts nameStarts,
                                             NameBytes nameBytes, unsigned threads) {
    PhaseClock clock("finish");
    const std::size_t n = records.size();
    threads = std::max(threads, 1u);
    // The folders in record order, found by threads taking a run of records each; a folder's number is its
    // place in that list, and a flat table holds nine kind totals per folder.
    std::vector<std::vector<int32_t>> found(threads);
    inParallel(threads, [&](unsigned t) {
        for (std::size_t i = n * t / threads; i < n * (t + 1) / threads; ++i)
            if ((records[i].flags & flagDirectory) != 0) found[t].push_back(static_cast<int32_t>(i));
    });
    std::vector<int32_t> folderIds;
    for (auto& part : found) folderIds.insert(folderIds.end(), part.begin(), part.end());
    std::vector<std::vector<int32_t>>().swap(found);
    const auto folderNumber = [&](int32_t id) {
        const auto at = std::lower_bound(folderIds.begin(), folderIds.end(), id);
        return at != folderIds.end() && *at == id ? static_cast<int32_t>(at - folderIds.begin()) : -1;
    };
    std::vector<int32_t> parents;  // the folders with children, in the order of their blocks
    for (const int32_t id : folderIds)
        if (records[static_cast<std::size_t>(id)].childCount > 0) parents.push_back(id);
    const auto folders = static_cast<int32_t>(folderIds.size());
    LargeVector<uint64_t> kinds(static_cast<std::size_t>(folders) * 9, 0);
    std::sort(parents.begin(), parents.end(), [&](int32_t a, int32_t b) {
        return records[static_cast<std::size_t>(a)].firstChild <
               records[static_cast<std::size_t>(b)].firstChild;
    });
    // Runs f(parent) for every folder whose block starts in thread t's share of the positions, so the threads
    // get about as many children each; blocks do not overlap.
    const auto forEachParent = [&](unsigned t, auto&& f) {
        const auto from = static_cast<int64_t>(n * t / threads);
        const auto to = static_cast<int64_t>(n * (t + 1) / threads);
        auto k = std::lower_bound(parents.begin(), parents.end(), from, [&](int32_t p, int64_t position) {
            return records[static_cast<std::size_t>(p)].firstChild < position;
        });
        for (; k != parents.end() && records[static_cast<std::size_t>(*k)].firstChild < to; ++k) f(*k);
    };

    // The files first, each folder's own side by side: a folder's files are its block.
    inParallel(threads, [&](unsigned t) {
        forEachParent(t, [&](int32_t p) {
            Record& parent = records[static_cast<std::size_t>(p)];
            uint64_t* row = &kinds[static_cast<std::size_t>(folderNumber(p)) * 9];
            uint64_t bytes = 0;
            uint32_t files = 0;
            for (int32_t c = parent.firstChild; c < parent.firstChild + parent.childCount; ++c) {
                const Record& r = records[static_cast<std::size_t>(c)];
                if ((r.flags & flagDirectory) != 0) continue;
                if (r.kind < 9) row[r.kind] += r.bytes;
                bytes += r.bytes;
                files += r.fileCount;
            }
            parent.bytes += bytes;
            parent.fileCount += files;
        });
    });
    // Then the folders: children come after their parents, so one backward pass over the folders completes
    // every folder before it is read.
    for (int32_t number = folders; number-- > 0;) {
        const auto i = static_cast<std::size_t>(folderIds[static_cast<std::size_t>(number)]);
        Record& r = records[i];
        const uint64_t* row = &kinds[static_cast<std::size_t>(number) * 9];
        int best = -1;
        for (int k = 0; k < 9; ++k)
            if (row[k] > 0 && (best < 0 || row[k] > row[best])) best = k;
        if (best >= 0) r.kind = static_cast<uint8_t>(best);
        const int32_t p = r.parent;
        if (p < 0) continue;
        const int32_t parentFolder = folderNumber(p);
        if (parentFolder >= 0) {
            uint64_t* parentRow = &kinds[static_cast<std::size_t>(parentFolder) * 9];
            for (int k = 0; k < 9; ++k) parentRow[k] += row[k];
        }
        Record& parent = records[static_cast<std::size_t>(p)];
        parent.bytes += r.bytes;
        parent.fileCount += r.fileCount;
    }
    LargeVector<uint64_t>().swap(kinds);
    clock.mark("totals");

    // Each thread orders the child blocks that start in its share of the positions. A block is sorted as
    // pairs of size and id side by side, so the comparisons never reach into the records.
    ChildOrder childOrder;
    resizeTouchingInParallel(childOrder, n, threads);
    inParallel(threads, [&](unsigned t) {
        std::vector<std::pair<uint64_t, int32_t>> block;
        forEachParent(t, [&](int32_t p) {
            const Record& r = records[static_cast<std::size_t>(p)];
            const auto f = static_cast<std::size_t>(r.firstChild);
            const auto e = f + static_cast<std::size_t>(r.childCount);
            block.clear();
            for (std::size_t c = f; c < e; ++c) block.emplace_back(records[c].bytes, static_cast<int32_t>(c));
            std::sort(block.begin(), block.end(), [](const auto& a, const auto& b) {
                return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
            for (std::size_t k = 0; k < block.size(); ++k) childOrder[f + k] = block[k].second;
        });
    });
    clock.mark("child order");

    std::shared_ptr<DiskIndex> index(new DiskIndex());
    index->root_ = root;
    index->rootName_ = validUTF8(root.string() == "/" ? "/" : root.filename().string());
    index->builtAt_ =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    index->records_ = std::move(records);
    index->childOrder_ = std::move(childOrder);
    index->nameStarts_ = std::move(nameStarts);
    index->nameBytes_ = std::move(nameBytes);
    return index;
}

}  // namespace korvista
