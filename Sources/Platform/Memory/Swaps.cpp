#include "Platform/Memory/Swaps.hpp"

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

std::vector<SwapArea> parseSwaps(std::string_view text) {
    std::vector<SwapArea> out;
    for (const auto line : text::lines(text)) {
        const auto f = text::fields(line);
        if (f.size() < 4 || f[0] == "Filename") continue;
        const auto size = text::integer<std::uint64_t>(f[2]);
        const auto used = text::integer<std::uint64_t>(f[3]);
        if (!size || !used) continue;
        out.push_back(SwapArea{text::unescapeOctal(f[0]), f[1] == "file", *size * 1024, *used * 1024});
    }
    return out;
}

std::vector<SwapArea> readSwapAreas(const FsRoot& root) {
    const auto text = root.read("/proc/swaps");
    return text ? parseSwaps(*text) : std::vector<SwapArea>{};
}

}  // namespace korvista::platform
