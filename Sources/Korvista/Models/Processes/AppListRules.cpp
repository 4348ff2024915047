/*
 * Turns a system snapshot into what the app list shows and guards the pause and resume signals
 * sent from its rows. `ranked` filters, sorts and cuts the snapshot's groups by pointer; `apps`
 * copies that result, and `heldOrder` can then put rows already on screen back in their earlier
 * places. The menu, caption and confirmation functions work from the sampled data alone and share
 * the ownership rules of `ProcessActions`, so texts and offered actions agree. Only `pause` and
 * `resume` touch the machine, through the `SignalSystem` they are given.
 */
#include "Korvista/Models/Processes/AppListRules.hpp"

#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <set>

#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/PauseRules.hpp"
#include "KorvistaCore/Model/ProcessIdentity.hpp"
#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista::AppListRules {

std::optional<std::string> unplacedTimeNote(Metric metric, const SystemSnapshot& snapshot) {
    if (metric != Metric::cpu) return std::nullopt;
    auto note = unattributedTimeNote(snapshot.unattributedCpuPercent, snapshot.exitLoss);
    // The empty check comes first because `front()` of an empty string is undefined, and so is
    // `toupper` of a negative `char`, hence the cast.
    if (note && !note->empty())
        note->front() = static_cast<char>(std::toupper(static_cast<unsigned char>(note->front())));
    return note;
}

std::optional<double> value(Metric metric, const AppGroup& a) {
    return figureOf(metric, a);
}

std::optional<double> value(Metric metric, const ProcessSample& p) {
    return figureOf(metric, p);
}

NamedColor color(Metric metric) {
    return metricColor(metric);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    // ICU's `indexOf` reports an empty search text as not found, so this case has to be answered
    // before it.
    if (part.empty()) return true;
    const auto fold = [](std::string_view s) {
        auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
        // Full folding can change the length of the text: "ß" becomes "ss", so "STRASSE" is found
        // in "straße". Both sides are folded the same way, and the position found is used only as
        // a yes or no.
        u.foldCase();
        return u;
    };
    return fold(text).indexOf(fold(part)) >= 0;
}

std::vector<AppGroup> apps(const SystemSnapshot& snapshot, Metric metric, std::string_view search,
                           std::optional<std::int64_t> limit, bool showSystem) {
    // Sorted by reference, so only the rows kept are copied with their processes.
    const auto kept = ranked(snapshot, metric, search, limit, showSystem);
    std::vector<AppGroup> out;
    out.reserve(kept.size());
    for (const AppGroup* app : kept) out.push_back(*app);
    return out;
}

std::vector<const AppGroup*> ranked(const SystemSnapshot& snapshot, Metric metric, std::string_view search,
                                    std::optional<std::int64_t> limit, bool showSystem) {
    std::vector<const AppGroup*> kept;
    if (rankingNotMeasured(metric, snapshot.apps)) return kept;
    for (const auto& app : snapshot.apps) {
        // This comes before the search, so a hidden system group stays hidden even when one of its
        // processes matches the text.
        if (!showSystem && app.kind == AppGroup::Kind::system) continue;
        if (!search.empty()) {
            bool match = containsIgnoringCase(app.name, search);
            for (std::size_t i = 0; !match && i < app.processes.size(); ++i) {
                const auto& p = app.processes[i];
                // A name may match in part, but a pid must match as a whole: "812" finds pid 812,
                // while "81" does not find it by its number.
                match = containsIgnoringCase(p.name, search) || std::to_string(p.pid) == search;
            }
            if (!match) continue;
        }
        kept.push_back(&app);
    }
    // Equal figures keep their snapshot order, so tied rows do not swap places through the sort
    // itself.
    std::stable_sort(kept.begin(), kept.end(), [metric](const AppGroup* a, const AppGroup* b) {
        return rankedBefore(value(metric, *a), value(metric, *b));
    });
    // No limit or a negative one keeps every row, and 0 keeps none. The size comparison matters
    // because `resize` can also grow: a limit of 5 with 3 rows would append two null pointers,
    // which `apps` would then dereference.
    if (limit && *limit >= 0 && static_cast<std::size_t>(*limit) < kept.size())
        kept.resize(static_cast<std::size_t>(*limit));
    return kept;
}

