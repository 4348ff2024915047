/*
 * Reads JSON fields strictly and turns doubles into display numbers without an out-of-range cast.
 * Booleans, strings and integers are checked before they are converted, and requireInt64 leans on
 * isInt64 to make its own cast valid.
 */
#include "KorvistaCore/Alerts/AlertSupport.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "KorvistaCore/Model/RecordSupport.hpp"

namespace korvista::alerts {

namespace {

// 2^63 and 2^64 as doubles: the first values outside the signed and unsigned ranges.
constexpr double kInt64End = 9223372036854775808.0;
constexpr double kUInt64End = 18446744073709551616.0;

}  // namespace

bool isInt64(const nlohmann::json& value) {
    // Must come first: is_number_integer is also true for unsigned values, so one above 2^63 - 1
    // would pass there.
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (value.is_number_integer()) return true;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 10.0 passes and 10.5 fails. The upper bound is exclusive because 2^63 itself does not
        // fit, while -2^63 does.
        return std::isfinite(d) && d == std::trunc(d) && d >= -kInt64End && d < kInt64End;
    }
    return false;
}

bool requireBool(const nlohmann::json& object, const char* key) {
    const auto& v = object.at(key);
    if (!v.is_boolean())
        record::failType(v, std::string("\"") + key + "\" must be a Boolean, not " + v.type_name());
    return v.get<bool>();
}

double requireDouble(const nlohmann::json& object, const char* key) {
    return record::requireNumber(object, key);
}

int64_t requireInt64(const nlohmann::json& object, const char* key) {
    const auto& v = object.at(key);
    if (!isInt64(v)) record::failType(v, std::string("\"") + key + "\" must be a 64-bit integer");
    // isInt64 has refused fractions and values out of range, so this cast is exact.
    if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
    return v.get<int64_t>();
}

std::string requireString(const nlohmann::json& object, const char* key) {
    const auto& v = object.at(key);
    if (!v.is_string())
        record::failType(v, std::string("\"") + key + "\" must be a string, not " + v.type_name());
    return v.get<std::string>();
}

std::string wholeNumberText(double value) {
    // Truncated before the range test: 79.9 gives "79" and -0.5 gives "0".
    const double whole = std::trunc(value);
    if (!std::isfinite(whole) || whole < -kInt64End || whole >= kInt64End) return gText(value);
    return std::to_string(static_cast<int64_t>(whole));
}

std::string gText(double value) {
    char buffer[64];
    // to_chars with a precision behaves as printf's %.6g in the C locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

uint64_t wholeBytes(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    // Casting a double of 2^64 or more would be undefined, so the limit is tested first.
    if (value >= kUInt64End) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

}  // namespace korvista::alerts
