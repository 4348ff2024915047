/*
 * Each `poll` collects the replies to the previous round of pings, sends a new round under a new
 * serial, and judges every app by the windows it was asked through last time. `serial_` and
 * `pinged_` carry one round over to the next, so a verdict comes one poll after its ping.
 */
#include "KorvistaCore/Diagnosis/WindowPings.hpp"

#include <algorithm>

namespace korvista {

WindowPings::WindowPings(std::unique_ptr<platform::WindowSystem> windows, AppOf appOf)
    : windows_(std::move(windows)), appOf_(std::move(appOf)) {}

std::vector<HangDetector::Answer> WindowPings::poll() {
    if (!windows_) return {};
    // Only answers to the last ping count: an app that answers an older one late is still behind.
    std::set<std::uint32_t> answered;
    for (const auto& reply : windows_->replies())
        if (reply.serial == serial_) answered.insert(reply.window);

    std::vector<HangDetector::Answer> answers;
    std::map<std::int32_t, std::set<std::uint32_t>> asking;
    // Skips 0 on wrap-around: 4294967295 + 1 is 0 in 32 bits, so 1 follows. 0 remains the value
    // from before the first ping.
    const std::uint32_t next = serial_ + 1 == 0 ? 1 : serial_ + 1;
    for (const auto& w : windows_->windows()) {
        if (!w.normal || !w.answersPing || !w.pid) continue;
        const auto app = appOf_ ? appOf_(*w.pid) : std::nullopt;
        if (!app) continue;
        const bool known = std::any_of(answers.begin(), answers.end(),
                                       [&](const HangDetector::Answer& a) { return a.pid == app->pid; });
        if (!known) answers.push_back({app->pid, app->bundleID, app->name, std::nullopt});
        asking[app->pid].insert(w.id);
        windows_->ping(w.id, next);
    }
    for (auto& answer : answers) {
        const auto last = pinged_.find(answer.pid);
        if (last == pinged_.end()) continue;  // not asked before: no answer to judge yet
        // One reply is enough: an app asked through windows 5 and 6 that answers only for 6 is
        // responsive.
        answer.unresponsive = std::none_of(last->second.begin(), last->second.end(),
                                           [&](std::uint32_t window) { return answered.contains(window); });
    }
    serial_ = next;
    // Replaced, not merged: an app without a window this round is forgotten and comes back
    // unjudged.
    pinged_ = std::move(asking);
    return answers;
}

}  // namespace korvista
