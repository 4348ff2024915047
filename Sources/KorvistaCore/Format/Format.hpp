#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The one place that turns the figures of a reading into short display texts. Every function is a pure
// function of its arguments and three process-wide values (the number locale, the temperature unit and
// whether network rates are shown in bits); each call reads those values afresh, so a change shows in the
// next text.
namespace korvista::Format {

enum class TemperatureUnit { celsius, fahrenheit };

inline constexpr std::array kTemperatureUnitNames{
    std::pair{TemperatureUnit::celsius, std::string_view{"celsius"}},
    std::pair{TemperatureUnit::fahrenheit, std::string_view{"fahrenheit"}},
};
// Every unit, in its declared order.
inline constexpr std::array allTemperatureUnits{TemperatureUnit::celsius, TemperatureUnit::fahrenheit};

std::string_view toString(TemperatureUnit unit);

// The number locale as an ICU locale identifier ("de_DE", "en-US"); absent means a decimal point. The
// application sets it once at launch; the command-line tool never does. Safe to read and write from any
// thread.
std::optional<std::string> locale();
void setLocale(std::optional<std::string> identifier);

// Celsius until the unit settings say otherwise.
TemperatureUnit temperatureUnit();
void setTemperatureUnit(TemperatureUnit unit);

// False (bytes) until the unit settings say otherwise.
bool networkInBits();
void setNetworkInBits(bool inBits);

// A fixed-point number with `decimals` decimals in the number locale: correctly rounded from the binary value
// (exact halves to the even neighbour), no grouping, the locale's decimal separator. For code that formats a
// figure of its own, so it follows the same locale as every text below.
std::string fixed(double value, int decimals);

// The value (already in percent) with `decimals` decimals followed directly by "%".
std::string percent(double value, int decimals);
// A byte count in powers of 1024: "1.50 kB".
std::string memory(std::uint64_t bytes);
// A byte count in powers of 1000.
std::string storage(std::uint64_t bytes);
// Bytes per second in powers of 1000, followed by "/s".
std::string rate(double bytesPerSecond);
// Bytes per second as `rate`, or in bits ("10.0 Mbit/s") when networkInBits() is on.
std::string networkRate(double bytesPerSecond);
// "3.5 W" below 10 W, else no decimals.
std::string watts(double watts);
// A measured time in milliseconds: whole from 1 ms, one decimal below ("0.4 ms"), "< 0.1 ms" below 0.1 ms.
std::string milliseconds(double ms);
// A Celsius reading in the temperature unit; with `unit` "45 °C"/"113 °F", without it "45°".
std::string temperature(double celsius, int decimals, bool unit);
// A coarse duration: "2d 7h", "1h 30m", "45m". Locale-free.
std::string duration(double seconds);
// Elapsed time: "59 s", "1 min 30 s", "2 min", "2 h 2 min". Locale-free.
std::string elapsed(double seconds);
// A count with its noun in the singular or the plural form: "1 app", "0 apps", "3 apps". Locale-free.
std::string counted(std::int64_t count, std::string_view singular, std::string_view plural);

struct Split {
    std::string value{};
    std::string unit{};
    friend bool operator==(const Split&, const Split&) = default;
};
// Splits a formatted text at its first space into number and unit ("1 h 2 min" gives "1" and "h 2 min"); a
// text without such a space comes back whole with an empty unit.
Split split(std::string_view text);

}  // namespace korvista::Format
