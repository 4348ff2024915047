// The System Data measure as the storage page runs it (every place measured in parallel, then grouped), for
// comparing with du: HOME and the XDG variables name the home to measure. Prints the bytes of the developer,
// caches, logs and backups groups on standard output; with a file argument also writes the paths of their
// items there, NUL-separated, for `du --files0-from`. The hidden-space reading is left out: it asks the
// system bus, which du does not.
//
//   systemdata_driver [pathsFile]
#include <cstdio>
#include <string>

#include "KorvistaCore/Storage/SystemDataBreakdown.hpp"

int main(int argc, char** argv) {
    using namespace korvista;
    const auto groups = SystemDataBreakdown::measure(
        SystemDataBreakdown::Places::system(), [] { return HiddenSpace::Summary{}; },
        SystemDataBreakdown::appName);
    uint64_t total = 0;
    std::string paths;
    for (const auto& g : groups) {
        if (g.id == "macos") continue;
        for (const auto& item : g.items) {
            total += item.bytes;
            for (const auto& u : item.urls) paths += u.string() + '\0';
        }
    }
    if (argc > 1) {
        std::FILE* f = std::fopen(argv[1], "wb");
        if (f == nullptr || std::fwrite(paths.data(), 1, paths.size(), f) != paths.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    }
    std::printf("%llu\n", static_cast<unsigned long long>(total));
    return 0;
}
