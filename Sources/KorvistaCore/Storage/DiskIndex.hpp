#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/StorageVocabulary.hpp"
#include "KorvistaCore/Storage/LargeArray.hpp"
#include "Platform/Storage/Volumes.hpp"

namespace korvista {

class FileQuery;

// The size map of every file and folder under one root: a flat breadth-first array of fixed-width records, a
// per-folder child order (largest first) and one block of de-duplicated UTF-8 names. Nodes are addressed by
// 32-bit ids (the record's position); the root is id 0. Sizes are allocated bytes on disk; a folder holds the
// sums of its children; a hard-linked file counts once. Shared by reference; every query takes the index's
// own lock, so one thread may read while another saves it or forgets nodes in it.
//
// Dates are seconds since 1970 (double), as everywhere in the core.
class DiskIndex {
public:
    // One node as stored. Its 40-byte image is the record block of the cache file.
    struct Record {
        uint64_t bytes = 0;      // a file: allocated bytes; a folder: the sum of its children
        int32_t parent = -1;     // containing folder, -1 for the root
        int32_t firstChild = 0;  // a folder: first child id and start of its childOrder block
        int32_t childCount = 0;  // a folder: number of children
        uint32_t name = 0;       // index into nameStarts
        uint32_t fileCount = 0;  // a file: 1; a folder: files beneath it
        uint32_t modified = 0;   // seconds since 1970, clamped to 32 bits
        uint32_t accessed = 0;   // same; 0 = none recorded
        uint8_t kind = 8;        // FileKind by position
        uint8_t flags = 0;       // the flag bits below
        uint16_t padding = 0;    // written as zeros
        friend bool operator==(const Record&, const Record&) = default;
    };

    using Records = LargeVector<Record>;
    using ChildOrder = LargeVector<int32_t>;
    using NameStarts = LargeVector<uint32_t>;
    using NameBytes = LargeVector<uint8_t>;

    static constexpr uint8_t flagDirectory = 0x01;
    static constexpr uint8_t flagForgotten = 0x02;
    static constexpr uint8_t flagNotEntered = 0x04;
    static constexpr uint8_t flagUnreadable = 0x08;
    static constexpr int32_t rootID = 0;

    // One node as the queries hand it out.
    struct Node {
        int32_t id = 0;
        int32_t parent = -1;
        std::string name;
        bool isDirectory = false;
        uint64_t bytes = 0;
        int64_t fileCount = 0;
        double modified = 0;
        std::optional<double> accessed;
        FileKind kind = FileKind::other;
        bool isUnread = false;
        friend bool operator==(const Node&, const Node&) = default;
    };

    // Which other file systems a build enters and which folders it leaves out entirely.
    struct ScanOptions {
        std::set<std::string> mountPoints;
        std::set<std::string> excluded;
        // The whole disk: the system's own local mounts (/home, /boot, /var, ...) are entered, the kernel's
        // and runtime file systems (/proc, /sys, /dev, /run) left out.
        static ScanOptions startupDisk();
        static ScanOptions startupDisk(const std::vector<platform::MountedVolume>& volumes);
        friend bool operator==(const ScanOptions&, const ScanOptions&) = default;
    };

    // The arrays of a cache file as read, before they become an index.
    struct FileImage {
        std::string rootPath;
        double builtAt = 0;
        Records records;
        ChildOrder childOrder;
        NameStarts nameStarts;
        NameBytes nameBytes;
    };

    using IsCancelled = std::function<bool()>;
    // Called on worker threads with the build's lock held (return quickly, do not call into the build), and
    // once more with 1.0 and an empty item on the calling thread when the walk ends.
    using Progress = std::function<void(double fraction, const std::string& item)>;

    // Builds the index of a folder with 2 to 8 worker threads; blocks until done. Always returns an index:
    // an unreadable root gives the root alone, marked unread; a cancelled build gives what was listed.
    static std::shared_ptr<DiskIndex> build(const std::filesystem::path& root,
                                            std::optional<std::size_t> expectedEntries,
                                            const ScanOptions& options, const IsCancelled& isCancelled,
                                            const Progress& progress);
    static std::shared_ptr<DiskIndex> build(const std::filesystem::path& root,
                                            const IsCancelled& isCancelled = {},
                                            const Progress& progress = {});