std::vector<ProcessSample> processes(const AppGroup& app, Metric metric) {
    // Sorts a copy, so the group keeps its own process order; `revealPath` and `iconKey` depend on
    // which process comes first there.
    auto out = app.processes;
    std::stable_sort(out.begin(), out.end(), [metric](const ProcessSample& a, const ProcessSample& b) {
        return rankedBefore(value(metric, a), value(metric, b));
    });
    return out;
}

std::string processCountText(std::size_t count) {
    return Format::counted(static_cast<std::int64_t>(count), "process", "processes");
}

std::string quitTooltip(const std::string& name) {
    return "Quit " + name + "\u2026";
}

std::string pidLine(const ProcessSample& p) {
    std::string line = "pid " + std::to_string(p.pid);
    if (!p.hasDetails) line += " \u00b7 limited details";
    return line;
}

Confirmation confirmation(std::string title, std::string message, std::string action) {
    return Confirmation{std::move(title), std::move(message), std::move(action),
                        Confirmation::Button::cancel};
}

bool offersGroupQuit(const AppGroup& app, std::uint32_t myUID) {
    // A group without processes does not count as belonging to others, so it is still offered
    // unless it is the system's.
    return ProcessActions::mayActOnGroup(app) && !ProcessActions::belongsToOthers(app, myUID);
}

bool offersProcessQuit(const ProcessSample& p, std::int32_t myPID, std::uint32_t myUID) {
    // Goes by the sampled pid and uid alone. `ProcessActions::quit` checks again at the time of
    // the action that the pid is still the same process.
    return p.pid >= 2 && p.pid != myPID && ProcessActions::mayActOn(p.uid, myUID);
}

std::optional<std::string> othersOwning(const AppGroup& app, std::uint32_t myUID, const UserNames& userName) {
    // `belongsToOthers` is false for an empty group, so past this point there is at least one
    // process and `owners.begin()` below can be read.
    if (app.kind == AppGroup::Kind::system || !ProcessActions::belongsToOthers(app, myUID))
        return std::nullopt;
    // The set merges repeated owners: uids 1001, 1001 give one named user, while 1001, 1002 give
    // "other users".
    std::set<std::uint32_t> owners;
    for (const auto& p : app.processes) owners.insert(p.uid);
    if (owners.size() > 1) return "other users";
    const auto uid = *owners.begin();
    // Calling an empty `std::function` throws, so without a lookup the text falls back to the
    // number, as it does for an unknown uid.
    const auto name = userName ? userName(uid) : std::nullopt;
    return "another user (" + (name ? utf8::printable(*name) : "user " + std::to_string(uid)) + ")";
}

std::string groupCaption(const AppGroup& app, std::uint32_t myUID, const UserNames& userName) {
    auto text = processCountText(app.processes.size());
    if (const auto whose = othersOwning(app, myUID, userName)) text += " \u00b7 belongs to " + *whose;
    return text;
}

std::string QuitRequest::id() const {
    // The flag is part of the id so that quit and force quit of one target are different requests:
    // "pid-812-false" and "pid-812-true".
    const std::string f = force ? "true" : "false";
    if (const auto* p = std::get_if<ProcessSample>(&target)) return "pid-" + std::to_string(p->pid) + "-" + f;
    return "app-" + std::get<AppGroup>(target).id + "-" + f;
}

std::string QuitRequest::title() const {
    const std::string& name = std::holds_alternative<ProcessSample>(target)
                                  ? std::get<ProcessSample>(target).name
                                  : std::get<AppGroup>(target).name;
    return std::string(force ? "Force quit" : "Quit") + " " + name + "?";
}

std::string QuitRequest::message() const {
    std::string text;
    if (const auto* p = std::get_if<ProcessSample>(&target)) {
        text = "Process " + std::to_string(p->pid) + " will close.";
    } else {
        const auto count = std::get<AppGroup>(target).processes.size();
        text = Format::counted(static_cast<std::int64_t>(count), "process", "processes") + " will close.";
    }
    // Force comes first because a forced quit asks no windows, even when `asksWindows` is set;
    // promising a chance to save would be untrue then.
    if (force)
        text += " Unsaved changes will be lost.";
    else if (asksWindows)
        text += savesFirstNote;
    return text;
}

