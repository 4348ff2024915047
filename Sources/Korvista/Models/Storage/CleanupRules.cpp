/*
 * Turns the state of the clean-up, duplicates, System Data, hidden-space and disk models into the
 * words, tick states, rows and bar segments a view can show. The functions keep no state of their
 * own: each works out its answer from its arguments, so a view has to ask again after a model
 * changes. The clean-up functions read the model directly and so belong on its main thread.
 * Missing measurements arrive as empty optionals and are kept apart from a measured zero, often by
 * returning nothing so that the line can be left out. Benchmark results go through withResult,
 * encodeResults and decodeResults, which must agree on order, keys and date base.
 */
#include "Korvista/Models/Storage/CleanupRules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Status/SSDWear.hpp"
#include "KorvistaCore/Storage/HomeFolders.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

// A number with a printf format, always with a point: these figures are not written in the user's locale.
std::string printed(const char* format, double value) {
    // snprintf never writes past the buffer and always ends the text with a zero, so a result
    // longer than 63 characters would be cut short, not overflow.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

namespace CleanupRules {

std::string gatherButton(bool hasGathered) {
    return hasGathered ? "Look again" : "Find things to clean up";
}

// A running gathering comes first, so the totals of an earlier one are hidden while the list is
// being gathered again. The introduction shows only when nothing has been gathered and nothing is
// under way.
std::string controlsLine(const CleanupModel& model) {
    if (const auto& p = model.progress()) return p->item.empty() ? "Looking\u2026" : p->item;
    if (model.hasGathered()) {
        uint64_t total = 0;
        // Blocked entries count here too, so the total found can stay above the ticked figure even
        // when everything tickable is ticked.
        for (const auto& e : model.entries()) total += e.item.bytes;
        return Format::counted(static_cast<std::int64_t>(model.entries().size()), "thing", "things") +
               " found, " + Format::storage(total) + " in all. " + Format::storage(model.tickedBytes()) +
               " is ticked.";
    }
    return "Caches, logs and leftovers that can go to the Trash, each with the reason. Safe items are "
           "ticked; "
           "items that need a look first are not. Apps that are open are left alone. Nothing moves until you "
           "confirm.";
}

// Tests the count and not the bytes, so a move of entries with no measured size is still reported
// as a move. Failures and skipped apps are not mentioned here and need their own lines.
std::string summaryLine(const CleanupModel::Summary& summary) {
    if (summary.count == 0) return "Nothing was moved to the Trash.";
    return "Moved " + Format::storage(summary.freed) + " in " +
           Format::counted(static_cast<std::int64_t>(summary.count), "item", "items") +
           " to the Trash. Empty the Trash to free the space.";
}

// Expects at least one name: the lead-in is written whatever the list holds.
std::string skippedLine(const std::vector<std::string>& skipped) {
    std::string names;
    for (const auto& n : skipped) names += (names.empty() ? "" : ", ") + n;
    return "Left alone because the app is open: " + names;
}

// Returns copies in the model's order, so the result stays usable after the model replaces its
// list, but it does not follow later changes.
std::vector<CleanupEntry> sectionEntries(const CleanupModel& model, CleanupSection section) {
    std::vector<CleanupEntry> out;
    for (const auto& e : model.entries())
        if (e.section == section) out.push_back(e);
    return out;
}

// Adds up the whole section, ticked or not and blocked or not; it is not the amount that would
// move.
uint64_t sectionBytes(const CleanupModel& model, CleanupSection section) {
    uint64_t sum = 0;
    for (const auto& e : sectionEntries(model, section)) sum += e.item.bytes;
    return sum;
}

// Works out the section's checkbox from the entries the user can really tick. Blocked ones are
// left out, so a section of 5 entries with 2 blocked and the other 3 ticked shows as fully ticked.
SectionTick sectionTick(const CleanupModel& model, CleanupSection section) {
    std::size_t tickable = 0;
    std::size_t ticked = 0;
    for (const auto& e : sectionEntries(model, section)) {
        if (model.isBlocked(e)) continue;
        ++tickable;
        if (model.selected().count(e.id()) != 0) ++ticked;
    }
    SectionTick out;
    // The zero test has to come first: with nothing tickable both counters are 0, and the equality
    // test alone would show an empty section as fully ticked.
    out.tick = ticked == 0 ? Tick::none : ticked == tickable ? Tick::all : Tick::some;
    out.enabled = tickable > 0;
    // What a click should do. Only a fully ticked section is turned off; a mixed one, say 1 of 3,
    // is first filled up. With nothing tickable this is true, but enabled is false.
    out.turnOn = !(tickable > 0 && ticked == tickable);
    return out;
}

// The switch has no default, so a compiler can warn when a new Tick value is not handled; the
// return after it covers values outside the enumeration.
std::string tickSymbol(Tick tick) {
    switch (tick) {
        case Tick::none: return "square";
        case Tick::all: return "checkmark.square.fill";
        case Tick::some: return "minus.square.fill";
    }
    return "square";
}

// The second number includes blocked entries, so the two numbers need not meet even when the whole
// list is ticked.
std::string footer(const CleanupModel& model) {
    return std::to_string(model.tickedEntries().size()) + " of " + std::to_string(model.entries().size()) +
           " ticked";
}

std::string moveButton(const CleanupModel& model) {
    return "Move " + Format::storage(model.tickedBytes()) + " to Trash\u2026";
}

std::string confirmTitle(const CleanupModel& model) {
    return "Move " +
           Format::counted(static_cast<std::int64_t>(model.tickedEntries().size()), "item", "items") +
           " to the Trash?";
}

std::string confirmMessage(const CleanupModel& model) {
    // Kept in a variable because it is used twice: for the counted noun and for the verb that has
    // to agree with it.
    const auto count = static_cast<std::int64_t>(model.tickedEntries().size());
    return Format::storage(model.tickedBytes()) + " in " + Format::counted(count, "item", "items") +
           (count == 1 ? " moves" : " move") +
           " to the Trash. The space is only freed when you empty the Trash. Items of apps that "
           "are "
           "open are left alone.";
}

namespace {

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& n : list) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

// Picks the one note that explains a row, strongest reason first: a refusal by the move, then
// programs using the entry, then its open app, then use of only some places, and last the plain
// reason for listing it. The caller passes in the model's isBlocked, refusal and inUse answers for
// the same entry, and they must belong together.
std::string rowNote(const CleanupEntry& entry, bool blocked, const std::optional<std::string>& refusal,
                    const std::vector<std::string>& inUse) {
    if (refusal) return *refusal;
    if (blocked && !inUse.empty()) return "In use by " + joined(inUse);
    // Reached only when no program is named as using the entry, which leaves the open app as the
    // cause. An entry without an owner name falls back to its own title.
    if (blocked) return entry.ownerName.value_or(entry.item.title) + " is open";
    // Not blocked although something is in use means that only part of the entry is held. The rest
    // can still move, so the usual reason stays after the warning.
    if (!inUse.empty()) return "Left alone while in use: " + joined(inUse) + ". " + entry.item.reason;
    return entry.item.reason;
}

// Speaks of the time the list was made, whereas uncheckedMoveLine speaks of the move itself.
// Returns nothing for an empty list so that the caller can leave the line out.
std::optional<std::string> uncheckedLine(const std::vector<std::string>& programs) {
    if (programs.empty()) return std::nullopt;
    return "Could not see what these programs of yours hold open: " + joined(programs) +
           ". A folder named after one of them is left alone.";
}

// Takes the names collected during the move (Summary::unchecked), not the model's unchecked list,
// since other programs may have been running by then.
std::optional<std::string> uncheckedMoveLine(const std::vector<std::string>& programs) {
    if (programs.empty()) return std::nullopt;
    return "Could not see what these programs of yours held open during the move: " + joined(programs) +
           ". What they held may have moved, except a folder named after one of them.";
}

// Starts by itself only in snapshot mode, and not when a gathering is finished or under way, so
// repeated calls do not start a second one. When it does start, the first member passes on whether
// the app list is still empty.
AutoStart autoStart(bool snapshotMode, bool hasGathered, bool gathering, bool appListEmpty) {
    if (!snapshotMode || hasGathered || gathering) return {};
    return {appListEmpty, true};
}

}  // namespace CleanupRules

namespace DuplicatesRules {

// Accepts only 1, 10 and 100; a missing value or any other, such as 50, becomes 1. The comparison
// is made on the 64-bit value before the cast, so 4294967306 is turned down and not narrowed to
// 10.
int minMB(std::optional<int64_t> stored) {
    if (stored && (*stored == 1 || *stored == 10 || *stored == 100)) return static_cast<int>(*stored);
    return 1;
}

std::string description(const std::string& rootName) {
    return "Finds files with exactly the same contents in \u201C" + rootName +
           "\u201D. Compares sizes first, then the first and last bytes, and reads whole files only when "
           "those "
           "match. Skips hidden folders, where apps keep their data, and the insides of apps and libraries.";
}

// A finished search counts only while current is true; otherwise the button offers a first search
// again.
std::string findButton(bool current, const DuplicatesModel::State& state) {
    return current && state.kind == DuplicatesModel::State::Kind::done ? "Search again" : "Find duplicates";
}

double fraction(const std::optional<DuplicateFinder::Progress>& progress) {
    return progress ? progress->fraction() : 0;
}

// No progress yet means that the finder has not reported, which is shown as the collecting step
// before its phases. The totals in the later phases come from the progress report and so can
// differ from phase to phase.
std::string phaseText(const std::optional<DuplicateFinder::Progress>& progress) {
    if (!progress) return "Collecting files from the map\u2026";
    switch (progress->phase) {
        case DuplicateFinder::Phase::sizes: return "Comparing sizes\u2026";
        case DuplicateFinder::Phase::partial:
            return "Comparing the first and last bytes of " +
                   Format::counted(static_cast<std::int64_t>(progress->total), "file", "files") + "\u2026";
        case DuplicateFinder::Phase::full:
            return "Comparing the full contents of " +
                   Format::counted(static_cast<std::int64_t>(progress->total), "file", "files") + "\u2026";
    }
    return "";
}

// Both times must use the same clock and unit, since only their difference is passed on.
std::string searchedLine(double searchedAt, double now, int minMB) {
    return "Searched " + ExploreRules::relative(now - searchedAt) + ", files of at least " +
           std::to_string(minMB) + " MB.";
}

std::string noDuplicates(int minMB) {
    return "No duplicates of " + std::to_string(minMB) + " MB or more.";
}

// Counts groups, not copies: two groups of three copies each read as 2 files that exist more than
// once.
std::string summary(const std::vector<DuplicateFinder::Group>& groups) {
    uint64_t wasted = 0;
    for (const auto& g : groups) wasted += g.wasted();
    return Format::counted(static_cast<std::int64_t>(groups.size()), "file exists", "files exist") +
           " more than once. The extra copies take " + Format::storage(wasted) + ".";
}

std::string moveButton(std::size_t count, uint64_t bytes) {
    return "Move " + Format::counted(static_cast<std::int64_t>(count), "copy", "copies") + " (" +
           Format::storage(bytes) + ") to Trash\u2026";
}

std::string confirmTitle(std::size_t count) {
    return "Move " + Format::counted(static_cast<std::int64_t>(count), "copy", "copies") + " to the Trash?";
}

std::string confirmMessage(std::size_t count, uint64_t bytes) {
    return Format::storage(bytes) + " in " +
           Format::counted(static_cast<std::int64_t>(count), "copy", "copies") +
           (count == 1 ? " moves" : " move") +
           " to the Trash. One copy of each file stays where it is. You can put them back from the "
           "Trash "
           "until you empty it.";
}

// Returns nothing once every group is shown, so the button disappears. With 120 groups and 50
// shown it offers 70 more.
std::optional<std::string> showMore(std::size_t groups, int shown) {
    if (static_cast<std::size_t>(std::max(shown, 0)) >= groups) return std::nullopt;
    return "Show more (" + std::to_string(groups - static_cast<std::size_t>(shown)) + " more groups)";
}

// Walks the groups and not the selection, so a selected path that is no longer in any group is
// left out, and the files come in the order the groups list them.
std::vector<DuplicateFinder::File> selectedFiles(const DuplicatesModel& model) {
    std::vector<DuplicateFinder::File> out;
    for (const auto& g : model.groups())
        for (const auto& f : g.files)
            if (model.selection().count(f.path) != 0) out.push_back(f);
    return out;
}

// Builds one row from the ticks of its whole group, so a tick on one copy can change the others.
// All rows of a group have to be rebuilt after each change of the selection.
CopyRow copyRow(const DuplicateFinder::File& file, const DuplicateFinder::Group& group,
                const std::set<std::string>& selection, const std::optional<std::string>& refusal,
                const std::string& root, const std::string& home) {
    CopyRow row;
    row.ticked = selection.count(file.path) != 0;
    std::size_t tickedInGroup = 0;
    // count on a set gives 0 or 1, so this adds up the ticked files of the group.
    for (const auto& f : group.files) tickedInGroup += selection.count(f.path);
    // True for an unticked copy whose tick would leave none behind. With 3 copies and 2 ticked, 2
    // + 1 reaches 3 and the remaining row is locked; with 1 ticked, 1 + 1 stays below 3 and both
    // others are free. A ticked row is never the last copy, so this rule does not stop it from
    // being unticked.
    row.lastCopy = !row.ticked && tickedInGroup + 1 >= group.copies();
    row.enabled = !row.lastCopy && !refusal;
    // A refusal is shown before the last-copy rule, because unticking another copy would not lift
    // it.
    row.checkboxTip = refusal        ? *refusal
                      : row.lastCopy ? "One copy always stays."
                                     : "Move this copy to the Trash";
    // Only the first file of the group can carry the badge, and it loses it when ticked; the badge
    // does not pass to another copy.
    row.keepBadge = !group.files.empty() && group.files.front().path == file.path && !row.ticked;
    // Shows the path relative to the searched folder. The slash check keeps root "/home/a" from
    // matching "/home/ab/x", and the length check comes first so that the index is in range and
    // something is left to show: "/home/a/b/c" becomes "b/c". Anything else, and any search from
    // "/", gets the tilde form.
    if (root != "/" && file.path.size() > root.size() + 1 && file.path.compare(0, root.size(), root) == 0 &&
        file.path[root.size()] == '/')
        row.displayPath = file.path.substr(root.size() + 1);
    else
        row.displayPath = tildePath(file.path, home);
    // Always the full place, since displayPath may have lost the part above the root.
    row.tooltip = tildePath(file.path, home);
    return row;
}

std::string modifiedText(double modified) {
    return "Modified " + ExploreRules::scanDate(modified);
}

std::string groupTitle(const DuplicateFinder::Group& group) {
    return Format::storage(group.size) + " \u00D7 " + std::to_string(group.copies());
}

}  // namespace DuplicatesRules

namespace SystemDataRules {

// The ids must match those of the breakdown's groups, and icon tests the same four. An id not
// listed here is drawn gray, so a new group needs a line in both functions.
NamedColor tint(const std::string& groupID) {
    if (groupID == "developer") return NamedColor::indigo;
    if (groupID == "caches") return NamedColor::blue;
    if (groupID == "logs") return NamedColor::teal;
    if (groupID == "backups") return NamedColor::pink;
    return NamedColor::gray;
}

std::string icon(const std::string& groupID) {
    if (groupID == "developer") return "hammer";
    if (groupID == "caches") return "tray.full";
    if (groupID == "logs") return "doc.text";
    if (groupID == "backups") return "externaldrive.badge.timemachine";
    return "gearshape.2";
}

std::string safetyLabel(Safety safety) {
    switch (safety) {
        case Safety::safeToClear: return "Safe to clear";
        case Safety::lookFirst: return "Look first";
        case Safety::managedByMacOS: return "Managed by Linux";
    }
    return "";
}

NamedColor safetyColor(Safety safety) {
    switch (safety) {
        case Safety::safeToClear: return NamedColor::green;
        case Safety::lookFirst: return NamedColor::orange;
        case Safety::managedByMacOS: return NamedColor::gray;
    }
    return NamedColor::gray;
}

std::string safetyExplanation(Safety safety) {
    switch (safety) {
        case Safety::safeToClear: return "Apps and tools rebuild these when needed.";
        case Safety::lookFirst: return "Removable, but may hold something you want.";
        case Safety::managedByMacOS: return "Shown for understanding only. Linux manages these itself.";
    }
    return "";
}

// Measuring comes first, so the button stops a repeated measurement even while earlier groups are
// still there.
std::string measureButton(const SystemDataModel& model) {
    if (model.measuring()) return "Stop";
    return model.groups() ? "Measure again" : "Measure";
}

// Goes by the safety of the group as a whole; the items inside are not looked at one by one.
uint64_t safetyTotal(const std::vector<SystemDataBreakdown::Group>& groups, Safety safety) {
    uint64_t sum = 0;
    for (const auto& g : groups)
        if (g.safety == safety) sum += g.distinctBytes();
    return sum;
}

std::string measuredLine(double measuredAt) {
    return "Measured " + ExploreRules::timeOfDay(measuredAt) + ". Sizes are space actually used on disk.";
}

// Splits the bar in proportion to each group's bytes, in the order given. At width 200 a group
// with 25 of 100 bytes gets 50 - 2 = 48, and one with 1 of 100 gets 2 - 2 = 0, raised to 3 so that
// it stays visible. Because of both adjustments the widths need not add up to the full width.
std::vector<Segment> segments(const std::vector<SystemDataBreakdown::Group>& groups, double width) {
    uint64_t total = 0;
    for (const auto& g : groups) total += g.distinctBytes();
    // Keeps the division below from dividing by zero when nothing was measured.
    const double sum = total < 2 ? 1.0 : static_cast<double>(total);
    std::vector<Segment> out;
    for (const auto& g : groups) {
        const uint64_t bytes = g.distinctBytes();
        // Without this an empty group would still be drawn, at the minimum width of 3.
        if (bytes == 0) continue;
        out.push_back({g.id, std::max(width * static_cast<double>(bytes) / sum - 2, 3.0),
                       g.title + ": " + Format::storage(bytes)});
    }
    return out;
}

// Finds the one path to show in the file manager. A single URL is returned as it is, without
// asking exists; with none or several the item's location is used, and only if it is an absolute
// path that exists.
std::optional<std::string> revealTarget(const ReclaimableItem& item, const std::string& home,
                                        const std::function<bool(const std::string&)>& exists) {
    if (item.urls.size() == 1) return item.urls.front().string();
    std::string path = item.location;
    // Only the user's own tilde is expanded: substr(1) keeps the slash, so "~/x" with home
    // "/home/a" becomes "/home/a/x". A form such as "~bob" stays as it is and fails the next test.
    if (path == "~" || path.starts_with("~/")) path = home + path.substr(1);
    // Location may be a description instead of a path, which the leading slash rules out. An unset
    // exists function counts as not found and is never called.
    if (path.starts_with("/") && exists && exists(path)) return path;
    return std::nullopt;
}

// The purgeable item gets no bar even when it has a size.
bool showsBar(const ReclaimableItem& item) {
    return item.bytes > 0 && item.id != SystemDataBreakdown::purgeableID;
}

}  // namespace SystemDataRules

namespace HiddenSpaceRules {

// Always returns the same two figures in the same order. Each starts as a dash with a "not
// measured" text and is overwritten only when its value was read, so a measured 0 is not mistaken
// for a failed reading.
std::vector<Figure> figures(const HiddenSpace::Summary& summary) {
    const std::string dash = "\u2013";
    std::vector<Figure> out;
    Figure reserve{"Reserved for the administrator", dash, "Not measured: the file system did not answer."};
    if (summary.reservedBytes) {
        reserve.value = Format::storage(*summary.reservedBytes);
        reserve.detail =
            *summary.reservedBytes == 0
                ? "This file system keeps no space back for the administrator."
                : "The file system keeps these blocks for the administrator (root), so the system still runs "
                  "when the disk is full. They are neither used by your files nor free for them, which is "
                  "why "
                  "used and free do not add up to the disk's size.";
    }
    out.push_back(std::move(reserve));
    Figure trash{"Trash", dash, "Not measured: the Trash could not be read."};
    if (summary.trashBytes) {
        trash.value = Format::storage(*summary.trashBytes);
        trash.detail = "What you moved to the Trash keeps its space until you empty the Trash.";
    }
    out.push_back(std::move(trash));
    return out;
}

// Groups the snapshots into rows: one for each scheduling tool, then one for package updates, then
// one for the rest. Kinds without snapshots give no row, so an empty summary gives an empty list.
std::vector<Row> rows(const HiddenSpace::Summary& summary) {
    using Kind = HiddenSpace::Snapshot::Kind;
    // Scheduled snapshots by tool, in the order the tools first appear.
    std::vector<std::pair<std::string, std::vector<const HiddenSpace::Snapshot*>>> scheduled;
    // These lists point into summary.snapshots instead of copying; the pointers are used only
    // within this call, while the summary is unchanged.
    std::vector<const HiddenSpace::Snapshot*> updates;
    std::vector<const HiddenSpace::Snapshot*> other;
    for (const auto& s : summary.snapshots) {
        if (s.kind == Kind::timeMachine) {
            // A linear search in a vector, because a map would sort the tools by name and lose the
            // order of first appearance.
            auto it = std::find_if(scheduled.begin(), scheduled.end(),
                                   [&](const auto& group) { return group.first == s.tool; });
            // Takes the iterator emplace returns, since growing the vector can make the old one
            // invalid.
            if (it == scheduled.end())
                it = scheduled.emplace(scheduled.end(), s.tool, std::vector<const HiddenSpace::Snapshot*>{});
            it->second.push_back(&s);
        } else {
            (s.kind == Kind::macOSUpdate ? updates : other).push_back(&s);
        }
    }
    std::vector<Row> out;
    for (const auto& [tool, snapshots] : scheduled) {
        // Snapshots without a date are passed over; if none has one, the detail text starts
        // without the "Oldest from" sentence.
        std::optional<double> oldest;
        for (const auto* s : snapshots)
            if (s->date && (!oldest || *s->date < *oldest)) oldest = s->date;
        std::string detail = oldest ? "Oldest from " + ExploreRules::scanDate(*oldest) + ". " : "";
        const auto count = static_cast<std::int64_t>(snapshots.size());
        std::string title;
        if (tool == "snapper") {
            title = Format::counted(count, "scheduled snapper snapshot", "scheduled snapper snapshots");
            detail += "snapper keeps them on its timeline and removes them by its cleanup rules.";
        } else if (tool.empty()) {
            // An empty tool name means that the tool is unknown, so the text names none.
            title = Format::counted(count, "scheduled snapshot", "scheduled snapshots");
            detail += "Taken on a schedule; the tool that took them removes them by its own rules.";
        } else {
            title = Format::counted(count, tool + " snapshot", tool + " snapshots");
            detail += tool + " takes them on its schedule and removes the oldest beyond the number it keeps.";
        }
        out.push_back({"clock.arrow.circlepath", title, detail});
    }
    if (!updates.empty())
        out.push_back({"arrow.down.circle",
                       Format::counted(static_cast<std::int64_t>(updates.size()), "package update snapshot",
                                       "package update snapshots"),
                       "Taken before and after package installations so the system can be restored. snapper "
                       "removes them by its cleanup rules."});
    if (!other.empty()) {
        std::string names;
        // Names at most three snapshots, while the title counts them all: with 5 the row says 5
        // but lists the first 3.
        for (std::size_t i = 0; i < other.size() && i < 3; ++i)
            names += (i == 0 ? "" : ", ") + other[i]->name;
        out.push_back(
            {"camera.on.rectangle",
             Format::counted(static_cast<std::int64_t>(other.size()), "other snapshot", "other snapshots"),
             names + ". Made by a backup app or by hand."});
    }
    return out;
}

}  // namespace HiddenSpaceRules

namespace DiskCardRules {

// The limits are tested from high to low, and each text relies on the ones above having failed. 60
// gives "more than 50 years", exactly 50 gives "about 50 years", 1.5 keeps its decimal, and below
// 1 no number is given.
std::string years(double yearsLeft) {
    if (yearsLeft > 50) return "more than 50 years";
    if (yearsLeft >= 2) return printed("about %.0f years", yearsLeft);
    if (yearsLeft >= 1) return printed("about %.1f years", yearsLeft);
    return "under a year, check the apps below";
}

std::optional<std::string> dailyLabel(const HistoryStore::DailyWrites& daily) {
    // Written as a negated comparison so that NaN is turned away together with zero and negative
    // values.
    if (!(daily.bytesPerDay > 0)) return std::nullopt;
    // Half a day short of a full week already counts as seven days: 6.5 covered days get the
    // weekly label, 6.4 do not.
    return daily.coveredDays < 6.5 ? "Written per day so far" : "Written per day, last 7 days";
}

// Fills in as much as the drive's data allows: nothing without a drive, only an explanation when
// its health could not be read, and both pace and explanation when a projection is possible.
Wear wear(const std::optional<DriveInfo>& drive, double bytesPerDay) {
    Wear out;
    if (!drive) return out;
    if (drive->healthGap) {
        out.explanation = std::string(SSDWear::unknownWear(*drive->healthGap));
        return out;
    }
    if (!drive->nvmeHealth) return out;
    const auto& health = *drive->nvmeHealth;
    // The dereferences below have no check of their own; they rely on projection giving a result
    // only when both the percentage and the written amount are present.
    if (const auto p = SSDWear::projection(health.percentageUsed, health.dataWrittenTB, bytesPerDay)) {
        out.pace = years(p->yearsLeft);
        out.explanation =
            "The drive says " + std::to_string(*health.percentageUsed) +
            " % of its rated endurance is used after " + Format::fixed(*health.dataWrittenTB, 1) +
            " TB written. Reaching 100 % does not mean it fails that day; it is the point the maker "
            "rates it for.";
    } else if (health.percentageUsed == 0) {
        // An absent percentage does not compare equal to 0, so a drive that reports none gets no
        // explanation here, not a false "less than 1 %".
        out.explanation =
            "The drive reports less than 1 % of its rated endurance used, too little to project from.";
    }
    return out;
}

// Gives the line only while less than 2'505'600 separates the two times; at exactly that
// difference it is already left out.
std::optional<std::string> countedSince(std::optional<double> since, double now) {
    if (!since || !(now - *since < 2'505'600)) return std::nullopt;
    return "Counted since " + ExploreRules::scanDate(*since) + ".";
}

// Considers internal drives only, in two passes, so a drive with readable health wins even when
// one with a gap stands earlier in the list.
std::optional<DriveInfo> wearDrive(const std::vector<DriveInfo>& drives) {
    for (const auto& d : drives)
        if (d.isInternal && d.nvmeHealth && !d.healthGap) return d;
    // Else the drive whose health could not be read, so the card says why.
    for (const auto& d : drives)
        if (d.isInternal && d.healthGap) return d;
    return std::nullopt;
}

std::string wearTitle(const std::optional<DriveInfo>& drive) {
    // A gap other than notRead still counts as a sign of an SSD; notRead alone says nothing about
    // the kind of drive, so the neutral title is used.
    const bool ssd =
        drive && (drive->nvmeHealth || (drive->healthGap && drive->healthGap != DriveHealthGap::notRead));
    return ssd ? "What wears your SSD" : "What writes to your disk";
}

std::string usbValue(const USBLinkCheck::SlowLink& link) {
    return link.connected + ", can do " + link.supports;
}

// Switches unit at 1000, not 1024: 1500 becomes "1.50 GB/s" and 850 stays "850 MB/s".
std::string speedFigure(double mbps) {
    if (mbps >= 1000) return printed("%.2f GB/s", mbps / 1000);
    return printed("%.0f MB/s", mbps);
}

// Expects the newest result first, as withResult keeps them. Index 0 is the latest run and is left
// out, so at most four older ones are listed, as write / read.
std::optional<std::string> earlierLine(const std::vector<DiskBenchmark::Result>& results) {
    if (results.size() < 2) return std::nullopt;
    std::string line = "Earlier: ";
    for (std::size_t i = 1; i < results.size() && i <= 4; ++i) {
        if (i > 1) line += ", ";
        line += printed("%.0f", results[i].writeMBps) + " / " + printed("%.0f MB/s", results[i].readMBps);
    }
    return line;
}

// Reads the stored list on an all-or-nothing basis: one entry with a missing or wrongly typed
// field gives an empty list, not a partial one. Parsing is set not to throw, so damaged text
// arrives as a discarded value and is treated the same way.
std::vector<DiskBenchmark::Result> decodeResults(const std::optional<std::string>& stored) {
    if (!stored) return {};
    const auto json = nlohmann::json::parse(*stored, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return {};
    std::vector<DiskBenchmark::Result> out;
    for (const auto& e : json) {
        if (!e.is_object()) return {};
        // Tests contains before the index, because reading a missing key from a const JSON object
        // is not allowed.
        const auto number = [&](const char* key) { return e.contains(key) && e[key].is_number(); };
        // The byte count must be an unsigned integer, so a negative or fractional one is refused
        // before get could convert it.
        if (!number("date") || !number("writeMBps") || !number("readMBps") || !e.contains("bytes") ||
            !e["bytes"].is_number_unsigned())
            return {};
        // Stored dates count from another reference point; encodeResults subtracts the same
        // offset, so both must change together.
        out.push_back({e["date"].get<double>() + kReferenceDateOffset, e["bytes"].get<uint64_t>(),
                       e["writeMBps"].get<double>(), e["readMBps"].get<double>()});
    }
    return out;
}

// Writes the form decodeResults reads back. A renamed key here would make it drop every list
// stored from then on.
std::string encodeResults(const std::vector<DiskBenchmark::Result>& results) {
    auto json = nlohmann::json::array();
    for (const auto& r : results)
        json.push_back({{"date", r.date - kReferenceDateOffset},
                        {"bytes", r.bytes},
                        {"writeMBps", r.writeMBps},
                        {"readMBps", r.readMBps}});
    return json.dump();
}

// Works on its own copy and returns it, so the caller has to store the result. The new run goes to
// the front and the list is cut to 10, which drops the oldest: 10 stored runs become 11, then 10
// again.
std::vector<DiskBenchmark::Result> withResult(std::vector<DiskBenchmark::Result> results,
                                              const DiskBenchmark::Result& result) {
    results.insert(results.begin(), result);
    if (results.size() > 10) results.resize(10);
    return results;
}

std::string measuredLine(double date) {
    return "Measured " + ExploreRules::scanDate(date);
}

}  // namespace DiskCardRules

}  // namespace korvista
