// Writes a home map of about a million entries where korv and the app look for the home folder's map (the
// cache folder of XDG_CACHE_HOME), for bench/mcp-tools.sh: the home folder (HOME) with 100 folders of 100
// folders of FILES files each (default 99: 1,000,101 entries). The files are not made: the map tools read
// the map alone, and a search that opens files finds none of them. One file in a hundred is 10 to 60 MB,
// in sizes that repeat, so a search for duplicates has candidates of the same size.
//
//   map_fixture [files per folder]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "KorvistaCore/Util/Paths.hpp"

using korvista::DiskIndex;

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 99;
    const auto home = korvista::Paths::home();
    DiskIndex::Records records;
    DiskIndex::NameStarts starts{0};
    DiskIndex::NameBytes bytes;
    const auto name = [&](const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        starts.push_back(static_cast<std::uint32_t>(bytes.size()));
        return static_cast<std::uint32_t>(starts.size() - 2);
    };
    DiskIndex::Record root;
    root.flags = DiskIndex::flagDirectory;
    root.name = name(home.filename().string());
    records.push_back(root);
    // Breadth first, so each folder's children are one block of ids: (folder id, depth).
    std::deque<std::pair<std::int32_t, int>> queue{{0, 0}};
    std::uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    while (!queue.empty()) {
        const auto [folder, depth] = queue.front();
        queue.pop_front();
        const int count = depth < 2 ? 100 : files;
        records[static_cast<std::size_t>(folder)].firstChild = static_cast<std::int32_t>(records.size());
        records[static_cast<std::size_t>(folder)].childCount = count;
        for (int i = 0; i < count; ++i) {
            DiskIndex::Record r;
            r.parent = folder;
            r.modified = 1'700'000'000u + next() % 10'000'000u;
            if (depth < 2) {
                r.flags = DiskIndex::flagDirectory;
                r.name = name("folder " + std::to_string(i));
                queue.emplace_back(static_cast<std::int32_t>(records.size()), depth + 1);
            } else {
                const auto roll = next() % 100;
                r.bytes = roll == 0 ? (10 + next() % 50) * 1'000'000ull : 4096ull * (1 + next() % 64);
                r.fileCount = 1;
                r.kind = static_cast<std::uint8_t>(next() % 8);
                r.name = name("file " + std::to_string(i) + (roll == 0 ? ".mov" : ".txt"));
            }
            records.push_back(r);
        }
    }
    const auto entries = records.size();
    const auto index = DiskIndex::finish(home, std::move(records), std::move(starts), std::move(bytes), 4);
    const auto where = korvista::DiskIndexCache::home(korvista::DiskIndexCache::folder());
    index->save(where.cacheURL);
    std::printf("%zu entries, map %s\n", entries, where.cacheURL.c_str());
    return 0;
}
