// The duplicate search as the storage page runs it, for comparing with other duplicate finders: builds the
// disk map of a folder, takes the candidates from it and searches them with 4 workers. Prints the groups as
// fdupes-style blocks (one path per line, a blank line after each group) on standard output, and the times
// of the map and of the search on standard error; with --ids, each group's id on the line before its paths.
//
//   duplicates_driver <folder> [minBytes] [--ids]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DuplicateFinder.hpp"

int main(int argc, char** argv) {
    using namespace korvista;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [minBytes]\n", argv[0]);
        return 2;
    }
    const bool ids = argc > 2 && std::string(argv[argc - 1]) == "--ids";
    const uint64_t minBytes = argc > (ids ? 3 : 2) ? std::stoull(argv[2]) : 1;
    const auto t0 = std::chrono::steady_clock::now();
    const auto index = DiskIndex::build(argv[1]);
    const auto t1 = std::chrono::steady_clock::now();
    const auto skipped = DiskIndex::skippedFolders();
    const auto paths = DuplicateFinder::candidates(
        *index, DiskIndex::rootID, minBytes,
        [&](const std::string& p) { return std::find(skipped.begin(), skipped.end(), p) != skipped.end(); });
    const auto groups = DuplicateFinder::find(paths, minBytes, 4, [] { return false; });
    const auto t2 = std::chrono::steady_clock::now();
    std::string out;
    for (const auto& g : groups) {
        if (ids) out += g.id + "\n";
        for (const auto& f : g.files) out += f.path + "\n";
        out += "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    const auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::fprintf(stderr, "map %.3f s, search %.3f s (%zu candidates, %zu groups)\n", seconds(t0, t1),
                 seconds(t1, t2), paths.size(), groups.size());
    return 0;
}