    // Folders a build records but never enters (the per-app sandboxes of the home folder).
    static std::vector<std::string> skippedFolders();

    // The finishing step of a build: sums sizes and file counts up the tree, gives every folder the kind
    // that holds most of its bytes, orders every child block largest first (on up to `threads` threads) and
    // stamps the build time.
    static std::shared_ptr<DiskIndex> finish(const std::filesystem::path& root, Records records,
                                             NameStarts nameStarts, NameBytes nameBytes,
                                             unsigned threads = 1);

    // The cache file: little-endian "KVDX", version 1. `save` throws std::system_error when the folder
    // cannot be made or the file cannot be written. `load` gives nothing for a missing, foreign, cut or
    // damaged file; every structural rule of the index is checked before the index is handed out.
    void save(const std::filesystem::path& file) const;
    static std::shared_ptr<DiskIndex> load(const std::filesystem::path& file);
    // The same on a file already open, one without a name included: `save` writes from the file's current
    // offset (throwing as above), `load` reads the whole file by offsets.
    void save(int fd) const;
    static std::shared_ptr<DiskIndex> load(int fd);
    // The same decoding and checks on bytes already in memory.
    static std::shared_ptr<DiskIndex> decode(std::span<const uint8_t> bytes);

    DiskIndex(const DiskIndex&) = delete;
    DiskIndex& operator=(const DiskIndex&) = delete;

    const std::filesystem::path& root() const { return root_; }
    double builtAt() const { return builtAt_; }
    std::size_t nodeCount() const { return records_.size(); }

    std::optional<Node> node(int32_t id) const;
    std::vector<Node> children(int32_t id) const;
    std::vector<Node> children(int32_t id, int limit) const;
    int childCount(int32_t id) const;
    std::filesystem::path url(int32_t id) const;
    std::vector<Node> ancestry(int32_t id) const;
    std::optional<int32_t> id(const std::filesystem::path& path) const;
    std::map<FileKind, uint64_t> kindTotals(int32_t id) const;
    std::vector<Node> files(const FileQuery& query, int limit) const;
    void forget(const std::vector<std::filesystem::path>& paths);

    // Copies of the raw arrays, for the file round trip and its checks.
    Records records() const;
    ChildOrder childOrder() const;
    NameStarts nameStarts() const;
    NameBytes nameBytes() const;

private:
    DiskIndex() = default;
    static std::shared_ptr<DiskIndex> fromParts(FileImage&& parts);
    // Hands the file image, in parts, to `write`; throws when it gives false.
    void writeImage(const std::function<bool(std::span<const std::string_view>)>& write,
                    const std::string& target) const;

    bool isNode(int32_t id) const;
    Node makeNode(int32_t id) const;
    std::string_view rawName(uint32_t name) const;
    std::optional<int32_t> lookup(const std::filesystem::path& path) const;
    void kindSums(int32_t id, uint64_t (&sums)[9]) const;
    void sortBlock(int32_t id);

    std::filesystem::path root_;
    std::string rootName_;
    double builtAt_ = 0;
    Records records_;
    ChildOrder childOrder_;
    NameStarts nameStarts_;
    NameBytes nameBytes_;
    mutable std::mutex lock_;
    mutable std::optional<LargeVector<int32_t>> filesBySize_;
};

static_assert(sizeof(DiskIndex::Record) == 40, "the record is the 40-byte image of the cache file");

// A FileKind by its stored position (0 video ... 8 other) and back.
inline FileKind fileKindAt(uint8_t position) {
    return position < allFileKinds.size() ? allFileKinds[position] : FileKind::other;
}
inline uint8_t fileKindIndex(FileKind kind) {
    return static_cast<uint8_t>(kind);
}

// The standardized form of a folder path: absolute, "." and ".." resolved, no trailing separator.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// Whether a mount belongs to the system itself ("/", "/boot", "/usr", "/var", "/home", ... and what lies
// below them) rather than being a drive the user attached or mounted.
bool isSystemMount(std::string_view path);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string validUTF8(std::string_view bytes);

}  // namespace korvista
