/*
 * Writes the portable settings as an XML property list and reads such a list, XML or binary, back
 * into typed entries. Reading goes through stages that must keep their order: size, shape of the
 * raw bytes, parsing, format marker, version, then each catalogue key by its type. A failure
 * before the keys throws, while a single bad value is just left out. Applying the entries is a
 * separate step, so a refused file leaves the defaults as they were. The settings catalogue drives
 * export, import and replacement alike, and the same key filters decide what each of them touches.
 */
#include "KorvistaCore/Settings/SettingsBackup.hpp"

#include <fmt/format.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationRule.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "KorvistaCore/Sharing/RemoteMachine.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/PlistLibrary.hpp"

namespace korvista::SettingsBackup {

namespace {

// Frees a whole tree, so it belongs on a root or on a node not yet attached; a node put into a
// dictionary is owned by that dictionary.
struct PlistFree {
    void operator()(void* node) const { platform::lib::plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// libplist reads reals with strtod, which follows the process's number locale (the application sets the
// user's): the reading and writing thread switches to the C locale for the call.
class CNumbers {
public:
    // The locale object is made once and kept for the life of the process. uselocale changes the
    // calling thread alone, so other threads keep the user's number format. If newlocale fails,
    // previous_ stays null and the destructor has nothing to restore.
    CNumbers() {
        static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        if (c != static_cast<locale_t>(nullptr)) previous_ = uselocale(c);
    }
    ~CNumbers() {
        if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
    }
    // A copy would restore the earlier locale a second time, possibly in the middle of another
    // scope.
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// Parses the bytes and converts them to T only to see whether that works. Malformed JSON and
// fields of the wrong kind both arrive as exceptions, so one catch covers them.
template <class T>
bool decodes(std::string_view bytes) {
    try {
        (void)nlohmann::json::parse(bytes).get<T>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The string's bytes as stored. libplist's copying getters assert that a string holds no NUL byte, which a
// file can break; the pointer getters do not.
std::string stringOf(plist_t node) {
    std::uint64_t length = 0;
    const char* text = platform::lib::plist_get_string_ptr(node, &length);
    // The explicit length keeps any NUL bytes in the result, which lets callers find and refuse
    // them.
    return text != nullptr ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// Whether the bytes stay within what an export can hold, measured before the property-list reader sees them:
// it recurses into every array and dictionary without a limit (in reading and in freeing) and copies a
// binary list's shared objects at each use, so a deep or self-multiplying file would take the program down.
enum class Shape { within, beyond, unreadable };

// "array" or "dict" at the start of a tag's name, as a whole name.
bool namesContainer(std::string_view name) {
    // The character after the name decides: "dict>" and "array/" match, while "dictionary" does
    // not, because an "i" follows. A name that ends with the input matches too.
    for (const std::string_view container : {std::string_view("array"), std::string_view("dict")}) {
        if (!ascii::startsWithFolded(name, container)) continue;
        if (name.size() == container.size()) return true;
        const char next = name[container.size()];
        if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n')
            return true;
    }
    return false;
}

// Tags that begin like an array or a dictionary, anywhere in an XML file (in comments too): whatever the
// reader makes of odd markup, it cannot nest deeper than this.
constexpr std::size_t kMaximumContainers = 1024;

// Two passes: a crude count of container-like tags that trusts no markup, then a scan that follows
// comments, sections and closing tags to measure depth and number of elements.
Shape xmlShape(std::string_view bytes) {
    std::size_t containers = 0;
    // The prefix alone counts here, so "<dictionary" is included, while closing tags are not,
    // since a slash follows their bracket. The 1024th hit still passes and the 1025th is beyond.
    for (auto at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at + 1))
        if ((ascii::startsWithFolded(bytes.substr(at + 1), "array") ||
             ascii::startsWithFolded(bytes.substr(at + 1), "dict")) &&
            ++containers > kMaximumContainers)
            return Shape::beyond;

    // Comments, character data sections, processing instructions and the document type hold no elements.
    const auto skip = [&](std::size_t from, std::string_view end) {
        // Gives the position just past the end mark, or the file's size when the mark is missing,
        // which ends the scan.
        const auto found = bytes.find(end, from);
        return found == std::string_view::npos ? bytes.size() : found + end.size();
    };
    std::size_t depth = 0, objects = 0;
    for (std::size_t at = bytes.find('<'); at < bytes.size(); at = bytes.find('<', at)) {
        const auto rest = bytes.substr(at);
        if (rest.starts_with("<!--")) {
            at = skip(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = skip(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            at = skip(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // A bracket before the first ">" opens an internal subset, whose declarations contain
            // ">" themselves; the scan therefore goes to "]" first and then to the ">" after it.
            // With neither character present both searches give npos and the rest of the file is
            // skipped.
            const auto close = bytes.find('>', at);
            const auto subset = bytes.find('[', at);
            at = subset < close ? skip(skip(subset, "]"), ">") : skip(at, ">");
        } else if (rest.starts_with("</")) {
            // A closing tag without an opening one must not take the unsigned depth below zero.
            if (namesContainer(rest.substr(2)) && depth > 0) --depth;
            at = skip(at, ">");
        } else {
            const auto close = bytes.find('>', at);
            if (close == std::string_view::npos) break;
            // Each opening tag counts, keys and the outer plist element included, so the total
            // runs somewhat above the number of values.
            if (++objects > maximumValues) return Shape::beyond;
            // A self-closing tag such as "<dict/>" has no closing tag to lower the depth again, so
            // it must not raise it.
            if (namesContainer(rest.substr(1)) && bytes[close - 1] != '/' && ++depth > maximumNesting)
                return Shape::beyond;
            at = close + 1;
        }
    }
    return Shape::within;
}

// The binary form: the object table's references followed from the top object, each use of an object
// counted, the nesting of arrays, sets and dictionaries bounded. Structure the reader would refuse anyway is
// unreadable.
class BinaryShape {
public:
    // Keeps a view, so the bytes must outlive the object.
    explicit BinaryShape(std::string_view bytes) : bytes_(bytes) {}

    // Reads the trailer in the last 32 bytes for the field widths, the object count, the top
    // object and the table's position, checks them against the file's size, and only then starts
    // the walk.
    Shape measure() {
        constexpr std::size_t kTrailer = 32;
        if (bytes_.size() < 8 + kTrailer) return Shape::unreadable;
        end_ = bytes_.size() - kTrailer;
        const std::size_t trailer = end_;
        offsetSize_ = static_cast<unsigned char>(bytes_[trailer + 6]);
        refSize_ = static_cast<unsigned char>(bytes_[trailer + 7]);
        const std::uint64_t count = number(trailer + 8, 8);
        const std::uint64_t top = number(trailer + 16, 8);
        table_ = number(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return Shape::unreadable;
        if (count == 0 || top >= count || table_ < 8 || table_ > end_) return Shape::unreadable;
        // Tested before the two vectors below are sized by it, so a tiny file cannot claim a huge
        // count and make them allocate for it.
        if (count > maximumValues) return Shape::beyond;
        // The table must have room for one offset per object: 100 bytes with 2-byte offsets hold
        // 50, so a count of 51 is unreadable.
        if ((end_ - table_) / offsetSize_ < count) return Shape::unreadable;
        count_ = static_cast<std::size_t>(count);
        uses_.assign(count_, 0);
        heights_.assign(count_, 0);
        std::uint64_t total = 0;
        return walk(static_cast<std::size_t>(top), 0, total);
    }

private:
    // Big-endian: the bytes 01 02 give 258. It does no range check, so callers must first make
    // sure that the bytes lie inside the file and that size is at most 8.
    std::uint64_t number(std::size_t at, std::size_t size) const {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < size; ++i) n = (n << 8) | static_cast<unsigned char>(bytes_[at + i]);
        return n;
    }

    // Adds the objects the reader would make for `object` (itself and, for a container, everything below
    // it) to `total`; beyond as soon as the total or the nesting passes its bound.
    Shape walk(std::size_t object, std::size_t depth, std::uint64_t& total) {
        // Zero means not measured yet, since a finished object stores at least 1. A shared object
        // is walked once and its stored cost added at each further use: an array of 10 strings
        // costs 11, so three uses add 33. An object that contains itself still reads zero here and
        // recurses until the nesting bound stops it.
        if (uses_[object] != 0) {
            total += uses_[object];
            return total > maximumValues || depth + heights_[object] > maximumNesting ? Shape::beyond
                                                                                      : Shape::within;
        }
        const std::uint64_t offset = number(table_ + object * offsetSize_, offsetSize_);
        // Objects lie between the 8-byte header and the offset table; this also makes the marker
        // byte readable.
        if (offset < 8 || offset >= table_) return Shape::unreadable;
        std::size_t at = static_cast<std::size_t>(offset);
        const auto marker = static_cast<unsigned char>(bytes_[at]);
        const unsigned type = marker >> 4;
        // Arrays, the two kinds of set and dictionaries hold references; everything else is one value.
        if (type != 0xA && type != 0xB && type != 0xC && type != 0xD) {
            // The height stays 0, so single values add nothing to the nesting.
            uses_[object] = 1;
            return ++total > maximumValues ? Shape::beyond : Shape::within;
        }
        // The depth counts the containers above this one, so the top container, at depth 0,
        // already makes a nesting of 1.
        if (depth + 1 > maximumNesting) return Shape::beyond;
        std::uint64_t entries = marker & 0x0F;
        ++at;
        // Counts up to 14 fit in the marker; 15 says that an integer with the real count follows.
        // The bytes DF 10 14 mean a dictionary whose count takes one byte and is 20, hence 40
        // references.
        if (entries == 0x0F) {
            if (at >= table_) return Shape::unreadable;
            const auto sizeMarker = static_cast<unsigned char>(bytes_[at]);
            if ((sizeMarker >> 4) != 0x1 || (sizeMarker & 0x0F) > 3) return Shape::unreadable;
            const std::size_t size = std::size_t{1} << (sizeMarker & 0x0F);
            if (table_ - at - 1 < size) return Shape::unreadable;
            entries = number(at + 1, size);
            at += 1 + size;
        }
        // A dictionary has a key and a value reference per entry. The entry count is tested before
        // the references, because doubling a huge count could wrap to a small one.
        const std::uint64_t refs = type == 0xD ? entries * 2 : entries;
        if (entries > maximumValues || (table_ - at) / refSize_ < refs) return Shape::unreadable;
        // Children add to a sum of this container's own, starting at 1 for itself, so that the
        // cost of one use can be stored apart from what the caller has counted so far.
        std::uint64_t below = 1;
        std::size_t height = 1;
        for (std::uint64_t i = 0; i < refs; ++i) {
            const std::uint64_t child = number(at + static_cast<std::size_t>(i) * refSize_, refSize_);
            // Keeps every index into the offset table and the two vectors in range for the
            // recursive call.
            if (child >= count_) return Shape::unreadable;
            if (const Shape shape = walk(static_cast<std::size_t>(child), depth + 1, below);
                shape != Shape::within)
                return shape;
            height = std::max<std::size_t>(height, 1 + heights_[child]);
        }
        uses_[object] = below;
        // The checks above hold the height to maximumNesting, which must stay at most 255 for this
        // cast to keep it whole.
        heights_[object] = static_cast<std::uint8_t>(height);
        total += below;
        return total > maximumValues ? Shape::beyond : Shape::within;
    }

    std::string_view bytes_;
    // Where the trailer starts; the offset table may not reach past it.
    std::size_t end_ = 0;
    // Where the offset table starts, which is also the upper limit for object data.
    std::size_t table_ = 0;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::size_t count_ = 0;
    // For each object measured: the objects the reader makes for one use of it.
    std::vector<std::uint64_t> uses_;
    // ... and the arrays and dictionaries nested in it, itself included.
    std::vector<std::uint8_t> heights_;
};

constexpr std::string_view kBinaryMagic = "bplist00";

// Makes a new node that the caller must attach or free; null means that the value cannot be
// expressed and is left out. The variant must hold the alternative that fits the key's type, or
// std::get throws. Dates are held as a double of seconds.
plist_t encode(const SettingKey& key, const Defaults::Value& value) {
    switch (key.type) {
        case SettingType::boolean: return platform::lib::plist_new_bool(std::get<bool>(value) ? 1 : 0);
        // Negative numbers keep their two's-complement bits, which the writer prints signed.
        case SettingType::integer:
            return platform::lib::plist_new_uint(static_cast<std::uint64_t>(std::get<std::int64_t>(value)));
        case SettingType::real: return platform::lib::plist_new_real(std::get<double>(value));
        case SettingType::string:
            return platform::lib::plist_new_string(std::get<std::string>(value).c_str());
        case SettingType::data: {
            const auto& bytes = std::get<Defaults::Data>(value).bytes;
            return platform::lib::plist_new_data(bytes.data(), bytes.size());
        }
        case SettingType::date: {
            const double since2001 = std::get<double>(value) - kReferenceDateOffset;
            // Rounding down keeps the microseconds from being negative: -1.25 becomes -2 seconds
            // and 750000 microseconds. Seconds that do not fit the node's 32 bits give no date at
            // all.
            double whole = std::floor(since2001);
            if (whole < std::numeric_limits<std::int32_t>::min() ||
                whole > std::numeric_limits<std::int32_t>::max())
                return nullptr;
            const auto usec = static_cast<std::int32_t>(std::lround((since2001 - whole) * 1e6));
            // A fraction such as 0.9999997 rounds to 1000000 microseconds, a full second, and is
            // held at 999999.
            return platform::lib::plist_new_date(static_cast<std::int32_t>(whole), std::min(usec, 999'999));
        }
    }
    return nullptr;
}

// Turns a node into a value of the key's type, or none when the kind, the range or the content
// does not fit. Nothing is converted between kinds except an integer given for a real.
std::optional<Defaults::Value> decode(const SettingKey& key, plist_t node, const RecordChecks& checks) {
    const plist_type type = platform::lib::plist_get_node_type(node);
    switch (key.type) {
        case SettingType::boolean: {
            if (type != PLIST_BOOLEAN) return std::nullopt;
            std::uint8_t b = 0;
            platform::lib::plist_get_bool_val(node, &b);
            return Defaults::Value{b != 0};
        }
        case SettingType::integer: {
            if (type != PLIST_UINT) return std::nullopt;
            std::uint64_t i = 0;
            platform::lib::plist_get_uint_val(node, &i);
            // The cast undoes the unsigned form in which negative numbers are carried: all 64 bits
            // set becomes -1.
            return SettingsCatalogue::withinRange(key, Defaults::Value{static_cast<std::int64_t>(i)});
        }
        case SettingType::real: {
            double d = 0;
            if (type == PLIST_REAL) {
                platform::lib::plist_get_real_val(node, &d);
            } else if (type == PLIST_UINT) {
                // A whole number may stand in the file as an integer; going through the signed
                // type keeps a negative one negative.
                std::uint64_t i = 0;
                platform::lib::plist_get_uint_val(node, &i);
                d = static_cast<double>(static_cast<std::int64_t>(i));
            } else {
                return std::nullopt;
            }
            // Infinity and NaN are refused before the range check, which need not deal with them.
            if (!std::isfinite(d)) return std::nullopt;
            return SettingsCatalogue::withinRange(key, Defaults::Value{d});
        }
        case SettingType::string: {
            if (type != PLIST_STRING) return std::nullopt;
            std::string text = stringOf(node);
            // libplist keeps such a text cut at its NUL byte; no setting holds one.
            if (text.find('\0') != std::string::npos) return std::nullopt;
            // The check looks at the trimmed text but the text is kept as it came;
            // Performance::pingTarget trims it at each reading.
            if (key.key == "pingTarget" && !isPingTarget(text)) return std::nullopt;
            return Defaults::Value{std::move(text)};
        }
        case SettingType::data: {
            if (type != PLIST_DATA) return std::nullopt;
            char* raw = nullptr;
            std::uint64_t length = 0;
            platform::lib::plist_get_data_val(node, &raw, &length);
            std::string bytes =
                raw != nullptr ? std::string(raw, static_cast<std::size_t>(length)) : std::string();
            // The getter hands out a copy that the caller owns, released once its bytes are in the
            // string.
            std::free(raw);
            const auto check = checks.find(key.key);
            // A data setting without a registered check is refused, so a new one needs an entry in
            // the checks before it can be imported.
            if (check == checks.end() || !check->second || !check->second(bytes)) return std::nullopt;
            return Defaults::Value{Defaults::Data{std::move(bytes)}};
        }
        case SettingType::date: {
            if (type != PLIST_DATE) return std::nullopt;
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            platform::lib::plist_get_date_val(node, &sec, &usec);
            // Reverses the split made by encode: -2 seconds and 750000 microseconds give -1.25
            // before the offset is added.
            return Defaults::Value{static_cast<double>(sec) + kReferenceDateOffset +
                                   static_cast<double>(usec) / 1e6};
        }
    }
    return std::nullopt;
}

// The file's `version` as the refusal names it; none when it is this program's own.
std::optional<std::string> foreignVersion(plist_t node) {
    // Integers and reals are compared by value, so a real equal to the version is accepted. A text
    // is foreign even when it spells the right number, and so is any other kind.
    switch (platform::lib::plist_get_node_type(node)) {
        case PLIST_UINT: {
            std::uint64_t i = 0;
            platform::lib::plist_get_uint_val(node, &i);
            const auto number = static_cast<std::int64_t>(i);
            if (number == version) return std::nullopt;
            return std::to_string(number);
        }
        case PLIST_REAL: {
            double d = 0;
            platform::lib::plist_get_real_val(node, &d);
            if (d == static_cast<double>(version)) return std::nullopt;
            return fmt::format("{}", d);
        }
        case PLIST_STRING: {
            // Kept short: the text is shown in a dialog.
            constexpr std::size_t kShown = 40;
            std::string text = utf8::printable(stringOf(node));
            if (text.size() > kShown) {
                // Steps back over UTF-8 continuation bytes so that no character is split: if a
                // three-byte character fills bytes 38 to 40, the cut moves from 40 to 38.
                std::size_t cut = kShown;
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
                text = text.substr(0, cut) + "\u2026";
            }
            return "\"" + text + "\"";
        }
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            platform::lib::plist_get_bool_val(node, &b);
            return std::string(b != 0 ? "true" : "false");
        }
        default: return std::string("of another kind");
    }
}

}  // namespace

std::string unknownVersionText(std::string_view shown) {
    return "This settings export is of version " + std::string(shown) +
           ", which this version of Korvista cannot read.";
}

// Keys that are neither exported, imported nor cleared by a replacement. The transparent
// comparison lets a string_view be looked up without building a string.
const std::set<std::string, std::less<>>& excludedKeys() {
    static const std::set<std::string, std::less<>> keys{"settingsTab", "menuBarPanelTab", "insightNotified",
                                                         "sidebarSelection", "shareThisMac"};
    return keys;
}

bool isPortable(std::string_view key) {
    if (excludedKeys().count(key) != 0) return false;
    // The comparison is case-sensitive and looks at the beginning alone, so a new setting whose
    // name starts with one of these would silently stay out of every backup.
    for (const std::string_view prefix : {"NS", "SU", "Apple", "com.apple", "WebKit"})
        if (key.substr(0, prefix.size()) == prefix) return false;
    return true;
}

// Keys that pass isPortable and can thus be exported, but are skipped on import and kept by a
// replacement. Importing weeklyReportNotifiedWeek, for one, would feed another machine's week to
// the check for a due weekly report.
const std::set<std::string, std::less<>>& machineFacts() {
    static const std::set<std::string, std::less<>> keys{"systemLog.checkedUntil", "checkupLastRun",
                                                         "backupWarnedAt",         "weeklyReportNotifiedWeek",
                                                         "networkQuality.history", "speedTestResults"};
    return keys;
}

bool isMachineFact(std::string_view key) {
    return machineFacts().count(key) != 0;
}

// Maps each data setting to a test of its raw bytes, which decode runs before accepting them.
// Every test turns a decoder's exception into false, so one damaged record drops that setting and
// not the whole import.
RecordChecks coreRecordChecks() {
    return RecordChecks{
        {std::string(AlertSettings::defaultsKey), decodes<AlertSettings>},
        {std::string(AutomationRule::defaultsKey),
         [](std::string_view bytes) {
             try {
                 (void)decodeAutomationRules(bytes);
                 return true;
             } catch (const std::exception&) {
                 return false;
             }
         }},
        {"diskIndexRoot", decodes<DiskIndexModel::ScanRoot>},
        {"remoteMachines", decodes<std::vector<RemoteMachine>>},
    };
}

bool isPingTarget(std::string_view text) {
    text = ascii::trimmed(text);
    // Empty is valid and means that no target is set.
    if (text.empty()) return true;
    if (text.size() > 253 || text.front() == '-') return false;
    for (const char c : text) {
        // Covers host names and numeric addresses, including a zone: "fe80::1%en0" passes, while
        // "a b" fails at the space.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == ':' || c == '-' || c == '_' || c == '%';
        if (!ok) return false;
    }
    return true;
}

// Collects the typed values in one dictionary, wraps it with the format, version and time of
// export, and writes XML. Settings without a typed value are left out; if the writer returns no
// text, the result is empty.
std::string exportFile(const Defaults& defaults, double exported) {
    Plist settings(platform::lib::plist_new_dict());
    for (const auto& key : SettingsCatalogue::all()) {
        if (!isPortable(key.key)) continue;
        const auto value = SettingsCatalogue::typedValue(defaults, key);
        if (!value) continue;
        if (plist_t node = encode(key, *value))
            platform::lib::plist_dict_set_item(settings.get(), key.key.c_str(), node);
    }
    Plist root(platform::lib::plist_new_dict());
    platform::lib::plist_dict_set_item(root.get(), "format",
                                       platform::lib::plist_new_string(std::string(format).c_str()));
    platform::lib::plist_dict_set_item(root.get(), "version",
                                       platform::lib::plist_new_uint(static_cast<std::uint64_t>(version)));
    // A throwaway key: encode reads only its type, which lets the time of export share the date
    // conversion.
    const SettingKey stamp{"exported", SettingType::date, std::nullopt, "", false, false, std::nullopt};
    if (plist_t date = encode(stamp, Defaults::Value{exported}))
        platform::lib::plist_dict_set_item(root.get(), "exported", date);
    // The root takes over the dictionary here; without release both owners would free it.
    platform::lib::plist_dict_set_item(root.get(), "settings", settings.release());

    // Must stay in scope while the reals are written out below.
    CNumbers numbers;
    char* xml = nullptr;
    std::uint32_t length = 0;
    platform::lib::plist_to_xml(root.get(), &xml, &length);
    std::string out = xml != nullptr ? std::string(xml, length) : std::string();
    platform::lib::plist_to_xml_free(xml);
    return out;
}

Entries settings(std::string_view bytes, const RecordChecks& checks) {
    // Comes before any look at the content, and also bounds the length that is cast to 32 bits for
    // the parser.
    if (bytes.empty() || bytes.size() > maximumFileSize)
        throw Failure(Failure::Kind::notPropertyList, std::string(notPropertyListText));
    const bool binary = bytes.starts_with(kBinaryMagic);
    // Has to run before the parser, which is what the bounds protect. A file beyond them is
    // reported as not being an export, a broken binary structure as not being a property list.
    switch (binary ? BinaryShape(bytes).measure() : xmlShape(bytes)) {
        case Shape::within: break;
        case Shape::beyond: throw Failure(Failure::Kind::notKorvista, std::string(notKorvistaText));
        case Shape::unreadable:
            throw Failure(Failure::Kind::notPropertyList, std::string(notPropertyListText));
    }
    plist_t parsed = nullptr;
    {
        CNumbers numbers;
        const auto size = static_cast<std::uint32_t>(bytes.size());
        if (binary)
            platform::lib::plist_from_bin(bytes.data(), size, &parsed);
        else
            platform::lib::plist_from_xml(bytes.data(), size, &parsed);
    }
    if (parsed == nullptr) throw Failure(Failure::Kind::notPropertyList, std::string(notPropertyListText));
    // Owns the tree from here on, through every throw below; the items looked up in it are
    // borrowed and must not be freed.
    const Plist root(parsed);
    const auto notKorvista = [] { return Failure(Failure::Kind::notKorvista, std::string(notKorvistaText)); };
    if (platform::lib::plist_get_node_type(root.get()) != PLIST_DICT) throw notKorvista();
    plist_t marker = platform::lib::plist_dict_get_item(root.get(), "format");
    if (marker == nullptr || platform::lib::plist_get_node_type(marker) != PLIST_STRING ||
        stringOf(marker) != format)
        throw notKorvista();
    // The version is examined only after this. A file that states none is read as the current
    // format.
    plist_t dict = platform::lib::plist_dict_get_item(root.get(), "settings");
    if (dict == nullptr || platform::lib::plist_get_node_type(dict) != PLIST_DICT) throw notKorvista();
    // A later format may mean other things by the same keys: it is refused rather than read as this one.
    if (plist_t stated = platform::lib::plist_dict_get_item(root.get(), "version"))
        if (const auto foreign = foreignVersion(stated))
            throw Failure(Failure::Kind::unknownVersion, unknownVersionText(*foreign));

    // Each catalogue key is looked up by name: the file's other keys are never read (a key's own getter
    // asserts on a NUL byte in it).
    Entries out;
    // A value that does not decode is skipped without an error and the others still come through.
    for (const auto& key : SettingsCatalogue::all()) {
        if (!isPortable(key.key) || isMachineFact(key.key)) continue;
        plist_t value = platform::lib::plist_dict_get_item(dict, key.key.c_str());
        if (value == nullptr) continue;
        if (auto typed = decode(key, value, checks)) out.emplace(key.key, std::move(*typed));
    }
    return out;
}

void replace(Defaults& defaults, const Entries& entries) {
    // Also clears settings that the entries do not mention, so those fall back to their defaults
    // instead of mixing with the imported ones. Empty entries therefore reset every portable
    // setting except the machine facts.
    for (const auto& key : SettingsCatalogue::all())
        if (isPortable(key.key) && !isMachineFact(key.key) && defaults.has(key.key)) defaults.remove(key.key);
    // Values are stored without another check, so the entries should come from settings().
    for (const auto& [key, value] : entries) defaults.setValue(key, value);
}

}  // namespace korvista::SettingsBackup
