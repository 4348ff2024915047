/*
 * Turns app snapshots, the core topology and the state of instruction counting into the rows and
 * sentences of two cards. For the core-type card, `layout` settles whether a split by core type
 * can be shown; the `attributed` flag then selects between performance-core share and IPC in
 * `busy`, `emptyText` and `rowHelp`, so one card must pass them the same value. For the neural
 * processor card, `users` picks and orders the apps and `total` sums that list. The functions keep
 * no state between calls, and the lists they return are copies, so the caller's apps stay
 * untouched.
 */
#include "Korvista/Models/Overview/ChipCardRules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Korvista/Models/Components/Metric.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista::CoreTypeRules {

std::vector<AppGroup> busy(const std::vector<AppGroup>& apps, bool attributed) {
    std::vector<AppGroup> out;
    // Filtering comes before the cut to eight, so a busy app without the wanted figure cannot take
    // a row from one that has it. The flag decides which figure counts: an app with an IPC but no
    // share is dropped when `attributed` is true.
    for (const auto& a : apps)
        if ((attributed ? a.pCoreShare.has_value() : a.ipc.has_value()) && a.cpuPercent >= 1)
            out.push_back(a);
    // Apps with equal CPU use keep the order they had in the input.
    std::stable_sort(out.begin(), out.end(),
                     [](const AppGroup& x, const AppGroup& y) { return x.cpuPercent > y.cpuPercent; });
    // The size check matters because `resize` would otherwise pad a shorter list with blank apps.
    if (out.size() > 8) out.resize(8);
    return out;
}

Layout layout(const CoreTopology& topology) {
    if (topology.isClassic()) return Layout::split;
    return topology.clusters.size() > 1 ? Layout::many : Layout::single;
}

// Shares matter only for a split processor; the other layouts pass through unchanged. One app with
// a share is enough for `split`. An empty app list gives `splitUnmeasured`, because `any_of` over
// nothing is false.
Layout layout(const CoreTopology& topology, const std::vector<AppGroup>& apps) {
    const auto plain = layout(topology);
    if (plain != Layout::split) return plain;
    const bool measured =
        std::any_of(apps.begin(), apps.end(), [](const AppGroup& a) { return a.pCoreShare.has_value(); });
    return measured ? Layout::split : Layout::splitUnmeasured;
}

std::string title(Layout layout) {
    // `splitUnmeasured` falls under the IPC title with the others, as its card has no split to
    // announce.
    return layout == Layout::split ? "Performance and efficiency cores" : "Instructions per cycle";
}

std::string explanation(Layout layout) {
    switch (layout) {
        case Layout::split:
            return "Performance cores are fast and draw more power; efficiency cores are slower and frugal. "
                   "IPC is how many instructions an app gets through per clock cycle.";
        case Layout::single:
            return "IPC is how many instructions an app gets through per clock cycle. This processor has one "
                   "kind of core, so there is no split by core type.";
        case Layout::splitUnmeasured:
            return "IPC is how many instructions an app gets through per clock cycle. Linux does not report "
                   "how an app's time divides between this processor's performance and efficiency cores, so "
                   "the split is not shown.";
        // Leaves the switch for the text at the end, which also gives the function a return value
        // for a number outside the enum.
        case Layout::many: break;
    }
    return "IPC is how many instructions an app gets through per clock cycle. This chip has more than two "
           "kinds of cores, so the split by core type is not shown.";
}

