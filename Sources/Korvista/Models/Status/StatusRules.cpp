/*
 * Turns readings about startup items, microphone and camera use, backups and security checks into
 * the words, symbols and colors that the pages show. The startup half filters the items, groups
 * them by owner and words the confirmations; it only builds text and changes no item. The overview
 * half picks one state for each card by testing conditions in a fixed order, where the first match
 * wins, so the order of the tests is part of the result. Times are judged against the `now` that
 * the caller passes.
 */
#include "Korvista/Models/Status/StatusRules.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include "Korvista/Models/Components/DateText.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Status/LinuxBackups.hpp"
#include "KorvistaCore/Status/TimeMachine.hpp"
#include "KorvistaCore/Util/IcuText.hpp"

namespace korvista::StartupRules {
namespace {

// Case folding through ICU covers letters beyond ASCII too, so a search for "é" also finds "É".
std::string folded(const std::string& s) {
    auto u = icutext::unicode(s);
    u.foldCase();
    return icutext::utf8(u);
}

// "/etc/xdg/autostart/a.desktop" gives "a.desktop"; a path without a slash comes back whole.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<StartupItem> visible(const std::vector<StartupItem>& items, bool showApple) {
    std::vector<StartupItem> out;
    for (const auto& i : items)
        if (showApple || !i.isApple) out.push_back(i);
    return out;
}

// Filters first, then groups, then sorts, so an owner whose items are all filtered out gets no
// group. The items of a group are ordered by label and the groups by owner name.
std::vector<Group> groups(const std::vector<StartupItem>& items, bool showApple, const std::string& search) {
    const auto needle = folded(search);
    std::vector<Group> out;
    std::map<std::string, std::size_t> byOwner;
    for (const auto& item : visible(items, showApple)) {
        // An item stays when its label or its owner matches, so searching for an owner keeps all
        // of that owner's visible items. An empty search keeps everything.
        if (!needle.empty() && folded(item.label).find(needle) == std::string::npos &&
            folded(item.ownerName).find(needle) == std::string::npos)
            continue;
        // emplace leaves an existing entry alone, so `it` points to the owner's group whether it
        // is new or not. The map holds positions in `out`, which are right only until the groups
        // are sorted below.
        const auto [it, fresh] = byOwner.emplace(item.ownerName, out.size());
        // The group takes its bundle path from the first item seen of that owner.
        if (fresh) out.push_back({item.ownerName, item.ownerBundlePath, {}});
        out[it->second].items.push_back(item);
    }
    // Labels compare byte by byte, so "Zoom" comes before "apple"; items with equal labels keep
    // their incoming order.
    for (auto& g : out)
        std::stable_sort(g.items.begin(), g.items.end(),
                         [](const StartupItem& a, const StartupItem& b) { return a.label < b.label; });
    const auto collator = icutext::nameCollator();
    std::stable_sort(out.begin(), out.end(), [&](const Group& a, const Group& b) {
        // Without a collator the order falls back to the case-folded names, so the groups are
        // still sorted, only without language rules.
        if (!collator) return folded(a.owner) < folded(b.owner);
        UErrorCode status = U_ZERO_ERROR;
        // Only a strict "less" counts, as the sort requires; names that the collator finds equal
        // stay in the order they were first seen.
        return collator->compare(icutext::unicode(a.owner), icutext::unicode(b.owner), status) == UCOL_LESS;
    });
    return out;
}

std::string headerTitle(std::size_t count) {
    return Format::counted(static_cast<std::int64_t>(count), "item starts", "items start") + " automatically";
}

std::string headerSubtitle(std::size_t running) {
    // With none running, turning one off only keeps it from starting.
    if (running == 0) return "None is running now. Turning one off keeps it from starting at login.";
    return std::to_string(running) + (running == 1 ? " is" : " are") +
           " running now. Turning one off stops it and keeps it from starting at login.";
}

std::string scopeText(StartupItem::Scope scope) {
    switch (scope) {
        case StartupItem::Scope::userAgent: return "Your account";
        case StartupItem::Scope::globalAgent: return "All users";
        case StartupItem::Scope::globalDaemon: return "System daemon";
        case StartupItem::Scope::loginItem: return "Startup application";
    }
    return {};
}

std::string statusHelp(const StartupItem& item) {
    return item.isRunning ? "Running (pid " + std::to_string(item.pid.value_or(0)) + ")" : "Not running";
}

// The program tells more than the file that starts it, so the file's path is used only when no
// program is known. The result is none when both are missing.
std::optional<std::string> subtitle(const StartupItem& item) {
    if (item.program) return item.program;
    return item.plistPath;
}

std::vector<std::string> badges(const StartupItem& item) {
    std::vector<std::string> out{scopeText(item.scope)};
    if (item.runAtLoad) out.push_back("At login");
    if (item.keepAlive) out.push_back("Restarts itself");
    return out;
}

std::string adminMenuTitle(const StartupItem& item) {
    return item.scope == StartupItem::Scope::globalDaemon ? "Copy Terminal command to turn off (needs admin)"
                                                          : "Copy Terminal command to turn off";
}

// Each test relies on the ones before it: the last message is reached only when the system's
// services were listed and the user's were not.
std::optional<std::string> servicesNote(bool systemListed, bool userListed) {
    if (systemListed && userListed) return std::nullopt;
    if (!systemListed && !userListed)
        return "Services could not be listed: no systemd service manager answers on this computer. Only "
               "startup applications are shown.";
    if (!systemListed)
        return "System services could not be listed: the system's systemd manager does not answer.";
    return "Your own services could not be listed: your systemd user manager does not answer.";
}

AppListRules::Confirmation turnOff(const StartupItem& item) {
    return AppListRules::confirmation(
        "Turn off " + item.label + "?",
        "It stops now and does not start at login. " + item.ownerName +
            " may lose a background feature (updates, sync, helpers). You can turn "
            "it back on here.",
        "Turn Off");
}

// The sentence names the program, else the plist path, else the label, so it never ends without a
// name.
AppListRules::Confirmation turnOn(const StartupItem& item) {
    auto c = AppListRules::confirmation("Turn on " + item.label + "?",
                                        "It starts now and at every login. Its program: " +
                                            item.program.value_or(item.plistPath.value_or(item.label)),
                                        "Turn On");
    return c;
}

std::optional<std::string> orphanSummary(const std::vector<StartupItem>& items) {
    const auto n =
        std::count_if(items.begin(), items.end(), [](const StartupItem& i) { return i.orphan.has_value(); });
    // No orphan means no summary at all, so the wording below has to deal only with one or with
    // several.
    if (n == 0) return std::nullopt;
    return Format::counted(n, "item starts", "items start") + " a program that does not exist any more. " +
           (n == 1 ? "It does nothing, and is marked below. " : "They do nothing, and are marked below. ") +
           "Items in "
           "your own folder can be moved to the Trash here; system-wide ones need an administrator.";
}

AppListRules::Confirmation trashConfirmation(const StartupItem& item) {
    return AppListRules::confirmation(
        "Move " + item.label + " to the Trash?",
        "The file " + (item.plistPath ? lastComponent(*item.plistPath) : std::string()) +
            " moves to the Trash and the item is stopped in your session. " +
            (item.orphan ? item.orphan->missingPath() : std::string()) +
            " does not exist, so nothing is lost. You can put the file back from the Trash.",
        "Move to Trash");
}

}  // namespace korvista::StartupRules

