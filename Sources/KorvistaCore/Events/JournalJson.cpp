/*
 * Converts journal output, one JSON object per line, into entries with a timestamp, a cursor and
 * text fields. Each line is parsed on its own, so a broken one costs only itself. Field values
 * pass through one helper that reduces strings, byte arrays and repeated values to a single
 * string.
 */
#include "KorvistaCore/Events/JournalJson.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "KorvistaCore/Util/NumberText.hpp"

namespace korvista {

namespace {

// The first element decides how an array is read: [72, 105] becomes the bytes "Hi", while ["a",
// "b"] recurses into "a". A byte array with an element that is not an unsigned number up to 255
// gives none, and the field is dropped.
std::optional<std::string> valueText(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (!v.is_array() || v.empty()) return std::nullopt;
    // Bytes of a binary value, or several values of one field.
    if (v.front().is_number_unsigned()) {
        std::string bytes;
        for (const auto& b : v) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
            bytes += static_cast<char>(b.get<std::uint64_t>());
        }
        return bytes;
    }
    return valueText(v.front());
}

}  // namespace

std::vector<platform::JournalEntry> parseJournalJsonForTests(std::string_view text) {
    std::vector<platform::JournalEntry> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        start = end + 1;
        // The false argument turns off exceptions, so malformed text yields a discarded value that
        // the next line tests.
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        const auto stamp = j.find("__REALTIME_TIMESTAMP");
        if (stamp == j.end() || !stamp->is_string()) continue;
        const auto micros = parseInteger<std::uint64_t>(stamp->get_ref<const std::string&>());
        if (!micros) continue;
        platform::JournalEntry e;
        e.realtimeMicros = *micros;
        for (const auto& [key, value] : j.items()) {
            // The cursor has to be taken before the next check, which keeps every key starting
            // with "__" out of the fields.
            if (key == "__CURSOR" && value.is_string()) e.cursor = value.get<std::string>();
            if (key.rfind("__", 0) == 0) continue;
            if (auto v = valueText(value)) e.fields.emplace_back(key, std::move(*v));
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace korvista
