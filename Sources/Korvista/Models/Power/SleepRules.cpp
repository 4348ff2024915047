/*
 * Turns sleep blockers, power events, wakes and battery-drain totals into rows, figures and
 * sentences to show. `ordered` sorts one load, and `appBars` relies on that order because it keeps
 * the first eight apps without sorting. `drainBody` chooses what the battery card shows:
 * `drainFigures` supplies its numbers, and `pluggedInText` the sentence for too little time on
 * battery. Wakes come grouped by night; `allWakes` flattens them into the list that `causes` and
 * `processRows` count. The only lasting state is the constant table behind `spans`, which
 * `spanPhrase` also searches.
 */
#include "Korvista/Models/Power/SleepRules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "Korvista/Models/Components/DateText.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista::SleepRules {

BlockerRow blockerRow(const SleepBlocker& b) {
    BlockerRow row;
    row.symbol = b.preventsDisplaySleep ? "display" : "moon.zzz";
    row.what = b.preventsDisplaySleep ? "Keeps the display on" : "Prevents sleep";
    if (b.since) row.since = "since " + DateText::shortTime(*b.since);
    return row;
}

const std::vector<Span>& spans() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<Span> table{
        {"Last 24 hours", 86'400}, {"Last 3 days", 259'200}, {"Last 7 days", 604'800}};
    return table;
}

Loaded ordered(Loaded loaded) {
    std::stable_sort(loaded.events.begin(), loaded.events.end(),
                     [](const PowerEvent& a, const PowerEvent& b) { return a.date > b.date; });
    std::stable_sort(loaded.drainApps.begin(), loaded.drainApps.end(),
                     [](const auto& a, const auto& b) { return a.energyWh > b.energyWh; });
    return loaded;
}

DrainBody drainBody(bool loading, const HistoryStore::BatteryDrain& drain) {
    // Tested first so that a drain not yet loaded is not taken for a missing battery.
    if (loading) return DrainBody::loading;
    // 0.05 h is 3 minutes. Time on battery from there up leads to the figures even when
    // `batteryRecorded` is false.
    if (!drain.batteryRecorded && drain.hoursOnBattery < 0.05) return DrainBody::noBattery;
    if (drain.hoursOnBattery < 0.05) return DrainBody::pluggedIn;
    return DrainBody::figures;
}

std::vector<Figure> drainFigures(const HistoryStore::BatteryDrain& d) {
    // The hourly rate divides by at least 0.1 h, so a very short stretch does not blow it up: 1 %
    // used in 0.05 h reads as 10 % per hour, not 20.
    std::vector<Figure> out{
        {"On battery", Format::duration(d.hoursOnBattery * 3600)},
        {"Battery used", Format::percent(d.percentUsed, 0)},
        {"Per hour", Format::percent(d.percentUsed / std::max(d.hoursOnBattery, 0.1), 1)}};
    // Left out at zero rather than shown as "0 Wh".
    if (d.energyWh > 0) out.push_back({"Energy", fmt::format("{:.0f} Wh", d.energyWh)});
    return out;
}

namespace {

// Time the span's minutes did not record, below which it still counts as recorded throughout: the minute
// being collected and the seams between two runs.
constexpr double kUnrecordedSlack = 120;

// Recorded minutes in words; a few seconds are "under a minute" rather than "0m".
std::string recordedTime(double seconds) {
    return seconds < 60 ? std::string("under a minute") : Format::duration(seconds);
}

// "the last 24 hours"
std::string spanPhrase(double spanSeconds) {
    for (const auto& span : spans()) {
        // Exact comparison of doubles works for a span taken from the table, whose seconds are
        // whole numbers. Another length falls through to "this period".
        if (span.seconds != spanSeconds) continue;
        std::string label = span.label;
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values.
        label.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(label.front())));
        return "the " + label;
    }
    return "this period";
}

}  // namespace

