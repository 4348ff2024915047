#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Models/Storage/CleanupModel.hpp"
#include "Korvista/Models/Storage/DuplicatesModel.hpp"
#include "Korvista/Models/Storage/SystemDataModel.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "KorvistaCore/Status/USBLinkCheck.hpp"
#include "KorvistaCore/Storage/DiskBenchmark.hpp"
#include "KorvistaCore/Storage/HiddenSpace.hpp"

// What the Clean up tab shows, apart from the widgets that draw it.
namespace korvista::CleanupRules {

std::string gatherButton(bool hasGathered);
// The line under the controls: the item being read, the counts after a gathering, or the introduction.
std::string controlsLine(const CleanupModel& model);
std::string summaryLine(const CleanupModel::Summary& summary);
std::string skippedLine(const std::vector<std::string>& skipped);

// The tick of a section: none ticked, all tickable ticked, or some.
enum class Tick { none, all, some };
struct SectionTick {
    Tick tick = Tick::none;
    bool enabled = false;  // some entry may be ticked
    bool turnOn = true;    // what pressing it does
    friend bool operator==(const SectionTick&, const SectionTick&) = default;
};
SectionTick sectionTick(const CleanupModel& model, CleanupSection section);
std::string tickSymbol(Tick tick);
std::vector<CleanupEntry> sectionEntries(const CleanupModel& model, CleanupSection section);
uint64_t sectionBytes(const CleanupModel& model, CleanupSection section);

std::string footer(const CleanupModel& model);  // "2 of 5 ticked"
std::string moveButton(const CleanupModel& model);
std::string confirmTitle(const CleanupModel& model);
// "120 MB in 1 item moves to the Trash. …", the verb agreeing with the count.
std::string confirmMessage(const CleanupModel& model);
// The last line of a row: why the move would refuse it, the programs using it, the open app, or the reason it
// is listed. `inUse`: "program (~/place)" for each of its places in use.
std::string rowNote(const CleanupEntry& entry, bool blocked, const std::optional<std::string>& refusal = {},
                    const std::vector<std::string>& inUse = {});
// Under the controls: the programs whose holds could not be read; nothing when there are none.
std::optional<std::string> uncheckedLine(const std::vector<std::string>& programs);
// In the move's outcome: the programs whose holds the move could not read; nothing when there are none.
std::optional<std::string> uncheckedMoveLine(const std::vector<std::string>& programs);
inline constexpr const char* nothingToClean = "Nothing to clean up right now.";

// What the tab does by itself when it comes on screen in snapshot mode.
struct AutoStart {
    bool scanApps = false;
    bool gather = false;
    friend bool operator==(const AutoStart&, const AutoStart&) = default;
};
AutoStart autoStart(bool snapshotMode, bool hasGathered, bool gathering, bool appListEmpty);

}  // namespace korvista::CleanupRules

namespace korvista::DuplicatesRules {

// `duplicatesMinMB` as stored; anything but the three choices reads as 1.
int minMB(std::optional<int64_t> stored);
inline constexpr int firstGroups = 40;
inline constexpr int moreGroups = 60;

std::string description(const std::string& rootName);
std::string findButton(bool current, const DuplicatesModel::State& state);
double fraction(const std::optional<DuplicateFinder::Progress>& progress);
std::string phaseText(const std::optional<DuplicateFinder::Progress>& progress);
std::string searchedLine(double searchedAt, double now, int minMB);
std::string noDuplicates(int minMB);
std::string summary(const std::vector<DuplicateFinder::Group>& groups);
std::string moveButton(std::size_t count, uint64_t bytes);
std::string confirmTitle(std::size_t count);
// "2 GB in 2 copies move to the Trash. …", the verb agreeing with the count.
std::string confirmMessage(std::size_t count, uint64_t bytes);
std::optional<std::string> showMore(std::size_t groups, int shown);
std::vector<DuplicateFinder::File> selectedFiles(const DuplicatesModel& model);

struct CopyRow {
    bool ticked = false;
    bool lastCopy = false;  // ticking it would leave no copy
    bool enabled = true;
    bool keepBadge = false;
    std::string checkboxTip;
    std::string displayPath;
    std::string tooltip;
    friend bool operator==(const CopyRow&, const CopyRow&) = default;
};
// `refusal`: the map model's reason not to move the file, if any; `root`: the mapped root folder.
CopyRow copyRow(const DuplicateFinder::File& file, const DuplicateFinder::Group& group,
                const std::set<std::string>& selection, const std::optional<std::string>& refusal,
                const std::string& root, const std::string& home);
std::string modifiedText(double modified);
std::string groupTitle(const DuplicateFinder::Group& group);  // "<size> × <copies>"

}  // namespace korvista::DuplicatesRules

