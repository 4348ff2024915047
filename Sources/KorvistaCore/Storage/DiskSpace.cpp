#include "KorvistaCore/Storage/DiskSpace.hpp"

#include <algorithm>

namespace korvista::DiskSpace {

Figures figures(std::uint64_t blocksBytes, std::uint64_t freeBytes, std::uint64_t availableBytes) {
    Figures f;
    f.total = blocksBytes;
    f.free = std::min(availableBytes, blocksBytes);
    f.reserved = freeBytes > availableBytes ? std::min(freeBytes, blocksBytes) - f.free : 0;
    return f;
}

Figures figures(const platform::VolumeCapacity& capacity) {
    return figures(capacity.total, capacity.free.value_or(capacity.available), capacity.available);
}

Figures figures(const platform::VolumeInfo& volume) {
    return figures(volume.total, volume.free, volume.available);
}

}  // namespace korvista::DiskSpace
