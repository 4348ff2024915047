/*
 * Reads the swap areas from /proc/swaps and works out which swap file the machine would resume
 * from. hibernationFile() joins three sources: the resume device from sysfs, the mount table, and
 * the areas that readSwapAreas() gets through parseSwaps().
 */
#include "Platform/Memory/Swaps.hpp"

#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Storage/Disks.hpp"

namespace korvista::platform {

std::vector<SwapArea> parseSwaps(std::string_view text) {
    std::vector<SwapArea> out;
    for (const auto line : text::lines(text)) {
        const auto f = text::fields(line);
        if (f.size() < 4 || f[0] == "Filename") continue;
        const auto size = text::integer<std::uint64_t>(f[2]);
        const auto used = text::integer<std::uint64_t>(f[3]);
        if (!size || !used) continue;
        // The path is unescaped only after the split, so an escaped space cannot shift the
        // columns. A size of 2048 KiB becomes 2097152 bytes.
        out.push_back(SwapArea{text::unescapeOctal(f[0]), f[1] == "file", *size * 1024, *used * 1024});
    }
    return out;
}

std::vector<SwapArea> readSwapAreas(const FsRoot& root) {
    const auto text = root.read("/proc/swaps");
    return text ? parseSwaps(*text) : std::vector<SwapArea>{};
}

std::optional<std::string> hibernationFile(const FsRoot& root) {
    const auto resume = root.readLine("/sys/power/resume");
    const auto offset = root.readLine("/sys/power/resume_offset");
    if (!resume || !offset || text::trim(*resume) == "0:0" || text::trim(*offset) == "0") return std::nullopt;
    // The resume value is a "major:minor" pair, and the link under that name ends in the device's
    // name, which is compared below.
    const auto device = root.readLink("/sys/dev/block/" + std::string(text::trim(*resume)));
    if (!device) return std::nullopt;
    const auto table = root.read("/proc/self/mountinfo");
    const auto mounts = table ? parseMountInfo(*table) : std::vector<MountEntry>{};
    std::optional<std::string> found;
    for (const auto& area : readSwapAreas(root)) {
        if (!area.isFile) continue;
        // The file lies on the deepest mount whose folder holds it.
        const MountEntry* holder = nullptr;
        for (const auto& m : mounts) {
            // The added slash keeps a mount at /data from claiming /database/swap.
            const bool holds = m.mountPoint == "/" || area.path.starts_with(m.mountPoint + "/");
            // On equal length the later entry wins, as a later mount on the same folder covers the
            // earlier one.
            if (holds && (holder == nullptr || m.mountPoint.size() >= holder->mountPoint.size())) holder = &m;
        }
        if (holder == nullptr || mountedDeviceName(root, *holder) != baseName(*device)) continue;
        if (found) return std::nullopt;  // two files on the resume device: which one is not known
        found = area.path;
    }
    return found;
}

}  // namespace korvista::platform