std::string QuitRequest::button() const {
    return force ? "Force Quit" : "Quit";
}

Confirmation QuitRequest::confirmation() const {
    // The namespace has to be spelled out: inside the struct, the plain name finds this member,
    // which takes no arguments.
    return AppListRules::confirmation(title(), message(), button());
}

Confirmation pauseConfirmation(const ProcessSample& process) {
    return confirmation(pauseTitle(process.name), std::string(pauseMessage), "Pause");
}

std::optional<std::string> revealPath(const AppGroup& app) {
    if (app.bundlePath) return app.bundlePath;
    // Only the first process is looked at; when it has no path, the later ones are not searched.
    if (!app.processes.empty() && app.processes.front().path) return app.processes.front().path;
    return std::nullopt;
}

std::vector<MenuItem> appMenu(const AppGroup& app, std::uint32_t myUID) {
    std::vector<MenuItem> items;
    if (offersGroupQuit(app, myUID)) {
        items.push_back({RowAction::quit, "Quit " + app.name + "\u2026"});
        items.push_back({RowAction::forceQuit, "Force Quit " + app.name + "\u2026"});
    }
    if (revealPath(app)) items.push_back({RowAction::reveal, "Show in File Manager", !items.empty()});
    // The separator belongs after the quit items, on whichever item follows them. With a path that
    // is "Show in File Manager", which already carries it, so "Copy Name" gets one only when force
    // quit is still the last item.
    const bool afterQuit = !items.empty() && items.back().action == RowAction::forceQuit;
    items.push_back({RowAction::copyName, "Copy Name", afterQuit});
    return items;
}

std::vector<MenuItem> processMenu(const ProcessSample& p, std::int32_t myPID, std::uint32_t myUID) {
    std::vector<MenuItem> items{{RowAction::inspect, "Inspect\u2026"}};
    // `add` gives this flag to the next item and clears it, so a section gets one separator
    // however many items it has. With a pause item, that item carries it; without one, "Quit
    // Process…" does.
    bool section = true;
    const auto add = [&](RowAction action, std::string title) {
        items.push_back({action, std::move(title), section});
        section = false;
    };
    switch (pauseItem(p, myPID, myUID)) {
        case PauseItem::resume: add(RowAction::resume, "Resume " + p.name); break;
        case PauseItem::pause: add(RowAction::pause, "Pause " + p.name + "\u2026"); break;
        case PauseItem::none: break;
    }
    if (offersProcessQuit(p, myPID, myUID)) {
        add(RowAction::quit, "Quit Process\u2026");
        add(RowAction::forceQuit, "Force Quit Process\u2026");
    }
    if (p.path) {
        // Starts a new section for the path items. When nothing was added above, the flag is still
        // set and this changes nothing.
        section = true;
        add(RowAction::reveal, "Show in File Manager");
        add(RowAction::copyPath, "Copy Path");
    }
    return items;
}

namespace {

// Moves the items seen before to the front in their earlier order; the rest keep their ranked order.
template <typename T, typename Key, typename KeyOf>
std::vector<T> holdOrder(std::vector<T> ranked, const std::vector<Key>& shown, KeyOf keyOf) {
    // With A, B, C, D ranked and C, X, A shown before, the result is C, A, B, D: X is gone and is
    // skipped, and B and D follow in ranked order.
    std::vector<T> out;
    out.reserve(ranked.size());
    std::vector<bool> taken(ranked.size(), false);
    for (const Key& k : shown)
        for (std::size_t i = 0; i < ranked.size(); ++i)
            if (!taken[i] && keyOf(ranked[i]) == k) {
                // A taken item has been moved from, so its key must not be read again. The `taken`
                // test stands before `keyOf` for that reason, and it also keeps a key listed twice
                // from placing one item twice.
                taken[i] = true;
                out.push_back(std::move(ranked[i]));
                break;
            }
    for (std::size_t i = 0; i < ranked.size(); ++i)
        if (!taken[i]) out.push_back(std::move(ranked[i]));
    return out;
}

}  // namespace

