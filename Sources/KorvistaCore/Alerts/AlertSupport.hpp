#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

// Helpers shared by the alert and automation records and engines; not for use outside this folder.
namespace korvista::alerts {

// Strict reads: a missing key throws out_of_range, a wrong type throws type_error.
bool requireBool(const nlohmann::json& object, const char* key);
double requireDouble(const nlohmann::json& object, const char* key);
// A JSON integer in range, or a whole number written with a fraction (10.0).
int64_t requireInt64(const nlohmann::json& object, const char* key);
std::string requireString(const nlohmann::json& object, const char* key);

// Whether a JSON number is an integer that fits a signed 64-bit value (a whole fraction-written number too).
bool isInt64(const nlohmann::json& value);

// A percentage or count shown as a whole number: truncated toward zero. A value that has no such whole
// number (not finite, or beyond the 64-bit range) is shown as `gText` gives it, so nothing overflows.
std::string wholeNumberText(double value);
// "%g" without any locale: six significant digits, no trailing zeros, a full stop as decimal mark.
std::string gText(double value);
// A whole number of bytes for display: truncated toward zero, negative and not-a-number as 0, the top of
// the unsigned range for anything above it.
uint64_t wholeBytes(double value);

}  // namespace korvista::alerts
