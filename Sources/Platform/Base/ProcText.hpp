#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

// Small locale-free readers for the text files of /proc and /sys, shared by the Linux backends.
namespace korvista::platform::text {

// The lines of a file, without their line feeds; a trailing line feed gives no empty last line.
std::vector<std::string_view> lines(std::string_view text);

// The pieces of a line separated by runs of blanks (spaces and tabs).
std::vector<std::string_view> fields(std::string_view line);

// The text without blanks and line ends at either side.
std::string_view trim(std::string_view text);

// The whole text as an unsigned or signed integer in base 10; absent for anything else.
template <typename T>
std::optional<T> integer(std::string_view text) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The whole text as a finite decimal number; absent for anything else.
std::optional<double> decimal(std::string_view text);

// A kernel CPU list such as "0-3,8,10-11" as the CPU numbers in ascending order; empty when malformed.
std::vector<int> cpuList(std::string_view text);

// The value of "Key: value" lines (meminfo, status): the text after the colon, trimmed; absent without the
// key.
std::optional<std::string_view> keyed(std::string_view text, std::string_view key);

// The first number of a keyed line, for "MemTotal:  16318084 kB" or "Uid:\t1000\t1000\t1000\t1000".
std::optional<std::uint64_t> keyedNumber(std::string_view text, std::string_view key);

// keyedNumber() of each of `keys` into the same place of `out` (which holds as many), in one pass over the
// text: for files read every tick that are asked for several keys.
void keyedNumbers(std::string_view text, std::span<const std::string_view> keys,
                  std::span<std::optional<std::uint64_t>> out);

// Undoes the octal escapes (\040, \011, \012, \134) that mountinfo and swaps use for blanks in paths.
std::string unescapeOctal(std::string_view text);

// Undoes the \xHH escapes of udev's /dev/disk/by-* link names.
std::string unescapeHex(std::string_view text);

}  // namespace korvista::platform::text