namespace korvista::OverviewStatusRules {

// Gives "A", "A and B" or "A, B, and C"; the comma before "and" appears from three names on.
std::string andList(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    if (names.size() == 1) return names[0];
    if (names.size() == 2) return names[0] + " and " + names[1];
    std::string out;
    // Stops before the last name, which the return adds after "and".
    for (std::size_t i = 0; i + 1 < names.size(); ++i) out += names[i] + ", ";
    return out + "and " + names.back();
}

// The microphone row comes before the camera row. The camera's clients count only while
// cameraInUse is set, and their row says "probably"; without clients the row names the first
// device instead.
std::vector<PrivacyRow> privacyRows(const std::vector<PrivacyReader::Client>& microphone, bool cameraInUse,
                                    const std::vector<std::string>& cameraDevices,
                                    const std::vector<PrivacyReader::Client>& camera) {
    const auto names = [](const std::vector<PrivacyReader::Client>& apps) {
        std::vector<std::string> out;
        for (const auto& a : apps) out.push_back(a.name);
        return andList(out);
    };
    std::vector<PrivacyRow> rows;
    if (!microphone.empty())
        rows.push_back(
            {"mic.fill", NamedColor::orange, "Microphone in use by " + names(microphone), microphone});
    if (cameraInUse) {
        if (!camera.empty())
            rows.push_back(
                {"video.fill", NamedColor::green, "Camera in use, probably by " + names(camera), camera});
        else
            rows.push_back(
                {"video.fill",
                 NamedColor::green,
                 "Camera in use (" + (cameraDevices.empty() ? std::string() : cameraDevices[0]) + ")",
                 {}});
    }
    // Cut after the texts are built: with five apps the sentence names all five, while the row
    // carries only the first three.
    for (auto& r : rows)
        if (r.apps.size() > 3) r.apps.resize(3);
    return rows;
}

// The card also shows before the first reading and when access is missing, so its message can be
// seen. It hides only when a readable result has no destination.
bool showsBackupCard(const std::optional<TimeMachineInfo>& info) {
    return !info || info->needsFullDiskAccess || !info->destinations.empty();
}

// A running backup is tested before a stale one, so an overdue backup turns blue as soon as it
// runs. Keep the 3 in step with the limit in backupContent, or the tint and the first line could
// disagree.
NamedColor backupTint(const std::optional<TimeMachineInfo>& info, double now) {
    if (!info || info->needsFullDiskAccess) return NamedColor::secondary;
    if (info->progress.running) return NamedColor::blue;
    if (TimeMachine::isStale(*info, 3, now)) return NamedColor::orange;
    return NamedColor::green;
}

// Each early return settles one state, and the later steps rely on it: past the first test `info`
// holds a value, and past the third there is a destination to name.
BackupContent backupContent(const std::optional<TimeMachineInfo>& info, double now) {
    using C = NamedColor;
    BackupContent c;
    if (!info) {
        c.lines = {{"Checking…", C::secondary}};
        return c;
    }
    if (info->needsFullDiskAccess) {
        c.lines = {{Backups::unreadable(*info), C::secondary}};
        return c;
    }
    if (info->destinations.empty()) {
        c.lines = {{std::string(Backups::notSetUp), C::secondary}};
        return c;
    }
    // front() on an empty list is undefined, so this must stay below the check for no
    // destinations. Only the first destination is named.
    const auto& name = info->destinations.front().name;
    if (info->progress.running) {
        c.lines.push_back({"Backing up to " + name, C::primary});
        if (info->progress.fraction) {
            c.progress = *info->progress.fraction;
            // The cast drops the decimals, so 0.996 reads 99 % and not 100 % before the backup is
            // complete.
            c.lines.push_back(
                {std::to_string(static_cast<int>(*info->progress.fraction * 100)) + " % done", C::secondary});
        } else {
            // -1 marks a running backup whose fraction is not known; code that draws the progress
            // has to test for it first.
            c.progress = -1;
            c.lines.push_back(
                {info->progress.phase ? *info->progress.phase + "…" : "Starting…", C::secondary});
        }
        return c;
    }
    if (!info->lastBackup) {
        c.lines = {{"No backup has finished yet to " + name + ".", C::secondary}};
        return c;
    }
    const auto days = TimeMachine::daysSince(*info->lastBackup, now);
    const std::string stamp = DateText::format(*info->lastBackup, "yMMMdjmm");
    std::string detail;
    if (days < 3) {
        // A backup stamped later than `now`, as after a clock change, is treated as made now, so
        // the phrase never points to the future.
        c.lines.push_back(
            {"Last backup " + DateText::relative(std::min(*info->lastBackup, now), now, true) + " to " + name,
             C::primary});
        detail = stamp;
    } else {
        // From three days on, the gap becomes the orange headline, and the destination and exact
        // time move to the second line.
        c.lines.push_back({"No backup for " + Format::counted(days, "day", "days"), C::orange});
        detail = "Last backup to " + name + " on " + stamp;
    }
    // Added to either form of the second line, so a missing disk is mentioned for recent and old
    // backups alike.
    if (!info->destinationReachable) detail += " · Backup disk not connected";
    c.lines.push_back({detail, C::secondary});
    return c;
}

bool securityAllGood(const std::vector<SecurityCheck>& checks) {
    // all_of is true for an empty list, so without the first test a page with no checks yet would
    // read as all good.
    return !checks.empty() && std::all_of(checks.begin(), checks.end(), [](const SecurityCheck& c) {
        return c.level == SecurityCheck::Level::good;
    });
}

std::pair<std::string, NamedColor> levelSymbol(SecurityCheck::Level level) {
    switch (level) {
        case SecurityCheck::Level::good: return {"checkmark.circle.fill", NamedColor::green};
        case SecurityCheck::Level::warning: return {"exclamationmark.triangle.fill", NamedColor::orange};
        case SecurityCheck::Level::unknown: return {"questionmark.circle", NamedColor::secondary};
    }
    return {"questionmark.circle", NamedColor::secondary};
}

}  // namespace korvista::OverviewStatusRules
