#include "KorvistaCore/Format/Format.hpp"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numsys.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace korvista::Format {

namespace {

// The locale as set, with the one thing the texts need from it looked up once.
struct LocaleState {
    std::string identifier;
    std::string decimalSeparator;
};

std::mutex gLocaleMutex;
std::shared_ptr<const LocaleState> gLocale;  // null: no locale, a decimal point
std::atomic<TemperatureUnit> gTemperatureUnit{TemperatureUnit::celsius};
std::atomic<bool> gNetworkInBits{false};

std::shared_ptr<const LocaleState> currentLocale() {
    std::lock_guard lock(gLocaleMutex);
    return gLocale;
}

// The locale's decimal separator for Latin digits: the digits themselves stay ASCII like a printf pattern's,
// so the separator has to be the one the locale uses with them.
std::string decimalSeparatorOf(const std::string& identifier) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale loc(identifier.c_str());
    if (loc.isBogus()) return ".";
    std::unique_ptr<icu::NumberingSystem> latin(icu::NumberingSystem::createInstanceByName("latn", status));
    if (U_FAILURE(status) || !latin) return ".";
    const icu::DecimalFormatSymbols symbols(loc, *latin, status);
    if (U_FAILURE(status)) return ".";
    std::string separator;
    symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(separator);
    return separator.empty() ? "." : separator;
}

// "%.<decimals>f" in the given locale state.
std::string fixedIn(const LocaleState* state, double value, int decimals) {
    // to_chars with a precision rounds the exact binary value, halves to even, as printf does, and never
    // looks at the C locale.
    const int precision = std::clamp(decimals, 0, 100);
    char buffer[512];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    std::string text(buffer, result.ptr);
    if (state != nullptr && state->decimalSeparator != ".") {
        if (const auto dot = text.find('.'); dot != std::string::npos)
            text.replace(dot, 1, state->decimalSeparator);
    }
    return text;
}

std::string withUnit(std::string number, std::string_view unit) {
    number += ' ';
    number += unit;
    return number;
}

// The size scaler shared by memory, storage and the byte rates.
std::string scaled(double value, double base) {
    static constexpr std::array<std::string_view, 5> units{"B", "kB", "MB", "GB", "TB"};
    const auto state = currentLocale();
    double v = (std::isnan(value) || value < 0) ? 0 : value;
    if (v < base) return withUnit(fixedIn(state.get(), v, 0), units[0]);
    std::size_t i = 0;
    while (v >= base && i < 4) {
        v /= base;
        ++i;
    }
    // Decimals are chosen before rounding, so 9999 B/s shows as 10.00 kB/s.
    const int decimals = v >= 100 ? 0 : (v >= 10 ? 1 : 2);
    return withUnit(fixedIn(state.get(), v, decimals), units[i]);
}

// Truncates toward zero into a signed 64-bit count; not-a-number counts as 0 and anything out of range stops
// at the nearest end.
std::int64_t wholeCount(double value) {
    if (std::isnan(value)) return 0;
    constexpr double limit = 9223372036854775807.0;  // 2^63, the first double past the range
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::string decimal(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace

std::string_view toString(TemperatureUnit unit) {
    for (const auto& [u, name] : kTemperatureUnitNames)
        if (u == unit) return name;
    return {};
}

std::optional<std::string> locale() {
    const auto state = currentLocale();
    if (!state) return std::nullopt;
    return state->identifier;
}

void setLocale(std::optional<std::string> identifier) {
    std::shared_ptr<const LocaleState> state;
    if (identifier) {
        auto separator = decimalSeparatorOf(*identifier);
        state =
            std::make_shared<const LocaleState>(LocaleState{std::move(*identifier), std::move(separator)});
    }
    std::lock_guard lock(gLocaleMutex);
    gLocale = std::move(state);
}

TemperatureUnit temperatureUnit() {
    return gTemperatureUnit.load();
}
void setTemperatureUnit(TemperatureUnit unit) {
    gTemperatureUnit.store(unit);
}

bool networkInBits() {
    return gNetworkInBits.load();
}
void setNetworkInBits(bool inBits) {
    gNetworkInBits.store(inBits);
}

std::string fixed(double value, int decimals) {
    const auto state = currentLocale();
    return fixedIn(state.get(), value, decimals);
}

std::string percent(double value, int decimals) {
    return fixed(value, decimals) + "%";
}

std::string memory(std::uint64_t bytes) {
    return scaled(static_cast<double>(bytes), 1024);
}

std::string storage(std::uint64_t bytes) {
    return scaled(static_cast<double>(bytes), 1000);
}

std::string rate(double bytesPerSecond) {
    return scaled(bytesPerSecond, 1000) + "/s";
}

std::string networkRate(double bytesPerSecond) {
    if (!networkInBits()) return rate(bytesPerSecond);
    static constexpr std::array<std::string_view, 4> units{"bit/s", "kbit/s", "Mbit/s", "Gbit/s"};
    double b = bytesPerSecond * 8;
    if (std::isnan(b) || b < 0) b = 0;
    std::size_t c = 0;
    while (b >= 1000 && c < 3) {
        b /= 1000;
        ++c;
    }
    const int decimals = (b >= 100 || c == 0) ? 0 : (b >= 10 ? 1 : 2);
    return withUnit(fixed(b, decimals), units[c]);
}

std::string watts(double watts) {
    return withUnit(fixed(watts, watts < 10 ? 1 : 0), "W");
}

std::string milliseconds(double ms) {
    // A figure under a millisecond is a measurement too (a router on the desk answers in 0.3 ms): "0 ms"
    // would read as no time at all.
    if (ms >= 0.95) return withUnit(fixed(ms, 0), "ms");
    if (ms >= 0.1) return withUnit(fixed(ms, 1), "ms");
    return "< " + withUnit(fixed(0.1, 1), "ms");
}

std::string temperature(double celsius, int decimals, bool unit) {
    const TemperatureUnit u = temperatureUnit();  // read once, so number and unit agree
    const double value = u == TemperatureUnit::fahrenheit ? celsius * 9 / 5 + 32 : celsius;
    std::string text = fixed(value, decimals);
    if (!unit) return text + "°";
    return withUnit(std::move(text), u == TemperatureUnit::fahrenheit ? "°F" : "°C");
}

std::string duration(double seconds) {
    const std::int64_t m = wholeCount(seconds / 60);
    if (m >= 1440) return decimal(m / 1440) + "d " + decimal((m % 1440) / 60) + "h";
    if (m >= 60) return decimal(m / 60) + "h " + decimal(m % 60) + "m";
    return decimal(m % 60) + "m";
}

std::string counted(std::int64_t count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

std::string elapsed(double seconds) {
    // std::round takes halves away from zero.
    const std::int64_t s = wholeCount(std::round(seconds));
    if (s <= 59) return decimal(s) + " s";
    if (s < 3600) {
        if (s % 60 != 0) return decimal(s / 60) + " min " + decimal(s % 60) + " s";
        return decimal(s / 60) + " min";
    }
    return decimal(s / 3600) + " h " + decimal((s % 3600) / 60) + " min";
}

Split split(std::string_view text) {
    // Leading spaces make empty pieces, which are left out and do not count as the split.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') continue;
        if (i == start) {
            start = i + 1;
            continue;
        }
        const std::string_view rest = text.substr(i + 1);
        if (rest.empty()) break;
        return Split{std::string(text.substr(start, i - start)), std::string(rest)};
    }
    return Split{std::string(text), std::string()};
}

}  // namespace korvista::Format
