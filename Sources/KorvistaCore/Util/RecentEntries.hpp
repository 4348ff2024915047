#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace korvista {

// The last N entries added, the oldest replaced first: a storm's thousands of look-ups name a few keys again
// and again, and each of those is worked out once and found among the few.
template <typename Entry, std::size_t N>
class RecentEntries {
public:
    // The first kept entry `same` accepts; none where it accepts none.
    template <typename Same>
    Entry* find(Same same) {
        for (std::size_t i = 0; i < count_; ++i)
            if (same(entries_[i])) return &entries_[i];
        return nullptr;
    }
    Entry& add(Entry entry) {
        auto& slot = entries_[next_];
        slot = std::move(entry);
        next_ = (next_ + 1) % N;
        count_ = std::min(count_ + 1, N);
        return slot;
    }

private:
    std::array<Entry, N> entries_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

}  // namespace korvista
