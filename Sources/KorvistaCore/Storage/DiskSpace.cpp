/*
 * Reduces a volume's byte counts to clamped figures; the platform overloads only choose inputs for
 * the three-number one.
 */
#include "KorvistaCore/Storage/DiskSpace.hpp"

#include <algorithm>

namespace korvista::DiskSpace {

Figures figures(std::uint64_t blocksBytes, std::uint64_t freeBytes, std::uint64_t availableBytes) {
    Figures f;
    f.total = blocksBytes;
    f.free = std::min(availableBytes, blocksBytes);
    // Capping both terms at the size keeps this unsigned subtraction from wrapping: 100 total, 15
    // free, 10 available gives 5.
    f.reserved = freeBytes > availableBytes ? std::min(freeBytes, blocksBytes) - f.free : 0;
    return f;
}

double usedFraction(std::uint64_t total, std::uint64_t free, std::uint64_t reserved) {
    const double usable = static_cast<double>(total - std::min(reserved, total));
    // The floor of 1.0 avoids dividing by zero when nothing is usable.
    return std::clamp(1.0 - static_cast<double>(free) / std::max(usable, 1.0), 0.0, 1.0);
}

Figures figures(const platform::VolumeCapacity& capacity) {
    // Without a free count the available one stands in, so the reserve is 0.
    return figures(capacity.total, capacity.free.value_or(capacity.available), capacity.available);
}

Figures figures(const platform::VolumeInfo& volume) {
    return figures(volume.total, volume.free, volume.available);
}

}  // namespace korvista::DiskSpace
