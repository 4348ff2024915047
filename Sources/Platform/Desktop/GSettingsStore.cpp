/*
 * Loads stored desktop settings from dconf's binary database or from a keyfile into the same kind
 * of map, from a full path such as "/org/x/key" to a typed value. The two parsers work on bytes in
 * memory, and the `read` functions put file loading in front of them. Binary values are decoded by
 * `variantValue` and text ones by `textValue`; both widen integers to int64, so the lookups at the
 * end need not know the source. A value that can't be decoded drops only its own key, while a
 * broken database header or key range rejects the whole database.
 */
#include "Platform/Desktop/GSettingsStore.hpp"

#include <cstring>
#include <vector>

#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {
namespace {

// 64 MiB, given to `readFile` as the limit for both kinds of file.
constexpr std::size_t kLargestStore = 64 << 20;

// Copies with memcpy because the offset need not be aligned for a 32-bit read. Nothing is checked
// here: the caller must have made sure that `at` + 4 lies within `bytes`. `u16` asks the same for
// 2 bytes.
std::uint32_t u32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::uint16_t u16(std::string_view bytes, std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

// A serialised variant ("v"): the value, a zero byte, then the value's type; only scalar types are kept.
std::optional<SettingValue> variantValue(std::string_view blob) {
    // Searched from the end, since the value may hold zero bytes but the type doesn't. The text
    // "dark" is stored as d, a, r, k, 0, 0, s: the last zero is at 5, the type is "s" and the data
    // is the five bytes before it.
    const auto zero = blob.rfind('\0');
    if (zero == std::string_view::npos) return std::nullopt;
    const auto type = blob.substr(zero + 1);
    const auto data = blob.substr(0, zero);
    const auto fixed = [&](std::size_t size) { return data.size() == size; };
    if (type == "s" || type == "o" || type == "g") {
        // Even an empty text has its own terminating zero, so data without one is malformed. That
        // zero is cut off from the result.
        if (data.empty() || data.back() != '\0') return std::nullopt;
        return SettingValue{std::string(data.substr(0, data.size() - 1))};
    }
    if (type == "b" && fixed(1)) return SettingValue{data[0] != 0};
    if (type == "y" && fixed(1)) return SettingValue{std::int64_t{static_cast<unsigned char>(data[0])}};
    if ((type == "n" || type == "q") && fixed(2)) {
        const auto v = u16(data, 0);
        // The same two bytes FF FF give -1 as "n" and 65535 as "q", so the sign has to be settled
        // before widening.
        return SettingValue{type == "n" ? std::int64_t{static_cast<std::int16_t>(v)} : std::int64_t{v}};
    }
    if ((type == "i" || type == "u" || type == "h") && fixed(4)) {
        const auto v = u32(data, 0);
        return SettingValue{type == "u" ? std::int64_t{v} : std::int64_t{static_cast<std::int32_t>(v)}};
    }
    if ((type == "x" || type == "t") && fixed(8)) {
        std::int64_t v = 0;
        std::memcpy(&v, data.data(), 8);
        return SettingValue{v};
    }
    if (type == "d" && fixed(8)) {
        double v = 0;
        std::memcpy(&v, data.data(), 8);
        return SettingValue{v};
    }
    return std::nullopt;
}

// One value of GVariant's text form; absent for the kinds not kept.
std::optional<SettingValue> textValue(std::string_view t) {
    t = text::trim(t);
    if (t.starts_with('@')) {  // a type annotation, "@s 'x'"
        const auto space = t.find(' ');
        // The annotation is dropped, not compared with the value that follows it.
        if (space == std::string_view::npos) return std::nullopt;
        t = text::trim(t.substr(space + 1));
    }
    if (t.empty()) return std::nullopt;
    if (t.front() == '\'' || t.front() == '"') {
        const char quote = t.front();
        std::string out;
        for (std::size_t i = 1; i < t.size(); ++i) {
            const char c = t[i];
            // The closing quote must be the last character, so 'a' is taken but 'a' 'b' is refused
            // as a whole.
            if (c == quote) return i + 1 == t.size() ? std::optional<SettingValue>(out) : std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++i >= t.size()) return std::nullopt;
            switch (t[i]) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case 'a': out += '\a'; break;
                case 'u':
                case 'U': {
                    const std::size_t digits = t[i] == 'u' ? 4 : 8;
                    // `i` stands on the u, and the digits take the next 4 or 8 places. The check
                    // keeps the last of them, at `i` + `digits`, inside the text.
                    if (i + digits >= t.size()) return std::nullopt;
                    std::uint32_t cp = 0;
                    for (std::size_t k = 1; k <= digits; ++k) {
                        const char h = t[i + k];
                        const int d = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                        if (d < 0) return std::nullopt;
                        cp = cp * 16 + static_cast<std::uint32_t>(d);
                    }
                    // Leaves `i` on the last digit; the loop's own step then moves past it.
                    i += digits;
                    // Writes the code point as UTF-8 in one to four bytes. U+00E9 is below 0x800
                    // and becomes C3 A9; U+1F600 takes the last form and becomes F0 9F 98 80.
                    // Values from 0x110000 up are outside Unicode and refuse the text.
                    if (cp < 0x80) {
                        out += static_cast<char>(cp);
                    } else if (cp < 0x800) {
                        out += static_cast<char>(0xC0 | (cp >> 6));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else if (cp < 0x10000) {
                        out += static_cast<char>(0xE0 | (cp >> 12));
                        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else if (cp < 0x110000) {
                        out += static_cast<char>(0xF0 | (cp >> 18));
                        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else {
                        return std::nullopt;
                    }
                    break;
                }
                default: out += t[i];  // \\, \', \" and any other character stand for themselves
            }
        }
        // The text ended before its closing quote.
        return std::nullopt;
    }
    if (t == "true") return SettingValue{true};
    if (t == "false") return SettingValue{false};
    // Integers other than int32 carry their type in front: "uint32 7".
    for (const std::string_view prefix :
         {"byte ", "int16 ", "uint16 ", "int32 ", "uint32 ", "int64 ", "uint64 ", "handle ", "double "}) {
        // The type name is only removed and puts no range on the number. At most one is taken off.
        if (t.starts_with(prefix)) {
            t = text::trim(t.substr(prefix.size()));
            break;
        }
    }
    // Tried before the decimal form so that whole numbers are kept as int64 and not as double.
    if (const auto i = text::integer<std::int64_t>(t)) return SettingValue{*i};
    if (const auto d = text::decimal(t)) return SettingValue{*d};
    return std::nullopt;
}

}  // namespace

std::optional<StoredSettings> parseDconfDatabase(std::string_view bytes) {
    // Header: "GVariant", version, options, then the root table as a start and an end offset.
    constexpr std::size_t kHeader = 24;
    // The size comes first because the two reads below need bytes 16 to 23.
    if (bytes.size() < kHeader || bytes.substr(0, 8) != "GVariant") return std::nullopt;
    const auto rootStart = u32(bytes, 16);
    const auto rootEnd = u32(bytes, 20);
    // The order of the offsets is checked before they are subtracted, as the unsigned difference
    // would wrap. The table must hold at least the two counts read from its first 8 bytes.
    if (rootStart > rootEnd || rootEnd > bytes.size() || rootEnd - rootStart < 8) return std::nullopt;
    const auto table = bytes.substr(rootStart, rootEnd - rootStart);
    // The count of bloom filter words is in the low 27 bits; the upper five are not part of it.
    const std::size_t bloomWords = u32(table, 0) & ((1u << 27) - 1);
    const std::size_t buckets = u32(table, 4);
    // Steps over the filter and the hash buckets, which serve lookups by key; here every item is
    // read in turn. With no filter words and 3 buckets the items start at 8 + 0 + 12 = 20.
    const std::size_t skip = 8 + bloomWords * 4 + buckets * 4;
    if (skip > table.size()) return std::nullopt;
    // Items of 24 bytes: hash, parent, key start, key size (16 bits), type, unused, value start and end.
    constexpr std::size_t kItem = 24;
    // The division leaves out a trailing piece shorter than an item.
    const std::size_t count = (table.size() - skip) / kItem;
    // `key` is a view into `bytes`, so items are good only while those bytes live. `start` and
    // `end` are kept as read and checked when a value is taken from them.
    struct Item {
        std::uint32_t parent;
        std::string_view key;
        char type;
        std::uint32_t start, end;
    };
    std::vector<Item> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = skip + i * kItem;
        const auto keyStart = u32(table, at + 8);
        const auto keySize = u16(table, at + 12);
        // Compared by subtraction, so that a large start plus size can't wrap round. A bad key
        // rejects the database.
        if (keyStart > bytes.size() || keySize > bytes.size() - keyStart) return std::nullopt;
        items.push_back({u32(table, at + 4), bytes.substr(keyStart, keySize), table[at + 14],
                         u32(table, at + 16), u32(table, at + 20)});
    }
    // An item's name is its parent's name followed by its own part.
    const auto fullName = [&](std::size_t index) -> std::optional<std::string> {
        std::vector<std::string_view> parts;
        // Climbs from the item to the root, whose parent is 0xFFFFFFFF, then joins the parts in
        // reverse: "key", "org/" and "/" give "/org/key". The depth limit ends the walk when
        // damaged parents form a circle; such an item is skipped by the loop below.
        for (std::size_t depth = 0; index != 0xFFFFFFFFu; ++depth) {
            if (index >= items.size() || depth > 64) return std::nullopt;
            parts.push_back(items[index].key);
            index = items[index].parent;
        }
        std::string name;
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) name += *it;
        return name;
    };
    StoredSettings out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // Only items of type 'v' hold a value. A bad value range costs just this item.
        if (item.type != 'v' || item.start > item.end || item.end > bytes.size()) continue;
        const auto name = fullName(i);
        if (!name) continue;
        // If two items have the same full name the first one stays, unlike in a keyfile, where the
        // last wins.
        if (auto value = variantValue(bytes.substr(item.start, item.end - item.start)))
            out.emplace(*name, std::move(*value));
    }
    return out;
}

