#include "KorvistaCore/Status/SSDWear.hpp"

namespace korvista::SSDWear {

std::optional<Projection> projection(std::optional<std::int64_t> percentUsed,
                                     std::optional<double> dataWrittenTB, double bytesPerDay) {
    if (!percentUsed || *percentUsed < 1 || *percentUsed > 99) return std::nullopt;
    if (!dataWrittenTB || !(*dataWrittenTB > 0) || !(bytesPerDay > 0)) return std::nullopt;
    const double wear = static_cast<double>(*percentUsed);
    Projection p;
    p.bytesPerPercent = *dataWrittenTB * 1e12 / wear;
    p.yearsLeft = p.bytesPerPercent * (100.0 - wear) / bytesPerDay / 365.0;
    return p;
}

}  // namespace korvista::SSDWear
