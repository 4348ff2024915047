// The disk-index cache file: a direct little-endian image of the index's arrays behind a 40-byte header.
//
//   0 magic 0x4B564458 ("KVDX" read big-endian)   4 version 1   8 header size 40
//  12 records R   16 name starts S   20 name bytes B   24 root path bytes P   28 reserved   32 built at
//  (double) 40 root path, zero padding to a multiple of 8 (A); then R records of 40 bytes, R child-order ids,
//  S name starts and B name bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"

static_assert(std::endian::native == std::endian::little, "the index file is the little-endian memory image");

namespace korvista {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagic = 0x4B564458;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 40;

// An array's bytes as they lie in memory: the file is written straight from the index's arrays, so saving a
// large index needs no second copy of it.
template <class T, class A>
std::string_view part(const std::vector<T, A>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

// Reads at offsets of either a memory block or an open file, refusing anything beyond the end.
class Source {
public:
    explicit Source(std::span<const uint8_t> bytes) : bytes_(bytes), size_(bytes.size()) {}
    Source(int fd, uint64_t size) : fd_(fd), size_(size) {}

    uint64_t size() const { return size_; }
    bool read(uint64_t offset, void* into, uint64_t length) const {
        if (offset > size_ || length > size_ - offset) return false;
        if (length == 0) return true;
        if (fd_ < 0) {
            std::memcpy(into, bytes_.data() + offset, length);
            return true;
        }
        return platform::readAt(fd_, into, length, offset);
    }

private:
    std::span<const uint8_t> bytes_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// A big array is sized and read in pieces side by side, so the first touch of its pages and the copy are
// shared out among threads.
template <class T, class A>
bool readArray(const Source& source, uint64_t& cursor, std::vector<T, A>& into, uint64_t count) {
    const uint64_t length = count * sizeof(T);
    if (cursor > source.size() || length > source.size() - cursor) return false;
    const unsigned threads = length >= (uint64_t{8} << 20) ? std::min(platform::processorsAllowed(), 8u) : 1u;
    resizeTouchingInParallel(into, count, threads, true);
    std::atomic<bool> ok{true};
    auto* bytes = reinterpret_cast<char*>(into.data());
    inParallel(threads, [&](unsigned t) {
        const uint64_t from = length * t / threads;
        const uint64_t to = length * (t + 1) / threads;
        if (!source.read(cursor + from, bytes + from, to - from)) ok = false;
    });
    cursor += length;
    return ok;
}

// Every structural rule the queries rely on, in one pass over each array, so a damaged or crafted file is
// refused before any query can read out of bounds or loop:
//  - record 0 is the root (parent -1); every other record's parent is an earlier record;
//  - child blocks lie inside the records, only folders have children, and every non-root record lies in its
//    parent's block; with the block sizes adding up to R - 1 the blocks are exactly the children;
//  - each child-order block holds exactly the ids of its own block, and position 0 holds 0;
//  - name starts begin at 0, rise strictly and end at the name-byte count, each name ending in a 0 byte;
//  - name ids and kinds are in range.
bool validate(DiskIndex::Records& records, const DiskIndex::ChildOrder& childOrder,
              const DiskIndex::NameStarts& nameStarts, const DiskIndex::NameBytes& nameBytes) {
    const uint64_t r = records.size();
    const uint64_t s = nameStarts.size();
    if (r == 0 || s == 0 || r > static_cast<uint64_t>(INT32_MAX)) return false;
    if (nameStarts[0] != 0 || nameStarts[s - 1] != nameBytes.size()) return false;
    if (childOrder[0] != 0) return false;
    // Each rule below holds element by element, so a big index is checked in runs side by side.
    const unsigned threads = r >= (uint64_t{1} << 17) ? std::min(platform::processorsAllowed(), 8u) : 1u;
    std::atomic<bool> ok{true};
    std::vector<uint64_t> blockTotals(threads, 0);
    inParallel(threads, [&](unsigned t) {
        for (uint64_t i = std::max<uint64_t>(1, s * t / threads); i < s * (t + 1) / threads; ++i) {
            if (nameStarts[i] <= nameStarts[i - 1] || nameStarts[i] > nameBytes.size() ||
                nameBytes[nameStarts[i] - 1] != 0) {
                ok = false;
                return;
            }
        }
        uint64_t blockTotal = 0;
        for (uint64_t i = r * t / threads; i < r * (t + 1) / threads; ++i) {
            DiskIndex::Record& rec = records[i];
            rec.padding = 0;
            bool good = static_cast<uint64_t>(rec.name) + 1 < s && rec.kind <= 8 && rec.firstChild >= 0 &&
                        rec.childCount >= 0 &&
                        static_cast<int64_t>(rec.firstChild) + rec.childCount <= static_cast<int64_t>(r) &&
                        (rec.childCount == 0 || (rec.flags & DiskIndex::flagDirectory) != 0);
            if (good && i == 0) {
                good = rec.parent == -1;
            } else if (good) {
                good = rec.parent >= 0 && static_cast<uint64_t>(rec.parent) < i;
                if (good) {
                    const DiskIndex::Record& parent = records[static_cast<std::size_t>(rec.parent)];
                    good =
                        static_cast<int64_t>(i) >= parent.firstChild &&
                        static_cast<int64_t>(i) < static_cast<int64_t>(parent.firstChild) + parent.childCount;
                }
            }
            if (!good) {
                ok = false;
                return;
            }
            blockTotal += static_cast<uint64_t>(rec.childCount);
        }
        blockTotals[t] = blockTotal;
    });
    if (!ok) return false;
    uint64_t blockTotal = 0;
    for (const uint64_t total : blockTotals) blockTotal += total;
    if (blockTotal != r - 1) return false;
    // Every non-root record lies in its parent's block and the block sizes add up to R - 1, so the blocks
    // cover positions 1 to R - 1 once each. Each block must hold exactly its own ids, each once, marked in a
    // thread's own table the size of the block (not one the size of the index, which would be fresh memory).
    inParallel(threads, [&](unsigned t) {
        std::vector<uint8_t> seen;
        for (uint64_t i = r * t / threads; i < r * (t + 1) / threads; ++i) {
            const DiskIndex::Record& rec = records[i];
            if (rec.childCount == 0) continue;
            seen.assign(static_cast<std::size_t>(rec.childCount), 0);
            for (int32_t k = 0; k < rec.childCount; ++k) {
                const int32_t id = childOrder[static_cast<std::size_t>(rec.firstChild + k)];
                if (id < rec.firstChild || id >= rec.firstChild + rec.childCount ||
                    seen[static_cast<std::size_t>(id - rec.firstChild)] != 0) {
                    ok = false;
                    return;
                }
                seen[static_cast<std::size_t>(id - rec.firstChild)] = 1;
            }
        }
    });
    return ok;
}

using Parts = DiskIndex::FileImage;

std::optional<Parts> decodeFrom(const Source& source) {
    uint32_t header[8];
    if (!source.read(0, header, 4) || header[0] != kMagic) return std::nullopt;
    if (!source.read(4, header + 1, 28)) return std::nullopt;
    if (header[1] != kVersion || header[2] != kHeaderSize) return std::nullopt;
    const uint32_t r = header[3], s = header[4], b = header[5], p = header[6];
    Parts parts;
    if (!source.read(32, &parts.builtAt, sizeof parts.builtAt)) return std::nullopt;
    if (p > source.size()) return std::nullopt;
    parts.rootPath.assign(p, '\0');
    if (!source.read(40, parts.rootPath.data(), p)) return std::nullopt;
    uint64_t cursor = (40ULL + p + 7) / 8 * 8;
    if (r == 0 || s == 0) return std::nullopt;
    // The whole file must be there before anything is allocated for it.
    const uint64_t needed = cursor + 44ULL * r + 4ULL * s + b;
    if (needed > source.size()) return std::nullopt;
    if (!readArray(source, cursor, parts.records, r) || !readArray(source, cursor, parts.childOrder, r) ||
        !readArray(source, cursor, parts.nameStarts, s) || !readArray(source, cursor, parts.nameBytes, b))
        return std::nullopt;
    if (!validate(parts.records, parts.childOrder, parts.nameStarts, parts.nameBytes)) return std::nullopt;
    return parts;
}

}  // namespace

void DiskIndex::writeImage(const std::function<bool(std::span<const std::string_view>)>& write,
                           const std::string& target) const {
    std::lock_guard guard(lock_);
    const std::string rootPath = root_.string();
    if (records_.size() > UINT32_MAX || nameStarts_.size() > UINT32_MAX || nameBytes_.size() > UINT32_MAX ||
        rootPath.size() > UINT32_MAX)
        throw std::system_error(std::make_error_code(std::errc::file_too_large),
                                "disk index too large to save");
    uint32_t header[8] = {kMagic,
                          kVersion,
                          kHeaderSize,
                          static_cast<uint32_t>(records_.size()),
                          static_cast<uint32_t>(nameStarts_.size()),
                          static_cast<uint32_t>(nameBytes_.size()),
                          static_cast<uint32_t>(rootPath.size()),
                          0};
    double builtAt = builtAt_;
    static constexpr char zeros[8] = {};
    const std::size_t padding = (8 - (40 + rootPath.size()) % 8) % 8;
    const std::string_view parts[]{
        {reinterpret_cast<const char*>(header), 32},
        {reinterpret_cast<const char*>(&builtAt), sizeof builtAt},
        rootPath,
        {zeros, padding},
        part(records_),
        part(childOrder_),
        part(nameStarts_),
        part(nameBytes_),
    };

    if (!write(parts))
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot write " + target);
}

void DiskIndex::save(const fs::path& file) const {
    writeImage([&](std::span<const std::string_view> parts) { return platform::saveFile(file, parts); },
               file.string());
}

void DiskIndex::save(int fd) const {
    writeImage([&](std::span<const std::string_view> parts) { return platform::writeParts(fd, parts); },
               "the index file");
}

std::shared_ptr<DiskIndex> DiskIndex::fromParts(FileImage&& parts) {
    std::shared_ptr<DiskIndex> index(new DiskIndex());
    index->root_ = fs::path(parts.rootPath);
    index->rootName_ = validUTF8(parts.rootPath == "/" ? "/" : index->root_.filename().string());
    index->builtAt_ = parts.builtAt;
    index->records_ = std::move(parts.records);
    index->childOrder_ = std::move(parts.childOrder);
    index->nameStarts_ = std::move(parts.nameStarts);
    index->nameBytes_ = std::move(parts.nameBytes);
    return index;
}

std::shared_ptr<DiskIndex> DiskIndex::decode(std::span<const uint8_t> bytes) {
    auto parts = decodeFrom(Source(bytes));
    return parts ? fromParts(std::move(*parts)) : nullptr;
}

std::shared_ptr<DiskIndex> DiskIndex::load(const fs::path& file) {
    // A cache: one that cannot be read or decoded is built again, so nothing is kept aside.
    constexpr std::uint64_t kLimit = std::uint64_t{64} << 30;
    const auto opened = platform::openOwnedFile(file, kLimit);
    if (opened.error) return nullptr;
    std::shared_ptr<DiskIndex> index;
    if (auto parts = decodeFrom(Source(opened.fd.get(), opened.size))) index = fromParts(std::move(*parts));
    return index;
}

std::shared_ptr<DiskIndex> DiskIndex::load(int fd) {
    const auto info = platform::descriptorInfo(fd);
    if (!info || !info->isRegular()) return nullptr;
    auto parts = decodeFrom(Source(fd, info->size));
    return parts ? fromParts(std::move(*parts)) : nullptr;
}

}  // namespace korvista