// None stands both for a file that couldn't be read and for one that isn't a valid database.
std::optional<StoredSettings> readDconfDatabase(const std::filesystem::path& file) {
    const auto bytes = readFile(file, kLargestStore);
    if (!bytes) return std::nullopt;
    return parseDconfDatabase(*bytes);
}

// Joins each group and key into the form the database uses: "size=5" under "[org/x]" becomes
// "/org/x/size" with the integer 5. Lines before the first group are ignored.
StoredSettings parseSettingsKeyfile(std::string_view keyfile) {
    StoredSettings out;
    std::string group;
    bool inGroup = false;
    for (const auto raw : text::lines(keyfile)) {
        const auto line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // A header without its closing bracket also ends the group before it, so the keys that
            // follow are skipped and not filed under the wrong path. A lone "[" fails here too,
            // which keeps the size - 2 below from wrapping.
            inGroup = line.back() == ']';
            if (!inGroup) continue;
            group = std::string(line.substr(1, line.size() - 2));
            while (!group.empty() && group.back() == '/') group.pop_back();
            // "[/]" has just been stripped to nothing and becomes "/" again here; the join below
            // treats that as the root, giving "/key" and not "//key".
            if (!group.starts_with('/')) group.insert(group.begin(), '/');
            continue;
        }
        // The first equals sign splits the line, so the value may contain more of them.
        const auto eq = line.find('=');
        if (!inGroup || eq == std::string_view::npos) continue;
        const auto key = text::trim(line.substr(0, eq));
        if (key.empty()) continue;
        // A later line replaces an earlier one for the same key, but only if its value can be
        // read; otherwise the earlier value stays.
        if (auto value = textValue(line.substr(eq + 1)))
            out.insert_or_assign((group == "/" ? "" : group) + "/" + std::string(key), std::move(*value));
    }
    return out;
}

// A file that was read but has no usable line gives an empty map, while none means it couldn't be
// read.
std::optional<StoredSettings> readSettingsKeyfile(const std::filesystem::path& file) {
    const auto bytes = readFile(file, kLargestStore);
    if (!bytes) return std::nullopt;
    return parseSettingsKeyfile(*bytes);
}

// Only builds the path; whether the file exists shows when it is read.
std::optional<std::filesystem::path> userDconfDatabase() {
    const auto config = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    return *config / "dconf" / "user";
}

// Nothing is converted: a key holding another type gives none, just like a missing key.
std::optional<std::string> settingText(const StoredSettings& settings, std::string_view key) {
    const auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<bool> settingBoolForTests(const StoredSettings& settings, std::string_view key) {
    const auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&it->second)) return *b;
    return std::nullopt;
}

// Serves every integer width, as both parsers store them all as int64.
std::optional<std::int64_t> settingIntegerForTests(const StoredSettings& settings, std::string_view key) {
    const auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
    return std::nullopt;
}

}  // namespace korvista::platform
