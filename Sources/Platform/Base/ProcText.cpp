/*
 * Cuts the text of system files into lines, fields and trimmed values, and turns those into
 * numbers, CPU lists and unescaped names. Results of type string_view point into the caller's
 * buffer, which must outlive them; the unescape functions return strings of their own. Numbers and
 * lists that do not parse come back absent or empty, without an error. For keyed lines, keyed
 * finds the line and firstNumber reads its opening number, while keyedNumbers makes the same match
 * for several keys in one pass.
 */
#include "Platform/Base/ProcText.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Base/AsciiText.hpp"

namespace korvista::platform::text {

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
// The value 0 to 15 of a digit in either case, or -1 for another character, which unescapeHex
// tests for.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    // An empty line in the middle is kept: "a\n\nb\n" gives "a", "" and "b", and then the
    // remaining text is empty and the loop ends.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        out.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (isBlank(line[i]) || line[i] == '\n' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i]) && line[i] != '\n' && line[i] != '\r') ++i;
        // Trailing blanks bring i to the end with nothing after start; without this test "a "
        // would give a second, empty field.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::string_view trim(std::string_view text) {
    return ascii::trimmed(text, " \t\n\r");
}

std::optional<double> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", which isfinite turns away; the pointer test refuses
    // trailing text, as in "1.5x".
    if (ec != std::errc{} || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<int> cpuList(std::string_view text) {
    std::vector<int> out;
    text = trim(text);
    if (text.empty()) return out;
    while (true) {
        const auto comma = text.find(',');
        const auto piece = trim(text.substr(0, comma));
        const auto dash = piece.find('-');
        // Without a dash substr takes the whole piece, so "8" is the range 8 to 8. An empty piece,
        // as in "1,,2" or after a trailing comma, has no number and empties the whole result.
        const auto first = integer<int>(piece.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : integer<int>(piece.substr(dash + 1));
        // A bound beyond any real machine's CPU count is a malformed file, not a reason to allocate.
        if (!first || !last || *first < 0 || *last < *first || *last > 65535) return {};
        for (int cpu = *first; cpu <= *last; ++cpu) out.push_back(cpu);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Ranges may overlap or come out of order: "2-3,0-2" is collected as 2, 3, 0, 1, 2 and becomes
    // 0, 1, 2, 3. unique drops only neighbours, so the sort must come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::string_view> keyed(std::string_view text, std::string_view key) {
    // Line by line in place: the samplers ask this of several files of every process on every tick.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const auto line = text.substr(0, nl);
        // The size test comes first so that the colon's index is within the line. The colon must
        // follow the key directly, so a longer name that begins with the key does not match.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':')
            return trim(line.substr(key.size() + 1));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return std::nullopt;
}

namespace {
// The number that opens a keyed line's trimmed value, found in place.
std::optional<std::uint64_t> firstNumber(std::string_view value) {
    std::size_t end = 0;
    while (end < value.size() && !isBlank(value[end]) && value[end] != '\n' && value[end] != '\r') ++end;
    // The value is already trimmed, so a length of zero means that it is empty.
    if (end == 0) return std::nullopt;
    return integer<std::uint64_t>(value.substr(0, end));
}
}  // namespace

std::optional<std::uint64_t> keyedNumber(std::string_view text, std::string_view key) {
    const auto value = keyed(text, key);
    if (!value) return std::nullopt;
    return firstNumber(*value);
}

void keyedNumbers(std::string_view text, std::span<const std::string_view> keys,
                  std::span<std::optional<std::uint64_t>> out) {
    // The shorter span sets the count; places of out beyond it are not touched.
    const std::size_t count = std::min(keys.size(), out.size());
    // The first 64 keys in one pass; any beyond, one by one.
    for (std::size_t i = 64; i < count; ++i) out[i] = keyedNumber(text, keys[i]);
    const std::size_t pass = std::min<std::size_t>(count, 64);
    // Clears results left from an earlier call, so a key without a line reads as absent.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(pass), std::nullopt);
    // As keyed() does for each key, the first line that names it counts.
    std::uint64_t found = 0;  // bit i: keys[i] met
    // Keys still unmet; at zero the rest of the text need not be read.
    std::size_t left = pass;
    while (!text.empty() && left > 0) {
        const auto nl = text.find('\n');
        const auto line = text.substr(0, nl);
        for (std::size_t i = 0; i < pass; ++i) {
            const auto key = keys[i];
            if (line.size() <= key.size() || line[key.size()] != ':' || ((found >> i) & 1) != 0 ||
                !line.starts_with(key))
                continue;
            // Marked before the number is parsed, so a first line with an unreadable number leaves
            // the key absent even if a later line repeats it.
            found |= std::uint64_t{1} << i;
            --left;
            out[i] = firstNumber(trim(line.substr(key.size() + 1)));
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

std::string unescapeOctal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash; a shorter or non-octal sequence is copied as
        // it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
                out.push_back(
                    static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                // Skips the digits, and the loop's own step passes the backslash. Decoded output
                // is not scanned again, so "\134040" becomes a backslash followed by 040.
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string unescapeHex(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = hexDigit(text[i + 2]);
            const int lo = hexDigit(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                // "\x2f" gives 2 * 16 + 15 = 47, a slash.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace korvista::platform::text
