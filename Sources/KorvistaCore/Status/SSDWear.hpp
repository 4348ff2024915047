#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "KorvistaCore/Model/HardwareRecords.hpp"

namespace korvista::SSDWear {

struct Projection {
    double yearsLeft = 0;        // until the wear reaches 100 %
    double bytesPerPercent = 0;  // bytes written per percent of wear
    friend bool operator==(const Projection&, const Projection&) = default;
};

// How many years an SSD has left at `bytesPerDay` of writes, from its wear percentage and the terabytes
// (10^12 bytes) written so far. Absent unless the wear lies in 1...99, the data written is above 0 and the
// daily writes are above 0.
std::optional<Projection> projection(std::optional<std::int64_t> percentUsed,
                                     std::optional<double> dataWrittenTB, double bytesPerDay);

// Why a drive's wear is not known, in one sentence, said alike by the wear card and the check-up.
std::string_view unknownWear(DriveHealthGap gap);

}  // namespace korvista::SSDWear
