/*
 * Supplies the choices, captions and small decisions behind the settings panes, as free functions
 * that keep no state beyond constant tables. Stored texts and numbers come in as arguments, and
 * the caller gets back the text, rows or index to store or draw. Lists of names travel as
 * comma-joined text that is split, changed as a container and joined again. The tray items and the
 * overview cards share one move routine. The fixed tables are function-local statics, built on
 * first use and returned by reference, so a caller may keep the reference.
 */
#include "Korvista/Models/Settings/SettingsPaneRules.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "Korvista/Models/Window/SidebarPages.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace {

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (const auto& p : pieces) {
        // Testing the output rather than an index means that an empty first piece leaves no
        // leading separator.
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

std::string capitalized(std::string_view text) {
    std::string out(text);
    // ASCII arithmetic: 'a' (97) minus 32 is 'A' (65). The range test leaves other characters
    // alone, the first byte of a multi-byte UTF-8 character included, and the empty check has to
    // come before front().
    if (!out.empty() && out.front() >= 'a' && out.front() <= 'z')
        out.front() = static_cast<char>(out.front() - 32);
    return out;
}

}  // namespace

namespace ListSetting {

// The list holds what is hidden, so an empty list shows everything. Whole pieces are compared: a
// list of "cpuload" does not hide "cpu".
bool isShown(std::string_view list, std::string_view name) {
    const auto pieces = SidebarPages::splitKeys(list);
    return std::find(pieces.begin(), pieces.end(), name) == pieces.end();
}

std::string toggled(std::string_view list, std::string_view name, bool shown) {
    const auto pieces = SidebarPages::splitKeys(list);
    // The set sorts and drops duplicates: "b,a,b" with c switched off becomes "a,b,c". Positions
    // are lost, so a text whose order matters must not pass through here. A name containing a
    // comma would be read back as two pieces.
    std::set<std::string> set(pieces.begin(), pieces.end());
    // Erasing an absent name or inserting a present one does nothing, so repeating a switch gives
    // the same text.
    if (shown)
        set.erase(std::string(name));
    else
        set.insert(std::string(name));
    return joined(std::vector<std::string>(set.begin(), set.end()), ",");
}

// The offsets count rows of the complete list that ordered builds, not pieces of the stored text.
// With cards A, B, C, D, moving offset 0 to destination 3 takes one row from above the target, so
// the card goes in at 2 and the result is B, C, A, D.
std::string movedCards(std::string_view storedOrder, const std::set<std::size_t>& offsets,
                       std::size_t destination) {
    std::vector<std::string> names;
    for (const auto card : OverviewRules::ordered(storedOrder)) names.emplace_back(toString(card));
    return joined(movedRows(std::move(names), offsets, destination), ",");
}

}  // namespace ListSetting

namespace GeneralPane {

const std::vector<std::pair<std::string, double>>& refreshChoices() {
    static const std::vector<std::pair<std::string, double>> choices{
        {"1 second", 1}, {"2 seconds", 2}, {"3 seconds", 3}, {"5 seconds", 5}, {"10 seconds", 10}};
    return choices;
}

std::optional<std::size_t> refreshChoice(double seconds) {
    const auto& choices = refreshChoices();
    // Exact comparison works because these small whole numbers have exact double values. A stored
    // 2.5 matches no entry.
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].second == seconds) return i;
    return std::nullopt;
}

std::string presenceHint(AppPresence presence) {
    switch (presence) {
        case AppPresence::both:
            return "Click a tray item for the panel, or use the taskbar entry for the window.";
        case AppPresence::menuBarOnly:
            return "No taskbar entry. Open the window from any tray item (right-click \u2192 Open "
                   "Korvista).";
        case AppPresence::dockOnly:
            return "No tray items. Click the taskbar entry to open the window; Korvista keeps measuring "
                   "in the background.";
    }
    // Reached only by a value that none of the cases handles; the caption is then empty.
    return {};
}

}  // namespace GeneralPane

namespace WindowPane {

const std::vector<std::pair<std::string, std::string>>& textSizes() {
    static const std::vector<std::pair<std::string, std::string>> v{
        {"Small", "small"}, {"Standard", "standard"}, {"Large", "large"}, {"Extra large", "xlarge"}};
    return v;
}

const std::vector<std::pair<std::string, std::string>>& densities() {
    static const std::vector<std::pair<std::string, std::string>> v{
        {"Compact", "compact"}, {"Normal", "normal"}, {"Spacious", "spacious"}};
    return v;
}

const std::vector<std::int64_t>& chartMinuteChoices() {
    static const std::vector<std::int64_t> v{5, 10, 30, 60};
    return v;
}

}  // namespace WindowPane

