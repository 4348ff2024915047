#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Events/SleepAnalyzer.hpp"
#include "KorvistaCore/Events/SleepWakes.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"

// What the Sleep & Battery Drain page and its wakes card show.
namespace korvista::SleepRules {

inline constexpr const char* blockersTitle = "Keeping your computer awake right now";
inline constexpr const char* noBlockersText = "Nothing. Your computer can sleep when idle.";
inline constexpr const char* blockersUnknownText =
    "What keeps the computer awake is not known: systemd-logind did not answer.";
struct BlockerRow {
    std::string symbol;                // "display" or "moon.zzz"
    std::string what;                  // "Keeps the display on" or "Prevents sleep"
    std::optional<std::string> since;  // "since 14:05"
};
BlockerRow blockerRow(const SleepBlocker& blocker);

struct Span {
    std::string label;
    double seconds = 0;
};
const std::vector<Span>& spans();  // 24 hours, 3 days, 7 days
inline constexpr double defaultSpan = 86'400;

// What one load reads, ordered for the page.
struct Loaded {
    std::optional<std::vector<SleepBlocker>> blockers;  // none: logind did not answer
    std::vector<PowerEvent> events;                     // newest first
    std::string eventsProblem;  // why the power log could not be read; empty when it was
    HistoryStore::BatteryDrain drain;
    std::vector<HistoryStore::AppTotal> drainApps;  // largest energy first
};
// Sorts the events newest first and the apps by energy, both stably.
Loaded ordered(Loaded loaded);

// The battery card's body.
enum class DrainBody { loading, noBattery, pluggedIn, figures };
DrainBody drainBody(bool loading, const HistoryStore::BatteryDrain& drain);
struct Figure {
    std::string label;
    std::string value;
    friend bool operator==(const Figure&, const Figure&) = default;
};
std::vector<Figure> drainFigures(const HistoryStore::BatteryDrain& drain);
// The body when the computer was on battery too briefly for figures: how much of the span (`spanSeconds`, one
// of spans()) the history recorded and how much of that was on battery. "The whole time" only where the
// recorded minutes cover the span.
std::string pluggedInText(const HistoryStore::BatteryDrain& drain, double spanSeconds);
struct AppBar {
    std::string id;
    std::string name;
    double fraction = 0;  // of the energy of every on-battery app of the span
    std::string energy;   // "3.2 Wh"
};
// The first eight; none when no app has any energy recorded (per-app power is not measured here).
std::vector<AppBar> appBars(const std::vector<HistoryStore::AppTotal>& apps);

// The events card: "reading…", "57 events", or nothing when the log could not be read (no count is known).
std::string eventsTrailing(bool loading, std::size_t count, bool read = true);
// In place of "nothing happened" when the power log could not be read.
std::string unreadLogText(const std::string& why);
struct KindStyle {
    std::string symbol;
    NamedColor tint = NamedColor::indigo;
    std::string label;
};
KindStyle kindStyle(PowerEvent::Kind kind);
struct Reason {
    std::string text;
    std::int64_t count = 0;
    friend bool operator==(const Reason&, const Reason&) = default;
};
// Wakes and dark wakes grouped by their explanation, most frequent first, at most five.
std::vector<Reason> reasons(const std::vector<PowerEvent>& events);
inline constexpr std::size_t eventRowLimit = 40;

// The wakes-while-asleep card.
// The night's name at `now`: "Last night", "Since noon today" or "Night to Monday, Dec 14".
std::string nightTitle(double evening, double now);
// "wakes in 8h 0m asleep, 1.5 per hour" when more than 600 s asleep, else "wakes".
std::string nightSentence(const SleepWakes::Night& night);
std::vector<SleepWakes::Wake> allWakes(const std::vector<SleepWakes::Night>& nights);
// The chart's nights: the newest seven, oldest at the left.
std::vector<SleepWakes::Night> chartNights(const std::vector<SleepWakes::Night>& nights);
struct CauseRow {
    SleepWakes::Cause cause;
    std::int64_t count = 0;
};
std::vector<CauseRow> causes(const std::vector<SleepWakes::Wake>& wakes);  // at most five
struct ProcessRow {
    std::string name;
    std::optional<std::string> description;
    std::string count;  // "in 3 of 12 wakes"
};
std::vector<ProcessRow> processRows(const std::vector<SleepWakes::Wake>& wakes);  // at most six
struct BusyRow {
    std::string name;
    std::string text;  // "after 4 wakes, 12% CPU on average"
};
std::vector<BusyRow> busyRows(const std::vector<SleepWakes::BusyApp>& busy);  // at most five
inline constexpr double busyMinimumCPU = 5;
inline constexpr const char* ownAppName = "Korvista";
inline constexpr const char* wakesDescription =
    "While it sleeps, the computer wakes for a few seconds at a time without turning on the screen. A few "
    "dozen a night are normal; many more drain the battery.";

}  // namespace korvista::SleepRules
