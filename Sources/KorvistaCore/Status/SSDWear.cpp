/*
 * Projects an SSD's remaining years by assuming that wear grows evenly with the bytes written, and
 * words the reasons for an unknown wear.
 */
#include "KorvistaCore/Status/SSDWear.hpp"

namespace korvista::SSDWear {

std::optional<Projection> projection(std::optional<std::int64_t> percentUsed,
                                     std::optional<double> dataWrittenTB, double bytesPerDay) {
    if (!percentUsed || *percentUsed < 1 || *percentUsed > 99) return std::nullopt;
    // Written as negated comparisons so that NaN, which compares false, is turned away too.
    if (!dataWrittenTB || !(*dataWrittenTB > 0) || !(bytesPerDay > 0)) return std::nullopt;
    const double wear = static_cast<double>(*percentUsed);
    Projection p;
    // With 10 % used, 50 TB written and 5e10 bytes a day: 5e12 bytes per percent, 4.5e14 bytes
    // left, 9000 days, about 24.7 years.
    p.bytesPerPercent = *dataWrittenTB * 1e12 / wear;
    p.yearsLeft = p.bytesPerPercent * (100.0 - wear) / bytesPerDay / 365.0;
    return p;
}

std::string_view unknownWear(DriveHealthGap gap) {
    switch (gap) {
        case DriveHealthGap::needsHelper:
            return "Reading this drive's health needs the helper: Linux gives an NVMe drive's health log to "
                   "administrators only. Install it in Settings, General.";
        case DriveHealthGap::refused:
            return "This drive did not give out its health log, so its wear is not known.";
        case DriveHealthGap::notRead:
            return "This drive's health is not read: Korvista reads the wear of NVMe drives only.";
    }
    return {};
}

}  // namespace korvista::SSDWear
