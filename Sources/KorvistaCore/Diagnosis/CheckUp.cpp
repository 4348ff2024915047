/*
 * Turns one CheckUpInput into scored, worded findings and condenses a list of findings into a
 * notification. Each check looks at its own part of the input and gives back either nothing or one
 * finding; findings runs them in turn and sorts what they return by score, highest first.
 * notification trusts the order it is given and quotes the first three summaries, so it expects a
 * list sorted that way. The sentences are fixed English, while dates, joined lists and the capital
 * at the start of the notification body follow the user's locale through ICU.
 */
#include "KorvistaCore/Diagnosis/CheckUp.hpp"

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/listformatter.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Status/LinuxBackups.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista::CheckUp {

namespace {

using Kind = CheckUpFinding::Kind;
using Destination = CheckUpFinding::Destination;

// A locale set in Format wins, and without one ICU's default applies. Date, list and capital
// letter all take it from here, so they cannot disagree within one text.
icu::Locale userLocale() {
    const auto name = Format::locale();
    return name ? icu::Locale(name->c_str()) : icu::Locale::getDefault();
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Format::storage with a whole ".0" dropped: "12.0 GB" reads "12 GB", "1.50 GB" stays.
std::string size(std::uint64_t bytes) {
    std::string text = Format::storage(bytes);
    // Looks for a zero that is the whole fraction: right after a separator and right before the
    // space of the unit. In "12.0 GB" the zero at index 3 matches and two characters go from index
    // 2. In "10.0 GB" the zero at index 1 follows a digit and is passed over. Both '.' and ','
    // count, as the decimal separator depends on the locale.
    for (std::size_t at = 0; (at = text.find('0', at)) != std::string::npos;) {
        if (at > 0 && (text[at - 1] == '.' || text[at - 1] == ',') && at + 1 < text.size() &&
            text[at + 1] == ' ') {
            text.erase(at - 1, 2);
            continue;
        }
        ++at;
    }
    return text;
}

// The abbreviated date, no time.
std::string date(double when) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, userLocale()));
    // ICU can fail to supply a format; the date is then empty and the sentence around it is still
    // built.
    if (!format) return {};
    icu::UnicodeString text;
    // ICU counts time in milliseconds, while the dates of the input are in seconds.
    format->format(when * 1000.0, text);
    return utf8(text);
}

