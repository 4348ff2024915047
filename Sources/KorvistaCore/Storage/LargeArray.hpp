#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace korvista {

// Memory for the disk index's big arrays. Blocks of 2 MiB and more come straight from mmap, aligned to 2 MiB
// and marked for transparent huge pages: a million-entry index touches hundreds of megabytes once, and on
// virtual machines each first touch of a small page costs tens of microseconds. Smaller blocks use malloc.
// Where huge pages are off, the mapping simply uses small pages.
template <class T>
struct LargeAllocator {
    using value_type = T;
    static constexpr std::size_t kHuge = std::size_t{2} << 20;

    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    static std::size_t mappedLength(std::size_t n) { return (n * sizeof(T) + kHuge - 1) / kHuge * kHuge; }

    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        if (n * sizeof(T) < kHuge) return std::allocator<T>().allocate(n);
        const std::size_t length = mappedLength(n);
        // Map one huge page more and cut the ends, so the block starts on a 2 MiB boundary.
        void* raw =
            ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
        if (aligned > start) ::munmap(raw, aligned - start);
        const std::uintptr_t end = start + length + kHuge;
        if (end > aligned + length)
            ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
        ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kHuge) {
            std::allocator<T>().deallocate(p, n);
            return;
        }
        ::munmap(p, mappedLength(n));
    }

    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace korvista

namespace korvista {

// An array that grows without copying: its pages are mapped directly and moved by the kernel (mremap) when it
// outgrows its mapping, with huge pages asked for. For the name arenas of a build, whose final size is not
// known in advance. Only the pages written are backed by memory.
template <class T>
class GrowableArray {
public:
    explicit GrowableArray(std::size_t maxCount, std::size_t initialCount = std::size_t{32} << 20)
        : limit_(maxCount) {
        mapped_ = bytesFor(std::min(initialCount, maxCount));
        void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
    }
    ~GrowableArray() {
        if (data_ != nullptr) ::munmap(data_, mapped_);
    }
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;

    // False when the array would pass its limit or no more memory can be had; nothing is added then.
    bool append(const T* values, std::size_t count) {
        if (count > limit_ - size_) return false;
        if ((size_ + count) * sizeof(T) > mapped_ && !grow((size_ + count) * sizeof(T))) return false;
        if (count != 0) std::memcpy(static_cast<void*>(data_ + size_), values, count * sizeof(T));
        size_ += count;
        // Huge pages only once the array is large: a small folder's build should not hold 2 MiB per worker.
        if (!huge_ && size_ * sizeof(T) >= kHugeFrom) {
            ::madvise(data_, mapped_, MADV_HUGEPAGE);
            huge_ = true;
        }
        return true;
    }
    std::size_t size() const { return size_; }
    const T* data() const { return data_; }

private:
    static std::size_t bytesFor(std::size_t count) {
        constexpr std::size_t huge = std::size_t{2} << 20;
        return (std::max<std::size_t>(count, 1) * sizeof(T) + huge - 1) / huge * huge;
    }
    bool grow(std::size_t needed) {
        std::size_t length = mapped_;
        while (length < needed) length *= 2;
        length = std::min(length, bytesFor(limit_));
        void* p = ::mremap(data_, mapped_, length, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) return false;
        if (huge_) ::madvise(p, length, MADV_HUGEPAGE);
        data_ = static_cast<T*>(p);
        mapped_ = length;
        return true;
    }
    static constexpr std::size_t kHugeFrom = std::size_t{4} << 20;
    bool huge_ = false;
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
    std::size_t limit_ = 0;
};

}  // namespace korvista
