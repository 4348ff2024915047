#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

// How a setting is kept: the property-list type it travels as in a settings file, and what its readers ask
// the settings for. The settings file itself keeps every value as text.
enum class SettingType { boolean, integer, real, string, data, date };

inline constexpr std::array kSettingTypeNames{std::pair{SettingType::boolean, std::string_view{"boolean"}},
                                              std::pair{SettingType::integer, std::string_view{"integer"}},
                                              std::pair{SettingType::real, std::string_view{"real"}},
                                              std::pair{SettingType::string, std::string_view{"string"}},
                                              std::pair{SettingType::data, std::string_view{"data"}},
                                              std::pair{SettingType::date, std::string_view{"date"}}};
std::string_view toString(SettingType type);

// The values a number setting's pane offers, from the lowest to the highest choice.
struct SettingRange {
    double lowest = 0;
    double highest = 0;
    // Its readers count 0 or less as unset and take the default.
    bool zeroOrLessIsUnset = false;
};

// One key of the application's settings.
struct SettingKey {
    std::string key;
    SettingType type = SettingType::string;
    // What an absent key means to its readers; none where absence has a meaning of its own (records, moments,
    // the legacy keys).
    std::optional<Defaults::Value> fallback;
    std::string owner;                  // what decides the key's meaning
    bool remembered = false;            // a fact the application keeps between runs, not a choice of the user
    bool legacy = false;                // read, never written
    std::optional<SettingRange> range;  // numbers only; none: any value
};

// Every key of the application's settings, with its type, default and owner. Readers and panes take their
// defaults, their fallbacks for a value of the wrong type and their clamps from here.
namespace SettingsCatalogue {

// All keys, sorted by name.
const std::vector<SettingKey>& all();
// The key's entry; nullptr for a key the application does not use.
const SettingKey* find(std::string_view key);

// A switch read directly: the stored Boolean, else (absent or another type) the catalogue's default.
bool flag(const Defaults& defaults, std::string_view key);
// A number or text as the settings file gives it back (text included), else the catalogue's default.
std::int64_t integer(const Defaults& defaults, std::string_view key);
double real(const Defaults& defaults, std::string_view key);
std::string string(const Defaults& defaults, std::string_view key);

// The sampling interval: a stored value of 0 or less, or none, counts as 2 seconds.
double sampleInterval(const Defaults& defaults);
// The measuring period while no window is open: 0 or less, or none, counts as 5 seconds.
double backgroundInterval(const Defaults& defaults);
// The check-up's time of day in minutes after midnight, clamped to 0…1439.
std::int64_t checkupTime(const Defaults& defaults);

// A number of the key's type brought inside its range, as its pane could have set it: clamped to the range,
// and none where its readers would take it as unset (the default then applies by its absence). Values of
// other keys and types pass unchanged.
std::optional<Defaults::Value> withinRange(const SettingKey& key, Defaults::Value value);

// The stored value in the key's own type, converted from the settings file's text; none when the key is not
// in the catalogue, not set, or holds what its type cannot read (a real that is not finite included).
std::optional<Defaults::Value> typedValue(const Defaults& defaults, const SettingKey& key);

}  // namespace SettingsCatalogue

}  // namespace korvista