// "A and B", "A, B, and C" in the user's language.
std::string list(const std::vector<std::string>& items) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> format(
        icu::ListFormatter::createInstance(userLocale(), ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
    std::vector<icu::UnicodeString> texts;
    for (const auto& i : items) texts.push_back(icu::UnicodeString::fromUTF8(i));
    icu::UnicodeString out;
    // Without a list formatter the items are still shown, joined by commas and without an "and":
    // "A, B, C".
    if (U_FAILURE(status) || !format) {
        std::string joined;
        for (const auto& i : items) joined += (joined.empty() ? "" : ", ") + i;
        return joined;
    }
    format->format(texts.data(), static_cast<int32_t>(texts.size()), out, status);
    return utf8(out);
}

// Rounds towards zero, so 6.9 days count as 6. A time slightly in the future gives 0 and one
// further ahead a negative count, which the callers' lower limits turn away.
std::int64_t wholeDays(double seconds) {
    return static_cast<std::int64_t>(std::trunc(seconds / 86'400));
}

CheckUpFinding make(Kind kind, std::int64_t score, std::string title, std::string detail, std::string summary,
                    Destination destination) {
    return {kind, score, std::move(title), std::move(detail), std::move(summary), destination};
}

// Two cases lead to a finding: a backup is set up but none is on record, or the last one is at
// least seven whole days old. The text names the first destination, even when there are several.
std::optional<CheckUpFinding> backup(const CheckUpInput& in) {
    if (!in.backup) return std::nullopt;
    const auto& b = *in.backup;
    // The test for an empty list must come before front() below. A running backup is left alone
    // because it may be about to settle the matter.
    if (b.destinations.empty() || b.needsFullDiskAccess || b.progress.running) return std::nullopt;
    const std::string& name = b.destinations.front().name;
    if (!b.lastBackup) {
        // Only a disk that is away has to be connected; a network place or a connected disk just waits.
        std::string detail;
        if (Backups::goesOverNetwork(b))
            detail = fmt::format(
                "A backup is set up ({}), but no backup is on record. Let the first one finish.", name);
        else if (b.destinationReachable)
            detail = fmt::format(
                "A backup disk is set up ({}), but no backup is on record. Let the first one finish.", name);
        else
            detail = fmt::format(
                "A backup disk is set up ({}), but no backup is on record. Connect the disk and let the "
                "first "
                "one finish.",
                name);
        return make(Kind::backup, 95, Backups::toolName(b) + " has not made a backup yet", std::move(detail),
                    "no backup yet", Destination::overview);
    }
    const auto days = wholeDays(in.now - *b.lastBackup);
    // Six days and 23 hours are 6 whole days and give no finding; exactly seven days do.
    if (days < 7) return std::nullopt;
    std::string detail =
        fmt::format("The last {} backup to {} was on {}.", Backups::toolName(b), name, date(*b.lastBackup));
    if (!b.destinationReachable) detail += " The backup disk is not connected.";
    // From 7 to 29 days the score is 85. From 30 days it is 95, the same as for a backup that was
    // never made.
    return make(Kind::backup, days >= 30 ? 95 : 85, fmt::format("No backup for {} days", days),
                std::move(detail), fmt::format("no backup for {} days", days), Destination::overview);
}

// Collects the checks at warning level, except one whose state is "Encrypting", since that is
// already under way. The pointers refer into the input, which outlives them.
std::optional<CheckUpFinding> security(const CheckUpInput& in) {
    std::vector<const SecurityCheck*> off;
    for (const auto& c : in.security)
        if (c.level == SecurityCheck::Level::warning && c.state != "Encrypting") off.push_back(&c);
    if (off.empty()) return std::nullopt;
    // all_of is true for an empty list, so the return above has to come first. A firewall alone
    // scores 50; as soon as another kind is among the warnings the score is 80.
    const bool onlyFirewall = std::all_of(off.begin(), off.end(), [](const SecurityCheck* c) {
        return c->kind == SecurityCheck::Kind::firewall;
    });
    const std::int64_t score = onlyFirewall ? 50 : 80;
    if (off.size() == 1) {
        // The state stands in the middle of a sentence here, so a state "Off" is written "off".
        // The same sentence serves as title and summary.
        const std::string state = ascii::lowered(off[0]->state);
        const std::string title = fmt::format("{} is {}", off[0]->title(), state);
        return make(Kind::security, score, title, off[0]->detail, title, Destination::overview);
    }
    std::vector<std::string> titles;
    for (const auto* c : off) titles.push_back(c->title());
    const std::string title = fmt::format("{} security checks are off", off.size());
    return make(Kind::security, score, title,
                fmt::format("{}. The Security card on the Overview explains each one.", list(titles)), title,
                Destination::overview);
}

// Reports apps with at least three crashes in the window as one finding: a single app with its
// last crash reason, several as a list.
std::optional<CheckUpFinding> crashes(const CheckUpInput& in) {
    const auto window = in.crashWindowDays;
    std::vector<std::pair<std::string, std::int64_t>> apps;
    for (const auto& s : in.crashes) {
        // Two counts exist per app: a window of up to 7 days reads the 7-day one, a longer window
        // the 30-day one.
        const auto count = window <= 7 ? s.crashes7 : s.crashes30;
        if (count >= 3) apps.emplace_back(s.appName, count);
    }
    if (apps.empty()) return std::nullopt;
    // Most crashes first, then by name, so front() is the worst app and equal counts come out in
    // the same order on each run.
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    const auto& [topName, topCount] = apps.front();
    // Three crashes score 73, and ten or more score 80, so a single wildly failing app cannot push
    // past a missing backup.
    const std::int64_t score = 70 + std::min<std::int64_t>(topCount, 10);
    const std::string summary = fmt::format("{} crashed {} times", topName, topCount);
    if (apps.size() == 1) {
        std::string reason;
        // The sorted pairs carry just name and count, so the reason is looked up again by name;
        // the first summary with that name supplies it.
        for (const auto& s : in.crashes)
            if (s.appName == topName) {
                reason = s.lastReason;
                break;
            }
        return make(Kind::crashes, score,
                    fmt::format("{} crashed {} times in the last {} days", topName, topCount, window),
                    reason + " Updating the app, or looking at its report, is a good start.", summary,
                    Destination::diagnosis);
    }
    std::vector<std::string> named;
    // Names at most five apps, while the title counts them all: with seven apps it says 7 and the
    // detail lists the top five.
    for (std::size_t i = 0; i < apps.size() && i < 5; ++i)
        named.push_back(fmt::format("{} ({}\u00d7)", apps[i].first, apps[i].second));
    return make(Kind::crashes, score,
                fmt::format("{} apps crashed repeatedly in the last {} days", apps.size(), window),
                list(named), summary, Destination::diagnosis);
}

std::optional<CheckUpFinding> ssd(const CheckUpInput& in) {
    if (!in.ssdYearsLeft) return std::nullopt;
    const double years = *in.ssdYearsLeft;
    // Written as a negated comparison so that a NaN estimate also ends here; with years >= 5 it
    // would slip through and reach the rounding below.
    if (!(years < 5)) return std::nullopt;
    // 0.9 reads "under a year". From one year on the value is rounded to the nearest whole year,
    // so 1.4 becomes 1 and 4.6 becomes 5.
    const std::string phrase =
        years < 1 ? std::string("under a year")
                  : "about " + Format::counted(static_cast<std::int64_t>(std::round(years)), "year", "years");
    return make(
        Kind::ssd, years < 2 ? 75 : 45, fmt::format("At the current pace the SSD lasts {}", phrase),
        "That is the point where the drive reaches its rated endurance, not the day it fails. The Disk page "
        "shows which apps write the most.",
        fmt::format("SSD wear: {} left at this pace", phrase), Destination::disk);
}

// The score grows with the amount, one point per full decimal gigabyte: 1.9 GB divides down to 1
// and scores 41, and from 30 GB on it stays at 70.
std::optional<CheckUpFinding> trash(const CheckUpInput& in) {
    if (in.reclaimableBytes < 1'000'000'000) return std::nullopt;
    const auto gb = static_cast<std::int64_t>(in.reclaimableBytes / 1'000'000'000);
    const std::string title = fmt::format("{} could go to the Trash", size(in.reclaimableBytes));
    return make(
        Kind::trash, 40 + std::min<std::int64_t>(gb, 30), title,
        fmt::format("Caches, logs and developer leftovers of apps that are not open, {}. Apps rebuild "
                    "them by themselves. Nothing is ticked or moved until you choose it in Clean up.",
                    Format::counted(in.reclaimableItems, "item", "items")),
        title, Destination::cleanUp);
}

std::optional<CheckUpFinding> growth(const CheckUpInput& in) {
    // Shrinking or small growth ends here, so the conversion to unsigned below cannot meet a
    // negative total.
    if (!in.growth || in.growth->totalDelta < 1'000'000'000) return std::nullopt;
    const auto& g = *in.growth;
    const auto bytes = static_cast<std::uint64_t>(g.totalDelta);
    const std::string grown = size(bytes);
    std::string detail =
        fmt::format("Since the size map of {}, your files grew by {}.", date(g.since), grown);
    std::vector<std::string> folders;
    // Takes the first three folders that grew, passing over those that shrank. It relies on the
    // list arriving with the largest change first and does not sort it again.
    for (const auto& c : g.changes) {
        if (!c.grew()) continue;
        folders.push_back(
            fmt::format("{} (+{})", c.path, Format::storage(static_cast<std::uint64_t>(c.delta()))));
        if (folders.size() == 3) break;
    }
    if (!folders.empty()) detail += " " + list(folders) + ".";
    // 1 GB of growth scores 36; 20 GB or more scores 55.
    return make(Kind::growth, 35 + std::min<std::int64_t>(g.totalDelta / 1'000'000'000, 20),
                fmt::format("Your home folder grew by {} since {}", grown, date(g.since)), std::move(detail),
                fmt::format("home folder grew by {}", grown), Destination::storage);
}

// One point per full 2 GB on top of 30: 5 GB divides down to 2 and scores 32, and from 20 GB on it
// stays at 40. Below 2 GB there is no finding.
std::optional<CheckUpFinding> largeFiles(const CheckUpInput& in) {
    if (in.lookFirstBytes < 2'000'000'000) return std::nullopt;
    const std::string title = fmt::format("{} in large or old files", size(in.lookFirstBytes));
    return make(
        Kind::largeFiles,
        30 + std::min<std::int64_t>(static_cast<std::int64_t>(in.lookFirstBytes / 2'000'000'000), 10), title,
        fmt::format("{} such as installers, old downloads and very large files. Check each one before "
                    "you move it to the Trash; none is ticked.",
                    Format::counted(in.lookFirstItems, "item", "items")),
        title, Destination::cleanUp);
}

// One leftover item is enough, and the score stays 30 however many there are, just under the
// lowest score of the large files check.
std::optional<CheckUpFinding> startup(const CheckUpInput& in) {
    if (in.orphanedStartupItems < 1) return std::nullopt;
    const std::string title =
        Format::counted(in.orphanedStartupItems, "leftover startup item", "leftover startup items");
    return make(
        Kind::startup, 30, title,
        "Background items whose app or program is gone. They do nothing and only add entries to the log at "
        "every login. Startup Items shows each one.",
        title, Destination::startupItems);
}

std::optional<CheckUpFinding> uptime(const CheckUpInput& in) {
    const auto days = wholeDays(in.uptime);
    if (days < 15) return std::nullopt;
    // 15 to 30 days score 25, and 31 days or more score 35.
    return make(Kind::uptime, days >= 31 ? 35 : 25,
                fmt::format("Your computer has not restarted in {} days", days),
                "A restart clears memory that apps have not given back and applies waiting updates.",
                fmt::format("up for {} days", days), Destination::diagnosis);
}

}  // namespace

std::vector<CheckUpFinding> findings(const CheckUpInput& input) {
    std::vector<CheckUpFinding> out;
    // All checks share one signature, so they fit in one list of function pointers. Keep the list
    // in the order of the Kind values: with security and crashes both at 80, that order puts
    // security first.
    for (const auto check : {backup, security, crashes, ssd, trash, growth, largeFiles, startup, uptime})
        if (auto f = check(input)) out.push_back(std::move(*f));
    // The checks ran in the order of the kinds, so a stable sort keeps it between equal scores.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    return out;
}

// The title counts all findings, while the body joins up to three summaries: five findings give "5
// things to look at" and three phrases.
std::optional<std::pair<std::string, std::string>> notification(const std::vector<CheckUpFinding>& findings) {
    if (findings.empty()) return std::nullopt;
    const std::string title = findings.size() == 1
                                  ? std::string("Computer check-up: one thing to look at")
                                  : fmt::format("Computer check-up: {} things to look at", findings.size());
    std::string body;
    for (std::size_t i = 0; i < findings.size() && i < 3; ++i)
        body += (i == 0 ? "" : " \u00b7 ") + findings[i].summary;
    // Only the very first character changes; the body may begin with any letter of any script.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(body);
    // The findings may exist and still have empty summaries, and an empty text has no first
    // character to read.
    if (!text.isEmpty()) {
        // Reads a whole code point, which may take two UTF-16 units. U16_LENGTH gives that width
        // to replace, so a pair is not cut in half.
        const UChar32 first = text.char32At(0);
        icu::UnicodeString upper(first);
        // Upper case depends on the locale, as with the Turkish dotted i, and may be longer than
        // the original, which replace allows for.
        upper.toUpper(userLocale());
        text.replace(0, U16_LENGTH(first), upper);
    }
    return std::pair{title, utf8(text)};
}

}  // namespace korvista::CheckUp