namespace PerformancePane {

// Built anew on each call, unlike backgroundFeatures, because the sensor line depends on the
// argument: unset keeps the general sentence, 0 says there is nothing to read, and another count
// is written into the sentence.
std::vector<Row> measurements(std::optional<std::size_t> sensors) {
    std::string sensorsLine = "Reads this computer's temperature and fan sensors every 10 seconds.";
    if (sensors && *sensors == 0)
        sensorsLine = "This computer has no sensors to read.";
    else if (sensors)
        sensorsLine = "Reads this computer's " +
                      Format::counted(static_cast<std::int64_t>(*sensors), "sensor", "sensors") +
                      " every 10 seconds.";
    // The cost has to be spelled as badge tests it, since an unrecognised word is shown as low
    // cost.
    return {
        {"Network use per app", "high",
         "Reads every connection's counters and the process that holds it. Without it, per-app network "
         "figures, alerts and history stay empty.",
         "perf.perAppNetwork"},
        {"GPU use per app", "medium", "Walks every graphics client the kernel lists.", "perf.perAppGPU"},
        {"Temperatures and fans", "medium", sensorsLine, "perf.sensors"},
        {"Clock speeds and chip power", "low",
         "Reads powercap and cpufreq, only while a window or the panel is open.", "perf.chip"},
        {"Drives and SSD health", "low", "Only while a window or the panel is open.", "perf.drives"},
        {"Network details", "low", "Interfaces, Wi-Fi and router, every 10 seconds while you look.",
         "perf.networkDetails"},
    };
}

const std::vector<Row>& backgroundFeatures() {
    static const std::vector<Row> rows{
        {"Dev servers and ports", "medium",
         "Reads the listening sockets every 5 seconds while you look, every minute otherwise.",
         "perf.devServers"},
        {"Freeze detection", "medium",
         "Asks every open app's windows whether they answer, every few seconds.", "perf.hangs"},
        {"Unusual activity and leaks", "low", "Compares apps with their history once a minute.",
         "perf.insights"},
        {"Connection quality", "low",
         "Pings your router every 30 seconds (and a host you choose on the Network page). Off by default.",
         "perf.connectionQuality"},
        {"Apps Linux stopped", "medium",
         "Reads the journal: about a minute of CPU the first time, then a few seconds every 30 minutes. "
         "Takes "
         "effect at the next launch.",
         "perf.systemLog"},
    };
    return rows;
}

Badge badge(std::string_view cost) {
    if (cost == "high") return {"high cost", NamedColor::orange};
    if (cost == "medium") return {"medium cost", NamedColor::yellow};
    return {"low cost", NamedColor::green};
}

const std::vector<std::pair<std::string, double>>& intervalChoices() {
    static const std::vector<std::pair<std::string, double>> v{
        {"5 seconds", 5}, {"10 seconds", 10}, {"30 seconds", 30}, {"1 minute", 60}};
    return v;
}

}  // namespace PerformancePane