std::string pluggedInText(const HistoryStore::BatteryDrain& d, double spanSeconds) {
    // Whole seconds: hours summed from minutes may fall a hair short of a whole minute.
    const double onBattery = std::round(d.hoursOnBattery * 3600);
    // For a span of 86,400 s, 86,300 recorded seconds leave 100 s open and count as whole; 86,000
    // leave 400 s and do not. Recording more than the span counts as whole too.
    const bool whole = spanSeconds - d.recordedSeconds < kUnrecordedSlack;
    if (whole && !(onBattery > 0)) return "The computer was plugged in the whole time.";
    const std::string recorded =
        whole ? std::string("Recorded the whole time")
              : "Recorded for " + recordedTime(d.recordedSeconds) + " of " + spanPhrase(spanSeconds);
    // Here part of the span is unrecorded, so the claim is confined to the recorded time.
    if (!(onBattery > 0)) return recorded + ": the computer was plugged in all of that time.";
    return recorded + ": the computer was on battery for " + recordedTime(onBattery) +
           " of it, too little to tell the drain.";
}

std::vector<AppBar> appBars(const std::vector<HistoryStore::AppTotal>& apps) {
    // Summed over every app, not just the eight shown, so the fractions of the visible bars can
    // add up to less than 1.
    double total = 0;
    for (const auto& a : apps) total += a.energyWh;
    std::vector<AppBar> out;
    // Not one app with energy: it was not measured (Linux counts none per process), which is not 0 Wh each.
    if (total <= 0) return out;
    // A floor for tiny totals: with 0.0005 Wh in all, a lone app's bar fills half the track
    // instead of all of it.
    if (total <= 0.001) total = 0.001;
    for (std::size_t i = 0; i < apps.size() && i < 8; ++i)
        out.push_back({apps[i].appID, apps[i].name, apps[i].energyWh / total,
                       fmt::format("{:.1f} Wh", apps[i].energyWh)});
    return out;
}

std::string eventsTrailing(bool loading, std::size_t count, bool read) {
    // Loading wins over the count, which may still be that of an earlier load.
    if (loading) return "reading\u2026";
    return read ? Format::counted(static_cast<std::int64_t>(count), "event", "events") : std::string();
}

std::string unreadLogText(const std::string& why) {
    return why.empty() ? std::string("The power log could not be read.")
                       : "The power log could not be read. " + why;
}

KindStyle kindStyle(PowerEvent::Kind kind) {
    switch (kind) {
        case PowerEvent::Kind::sleep: return {"moon.fill", NamedColor::indigo, "Sleep"};
        case PowerEvent::Kind::wake: return {"sun.max.fill", NamedColor::orange, "Woke up"};
        case PowerEvent::Kind::darkWake:
            return {"moon.haze", NamedColor::orange, "Woke briefly (screen off)"};
    }
    // A value outside the enumerators is shown as sleep.
    return {"moon.fill", NamedColor::indigo, "Sleep"};
}

std::vector<Reason> reasons(const std::vector<PowerEvent>& events) {
    std::map<std::string, std::int64_t> counts;
    // Counted by explanation, not by raw reason, so different reasons explained in the same words
    // share one row.
    for (const auto& e : events)
        if (e.kind != PowerEvent::Kind::sleep) ++counts[SleepAnalyzer::explain(e.reason)];
    std::vector<Reason> out;
    for (const auto& [text, n] : counts) out.push_back({text, n});
    // The map hands the texts over in byte order and the sort is stable, so equal counts stay in
    // that order. Cutting to five must come after it, or frequent reasons could be lost.
    std::stable_sort(out.begin(), out.end(),
                     [](const Reason& a, const Reason& b) { return a.count > b.count; });
    if (out.size() > 5) out.resize(5);
    return out;
}