// The order of the tests decides the text. A missing first reading hides everything else, counter
// trouble comes before idleness, and only then do the apps themselves explain the empty list.
// Counter trouble is skipped when `attributed` is true, since the card then shows shares and not
// IPC.
std::string emptyText(const std::vector<AppGroup>& apps, bool attributed, const InstructionCounting& counting,
                      bool measured) {
    using State = InstructionCounting::State;
    // Before the first reading there are no apps and no counting state to speak of.
    if (!measured) return measuringText;
    if (!attributed && counting.state == State::unsupported)
        return "IPC is not measured: this processor's counters are not available to Linux here, as in most "
               "virtual machines.";
    if (!attributed && counting.state == State::refused) {
        // The setting is optional and is dereferenced twice below, so this case has to return
        // first.
        if (!counting.paranoid)
            return "IPC is not measured: Linux refused to count instructions, and the setting "
                   "kernel.perf_event_paranoid could not be read.";
        // A value of 3 gets the advice to go to 2 or below. A value of 1 already meets that
        // advice, so it falls through to the plainer text that only reports the refusal and the
        // value.
        if (*counting.paranoid > 2)
            return fmt::format(
                "IPC is not measured: the setting kernel.perf_event_paranoid is {}, which lets only "
                "root count instructions. At 2 or below your own apps are counted.",
                *counting.paranoid);
        return fmt::format(
            "IPC is not measured: Linux refused to count these apps' instructions "
            "(kernel.perf_event_paranoid is {}).",
            *counting.paranoid);
    }
    // The same 1 % threshold as in `busy`, so this sentence agrees with the row filter: an app at
    // 0.9 % is idle for both.
    const bool anyBusy =
        std::any_of(apps.begin(), apps.end(), [](const AppGroup& a) { return a.cpuPercent >= 1; });
    if (!anyBusy) return "No app is busy right now.";
    if (attributed)
        return "The split by core type is not measured on this computer: Linux does not report an app's time "
               "on each kind of core.";
    // Some app is busy here, yet no row came out of it. Without privileges the text puts that down
    // to the app belonging to another user; with them, or in a counting state not tested above,
    // the last text asks for patience.
    if (counting.state == State::counting && !counting.privileged)
        return "None of your own apps is busy right now; other users' apps are counted only for root.";
    return "Counting instructions of the busiest apps; their IPC shows with the next update.";
}

std::optional<std::string> footnote(const InstructionCounting& counting) {
    using State = InstructionCounting::State;
    if (counting.state == State::unsupported || counting.state == State::refused) return std::nullopt;
    return counting.privileged ? "Counted for the busiest processes of every user."
                               : "Only your own processes; other users' need root.";
}

long long sharePercent(const AppGroup& app) {
    // A missing share counts as 0, so callers that must tell "none" from "0 %" have to check
    // `pCoreShare` first. A share of 0.625 becomes 62.5 and then 63. `shareText` and `rowHelp`
    // both use this, so a row and its help show the same number.
    return std::llround(app.pCoreShare.value_or(0) * 100);
}

std::string shareText(const AppGroup& app) {
    return fmt::format("P {} %", sharePercent(app));
}

std::string ipcText(const AppGroup& app) {
    // fmt ignores the C locale, so the decimal mark is always a full stop.
    return app.ipc ? fmt::format("IPC {:.2f}", *app.ipc) : std::string("\u2013");
}

std::string rowHelp(const AppGroup& app, bool attributed) {
    const std::string cpu = Format::percent(app.cpuPercent, 0);
    if (!attributed) return cpu;
    return fmt::format("{} CPU \u00b7 {} % on performance cores", cpu, sharePercent(app));
}

}  // namespace korvista::CoreTypeRules

namespace korvista::NeuralEngineRules {

std::vector<AppGroup> users(const std::vector<AppGroup>& apps) {
    std::vector<AppGroup> out;
    // An unread holding and a holding of zero are both left out here; `emptyText` is where the two
    // are told apart.
    for (const auto& a : apps)
        if (a.neuralMemory.value_or(0) > 0) out.push_back(a);
    std::stable_sort(out.begin(), out.end(), [](const AppGroup& x, const AppGroup& y) {
        return x.neuralMemory.value_or(0) > y.neuralMemory.value_or(0);
    });
    return out;
}

// Sums exactly the list it is given. Pass the whole result of `users`, not the rows cut to
// `rowLimit`, or the total misses the apps beyond the eighth.
std::optional<std::string> total(const std::vector<AppGroup>& users) {
    if (users.empty()) return std::nullopt;
    std::uint64_t sum = 0;
    for (const auto& a : users) sum += a.neuralMemory.value_or(0);
    return Format::memory(sum);
}

std::optional<std::string> power(std::optional<double> watts) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // yields no value. Exactly 0.005 yields none either.
    if (!watts || !(*watts > 0.005)) return std::nullopt;
    return Format::watts(*watts);
}

std::string emptyText(const std::vector<AppGroup>& apps, bool measured) {
    if (!measured) return measuringText;
    // Tests for a reading, not for an amount: an app holding 0 bytes still shows that the figure
    // could be read, so the text says that no app holds memory and not that there is no processor.
    const bool present =
        std::any_of(apps.begin(), apps.end(), [](const AppGroup& a) { return a.neuralMemory.has_value(); });
    if (!present) return "This computer has no neural processor that Linux reports.";
    return "No app holds neural processor memory right now. Apps that run local models on it show up here.";
}

}  // namespace korvista::NeuralEngineRules
