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
#include <type_traits>
#include <utility>
#include <vector>

namespace korvista {

namespace detail {
// Set while resizeTouchingInParallel sizes a vector whose new elements it makes itself.
inline thread_local bool skipConstruct = false;
}  // namespace detail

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

    // Elements made without arguments are left alone while resizeTouchingInParallel makes them itself. Not
    // bytes: a byte written may be the flag itself as far as the compiler knows, so it would read the flag
    // again for every byte, where zeroing them is one memset.
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0 && sizeof(U) > 1) {
            if (detail::skipConstruct) return;
        }
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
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
// instead of falling on one thread. With `overwrite`, the new elements are left as the memory holds them (a
// fresh mapping holds zeros) for a caller that writes every one of them; otherwise they are
// value-initialized, also on several threads. With `overwrite` and one thread, the pages are left for the
// caller's writes to touch.
template <class T, class A>
void resizeTouchingInParallel(std::vector<T, A>& v, std::size_t n, unsigned threads, bool overwrite = false) {
    static_assert(std::is_trivially_destructible_v<T>);
    const std::size_t old = v.size();
    if (n <= old || (threads <= 1 && !overwrite) || (n - old) * sizeof(T) < (std::size_t{8} << 20) ||
        !std::is_same_v<A, LargeAllocator<T>>) {
        v.resize(n);
        return;
    }
    v.reserve(n);
    {
        detail::skipConstruct = true;
        struct Reset {
            ~Reset() { detail::skipConstruct = false; }
        } reset;
        v.resize(n);
    }
    // On one thread the caller's writes touch the pages, in the order it writes them.
    if (threads <= 1) return;
    T* const data = v.data();
    const std::size_t count = n - old;
    inParallel(threads, [&](unsigned t) {
        const std::size_t from = old + count * t / threads;
        const std::size_t to = old + count * (t + 1) / threads;
        if (!overwrite) {
            for (std::size_t i = from; i < to; ++i) ::new (static_cast<void*>(data + i)) T();
            return;
        }
        constexpr std::size_t kPage = 4096;
        auto* bytes = reinterpret_cast<volatile char*>(data);
        for (std::size_t b = from * sizeof(T) / kPage * kPage; b < to * sizeof(T); b += kPage)
            if (b >= from * sizeof(T)) bytes[b] = 0;
    });
}

}  // namespace korvista

namespace korvista {

// Merges runs, each already sorted by `less`, on several threads: each thread merges its share of the
// output, cut from every run at the same keys, and hands every element with its position in the merged order
// to `emit(position, element)`. `less` must be a strict total order (no two elements equal), so the order is
// the one a single sort of all the elements gives.
template <class T, class A, class Less, class Emit>
void mergeSortedRuns(const std::vector<std::vector<T, A>>& runs, Less less, unsigned threads, Emit&& emit) {
    const auto count = static_cast<unsigned>(runs.size());
    threads = std::max(threads, 1u);
    // The output's cut points, from a sample of every run.
    constexpr std::size_t kSamples = 64;
    std::vector<T> sample;
    for (const auto& run : runs)
        for (std::size_t s = 0; s < kSamples && !run.empty(); ++s)
            sample.push_back(run[run.size() * s / kSamples]);
    std::sort(sample.begin(), sample.end(), less);
    // cut[t * count + r]: where output share t starts in run r.
    std::vector<std::size_t> cut((threads + 1) * count);
    for (unsigned r = 0; r < count; ++r) {
        cut[r] = 0;
        cut[threads * count + r] = runs[r].size();
        for (unsigned t = 1; t < threads; ++t)
            cut[t * count + r] =
                sample.empty()
                    ? 0
                    : static_cast<std::size_t>(std::lower_bound(runs[r].begin(), runs[r].end(),
                                                                sample[sample.size() * t / threads], less) -
                                               runs[r].begin());
    }
    inParallel(threads, [&](unsigned t) {
        std::size_t at = 0;
        for (unsigned r = 0; r < count; ++r) at += cut[t * count + r];
        std::vector<std::size_t> head(cut.begin() + t * count, cut.begin() + (t + 1) * count);
        const std::size_t* end = cut.data() + (t + 1) * count;
        for (;;) {
            int best = -1;
            for (unsigned r = 0; r < count; ++r)
                if (head[r] < end[r] &&
                    (best < 0 || less(runs[r][head[r]],
                                      runs[static_cast<unsigned>(best)][head[static_cast<unsigned>(best)]])))
                    best = static_cast<int>(r);
            if (best < 0) break;
            emit(at++, runs[static_cast<unsigned>(best)][head[static_cast<unsigned>(best)]++]);
        }
    });
}

}  // namespace korvista
