#include "Platform/Base/Host.hpp"

#include <unistd.h>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

Timebase timebase() {
    return {};
}

std::uint64_t pageSize() {
    static const std::uint64_t size = [] {
        const long v = ::sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<std::uint64_t>(v) : 4096u;
    }();
    return size;
}

std::uint64_t clockTicksPerSecond() {
    static const std::uint64_t hz = [] {
        const long v = ::sysconf(_SC_CLK_TCK);
        return v > 0 ? static_cast<std::uint64_t>(v) : 100u;
    }();
    return hz;
}

std::optional<std::int64_t> bootTimeSeconds(const FsRoot& root) {
    const auto stat = root.read("/proc/stat");
    if (!stat) return std::nullopt;
    for (const auto line : text::lines(*stat)) {
        const auto parts = text::fields(line);
        if (parts.size() >= 2 && parts[0] == "btime") return text::integer<std::int64_t>(parts[1]);
    }
    return std::nullopt;
}

}  // namespace korvista::platform
