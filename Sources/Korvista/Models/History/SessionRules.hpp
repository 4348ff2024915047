#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/History/RecordingSession.hpp"

// What the Sessions page shows: which session is selected and which ticked, the figures of a session and
// of its comparison, the apps table and the names of the export files.
namespace korvista::SessionRules {

struct Selection {
    std::optional<std::int64_t> selected;
    std::optional<std::int64_t> compare;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// After a reload: a selection that still exists stays; else the newest finished session, else the first,
// else none. A tick on a session that is gone is cleared.
Selection reload(const std::vector<RecordingSession>& sessions, Selection current);
// A click on a row: that session is selected, and its tick (if it had it) is removed.
Selection select(Selection current, std::int64_t id);
// The row's checkbox: ticks the session, moving the tick, or unticks it.
Selection toggleCompare(Selection current, std::int64_t id);
// The session compared in the detail: the ticked one when it exists and is not the selected one.
std::optional<RecordingSession> compared(const std::vector<RecordingSession>& sessions,
                                         const Selection& selection);
// Whether a row's checkbox can be used: not for the selected session, nor for one still recording.
bool canTick(const RecordingSession& session, bool selected);
// The identity of the detail: "<selected>-<compare or 0>-<revision>"; a new one rebuilds it.
std::string detailKey(std::int64_t selected, std::optional<std::int64_t> compare, std::int64_t revision);

// The row's figures: "⌀ 40%", the peak memory and the energy ("12.3 Wh", or "–" without energy); "–" for
// a session without a measurement yet, never a zero it did not measure.
std::string averageText(const RecordingSession& session);
std::string peakMemoryText(const RecordingSession& session);
std::string energyText(const std::optional<double>& energyWh);
// The row's length: "1 min 4 s", or "Recording · 44 s" while it records, counted to `now`; for a session
// whose end comes before its start, clockSetBackText in place of the length (as in the summary and the
// running line).
std::string lengthText(const RecordingSession& session, double now);
inline constexpr std::string_view clockSetBackText = "unknown length, the clock was set back while recording";
// The detail's line while the session records.
inline constexpr std::string_view recordingNote =
    "Recording\u2026 The figures and charts follow each measurement; the apps are added when it stops.";
// "Recording · <elapsed> · CPU <cpu> · memory <memory>"; before the first measurement a dash for each.
struct RunningFigures {
    double cpuPercent = 0;
    std::uint64_t memoryUsed = 0;
};
std::string runningLine(double elapsedSeconds, const std::optional<RunningFigures>& figures);
// "Measures every 2 s until you stop it. …".
std::string recorderHint(double interval);
// The list's text before the first recording. The pace is the recorder's hint above it, the one statement of
// the interval on the page.
inline constexpr std::string_view noSessionsText =
    "Start a recording before a build, a render, an export or whatever makes your computer slow. Korvista "
    "keeps measuring while it runs, even with this window closed, and keeps the result so you can compare it "
    "with the next one or export it as CSV or JSON.";
// While recording: why the measurements come further apart than the chosen interval (half as far again or
// more), e.g. "Measuring every 2.4 s, not every 1 s: the computer is too busy to keep up."; none while the
// pace holds or before a measurement has an interval.
std::optional<std::string> paceNote(double measuredInterval, double chosenInterval);
// The recorder field's placeholder.
std::string namePlaceholder();

// The percent difference of a value against a reference: "+20 %" (orange), "−10 %" and "+0 %" (green); none
// when the reference is not above 0.
struct Delta {
    std::string text;
    NamedColor color = NamedColor::green;
    friend bool operator==(const Delta&, const Delta&) = default;
};
std::optional<Delta> delta(double value, double reference);

// One line of a summary column.
struct SummaryLine {
    std::string label;
    std::string value;
    std::optional<Delta> delta;
};
// The summary of a session; with a reference the lines that compare carry their delta. `now` ends the
// length of a session still recording; a session without a measurement shows dashes for its figures.
std::vector<SummaryLine> summary(const RecordingSession& session,
                                 const std::optional<RecordingSession>& reference, double now);
// The stored rows left out of the list and its figures because they could not be true (the sessions left
// out and every listed session's samples left out), as the History page says them; empty when none was.
std::string leftOutNote(const std::vector<RecordingSession>& sessions, std::int64_t leftOutSessions);
// "Compared with "<name>"".
std::string comparedTitle(const std::string& name);

// The apps table: at most 12 rows.
struct AppRow {
    std::string name;
    std::optional<std::string> mostly;  // "mostly <process>" when it differs from the name
    std::string averageCPU;
    std::string peakCPU;
    std::string peakMemory;  // "–" where not measured
    std::string energy;      // "0.01 Wh" above 0.005 Wh, else "–"
};
std::vector<AppRow> appRows(const std::vector<SessionApp>& apps);

// The plotted value of one sample and chart: CPU in percent, memory in GB (2^30), power in W (none where it
// was not measured).
enum class Chart { cpu, memory, power };
std::vector<Chart> charts(const std::vector<SessionSample>& samples);
std::string chartHeading(Chart chart);
// A value mark of the charts, in the number locale: one decimal below 10 (0 stays "0"), whole from 10 on.
std::string axisValue(double value);
std::optional<double> plotted(Chart chart, const SessionSample& sample);
// The sample's place on the x axis: seconds since its own session's start. An unmeasured value is a gap (not
// a number), where the line breaks.
std::vector<std::pair<double, double>> series(Chart chart, const std::vector<SessionSample>& samples,
                                              double started);

// The export file's proposed name: the session's name with "/" as "-", then ".csv" or ".json".
std::string exportName(const std::string& session, bool csv);

// Rename: blanks (not line breaks) trimmed from both ends; none when nothing is left, else the name as typed.
std::optional<std::string> renamed(const std::string& typed);
// "Delete "<name>"?".
std::string deleteTitle(const std::string& name);

}  // namespace korvista::SessionRules