namespace MenuBarPane {

// The order of the tests is the priority. With combinedShowing 3, autoCombined true and hidden 2,
// only the first note is returned. A hidden count of 0 or less gives no note.
std::optional<std::string> layoutNote(std::int64_t hidden, bool autoCombined,
                                      std::optional<std::int64_t> combinedShowing) {
    if (combinedShowing)
        return "Even as one item they don't fit next to the notch, so the tray shows the first " +
               std::to_string(*combinedShowing) + ". The panel has them all.";
    if (autoCombined)
        return std::string(
            "Not every item fit next to the notch, so they are shown as one. Click a value to open its tab.");
    if (hidden >= 1)
        return Format::counted(hidden, "item is", "items are") +
               " hidden, most likely behind the notch. Choose Combined, or Combine when they don't "
               "fit.";
    return std::nullopt;
}

// Removing from two or more leaves at least one item. removeHelp uses the same limit to explain
// the disabled button, so the two must change together.
bool canRemove(bool hasSelection, std::size_t count) {
    return hasSelection && count >= 2;
}

std::string removeHelp(std::size_t count) {
    return count > 1 ? "Remove item" : "Keep at least one item so Korvista stays reachable";
}

std::string rowTitle(const MenuBarItemConfig& item) {
    return title(item.module) + " \u00b7 " + title(item.style);
}

MenuBarItemConfig newItem(MenuBarModule module) {
    const auto offered = styles(module);
    // The fallback to text is needed because front() on an empty vector is undefined.
    return MenuBarItemConfig(module, offered.empty() ? MenuBarStyle::text : offered.front());
}

// Expects the list with the item already gone; called earlier, it could return the id of the item
// being removed.
std::optional<std::string> selectionAfterRemove(const std::vector<MenuBarItemConfig>& items) {
    if (items.empty()) return std::nullopt;
    return items.front().id;
}

// Works on its own copy, so the caller has to store the result. Moving offsets 0 and 1 to
// destination 3 in a list of four gives the old rows 2, 0, 1, 3.
std::vector<MenuBarItemConfig> moved(std::vector<MenuBarItemConfig> items,
                                     const std::set<std::size_t>& offsets, std::size_t destination) {
    return ListSetting::movedRows(std::move(items), offsets, destination);
}

}  // namespace MenuBarPane

namespace ItemEditorRules {

Rows rows(const MenuBarItemConfig& item) {
    using M = MenuBarModule;
    Rows r;
    r.memoryFigure = item.module == M::memory;
    r.diskFigure = item.module == M::disk;
    r.batteryPower = item.module == M::battery;
    r.clock = item.module == M::clock;
    // Must be set before the next line, which builds on it: a clock gets no symbol row whatever
    // its style.
    r.labels = item.module != M::status && item.module != M::clock;
    r.symbolInFront = r.labels && item.style != MenuBarStyle::icon && item.style != MenuBarStyle::battery;
    r.colorWell = item.colorMode == MenuBarColorMode::fixed;
    // A module not listed here, a newly added one included, gets no threshold row through the
    // default.
    switch (item.module) {
        case M::cpu:
        case M::memory:
        case M::gpu:
        case M::network:
        case M::temperature:
        case M::fans:
        case M::power: r.threshold = true; break;
        default: r.threshold = false;
    }
    return r;
}

MenuBarStyle styleAfterModuleChange(MenuBarModule module, MenuBarStyle style) {
    const auto offered = styles(module);
    if (std::find(offered.begin(), offered.end(), style) != offered.end()) return style;
    // With nothing offered there is no first style to take, so the old one stays.
    return offered.empty() ? style : offered.front();
}

std::string labelToggleTitle(MenuBarStyle style) {
    return style == MenuBarStyle::text || style == MenuBarStyle::labeled ? "Show label"
                                                                         : "Show the value next to it";
}

std::string title(MenuBarItemConfig::MemoryFigure figure) {
    return capitalized(toString(figure));
}

const std::vector<std::pair<std::string, double>>& thresholdChoices() {
    static const std::vector<std::pair<std::string, double>> v{
        {"Always show", 0}, {"25 %", 25}, {"50 %", 50}, {"75 %", 75}};
    return v;
}

std::string timeZonesText(const std::vector<std::string>& zones) {
    // The space after each comma is trimmed again by timeZones, so a list of known identifiers
    // survives the round trip.
    return joined(zones, ", ");
}

std::vector<std::string> timeZones(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound includes the size because start lands there after a trailing comma. That last
    // piece, like the single one of an empty text, is empty and skipped; the break then ends the
    // loop.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = ascii::trimmed(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!piece.empty()) {
            const auto id = icu::UnicodeString::fromUTF8(
                icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
            // createTimeZone hands ownership to the caller, hence the unique_ptr.
            std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
            // Reading the identifier back also drops spellings that ICU rewrites: GMT+3 returns as
            // GMT+03:00 and is not equal. The separate Etc/Unknown test refuses that name when it
            // is typed literally, since it would pass the equality.
            icu::UnicodeString known;
            // An unknown identifier gives the "Etc/Unknown" zone; a known one keeps the identifier asked for.
            if (zone && zone->getID(known) == id && known != icu::UnicodeString(u"Etc/Unknown"))
                out.emplace_back(piece);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace ItemEditorRules

}  // namespace korvista
