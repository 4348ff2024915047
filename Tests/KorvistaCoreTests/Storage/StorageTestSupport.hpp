#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "Support/TestEnv.hpp"

namespace korvista::test {

// A folder of its own for one test, removed afterwards.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& parent = homeDir()) {
        std::string templ = parent + "/scratch-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        // Folders a test made unreadable must become readable again to be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

    // A file of `size` bytes of data (so it occupies blocks), with its folders.
    std::filesystem::path file(const std::string& rel, std::size_t size = 0) const {
        const auto p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + p.string());
        std::string block(65536, 'x');
        while (size > 0) {
            const std::size_t n = std::min(size, block.size());
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
                ::close(fd);
                throw std::runtime_error("cannot write " + p.string());
            }
            size -= n;
        }
        ::fsync(fd);
        ::close(fd);
        return p;
    }
    std::filesystem::path folder(const std::string& rel) const {
        std::filesystem::create_directories(path_ / rel);
        return path_ / rel;
    }

private:
    std::filesystem::path path_;
};

// Allocated bytes of a file as the file system reports them.
inline uint64_t allocatedBytes(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

// A hand-made tree for the query tests: a node with children is a folder.
struct TreeSpec {
    std::string name;
    uint64_t bytes = 0;
    uint8_t kind = 8;
    std::vector<TreeSpec> children;
    bool folder = false;
    uint32_t modified = 0;
    uint32_t accessed = 0;
};

inline TreeSpec fileSpec(std::string name, uint64_t bytes, uint8_t kind = 8, uint32_t modified = 0,
                         uint32_t accessed = 0) {
    return TreeSpec{std::move(name), bytes, kind, {}, false, modified, accessed};
}
inline TreeSpec folderSpec(std::string name, std::vector<TreeSpec> children, uint8_t kind = 8) {
    return TreeSpec{std::move(name), 0, kind, std::move(children), true, 0, 0};
}

// Lays the tree out breadth-first as the builder does and hands it to the finishing step.
inline std::shared_ptr<DiskIndex> makeIndex(const std::string& root, const std::vector<TreeSpec>& top) {
    DiskIndex::Records records;
    DiskIndex::NameStarts starts{0};
    DiskIndex::NameBytes bytes;
    std::map<std::string, uint32_t> interned;
    auto intern = [&](const std::string& name) {
        if (auto it = interned.find(name); it != interned.end()) return it->second;
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0);
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        const auto id = static_cast<uint32_t>(starts.size() - 2);
        interned[name] = id;
        return id;
    };
    DiskIndex::Record rootRecord;
    rootRecord.parent = -1;
    rootRecord.flags = DiskIndex::flagDirectory;
    rootRecord.name = intern(std::filesystem::path(root).filename().string());
    records.push_back(rootRecord);
    std::deque<std::pair<const std::vector<TreeSpec>*, int32_t>> queue{{&top, 0}};
    while (!queue.empty()) {
        auto [children, parent] = queue.front();
        queue.pop_front();
        records[static_cast<std::size_t>(parent)].firstChild = static_cast<int32_t>(records.size());
        records[static_cast<std::size_t>(parent)].childCount = static_cast<int32_t>(children->size());
        for (const auto& c : *children) {
            DiskIndex::Record r;
            r.parent = parent;
            r.name = intern(c.name);
            r.kind = c.kind;
            r.modified = c.modified;
            r.accessed = c.accessed;
            if (c.folder) {
                r.flags = DiskIndex::flagDirectory;
                queue.emplace_back(&c.children, static_cast<int32_t>(records.size()));
            } else {
                r.bytes = c.bytes;
                r.fileCount = 1;
            }
            records.push_back(r);
        }
    }
    return DiskIndex::finish(root, std::move(records), std::move(starts), std::move(bytes));
}

// The arrays of a wide tree laid out as the builder lays it out, big enough for the steps that share their
// work among threads: the root holds `folders` folders of `files` files each, sizes from a small set (many
// equal, some empty), names from a short list.
struct BigTree {
    DiskIndex::Records records;
    DiskIndex::NameStarts starts{0};
    DiskIndex::NameBytes bytes;
};

inline BigTree bigTree(int folders, int files) {
    BigTree tree;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "n" + std::to_string(i);
        tree.bytes.insert(tree.bytes.end(), name.begin(), name.end());
        tree.bytes.push_back(0);
        tree.starts.push_back(static_cast<uint32_t>(tree.bytes.size()));
    }
    DiskIndex::Record root;
    root.parent = -1;
    root.flags = DiskIndex::flagDirectory;
    root.firstChild = 1;
    root.childCount = folders;
    tree.records.push_back(root);
    for (int f = 0; f < folders; ++f) {
        DiskIndex::Record folder;
        folder.parent = 0;
        folder.flags = DiskIndex::flagDirectory;
        folder.name = static_cast<uint32_t>(f % 1000);
        folder.firstChild = 1 + folders + f * files;
        folder.childCount = files;
        tree.records.push_back(folder);
    }
    for (int f = 0; f < folders; ++f)
        for (int k = 0; k < files; ++k) {
            DiskIndex::Record file;
            file.parent = 1 + f;
            file.name = static_cast<uint32_t>((f * 7 + k) % 1000);
            file.bytes = static_cast<uint64_t>((f * 31 + k * 17) % 23) * 512;
            file.fileCount = 1;
            file.kind = static_cast<uint8_t>(k % 9);
            tree.records.push_back(file);
        }
    return tree;
}

}  // namespace korvista::test

namespace korvista::test {

// The bytes of the cache file of an index.
inline std::vector<uint8_t> fileImage(const DiskIndex& index) {
    ScratchDir dir;
    const auto file = dir / "index.bin";
    index.save(file);
    std::vector<uint8_t> bytes(std::filesystem::file_size(file));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot read back " + file.string());
    ::close(fd);
    return bytes;
}

}  // namespace korvista::test
