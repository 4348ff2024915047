#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "KorvistaCore/Diagnosis/Diagnosis.hpp"
#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Projects/DevServer.hpp"
#include "KorvistaCore/Status/ICloudStatus.hpp"
#include "KorvistaCore/Status/StartupItems.hpp"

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

// The quitting app's processes that the user may act on (their own, `ownUID`; every one for root) are
// counted in the question; it tells that the app can ask to save only where its windows are asked to close
// first (`asksWindows`: an X11 session).
AppListRules::Confirmation quitQuestion(const AppGroup& app, std::uint32_t ownUID, bool asksWindows);
// What a finding's quit button says before it is pressed: offered for a program with one of the user's
// processes, and to root for every program; for one whose processes all belong to other users, not offered,
// with a note that says whose it is (`userName` gives an account's name; none: its number is shown). No note
// for the other actions or for an app that is no longer running.
struct QuitOffer {
    bool enabled = true;
    std::optional<std::string> note;
    friend bool operator==(const QuitOffer&, const QuitOffer&) = default;
};
QuitOffer quitOffer(const Diagnosis::Action& action, const std::vector<AppGroup>& apps, std::uint32_t ownUID,
                    const std::function<std::optional<std::string>(std::uint32_t)>& userName);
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

}  // namespace korvista::DiagnosisRules
