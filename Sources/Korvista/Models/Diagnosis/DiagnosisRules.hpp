#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "KorvistaCore/Diagnosis/CheckUpRecords.hpp"
#include "KorvistaCore/Diagnosis/CheckUpSchedule.hpp"
#include "KorvistaCore/Diagnosis/Diagnosis.hpp"
#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/Events/GPUTime.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Projects/DevServer.hpp"
#include "KorvistaCore/Status/ICloudStatus.hpp"
#include "KorvistaCore/Status/SpotlightStatus.hpp"
#include "KorvistaCore/Status/StartupItems.hpp"

namespace korvista {

// One screen: its rate now and the best at its resolution, its size in pixels and as it looks, and what it
// offers.
struct DisplayMode {
    std::uint32_t id = 0;
    std::string name;
    double refresh = 0;
    double bestRefresh = 0;
    double pixelWidth = 0;
    double pixelHeight = 0;
    double looksLikeWidth = 0;
    double looksLikeHeight = 0;
    bool hdr = false;
    bool variableRefresh = false;
    bool isBuiltIn = false;
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

}  // namespace korvista

// What the "Why Is It Slow?" page and its cards, the check-up card and section, and the GPU page's cause and
// displays cards show: texts, symbols, colours, orderings and limits.
namespace korvista::DiagnosisRules {

// How dates are written: an ICU locale id (empty: the formatting locale, else the default) and an IANA zone
// (empty: the default zone).
struct Dates {
    std::string locale;
    std::string zone;
};
// The time of day in the locale's short style.
std::string shortTime(double date, const Dates& dates = {});
// The date abbreviated and the time short ("12 Mar 2026, 14:05").
std::string abbreviatedDateTime(double date, const Dates& dates = {});
// The date in full, with its weekday, and the time short.
std::string fullDateTime(double date, const Dates& dates = {});

// "Show all" lists: every row while shown in full or while there are at most `collapsed` rows, else the first
// `collapsed`.
std::size_t shownCount(std::size_t total, bool showAll, std::size_t collapsed);
bool offersShowAll(std::size_t total, std::size_t collapsed);

struct Style {
    std::string symbol;
    NamedColor color = NamedColor::secondary;
    friend bool operator==(const Style&, const Style&) = default;
};

// --- The page ---------------------------------------------------------------------------------------------

inline constexpr std::string_view pageTitle = "Why is my computer slow?";
inline constexpr std::string_view waitingText = "Looking at your computer…";
// A monitor this fresh is waited for before the first verdict, so the rules see a few samples.
inline constexpr std::size_t freshSamples = 2;
inline constexpr double freshWait = 4;
inline constexpr double quitRebuildDelay = 3;

Style severityStyle(Diagnosis::Severity severity);
// The fix button of a finding: "Quit <name>…", "Free up space", ...
std::string actionTitle(const Diagnosis::Action& action);
// The page an action opens; none for the actions that ask or leave the window.
std::optional<std::string> actionPage(const Diagnosis::Action& action);
std::string checkedLine(double date, const Dates& dates = {});
std::string evidenceLine(const std::string& line);

// The processes of the quitting app are counted in the question.
AppListRules::Confirmation quitQuestion(const AppGroup& app);
AppListRules::Confirmation restartQuestion();

// What the diagnosis is built from, gathered on the main thread.
struct Gathered {
    SystemSnapshot snapshot;
    const LiveHistory* history = nullptr;
    std::optional<double> startupScannedAt;
    std::vector<StartupItem> startupItems;
    std::vector<Project> projects;
    double now = 0;
    std::vector<USBLinkCheck::SlowLink> slowUSB;
    std::vector<CrashSummary> crashSummaries;
    std::optional<ICloudStatus> iCloud;
    std::optional<bool> lowPowerMode;  // none: not read yet, taken as off
    // Whether a process of the snapshot still runs; none: all of them are taken as running.
    std::function<bool(const ProcessSample&)> alive;
};
// The input of the rules: the last 300 values of each live series, the count of items not the system's only
// once a scan finished, the development servers idle now, the page's Spotlight card counted as shown. The
// processes that are gone since the snapshot was taken (the user quit them) are left out, and an app left
// with none goes with its processor series, so no finding speaks of it.
DiagnosisInput input(const Gathered& gathered);

// --- App stops card ---------------------------------------------------------------------------------------

namespace Stops {
inline constexpr std::string_view title = "Apps Linux stopped";
inline constexpr std::string_view description =
    "Apps and background services that Linux ended on its own, for example for using too much memory. "
    "Korvista reads them from the system log every 30 minutes, without admin rights.";
inline constexpr double window = 86'400;
inline constexpr std::size_t collapsed = 5;
inline constexpr std::size_t timesShown = 8;

std::string trailing(bool checking);
struct Empty {
    std::string text;
    bool allClear = false;  // the green label
    friend bool operator==(const Empty&, const Empty&) = default;
};
// None before the first load or while there are groups. A log never read is being read, could not be read
// (`failure`, the failure's text) or has not been read yet: one of the three.
std::optional<Empty> empty(bool loaded, std::size_t groups, std::optional<double> checkedAt, bool checking,
                           const std::optional<std::string>& failure = std::nullopt);
// "Stopped 3 times for using too much memory."
std::string summary(const AppStops::Group& group);
// The times of the newest stops, " …" after the eighth.
std::string timesLine(const AppStops::Group& group, const Dates& dates = {});
std::string fallbackSymbol(AppStop::Kind kind);
std::string showAllTitle(std::size_t total, bool showAll);
std::optional<std::string> lastRead(std::optional<double> checkedAt, const Dates& dates = {});
inline constexpr std::string_view failedText = "The system log could not be read.";
// The failure text followed by why, when that is known.
std::string failure(const std::string& why);
}  // namespace Stops

// --- Crashes card -----------------------------------------------------------------------------------------

namespace Crashes {
inline constexpr std::string_view title = "Crashes and freezes";
inline constexpr std::string_view description =
    "Reports Linux writes when an app quits unexpectedly or stops responding, for the last 30 days. Reports "
    "written within seconds of each other count once.";
inline constexpr std::string_view allClear = "No crashes or freezes in the last 30 days.";
inline constexpr std::size_t collapsed = 5;

std::optional<std::string> trailing(bool loaded);
std::string showAllTitle(std::size_t total, bool showAll);
// The lines under the app's name: crashes, freezes (each only when counted in 30 days), the last one.
std::vector<std::string> lines(const CrashSummary& summary, const Dates& dates = {});
// In place of the all-clear once loaded, when the crashes recorded in the journal are unknown (`why` is not
// empty): no reports found is then not "no crashes".
std::optional<std::string> journalNote(bool loaded, const std::string& why);
}  // namespace Crashes

// --- Slow moments card ------------------------------------------------------------------------------------

namespace Moments {
inline constexpr std::string_view title = "Slow moments";
inline constexpr std::string_view description =
    "Stretches of 20 seconds or more in which the computer struggled while Korvista was running: memory ran "
    "out, the processor or graphics were maxed out, it was too hot, an app froze, or the disk was saturated. "
    "Click one to see it in History.";
inline constexpr std::string_view allClear = "No slow moments in the last 7 days.";
inline constexpr double window = 604'800;
inline constexpr std::size_t collapsed = 6;

std::string trailing(bool loaded);
NamedColor severityColor(SlowMoment::Severity severity);
// "Today 14:05", "Yesterday 09:12", else the weekday, day, month and time.
std::string when(double start, double now, const Dates& dates = {});
std::string lengthText(const SlowMoment& moment);
bool showsAppsLine(const SlowMoment::Cause& cause);
std::string showAllTitle(std::size_t total, bool showAll);
}  // namespace Moments

// --- Spotlight and iCloud cards ---------------------------------------------------------------------------

namespace Indexing {
inline constexpr double lingering = 30;
inline constexpr double readPause = 60;
// Whether the full card shows: while indexing, and for 30 s after it was last seen to stop.
bool showsCard(const SpotlightStatus& status, std::optional<double> lastBusy, double now);
// `lastBusy` after a redraw: the moment indexing was seen to stop, kept otherwise.
std::optional<double> lastBusy(std::optional<bool> wasIndexing, bool isIndexing,
                               std::optional<double> lastBusy, double now);
std::string figuresLine(const SpotlightStatus& status);
std::string statusLine(const SpotlightStatus& status);
// The question before a rebuild by `indexer` ("Tracker", "Baloo", or empty when the tool is not known).
AppListRules::Confirmation rebuildConfirmation(const std::string& indexer);
}  // namespace Indexing

namespace Cloud {
// The sync daemons together above 10 % of one core.
bool daemonsBusy(const SystemSnapshot& snapshot);
std::string title(const ICloudStatus& status);
std::string message(const ICloudStatus& status);
// Seconds until the next read.
double pause(bool daemonsBusy, const ICloudStatus& status);
bool shows(const std::optional<ICloudStatus>& status);
}  // namespace Cloud

// --- Check-up card and settings section -------------------------------------------------------------------

namespace CheckUp {
inline constexpr std::string_view title = "Computer check-up";
inline constexpr std::string_view noReport = "No check-up yet.";
inline constexpr std::string_view allClear = "Nothing needs your attention.";
inline constexpr std::string_view sectionNote =
    "On Mondays (the first Monday of the month for Monthly). If the computer is off then, the check-up runs "
    "the next time Korvista is open. It only looks and reports: one notification, and the findings at the "
    "top of the Weekly Report. Nothing is cleaned, quit or changed.";

Style kindStyle(CheckUpFinding::Kind kind);
// The vertical padding of a finding row.
double rowPadding(Density density);
// Whether a divider follows the finding: all but the one whose kind is the last finding's.
bool dividerAfter(const std::vector<CheckUpFinding>& findings, std::size_t index);

enum class Body { running, noReport, allClear, findings };
Body body(bool running, const std::optional<CheckUpReport>& report);

struct Footer {
    std::string first;
    std::optional<std::string> second;
    friend bool operator==(const Footer&, const Footer&) = default;
};
Footer footer(const std::optional<CheckUpReport>& report, std::optional<double> nextRun,
              const std::string& frequencyRaw, const Dates& dates = {});

// The frequency a stored text stands for: an unknown text counts as weekly.
CheckUpFrequency frequency(const std::string& frequencyRaw);
// The next scheduled run; `lastRun` 0 or less is no last run.
std::optional<double> nextRun(const std::string& frequencyRaw, std::int64_t minuteOfDay, double lastRun,
                              double now, const Dates& dates = {});
// The settings section shows the time and the next run unless the frequency is off.
bool showsTime(const std::string& frequencyRaw);
std::optional<std::string> nextLine(std::optional<double> nextRun, const Dates& dates = {});

// The time picker: the stored minute as hour and minute (limited to the day), and back.
std::pair<int, int> timeOfDay(std::int64_t minuteOfDay);
std::int64_t minuteOfDay(std::optional<int> hour, std::optional<int> minute);
}  // namespace CheckUp

// --- Displays card ----------------------------------------------------------------------------------------

namespace Displays {
// The best rate at the current resolution: from the current mode's rate, the rates of the modes of the same
// size and the screen's own maximum when the mode reports none.
double bestRefresh(double modeRefresh, double refresh, const std::vector<double>& sameSizeRates,
                   double maximumFramesPerSecond);
std::string title(std::size_t count);
std::optional<std::string> warning(const DisplayMode& display);
std::string rateText(double hertz);
// Pixels, the size it looks like when scaled, variable refresh, HDR.
std::vector<std::string> details(const DisplayMode& display);
}  // namespace Displays

// --- GPU cause card ---------------------------------------------------------------------------------------

namespace GPUCause {
inline constexpr std::string_view title = "What keeps the compositor busy";
inline constexpr std::string_view introFirst =
    "The compositor puts every window on screen together. Apps that draw through it, which is most of them, "
    "do not show their GPU use under their own name: it is counted as the compositor.";
inline constexpr std::string_view introSecond =
    "To find the app behind it, Korvista hides your apps one at a time for a few seconds and measures how "
    "much the compositor's GPU time drops.";

// How long a run of `count` apps takes, in whole seconds.
int estimateSeconds(std::size_t count);
AppListRules::Confirmation question(std::size_t count);
std::string progressLabel(const std::string& label);
std::string stepText(int step, int total);

struct Row {
    std::string id;
    std::string name;
    std::optional<std::string> bundleID;  // none: a symbol
    std::string value;
    double fraction = 0;
    NamedColor tint = NamedColor::purple;
    std::string detail;
    bool isRemainder = false;
    friend bool operator==(const Row&, const Row&) = default;
};
struct Results {
    std::string baselineLine;
    std::optional<std::string> nothingMeasurable;
    std::vector<Row> rows;  // causes, then the remainder
    std::optional<std::string> unmeasurable;
    std::optional<std::string> noise;
    std::string measured;
    friend bool operator==(const Results&, const Results&) = default;
};
Results results(const GPUCauseAnalysis& analysis, double date, const std::vector<std::string>& unmeasured,
                const Dates& dates = {});
}  // namespace GPUCause

}  // namespace korvista::DiagnosisRules