std::string nightTitle(double evening, double now) {
    // An evening runs from noon to noon and is named by the local midnight its day began with. At
    // 02:00 on Tuesday, twelve hours back is Monday, so Monday's evening is current; from noon on
    // it is Tuesday's.
    const double current = startOfLocalDay(now - 43'200);
    const double hour = (now - startOfLocalDay(now)) / 3600;
    // `evening` must be exactly such a midnight, since it is compared for equality. Before noon
    // the current evening is the night just past; after noon it has only begun.
    if (evening == current) return hour < 12 ? "Last night" : "Since noon today";
    // The day before by the calendar: noon of the current evening's day less a day, back to its midnight.
    if (hour >= 12 && evening == startOfLocalDay(current + 43'200 - 86'400)) return "Last night";
    // 36 hours after midnight is about noon of the next day, so a clock change of an hour cannot
    // move the result to a neighbouring date.
    const double next = startOfLocalDay(evening + 86'400 + 43'200);
    return "Night to " + DateText::format(next, "EEEEdMMM");
}

std::string nightSentence(const SleepWakes::Night& night) {
    // Also keeps the division below away from zero. Twelve wakes in 28,800 s (8 h) give 1.5 per
    // hour.
    if (!(night.asleep > 600)) return "wakes";
    const double rate = static_cast<double>(night.wakes.size()) / (night.asleep / 3600);
    return fmt::format("wakes in {} asleep, {} per hour", Format::duration(night.asleep),
                       Format::fixed(rate, 1));
}

std::vector<SleepWakes::Wake> allWakes(const std::vector<SleepWakes::Night>& nights) {
    std::vector<SleepWakes::Wake> out;
    for (const auto& n : nights) out.insert(out.end(), n.wakes.begin(), n.wakes.end());
    return out;
}

std::vector<SleepWakes::Night> chartNights(const std::vector<SleepWakes::Night>& nights) {
    // Takes the front of the list, so the nights must arrive newest first; the minimum keeps the
    // end iterator within a list shorter than seven.
    std::vector<SleepWakes::Night> out(
        nights.begin(),
        nights.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(nights.size(), 7)));
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<CauseRow> causes(const std::vector<SleepWakes::Wake>& wakes) {
    // Ordered by the enumerators' values, which therefore decides between causes with equal
    // counts.
    std::map<SleepWakes::Cause, std::int64_t> counts;
    for (const auto& w : wakes) ++counts[w.cause];
    std::vector<CauseRow> out;
    for (const auto& [cause, n] : counts) out.push_back({cause, n});
    std::stable_sort(out.begin(), out.end(),
                     [](const CauseRow& a, const CauseRow& b) { return a.count > b.count; });
    if (out.size() > 5) out.resize(5);
    return out;
}

std::vector<ProcessRow> processRows(const std::vector<SleepWakes::Wake>& wakes) {
    std::vector<ProcessRow> out;
    // Takes the first six in the order `SleepWakes::processes` returns them. Each row is measured
    // against all the wakes passed in, so 3 of 12 reads "in 3 of 12 wakes".
    for (const auto& p : SleepWakes::processes(wakes)) {
        if (out.size() == 6) break;
        out.push_back(
            {p.name, SleepWakes::describe(p.name),
             fmt::format("in {} of {}", p.wakes,
                         Format::counted(static_cast<std::int64_t>(wakes.size()), "wake", "wakes"))});
    }
    return out;
}

std::vector<BusyRow> busyRows(const std::vector<SleepWakes::BusyApp>& busy) {
    std::vector<BusyRow> out;
    // Keeps the order given and does no sorting, so the caller decides which five apps appear.
    for (std::size_t i = 0; i < busy.size() && i < 5; ++i)
        out.push_back({busy[i].name, fmt::format("after {}, {} CPU on average",
                                                 Format::counted(busy[i].wakes, "wake", "wakes"),
                                                 Format::percent(busy[i].averageCPU, 0))});
    return out;
}

}  // namespace korvista::SleepRules
