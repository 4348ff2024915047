/*
 * Runs brctl for its status and quota texts and reduces both to one ICloudStatus. `read` collects
 * the texts and passes them to `parse`, which starts no process itself. `parse` strips colour
 * codes and goes line by line: a container line feeds the container counters, other lines feed the
 * item totals. The health is chosen after the last line, since it depends on the finished totals,
 * and the quota is added at the end whatever the health.
 */
#include "KorvistaCore/Status/ICloudStatus.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "KorvistaCore/Util/IcuText.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista {
namespace {

// The text without terminal colour codes.
std::string clean(std::string_view text) {
    // "\x1b[1;31mred" becomes "red". A sequence is dropped when digits and semicolons lead to a
    // letter; anything else, such as one cut off at the end of the text, is kept as it is.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';'))
                ++j;
            if (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) {
                // `i` now stands on the closing letter, and the loop's own step moves past it.
                i = j;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Lines split at every line break (the Unicode ones as well), empty ones dropped.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The text is read as UTF-8 bytes: U+0085 is C2 85, U+2028 and U+2029 are E2 80 A8 and E2
        // 80 A9. A lead byte with other followers is ordinary text, so other characters stay
        // whole.
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t skip = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f')
            skip = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            skip = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                  static_cast<unsigned char>(text[i + 2]) == 0xA9))
            skip = 3;
        if (skip == 0) {
            line += text[i];
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        // A moved-from string has no defined content, so it must be cleared before it collects the
        // next line.
        line.clear();
        // The loop adds one more, so a three-byte break moves `i` by 2 here. "\r\n" counts as two
        // breaks with an empty line between them, which is dropped.
        i += skip - 1;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// The text between the first marker and the next space, comma or closing brace, or up to the
// line's end without one. In "{client:a|b sync:c}" the marker "client:" gives "a|b". A missing
// marker gives an empty string.
std::string token(std::string_view marker, std::string_view line) {
    const auto at = line.find(marker);
    if (at == std::string_view::npos) return {};
    auto rest = line.substr(at + marker.size());
    return std::string(rest.substr(0, rest.find_first_of(" ,}")));
}

bool contains(const std::string& s, std::string_view w) {
    return s.find(w) != std::string::npos;
}

}  // namespace

std::string toString(ICloudStatus::Health health) {
    // The enum value is the index, so the names must keep the order of `Health`; a new enumerator
    // needs its name at the same position.
    constexpr std::array kNames{"off", "notSignedIn", "idle", "syncing", "stalled", "unknown"};
    return kNames[static_cast<std::size_t>(health)];
}

// Splits the marker's token at each '|' and skips empty pieces: "a||b" gives "a" and "b". Without
// the marker the list is empty.
std::vector<std::string> ICloudStatus::values(std::string_view marker, std::string_view line) {
    std::vector<std::string> out;
    const auto t = token(marker, line);
    // `rest` is a view into `t`, so `t` must live as long as the loop; the pieces are copied into
    // `out`.
    std::string_view rest = t;
    while (!rest.empty()) {
        const auto bar = rest.find('|');
        if (bar != 0) out.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return out;
}

// The first number that stands before "item" or "items", with its grouping marks: "1,234 items"
// gives 1234. No match gives no value, which the caller keeps apart from a count of zero.
std::optional<int> ICloudStatus::itemCount(std::string_view line) {
    static const auto pattern = icutext::compile(R"((\d[\d .,\x{00A0}\x{202F}]*)\s*items?\b)");
    if (!pattern) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const auto text = icutext::unicode(line);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status) || !m->find()) return std::nullopt;
    const auto group = icutext::utf8(m->group(1, status));
    // `from_chars` stops at a comma or space, so the grouping marks have to go first.
    std::string digits;
    for (const char c : group)
        if (c >= '0' && c <= '9') digits += c;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for int gives no value instead of a wrong one, and so does a group
    // without ASCII digits.
    if (digits.empty() || ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Strips colour codes itself, so it can be given the tool's raw output. The number must be plain
// digits before the fixed sentence; a number beyond 64 bits gives no value.
std::optional<std::int64_t> ICloudStatus::parseQuota(std::string_view quota) {
    static const auto pattern = icutext::compile(R"((\d+)\s+bytes of quota remaining)");
    if (!pattern) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const auto text = icutext::unicode(clean(quota));
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status) || !m->find()) return std::nullopt;
    const auto digits = icutext::utf8(m->group(1, status));
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

ICloudStatus ICloudStatus::parse(std::string_view statusText, std::string_view quota) {
    static constexpr std::array<std::string_view, 4> kActive{"needs-sync", "uploading", "downloading",
                                                             "syncing"};
    ICloudStatus s;
    const auto cleaned = clean(statusText);
    for (const auto& line : splitLines(cleaned)) {
        if (line.find("{client:") != std::string::npos) {
            ++s.containers;
            const auto states = values("client:", line);
            const auto sync = token(" sync:", line);
            // The sync token joins the client states so that one test covers both. It may be
            // empty, which matches neither the failing nor the active words.
            auto all = states;
            all.push_back(sync);
            const auto failing = std::any_of(all.begin(), all.end(), [](const std::string& v) {
                const auto l = ascii::lowered(v);
                return contains(l, "error") || contains(l, "fail") || contains(l, "stall");
            });
            // Active states are compared whole and case-sensitive, while the failure words above
            // match anywhere in the lowered text.
            const auto active = std::any_of(all.begin(), all.end(), [](const std::string& v) {
                return std::find(kActive.begin(), kActive.end(), v) != kActive.end();
            });
            // A container enters at most one of the three counters, and the order decides which:
            // "{client:needs-sync|error}" is both active and failing and counts as stalled.
            if (std::find(states.begin(), states.end(), "blocked-app-uninstalled") != states.end())
                ++s.disabledContainers;
            else if (failing)
                ++s.stalledContainers;
            else if (active)
                ++s.pendingContainers;
            continue;
        }
        const auto l = ascii::lowered(line);
        // A counted upload line is not tested for downloads as well. The totals stay absent until
        // a first count is found, so "no count" differs from zero.
        if (contains(l, "upload")) {
            if (const auto n = itemCount(line)) {
                s.itemsToUpload = s.itemsToUpload.value_or(0) + *n;
                continue;
            }
        }
        if (contains(l, "download"))
            if (const auto n = itemCount(line)) s.itemsToDownload = s.itemsToDownload.value_or(0) + *n;
    }
    if (s.containers > 0) {
        s.driveOn = true;
        // One stalled container outweighs any pending work. Disabled containers do not change the
        // health, so a list with nothing else is idle.
        if (s.stalledContainers > 0)
            s.health = Health::stalled;
        else if (s.pendingContainers > 0 || s.itemsToUpload.value_or(0) > 0 ||
                 s.itemsToDownload.value_or(0) > 0)
            s.health = Health::syncing;
        else
            s.health = Health::idle;
    } else {
        // Without a container line the wording of the whole text decides. The signed-out phrases
        // go first and leave `driveOn` absent; when no phrase matches, the health stays unknown.
        const auto l = ascii::lowered(cleaned);
        if (contains(l, "not signed in") || contains(l, "signed out") || contains(l, "no icloud account") ||
            contains(l, "not logged in")) {
            s.health = Health::notSignedIn;
        } else if (contains(l, "icloud drive") &&
                   (contains(l, "turned off") || contains(l, "is off") || contains(l, "disabled"))) {
            s.health = Health::off;
            s.driveOn = false;
        }
    }
    s.bytesRemaining = parseQuota(quota);
    return s;
}

ICloudStatus ICloudStatus::read() {
    const auto tool = platform::resolveTool("/usr/bin/brctl");
    if (tool.empty()) return {};
    platform::SpawnOptions options;
    // Messages the tool writes to stderr then reach `parse` together with its normal output.
    options.mergeStderr = true;
    options.timeoutSeconds = 20;
    const auto status = platform::spawn({tool, "status"}, options);
    // A status run that did not exit normally with 0 gives the default value, whose health is
    // unknown.
    if (!status.exited() || status.exitStatus != 0) return {};
    options.timeoutSeconds = 5;
    // The quota is an extra: its exit is not checked, and output without the expected sentence
    // just leaves `bytesRemaining` absent.
    const auto quota = platform::spawn({tool, "quota"}, options);
    return parse(status.output, quota.output);
}

}  // namespace korvista