namespace korvista::SystemDataRules {

NamedColor tint(const std::string& groupID);
std::string icon(const std::string& groupID);
std::string safetyLabel(Safety safety);
NamedColor safetyColor(Safety safety);
std::string safetyExplanation(Safety safety);
std::string measureButton(const SystemDataModel& model);
// The total of the safety's groups.
uint64_t safetyTotal(const std::vector<SystemDataBreakdown::Group>& groups, Safety safety);
std::string measuredLine(double measuredAt);

// The bar's segments: one per group above 0 bytes, in order, 2 points apart, at least 3 points wide.
struct Segment {
    std::string groupID;
    double width = 0;
    std::string tooltip;
    friend bool operator==(const Segment&, const Segment&) = default;
};
std::vector<Segment> segments(const std::vector<SystemDataBreakdown::Group>& groups, double width);

// The file to reveal for a row: its one URL, else its location when it names something that exists.
std::optional<std::string> revealTarget(const ReclaimableItem& item, const std::string& home,
                                        const std::function<bool(const std::string&)>& exists);
bool showsBar(const ReclaimableItem& item);

}  // namespace korvista::SystemDataRules

namespace korvista::HiddenSpaceRules {

// What the volume holds besides snapshots, each with what it is: the reserve for the superuser, the Trash.
struct Figure {
    std::string label;
    std::string value;  // a dash when not measured
    std::string detail;
    friend bool operator==(const Figure&, const Figure&) = default;
};
std::vector<Figure> figures(const HiddenSpace::Summary& summary);

// One row per kind of snapshot, scheduled ones per tool.
struct Row {
    std::string icon;
    std::string title;
    std::string detail;
};
std::vector<Row> rows(const HiddenSpace::Summary& summary);

}  // namespace korvista::HiddenSpaceRules

namespace korvista::DiskCardRules {

// SSD wear.
std::string years(double yearsLeft);
std::optional<std::string> dailyLabel(const HistoryStore::DailyWrites& daily);
struct Wear {
    std::optional<std::string> pace;         // "At this pace" value
    std::optional<std::string> explanation;  // under it, or the below-1-% note alone
};
Wear wear(const std::optional<DriveInfo>& drive, double bytesPerDay);
std::optional<std::string> countedSince(std::optional<double> since, double now);
inline constexpr const char* noWriters =
    "Per-app writes are counted from version 0.3 on. The list fills up while Korvista runs.";
// The internal drive the card is about, from the latest reading: the first with health figures, else the
// first whose health could not be read (the card then says why).
std::optional<DriveInfo> wearDrive(const std::vector<DriveInfo>& drives);
// The wear card's title: the SSD's for a drive that reports its wear, else the disk's, whose kind is not
// known.
std::string wearTitle(const std::optional<DriveInfo>& drive);

// Slow USB.
std::string usbValue(const USBLinkCheck::SlowLink& link);

// Speed test.
std::string speedFigure(double mbps);
std::optional<std::string> earlierLine(const std::vector<DiskBenchmark::Result>& results);
// The stored list (compact JSON, dates since 2001); empty when absent or unreadable.
std::vector<DiskBenchmark::Result> decodeResults(const std::optional<std::string>& stored);
std::string encodeResults(const std::vector<DiskBenchmark::Result>& results);
// The list after a new result: it in front, at most 10.
std::vector<DiskBenchmark::Result> withResult(std::vector<DiskBenchmark::Result> results,
                                              const DiskBenchmark::Result& result);
std::string measuredLine(double date);
inline constexpr uint64_t testBytes = 1'073'741'824;

}  // namespace korvista::DiskCardRules
