#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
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

// Runs f(t) for t in [0, threads) on that many threads, the caller's among them, and waits for all of them;
// the first exception thrown is thrown again here.
template <class F>
void inParallel(unsigned threads, F&& f) {
    if (threads <= 1) {
        f(0u);
        return;
    }
    std::vector<std::exception_ptr> errors(threads);
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back([&f, &errors, t] {
            try {
                f(t);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        });
    try {
        f(0u);
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (auto& thread : pool) thread.join();
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
}

// Sizes a big array with its pages first touched by several threads. Where the first touch of a page is dear
// (a virtual machine whose host backs memory only when it is used, zeroing it), that cost is shared out
// instead of falling on one thread.
template <class T, class A>
void resizeTouchingInParallel(std::vector<T, A>& v, std::size_t n, unsigned threads) {
    v.reserve(n);
    const std::size_t bytes = n * sizeof(T);
    if (threads > 1 && bytes >= (std::size_t{8} << 20)) {
        constexpr std::size_t kPage = 4096;
        const std::size_t pages = (bytes + kPage - 1) / kPage;
        auto* storage = reinterpret_cast<volatile char*>(v.data());
        inParallel(threads, [&](unsigned t) {
            for (std::size_t p = pages * t / threads; p < pages * (t + 1) / threads; ++p)
                storage[p * kPage] = 0;
        });
    }
    v.resize(n);
}

}  // namespace korvista
