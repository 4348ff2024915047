/*
 * Turns a stored Value into the type a caller asks for, and implements the in-memory backend. Each
 * getter fetches the value once through the virtual value() and hands it to the matching static
 * conversion, so backends share the same reading rules. A getter gives nullopt both for a key that
 * is not set and for a value that cannot be converted. MemoryDefaults holds one mutex for the
 * length of each call and gives out copies, never references into its map.
 */
#include "KorvistaCore/Util/Defaults.hpp"

#include <cmath>
#include <limits>

#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace {

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The range is tested before the
// cast because converting a double that does not fit is undefined behaviour; -2^63 itself still
// fits.
std::optional<std::int64_t> truncated(double d) {
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Joins several lambdas into one visitor, from which std::visit picks by the type held. A lambda
// that names the type exactly wins over the generic one, which therefore catches only the types
// not named.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::optional<bool> Defaults::asBool(const Value& v) {
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<bool> { return b; },
                          [](std::int64_t i) -> std::optional<bool> { return i != 0; },
                          [](double d) -> std::optional<bool> {
                              // NaN compares unequal to zero and would read as true without this
                              // test.
                              if (std::isnan(d)) return std::nullopt;
                              return d != 0;
                          },
                          [](const std::string& s) -> std::optional<bool> {
                              const std::string l = ascii::lowered(s);
                              if (l == "true" || l == "yes") return true;
                              if (l == "false" || l == "no") return false;
                              // Reached only when the text is none of the four words, so "1" gives
                              // true and "0" false.
                              if (const auto d = parseDouble(s)) return *d != 0;
                              return std::nullopt;
                          },
                          [](const auto&) -> std::optional<bool> { return std::nullopt; },
                      },
                      v);
}

std::optional<std::int64_t> Defaults::asInt(const Value& v) {
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<std::int64_t> { return b ? 1 : 0; },
                          [](std::int64_t i) -> std::optional<std::int64_t> { return i; },
                          [](double d) { return truncated(d); },
                          [](const std::string& s) -> std::optional<std::int64_t> {
                              // Integer text is tried first because a double holds every integer
                              // only up to 2^53: 9007199254740993 would come back as
                              // 9007199254740992. Decimal text is then truncated, so "3.7" gives
                              // 3.
                              if (const auto i = parseInteger<std::int64_t>(s)) return i;
                              if (const auto d = parseDouble(s)) return truncated(*d);
                              const std::string l = ascii::lowered(s);
                              if (l == "true" || l == "yes") return 1;
                              if (l == "false" || l == "no") return 0;
                              return std::nullopt;
                          },
                          [](const auto&) -> std::optional<std::int64_t> { return std::nullopt; },
                      },
                      v);
}

std::optional<double> Defaults::asDouble(const Value& v) {
    // Text has no word forms here, unlike in asBool and asInt: "yes" goes straight to parseDouble.
    // An integer beyond 2^53 may be rounded to a nearby double.
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<double> { return b ? 1.0 : 0.0; },
                          [](std::int64_t i) -> std::optional<double> { return static_cast<double>(i); },
                          [](double d) -> std::optional<double> { return d; },
                          [](const std::string& s) -> std::optional<double> { return parseDouble(s); },
                          [](const auto&) -> std::optional<double> { return std::nullopt; },
                      },
                      v);
}

std::optional<std::string> Defaults::asString(const Value& v) {
    // Data and lists give nothing. asData does read a string, so that conversion works one way
    // only.
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<std::string> { return b ? "1" : "0"; },
                          [](std::int64_t i) -> std::optional<std::string> { return std::to_string(i); },
                          [](double d) -> std::optional<std::string> { return formatDouble(d); },
                          [](const std::string& s) -> std::optional<std::string> { return s; },
                          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                      },
                      v);
}

std::optional<std::string> Defaults::asData(const Value& v) {
    if (const auto* d = std::get_if<Data>(&v)) return d->bytes;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

// A single text is not split: "a,b" becomes one element.
std::optional<std::vector<std::string>> Defaults::asStringList(const Value& v) {
    if (const auto* l = std::get_if<std::vector<std::string>>(&v)) return *l;
    if (const auto* s = std::get_if<std::string>(&v)) return std::vector<std::string>{*s};
    return std::nullopt;
}

std::optional<bool> Defaults::getBool(std::string_view key) const {
    const auto v = value(key);
    return v ? asBool(*v) : std::nullopt;
}
std::optional<std::int64_t> Defaults::getInt(std::string_view key) const {
    const auto v = value(key);
    return v ? asInt(*v) : std::nullopt;
}
std::optional<double> Defaults::getDouble(std::string_view key) const {
    const auto v = value(key);
    return v ? asDouble(*v) : std::nullopt;
}
std::optional<std::string> Defaults::getString(std::string_view key) const {
    const auto v = value(key);
    return v ? asString(*v) : std::nullopt;
}
std::optional<std::string> Defaults::getData(std::string_view key) const {
    const auto v = value(key);
    return v ? asData(*v) : std::nullopt;
}
std::optional<std::vector<std::string>> Defaults::getStringList(std::string_view key) const {
    const auto v = value(key);
    return v ? asStringList(*v) : std::nullopt;
}

std::optional<Defaults::Value> MemoryDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // The copy is made before the lock is released, so a later setValue cannot change what the
    // caller holds.
    return it->second;
}

void MemoryDefaults::setValue(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    // Looking up first means the key is copied into a string only when it is new; the map's
    // std::less<> compares the string_view directly.
    const auto it = values_.find(key);
    if (it != values_.end())
        it->second = std::move(value);
    else
        values_.emplace(std::string(key), std::move(value));
}

void MemoryDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (const auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

std::vector<std::string> MemoryDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(values_.size());
    // The map iterates in key order, which gives the sorted result the interface promises.
    for (const auto& [k, v] : values_) out.push_back(k);
    return out;
}

}  // namespace korvista
