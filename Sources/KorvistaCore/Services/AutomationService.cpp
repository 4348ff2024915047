/*
 * Matches the user's automation rules against each snapshot and carries out what they ask for, at
 * once or after the user has agreed. A match that asks first waits in `pending_` until approve()
 * or dismiss() finds it by its id; the others go straight to perform(), which plans the step, runs
 * it through the environment's functions and reports it in the automation log and the alert log.
 * The engine's pauses and the log are written together by remember(), once a run or an answer is
 * finished. The state has no lock, so calls belong on the context's queue.
 */
#include "KorvistaCore/Services/AutomationService.hpp"

#include <algorithm>
#include <cmath>

#include "KorvistaCore/Alerts/AutomationMemory.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Services/AlertService.hpp"
#include "KorvistaCore/Services/ProjectWatcher.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

AutomationService::AutomationService(const PipelineContext& context, Environment environment,
                                     AlertService& alerts, ProjectWatcher& projects,
                                     const SharedSnapshot& latest, std::filesystem::path memoryPath)
    : ctx_(context),
      env_(std::move(environment)),
      alerts_(alerts),
      projects_(projects),
      latest_(latest),
      memoryPath_(std::move(memoryPath)) {
    // An empty path turns the stored memory off: nothing is read here, and remember() writes
    // nothing.
    if (!memoryPath_.empty()) {
        auto memory = AutomationMemory::load(memoryPath_);
        const double now = ctx_.clock.now();
        engine_.restorePauses(memory.pauses, now);
        log_ = AutomationMemory::logUpTo(std::move(memory.log), now);
    }
    // A stored value that does not decode gives no rules and stays as it is until the rules are written.
    if (!ctx_.defaults.has(AutomationRule::defaultsKey)) return;
    auto rules = AutomationRule::loadAll(ctx_.defaults);
    if (rules.empty()) return;
    rules_ = std::move(rules);
    AutomationRule::storeAll(ctx_.defaults, rules_);
}

void AutomationService::setRules(std::vector<AutomationRule> rules) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    const bool changed = rules != rules_;
    rules_ = std::move(rules);
    if (changed && ctx_.outputs.automationRules) ctx_.outputs.automationRules(rules_);
    AutomationRule::storeAll(ctx_.defaults, rules_);
}

void AutomationService::run(const SystemSnapshot& snapshot) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    if (rules_.empty()) return;
    const auto matches = engine_.evaluate(rules_, snapshot, projects_.servers(), ctx_.clock.now());
    for (const auto& match : matches) {
        if (ServicesRules::asksFirst(match.rule)) {
            const std::string id = match.id();
            // A repeated match replaces its earlier question, so there is one entry per id, newest
            // first. The entry is in place before the question goes out, because an answer is
            // looked up here by id.
            std::erase_if(pending_, [&](const AutomationMatch& m) { return m.id() == id; });
            pending_.insert(pending_.begin(), match);
            if (ctx_.outputs.pendingAutomations) ctx_.outputs.pendingAutomations(pending_);
            if (ctx_.outputs.askAboutAutomation) ctx_.outputs.askAboutAutomation(match);
        } else {
            perform(match);
        }
    }
    // Each match starts a pause.
    if (!matches.empty()) remember();
}

// Plans against the latest snapshot, not the one that raised the match, since an approval may come
// much later. Before the first snapshot the plan is made with an empty list of apps.
void AutomationService::perform(const AutomationMatch& match) {
    const std::vector<AppGroup> none;
    auto plan = ServicesRules::planAutomation(match, latest_ ? latest_->apps : none);
    switch (plan.step) {
        case ServicesRules::AutomationPlan::Step::quitApp:
            // The outcome of the quit goes into the plan before its texts are logged below.
            if (env_.quitApp) ServicesRules::settleQuit(plan, match, env_.quitApp(*plan.app));
            break;
        case ServicesRules::AutomationPlan::Step::stopServer:
            if (env_.stopServer) env_.stopServer(*plan.server);
            // Scans again after the stop, since run() matches rules against this watcher's
            // servers.
            if (latest_) projects_.scan(latest_);
            break;
        case ServicesRules::AutomationPlan::Step::nothing: break;
    }
    const double now = ctx_.clock.now();
    addToLog(now, plan.logText);
    alerts_.record(
        AppAlert(now, AppAlert::Kind::automation, std::nullopt, "Automation", plan.alertTitle, plan.logText));
}

void AutomationService::approve(const std::string& matchID) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [&](const AutomationMatch& m) { return m.id() == matchID; });
    if (found == pending_.end()) return;
    // Copied, because the erase below invalidates `found`. The entry leaves the list before the
    // action runs, so a second approval of the same id finds nothing and returns.
    const AutomationMatch match = *found;
    std::erase_if(pending_, [&](const AutomationMatch& m) { return m.id() == matchID; });
    if (ctx_.outputs.pendingAutomations) ctx_.outputs.pendingAutomations(pending_);
    perform(match);
    remember();
}

void AutomationService::dismiss(const std::string& matchID) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [&](const AutomationMatch& m) { return m.id() == matchID; });
    if (found == pending_.end()) return;
    const AutomationMatch match = *found;
    std::erase_if(pending_, [&](const AutomationMatch& m) { return m.id() == matchID; });
    if (ctx_.outputs.pendingAutomations) ctx_.outputs.pendingAutomations(pending_);
    // The engine holds the match back for its cool-down from when it asked: the log says until when, so a
    // rule that stays quiet is not taken for a broken one.
    const double now = ctx_.clock.now();
    // Whole minutes, rounded up: "in 59m" an instant after the question would read as less than the hour.
    const double left = std::max(std::ceil((match.date + engine_.cooldown() - now) / 60) * 60, 60.0);
    // The wait shown is never under a minute. With a cool-down of 3,600 s, an answer 4,000 s after
    // the question leaves -400 s, which rounds up to -360 and is raised to 60.
    addToLog(now, "Not now: " + match.rule.summary() + ". It asks again in " + Format::duration(left) +
                      " at the earliest. " + match.reason);
    remember();
}

// Changes the log in memory and publishes it; callers reach remember() afterwards, so a run with
// several matches writes the file once. The newest entry is at the front, so the resize drops the
// oldest.
void AutomationService::addToLog(double date, std::string text) {
    log_.insert(log_.begin(), {date, std::move(text)});
    if (log_.size() > AutomationMemory::logLimit) log_.resize(AutomationMemory::logLimit);
    if (ctx_.outputs.automationLog) ctx_.outputs.automationLog(log_);
}

void AutomationService::remember() {
    if (memoryPath_.empty()) return;
    // Written to a temporary file and renamed over the old one, readable by the user only.
    if (!AutomationMemory::save({engine_.pauses(ctx_.clock.now()), log_}, memoryPath_))
        platform::log::warning("Automation pauses not written: " + memoryPath_.string());
}

}  // namespace korvista
