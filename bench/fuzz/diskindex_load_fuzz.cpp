// libFuzzer target: any bytes handed to the cache-file loader are either refused or give an index on which
// every query stays in bounds and ends.
#include <cstddef>
#include <cstdint>
#include <span>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/FileQuery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto index = korvista::DiskIndex::decode(std::span<const uint8_t>(data, size));
    if (!index) return 0;
    const auto count = static_cast<int32_t>(std::min<std::size_t>(index->nodeCount(), 4096));
    for (int32_t id = -1; id <= count; ++id) {
        (void)index->node(id);
        (void)index->children(id);
        (void)index->childCount(id);
        (void)index->ancestry(id);
        const auto path = index->url(id);
        (void)index->id(path);
    }
    (void)index->kindTotals(0);
    (void)index->files(korvista::FileQuery::parse("a size:>1 -ext:x"), 20);
    (void)index->files(korvista::FileQuery(), 20);
    if (count > 1) index->forget({index->url(1), index->url(count - 1)});
    (void)index->children(0);
    return 0;
}
