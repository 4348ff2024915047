/*
 * Reads a drive's health from its NVMe SMART log page, trying the direct read first, then the
 * helper's logs, then a temperature sensor. Each page goes through the same parser, and the first
 * usable one ends the search. When none is usable, a gap value tells the caller why.
 */
#include "KorvistaCore/Sampling/DriveHealth.hpp"

#include <limits>

#include "Platform/Base/AsciiText.hpp"

namespace korvista::DriveHealth {

// Blank text becomes absent, so callers need no separate test for empty. The result is a copy and
// does not depend on the viewed text.
std::optional<std::string> trimmed(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::string_view t = ascii::trimmed(*text, ascii::kWhitespace);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Little-endian: bytes 10 27 hex followed by six zeros give 10,000. The caller must make sure that
// offset + 8 lies within the span; nothing is checked here.
std::uint64_t loadUInt64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    return value;
}

std::optional<SmartLogReading> parseSmartLog(std::span<const std::uint8_t> page) {
    // Covers all the fixed offsets read below.
    if (page.size() < 512) return std::nullopt;
    // Low byte first: 38 01 hex is 312 K, shown as 38.85 °C.
    const unsigned kelvins = static_cast<unsigned>(page[1]) | (static_cast<unsigned>(page[2]) << 8);
    const std::int64_t percentageUsed = page[5];
    const std::uint64_t powerOnHours = loadUInt64(page, 128);
    // The NVMe counter is 16 bytes wide and its low eight are used. 2,000,000 units come to 1.024
    // TB.
    const std::uint64_t unitsWritten = loadUInt64(page, 48);
    if (kelvins <= 1 && percentageUsed == 0 && powerOnHours == 0) return std::nullopt;  // not filled

    SmartLogReading reading;
    reading.health.percentageUsed = percentageUsed;
    if (kelvins != 0) reading.health.temperatureC = static_cast<double>(kelvins) - 273.15;
    // Hours beyond the signed range are no real figure.
    if (powerOnHours <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        reading.health.powerOnHours = static_cast<std::int64_t>(powerOnHours);
    // One data unit is 1000 blocks of 512 bytes.
    reading.health.dataWrittenTB = static_cast<double>(unitsWritten) * 512000.0 / 1e12;
    // Byte 0 holds the critical warning bits; a single set bit is enough for "Failing".
    reading.status = page[0] == 0 ? "Verified" : "Failing";
    return reading;
}

Health healthInfo(platform::BlockDeviceSource& source, const platform::BlockMedium& medium, bool privileged,
                  const std::function<const HelperLogs&()>& helperLogs) {
    Health health;
    if (medium.model) health.model = trimmed(std::string_view(*medium.model));
    if (!medium.name.starts_with("nvme")) {
        health.gap = DriveHealthGap::notRead;
        return health;
    }
    // Changes health only when the page parses, so a rejected page leaves it untouched for the
    // next source.
    const auto use = [&health](std::span<const std::uint8_t> page) {
        const auto reading = parseSmartLog(page);
        if (!reading) return false;
        health.nvme = reading->health;
        health.smart = reading->status;
        return true;
    };
    if (const auto page = source.nvmeSmartLog(medium.name); page && use(*page)) return health;
    // Without administrator rights the kernel refuses the page; the helper, running as root, may read it.
    health.gap = privileged ? DriveHealthGap::refused : DriveHealthGap::needsHelper;
    // The callback may be empty, and it is called only after the direct read gave nothing usable.
    if (!privileged && helperLogs) {
        if (const auto& logs = helperLogs()) {
            const auto page = logs->find(medium.name);
            if (page != logs->end() && use(page->second)) {
                health.gap.reset();
                return health;
            }
            // The helper answered but had no usable page for this drive, so asking for the helper
            // would no longer be the right hint.
            health.gap = DriveHealthGap::refused;
        }
    }
    // The sensor still tells the temperature.
    if (const auto celsius = source.compositeTemperature(medium.name); celsius && *celsius > 0)
        health.nvme = NVMeHealth{std::nullopt, *celsius, std::nullopt, std::nullopt};
    // The gap stays set even when the sensor gave a temperature, since the other figures are still
    // absent.
    return health;
}

}  // namespace korvista::DriveHealth
