#include "KorvistaCore/Storage/DuplicateFinder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Sha256.hpp"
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

double modifiedOf(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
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
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != file.size) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Reads `length` bytes at `offset` completely, or fails.
bool readAt(int fd, char* buffer, std::size_t length, uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> partialHash(const File& file, char* buffer,
                                       const std::vector<platform::FileIdentity>& held) {
    const OpenFile open(file, held);
    if (open.fd() < 0) return std::nullopt;
    Sha256 sha;
    if (file.size > kWholeByPartial) {
        if (!readAt(open.fd(), buffer, partialChunk, 0) || !sha.update(buffer, partialChunk) ||
            !readAt(open.fd(), buffer, partialChunk, file.size - partialChunk) ||
            !sha.update(buffer, partialChunk))
            return std::nullopt;
    } else {
        for (uint64_t offset = 0; offset < file.size; offset += partialChunk) {
            const auto length =
                static_cast<std::size_t>(std::min<uint64_t>(partialChunk, file.size - offset));
            if (!readAt(open.fd(), buffer, length, offset) || !sha.update(buffer, length))
                return std::nullopt;
        }
    }
    return sha.finishHex();
}

std::optional<std::string> fullHash(const File& file, char* buffer, const IsCancelled& isCancelled,
                                    const std::vector<platform::FileIdentity>& held) {
    const OpenFile open(file, held);
    if (open.fd() < 0) return std::nullopt;
    ::posix_fadvise(open.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 sha;
    uint64_t count = 0;
    for (;;) {
        if (isCancelled && isCancelled()) return std::nullopt;
        const ssize_t n = ::read(open.fd(), buffer, kFullBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (!sha.update(buffer, static_cast<std::size_t>(n))) return std::nullopt;
        count += static_cast<uint64_t>(n);
    }
    if (count != file.size) return std::nullopt;
    return sha.finishHex();
}

using Digest = std::function<std::optional<std::string>(const File&, char* buffer)>;

// Hashes the files on up to `workers` threads; each takes the next file, and the table is written under one
// mutex that is never held while reading or reporting.
std::unordered_map<std::string, std::string> hashAll(const std::vector<File>& files, Phase phase, int workers,
                                                     const IsCancelled& isCancelled,
                                                     const ProgressHandler& progress, std::size_t bufferSize,
                                                     const Digest& digest) {
    std::mutex mutex;
    std::size_t next = 0;
    int64_t done = 0;
    std::unordered_map<std::string, std::string> table;
    const auto total = static_cast<int64_t>(files.size());
    const auto work = [&] {
        const std::unique_ptr<char[]> buffer(new char[bufferSize]);
        for (;;) {
            std::size_t i = 0;
            {
                std::lock_guard guard(mutex);
                i = next++;
            }
            const bool stop = isCancelled && isCancelled();
            if (stop || i >= files.size()) return;
            auto hash = digest(files[i], buffer.get());
            int64_t d = 0;
            {
                std::lock_guard guard(mutex);
                if (hash) table.emplace(files[i].path, std::move(*hash));
                d = ++done;
            }
            if ((d % 20 == 0 || d == total) && progress) progress(Progress{phase, d, total});
        }
    };
    const std::size_t count =
        std::max<std::size_t>(1, std::min(files.size(), static_cast<std::size_t>(std::max(workers, 0))));
    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    for (std::size_t w = 1; w < count; ++w) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    return table;
}

std::string keyOf(uint64_t size, const std::string& digest) {
    return std::to_string(size) + "-" + digest;
}

bool isIntact(const File& file) {
    struct stat st {};
    return ::lstat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) == file.size && std::abs(modifiedOf(st) - file.modified) < 0.001;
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

std::vector<std::string> candidates(const DiskIndex& index, int32_t node, uint64_t minBytes,
                                    const Skip& skip) {
    std::vector<std::string> out;
    std::string rootPath = standardizedPath(index.url(node)).string();
    if (rootPath == "/") rootPath.clear();
    std::vector<std::pair<int32_t, std::string>> stack{{node, rootPath}};
    while (!stack.empty()) {
        auto [folder, path] = std::move(stack.back());
        stack.pop_back();
        for (const auto& child : index.children(folder)) {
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
                std::string extension = child.name.substr(dot + 1);
                for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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
        struct stat st {};
        if (::lstat(paths[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
            static_cast<uint64_t>(st.st_size) < minBytes || st.st_blocks < 1)
            continue;
        if (!seen.insert(FileKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}).second)
            continue;  // another link to a file already taken
        bySize[static_cast<uint64_t>(st.st_size)].push_back(
            File{paths[i], static_cast<uint64_t>(st.st_size), modifiedOf(st)});
    }
    // Largest first, so the longest digests start early and the workers finish together.
    std::vector<File> sharing;
    for (auto it = bySize.rbegin(); it != bySize.rend(); ++it)
        if (it->second.size() >= 2) sharing.insert(sharing.end(), it->second.begin(), it->second.end());
    bySize.clear();
    if (sharing.empty()) return {};

    std::vector<Group> groups;
    const auto makeGroups = [&](const std::vector<File>& files,
                                const std::unordered_map<std::string, std::string>& digests,
                                std::vector<File>* unresolved) {
        std::map<std::string, std::vector<File>> byKey;
        for (const auto& f : files)
            if (const auto it = digests.find(f.path); it != digests.end())
                byKey[keyOf(f.size, it->second)].push_back(f);
        for (auto& [key, members] : byKey) {
            if (members.size() < 2) continue;
            if (unresolved && members.front().size > kWholeByPartial)
                unresolved->insert(unresolved->end(), members.begin(), members.end());
            else
                groups.push_back(Group{key, members.front().size, std::move(members)});
        }
    };

    // Heads and tails: for files up to two chunks this digest covers every byte.
    if (progress) progress(Progress{Phase::partial, 0, static_cast<int64_t>(sharing.size())});
    const auto held = platform::filesHeldOpen();
    const auto partial =
        hashAll(sharing, Phase::partial, workers, isCancelled, progress, partialChunk,
                [&held](const File& f, char* buffer) { return partialHash(f, buffer, held); });
    if (isCancelled && isCancelled()) return {};
    std::vector<File> whole;
    makeGroups(sharing, partial, &whole);

    if (!whole.empty()) {
        std::stable_sort(whole.begin(), whole.end(),
                         [](const File& a, const File& b) { return a.size > b.size; });
        if (progress) progress(Progress{Phase::full, 0, static_cast<int64_t>(whole.size())});
        const auto full =
            hashAll(whole, Phase::full, workers, isCancelled, progress, kFullBlock,
                    [&](const File& f, char* buffer) { return fullHash(f, buffer, isCancelled, held); });
        if (isCancelled && isCancelled()) return {};
        makeGroups(whole, full, nullptr);
    } else if (isCancelled && isCancelled()) {
        return {};
    }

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
