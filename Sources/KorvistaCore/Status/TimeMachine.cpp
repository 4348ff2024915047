/*
 * Turns a backup tool's text output into the fields of TimeMachineInfo and judges how old the last
 * backup is. The parsers share no state and need no order of calls; input they cannot use gives an
 * empty or default result. Stamps become local time in seconds since 1970, the unit the age rules
 * compare with `now`. `read()` uses none of these parsers and hands over to Backups::read.
 */
#include "KorvistaCore/Status/TimeMachine.hpp"

#include <cctype>
#include <ctime>

#include "KorvistaCore/Status/LinuxBackups.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::TimeMachine {
namespace {

namespace text = platform::text;

// The first line whose whole left side equals the key wins, so "Percent" does not pick up a line
// for "PercentDone".
std::optional<std::string> valueOf(std::string_view output, std::string_view key) {
    for (const auto raw : text::lines(output)) {
        const auto line = text::trim(raw);
        const auto eq = line.find('=');
        if (line.empty() || !line.starts_with(key) || eq == std::string_view::npos) continue;
        if (text::trim(line.substr(0, eq)) != key) continue;
        auto v = line.substr(eq + 1);
        // Strips quotes, semicolons and blanks from both ends: ` "0.42";` gives `0.42`.
        while (!v.empty() && (v.front() == ' ' || v.front() == ';' || v.front() == '"' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == ';' || v.back() == '"' || v.back() == '\t'))
            v.remove_suffix(1);
        return std::string(v);
    }
    return std::nullopt;
}

}  // namespace

bool needsFullDiskAccess(std::string_view output) {
    const std::string l = ascii::lowered(output);
    return l.find("full disk access") != std::string::npos ||
           l.find("operation not permitted") != std::string::npos;
}

TimeMachineInfo::Progress parseStatus(std::string_view output) {
    TimeMachineInfo::Progress p;
    // A missing key compares unequal to "1", so unreadable output counts as not running.
    p.running = valueOf(output, "Running") == "1";
    if (!p.running) return p;
    p.phase = valueOf(output, "BackupPhase");
    if (const auto percent = valueOf(output, "Percent")) {
        // A negative value leaves the fraction empty; 1.2 is capped to 1.0.
        if (const auto f = text::decimal(*percent); f && *f >= 0) p.fraction = std::min(*f, 1.0);
    }
    return p;
}

std::vector<TimeMachineInfo::Destination> parseDestinations(std::string_view output) {
    std::vector<TimeMachineInfo::Destination> out;
    std::string_view rest = output;
    while (true) {
        // Without a further separator `sep` is npos, so the piece is all that remains and the loop
        // ends after it.
        const auto sep = rest.find("====");
        const auto piece = rest.substr(0, sep);
        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto line : text::lines(piece)) {
            // Splits at the first colon, so a value may itself contain colons.
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const auto key = std::string(text::trim(line.substr(0, colon)));
            if (key.empty()) continue;
            bool seen = false;
            for (const auto& [k, v] : keys) seen = seen || k == key;
            if (!seen) keys.emplace_back(key, std::string(text::trim(line.substr(colon + 1))));
        }
        TimeMachineInfo::Destination d;
        bool named = false;
        for (const auto& [k, v] : keys) {
            if (k == "Name" && !v.empty()) {
                d.name = v;
                named = true;
            } else if (k == "Kind") {
                d.kind = v;
            } else if (k == "Mount Point") {
                d.mountPoint = v;
            }
        }
        // Drops blocks without a name, such as the empty pieces a long run of '=' leaves.
        if (named) out.push_back(std::move(d));
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 4);
    }
    return out;
}

std::optional<double> backupDate(std::string_view t) {
    std::optional<double> last;
    // YYYY-MM-DD-hhmmss: 17 characters.
    for (std::size_t i = 0; i + 17 <= t.size(); ++i) {
        const auto s = t.substr(i, 17);
        bool ok = s[4] == '-' && s[7] == '-' && s[10] == '-';
        for (std::size_t k = 0; k < 17 && ok; ++k)
            if (k != 4 && k != 7 && k != 10) ok = std::isdigit(static_cast<unsigned char>(s[k])) != 0;
        if (!ok) continue;
        std::tm tm{};
        // The dereferences rely on the digit check above. Years count from 1900 and months from 0:
        // 2024-03 gives 124 and 2.
        tm.tm_year = *text::integer<int>(s.substr(0, 4)) - 1900;
        tm.tm_mon = *text::integer<int>(s.substr(5, 2)) - 1;
        tm.tm_mday = *text::integer<int>(s.substr(8, 2));
        tm.tm_hour = *text::integer<int>(s.substr(11, 2));
        tm.tm_min = *text::integer<int>(s.substr(13, 2));
        tm.tm_sec = *text::integer<int>(s.substr(15, 2));
        // Lets mktime work out whether daylight saving time applied.
        tm.tm_isdst = -1;
        const auto time = std::mktime(&tm);
        if (time != static_cast<std::time_t>(-1)) last = static_cast<double>(time);
    }
    return last;
}

// The first non-empty line decides: unless it is an absolute path, there is no date.
std::optional<double> parseLatestBackup(std::string_view output) {
    for (const auto line : text::lines(output)) {
        if (line.empty()) continue;
        if (!line.starts_with("/")) return std::nullopt;
        return backupDate(line);
    }
    return std::nullopt;
}

long daysSince(double then, double now) {
    // Truncates to full 86400-second spans: 6.9 days count as 6, not yet stale at a limit of 7.
    const auto days = static_cast<long>((now - then) / 86400.0);
    return days < 0 ? 0 : days;
}

bool isStale(const TimeMachineInfo& info, int days, double now) {
    if (info.destinations.empty() || info.progress.running || !info.lastBackup) return false;
    return daysSince(*info.lastBackup, now) >= days;
}

TimeMachineInfo read() {
    return Backups::read(Backups::Sources::system());
}

}  // namespace korvista::TimeMachine
