#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Small helpers shared by the plain records of Model: field-by-field hashing and strict JSON reads.
namespace korvista::record {

inline void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

inline std::size_t hashOf(double value) {
    // 0 and -0 are equal as numbers, so they must hash alike.
    return std::hash<double>{}(value == 0 ? 0.0 : value);
}
inline std::size_t hashOf(bool value) {
    return std::hash<bool>{}(value);
}
inline std::size_t hashOf(std::string_view value) {
    return std::hash<std::string_view>{}(value);
}
inline std::size_t hashOf(const std::string& value) {
    return std::hash<std::string>{}(value);
}
inline std::size_t hashOf(const std::filesystem::path& value) {
    return std::filesystem::hash_value(value);
}

template <class T>
requires std::is_integral_v<T> || std::is_enum_v<T> std::size_t hashOf(T value) {
    return std::hash<T>{}(value);
}

// Records with a std::hash of their own.
template <class T>
requires std::is_class_v<T> && requires(const T& t) {
    std::hash<T>{}(t);
}
std::size_t hashOf(const T& value) {
    return std::hash<T>{}(value);
}

template <class T>
std::size_t hashOf(const std::optional<T>& value);
template <class T>
std::size_t hashOf(const std::vector<T>& values);

// An absent value hashes apart from every present one: a presence flag comes first.
template <class T>
std::size_t hashOf(const std::optional<T>& value) {
    std::size_t seed = hashOf(value.has_value());
    if (value) combine(seed, hashOf(*value));
    return seed;
}

// A list hashes as its length followed by each element.
template <class T>
std::size_t hashOf(const std::vector<T>& values) {
    std::size_t seed = std::hash<std::size_t>{}(values.size());
    for (const auto& v : values) combine(seed, hashOf(v));
    return seed;
}

template <class... Fields>
std::size_t hashFields(const Fields&... fields) {
    std::size_t seed = 0;
    (combine(seed, hashOf(fields)), ...);
    return seed;
}

// Strict reads for decoders: a missing key throws out_of_range, a value of the wrong type throws type_error.
template <class BasicJson>
[[noreturn]] void failType(const BasicJson& j, const std::string& what) {
    throw nlohmann::detail::type_error::create(302, what, &j);
}

template <class BasicJson>
double requireNumber(const BasicJson& object, const char* key) {
    const auto& v = object.at(key);
    if (!v.is_number()) failType(v, std::string("\"") + key + "\" must be a number, not " + v.type_name());
    return v.template get<double>();
}

// Enumerations with text values keep one table of (case, text); both directions read it.
template <class E, std::size_t N>
constexpr std::string_view textOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [c, text] : table)
        if (c == value) return text;
    return {};
}

template <class E, std::size_t N>
constexpr std::optional<E> caseOf(const std::array<std::pair<E, std::string_view>, N>& table,
                                  std::string_view text) {
    for (const auto& [c, t] : table)
        if (t == text) return c;
    return std::nullopt;
}

// Decodes an enumeration stored as its text: anything but one of the table's texts throws.
template <class BasicJson, class E, std::size_t N>
E decodeCase(const BasicJson& j, const std::array<std::pair<E, std::string_view>, N>& table,
             const char* typeName) {
    if (!j.is_string()) failType(j, std::string(typeName) + " must be a string, not " + j.type_name());
    const auto& text = j.template get_ref<const std::string&>();
    if (auto c = caseOf(table, text)) return *c;
    failType(j, std::string("\"") + text + "\" is not a " + typeName);
}

}  // namespace korvista::record
