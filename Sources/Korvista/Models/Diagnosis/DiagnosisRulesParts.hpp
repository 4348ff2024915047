#pragma once

// The date and number helpers that the diagnosis rules' groups write their texts with.

#include <unicode/timezone.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"

namespace korvista::DiagnosisRules {

// The zone of `dates`, else the default zone.
std::unique_ptr<icu::TimeZone> zoneOf(const Dates& dates);
// The date in the locale's best pattern for an ICU skeleton ("EEEdMMMjmm").
std::string bySkeleton(double date, const char* skeleton, const Dates& dates);

// Year, month and day of a date in the zone.
struct Day {
    int year = 0, month = 0, day = 0;
    friend bool operator==(const Day&, const Day&) = default;
};
std::optional<Day> dayOf(double date, const Dates& dates, int offsetDays = 0);

std::string whole(std::int64_t n);

}  // namespace korvista::DiagnosisRules
