#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "Platform/Processes/ProcessControl.hpp"

// The app list: which apps show and in what order, the texts of its rows and confirmations, and the pause
// and resume of a process row.
namespace korvista::AppListRules {

// The figure a row shows and ranks by, and its colour.
// None where the figure was not measured; ranked as 0.
std::optional<double> value(Metric metric, const AppGroup& app);
std::optional<double> value(Metric metric, const ProcessSample& process);
NamedColor color(Metric metric);

// Whether `text` holds `part`, ignoring letter case by the rules of Unicode case folding.
bool containsIgnoringCase(std::string_view text, std::string_view part);

// The snapshot's apps: without the system group unless shown, filtered by the search text (name or a
// process name holds it; or a process's pid is exactly it), ranked by the metric, highest first (stable),
// cut to the limit. None where no app's figure was measured (`rankingNotMeasured` says why): a list of
// dashes ranks nothing.
std::vector<AppGroup> apps(const SystemSnapshot& snapshot, Metric metric, std::string_view search,
                           std::optional<std::int64_t> limit, bool showSystem);
// The same groups where they are in the snapshot, which must outlive the result: a group of thousands of
// processes is not copied on every sample.
std::vector<const AppGroup*> ranked(const SystemSnapshot& snapshot, Metric metric, std::string_view search,
                                    std::optional<std::int64_t> limit, bool showSystem);
// The group's processes ranked the same way.
std::vector<ProcessSample> processes(const AppGroup& app, Metric metric);
// The line under a list of apps ranked by processor time that tells what ended processes used and no app
// could be given (`SystemSnapshot::unattributedCpuPercent`); none for another metric or where there is none.
std::optional<std::string> unplacedTimeNote(Metric metric, const SystemSnapshot& snapshot);

std::string processCountText(std::size_t count);   // "1 process", "3 processes"
std::string quitTooltip(const std::string& name);  // "Quit <name>…"
// "pid 812", with " · limited details" when the process could not be read in full.
std::string pidLine(const ProcessSample& process);

// A question asked before an action that cannot be undone (quit, force quit, pause, stop). Cancel is always
// the default answer, so a stray Return never ends anything.
struct Confirmation {
    enum class Button { action, cancel };
    std::string title;
    std::string message;
    std::string action;  // the button that goes ahead: "Quit", "Force Quit", "Pause", ...
    Button defaultButton = Button::cancel;
    friend bool operator==(const Confirmation&, const Confirmation&) = default;
};
Confirmation confirmation(std::string title, std::string message, std::string action);

// The actions a row offers. A group's quit and force quit: every group but the system's and, for anyone but
// root, but one whose processes all belong to other users. A process's quit and force quit: a process this
// user may signal (not pid 0 or 1, not this application, not another user's unless this user is root); the
// processes inside the system group keep theirs.
bool offersGroupQuit(const AppGroup& app, std::uint32_t myUID);
bool offersProcessQuit(const ProcessSample& process, std::int32_t myPID, std::uint32_t myUID);

// Whose a group is that this user may not quit because all its processes belong to other users: "another user
// (bob)", "another user (user 1001)" when `userName` knows no name, or "other users"; none for a group this
// user may quit (root may quit every user's).
using UserNames = std::function<std::optional<std::string>(std::uint32_t uid)>;
std::optional<std::string> othersOwning(const AppGroup& app, std::uint32_t myUID, const UserNames& userName);
// A group row's second line: "3 processes", and whose it is where othersOwning names it
// ("3 processes · belongs to another user (bob)").
std::string groupCaption(const AppGroup& app, std::uint32_t myUID, const UserNames& userName);

// A quit waiting for the user's confirmation.
struct QuitRequest {
    std::variant<AppGroup, ProcessSample> target;
    bool force = false;
    // An X11 session: a quit asks the windows to close first, so the app can ask to save.
    bool asksWindows = false;

    std::string id() const;
    std::string title() const;    // "Quit Safari?", "Force quit Safari?"
    std::string message() const;  // "3 processes will close.", "Process 812 will close." (+ a note)
    std::string button() const;   // "Quit" or "Force Quit"
    Confirmation confirmation() const;
};
inline constexpr std::string_view quitFailedTitle = "Could not quit";
// Said of a quit that asks the app's windows to close first.
inline constexpr std::string_view savesFirstNote = " The app can ask you to save first.";

// The path "Show in File Manager" reveals: the bundle path, else the first process's path.
std::optional<std::string> revealPath(const AppGroup& app);

// The items of a row's menu, in order. A group's menu has quit and force quit only where offersGroupQuit
// allows; a process's menu offers pause, resume, quit and force quit only for a process this user may signal.
enum class RowAction { quit, forceQuit, inspect, pause, resume, reveal, copyName, copyPath };
struct MenuItem {
    RowAction action;
    std::string title;
    bool separatorBefore = false;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};
std::vector<MenuItem> appMenu(const AppGroup& app, std::uint32_t myUID);
std::vector<MenuItem> processMenu(const ProcessSample& process, std::int32_t myPID, std::uint32_t myUID);

// While the user points at the list or answers a menu or a question, its rows keep their places so that
// what is under the pointer stays there: the groups and processes seen before keep their earlier order
// (those gone drop out) and new ones follow in ranked order.
std::vector<AppGroup> heldOrder(std::vector<AppGroup> ranked, const std::vector<std::string>& shownIDs);
std::vector<const AppGroup*> heldOrder(std::vector<const AppGroup*> ranked,
                                       const std::vector<std::string>& shownIDs);
struct ProcessKey {
    std::int32_t pid = 0;
    double startTime = 0;
    friend bool operator==(const ProcessKey&, const ProcessKey&) = default;
};
ProcessKey key(const ProcessSample& process);
std::vector<ProcessSample> heldOrder(std::vector<ProcessSample> ranked, const std::vector<ProcessKey>& shown);

// The pause item of a process's menu: resume only for this user's paused process.
enum class PauseItem { resume, pause, none };
PauseItem pauseItem(const ProcessSample& process, std::int32_t myPID, std::uint32_t myUID);

std::string pauseTitle(const std::string& name);  // "Pause <name>?"
inline constexpr std::string_view pauseMessage =
    "It stops running until you resume it or it quits. Paused apps don't respond.";
Confirmation pauseConfirmation(const ProcessSample& process);

// What pause and resume do to the machine; tests replace it.
struct SignalSystem {
    std::int32_t ownPID = 0;
    std::uint32_t ownUID = 0;
    // Signals the process only when it is still the sampled one (start time), through a pidfd.
    std::function<platform::SignalResult(std::int32_t pid, double startTime, bool hasDetails, int signal)>
        send;

    static const SignalSystem& system();
};

// Pauses the process with SIGSTOP; on refusal the alert texts.
struct PauseFailure {
    std::string message;      // "Could not pause <name>"
    std::string informative;  // "Linux did not allow Korvista to pause it (pid <pid>)."
};
std::optional<PauseFailure> pause(const ProcessSample& process,
                                  const SignalSystem& system = SignalSystem::system());
// Resumes with SIGCONT, only a process of this user; silent on failure. True when the signal went out.
bool resume(const ProcessSample& process, const SignalSystem& system = SignalSystem::system());

// The icon cache's key of a group and the symbol of a group without a desktop entry.
std::string iconKey(const AppGroup& app);
std::string fallbackSymbol(const AppGroup& app);  // "apple.logo" for the system group, else "terminal.fill"

}  // namespace korvista::AppListRules