std::vector<AppGroup> heldOrder(std::vector<AppGroup> ranked, const std::vector<std::string>& shownIDs) {
    return holdOrder(std::move(ranked), shownIDs, [](const AppGroup& a) { return a.id; });
}

std::vector<const AppGroup*> heldOrder(std::vector<const AppGroup*> ranked,
                                       const std::vector<std::string>& shownIDs) {
    return holdOrder(std::move(ranked), shownIDs, [](const AppGroup* a) { return a->id; });
}

ProcessKey key(const ProcessSample& p) {
    // The start time tells apart two processes that had the same pid one after the other, so a
    // reused pid counts as a new row and does not inherit the old one's place.
    return {p.pid, p.startTime};
}

std::vector<ProcessSample> heldOrder(std::vector<ProcessSample> ranked,
                                     const std::vector<ProcessKey>& shown) {
    return holdOrder(std::move(ranked), shown, [](const ProcessSample& p) { return key(p); });
}

PauseItem pauseItem(const ProcessSample& p, std::int32_t myPID, std::uint32_t myUID) {
    // A paused process is never offered Pause again, and `PauseRules` is not asked about it.
    if (p.isPaused) return offersProcessQuit(p, myPID, myUID) ? PauseItem::resume : PauseItem::none;
    // `block` answers with something only when pausing is ruled out, so an empty answer is what
    // allows the item.
    if (!PauseRules::block(p.pid, p.uid, p.name, myPID, myUID)) return PauseItem::pause;
    return PauseItem::none;
}

std::string pauseTitle(const std::string& name) {
    return "Pause " + name + "?";
}

const SignalSystem& SignalSystem::system() {
    // Built once, on the first call, so the own pid and uid are read a single time and shared by
    // later calls.
    static const SignalSystem system{platform::ownProcessId(), platform::ownUserId(),
                                     [](std::int32_t pid, double startTime, bool hasDetails, int signal) {
                                         return ProcessIdentity::send(pid, startTime, hasDetails, signal);
                                     }};
    return system;
}

std::optional<PauseFailure> pause(const ProcessSample& p, const SignalSystem& system) {
    // The rules are asked again here, so a caller that did not go through the menu is held to them
    // too. SIGSTOP cannot be caught or ignored, so this application must never send it to itself.
    const bool allowed = !PauseRules::block(p.pid, p.uid, p.name, system.ownPID, system.ownUID) &&
                         p.pid >= 2 && p.pid != system.ownPID;
    // The identity check and the signal go through one pidfd, so a pid taken over by another process is
    // never stopped in its place.
    if (allowed && system.send &&
        system.send(p.pid, p.startTime, p.hasDetails, SIGSTOP) == platform::SignalResult::sent)
        return std::nullopt;
    // One text covers every cause: a rule that forbids it, no `send` function, or a signal that
    // did not go out.
    return PauseFailure{
        "Could not pause " + p.name,
        AppGroup::systemName() + " did not allow Korvista to pause it (pid " + std::to_string(p.pid) + ")."};
}

bool resume(const ProcessSample& p, const SignalSystem& system) {
    // A missing `send` counts as failure, since calling an empty function would throw.
    if (p.uid != system.ownUID || p.pid < 2 || p.pid == system.ownPID || !system.send) return false;
    return system.send(p.pid, p.startTime, p.hasDetails, SIGCONT) == platform::SignalResult::sent;
}

std::string iconKey(const AppGroup& app) {
    // Follows the same order as `revealPath` but ends with the group's id, so a group without any
    // path still has a key.
    if (app.bundlePath) return *app.bundlePath;
    if (!app.processes.empty() && app.processes.front().path) return *app.processes.front().path;
    return app.id;
}

std::string fallbackSymbol(const AppGroup& app) {
    return app.kind == AppGroup::Kind::system ? "apple.logo" : "terminal.fill";
}

}  // namespace korvista::AppListRules
