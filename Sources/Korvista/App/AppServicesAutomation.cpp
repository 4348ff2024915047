/*
 * Keeps the automation rules in memory and in the defaults, matches them against each snapshot
 * handed in and carries out what they ask for. A match either runs at once through perform() or
 * waits in pendingAutomations_ until approve() or dismiss() takes it out by its id. Whatever
 * perform() does, the outcome goes to the automation log and is recorded as an alert.
 */
#include <algorithm>

#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/Monitor.hpp"
#include "Korvista/Models/ServicesRules.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {
constexpr std::size_t kAutomationLogLimit = 100;
}

void AppServices::loadAutomations() {
    if (!defaults_.has(AutomationRule::defaultsKey)) return;
    // A stored value that does not decode gives no rules and stays as it is until the rules are written.
    auto rules = AutomationRule::loadAll(defaults_);
    if (rules.empty()) return;
    // Goes through the setter, so listeners hear of the loaded rules; the same list is also
    // written back to the defaults.
    setAutomationRules(std::move(rules));
}

void AppServices::setAutomationRules(std::vector<AutomationRule> rules) {
    // Compared before the move replaces the old list. An equal list sends no signal but is stored
    // all the same.
    const bool changed = rules != automationRules_;
    automationRules_ = std::move(rules);
    if (changed) emit automationRulesChanged();
    AutomationRule::storeAll(defaults_, automationRules_);
}

void AppServices::runAutomations(const SystemSnapshot& snapshot) {
    // Without rules the engine is not consulted, so its condition timers do not run.
    if (automationRules_.empty()) return;
    // The servers come from the last finished project scan, so the list is empty until one has
    // come back.
    std::vector<DevServer> servers;
    for (const auto& project : projects_.projects)
        servers.insert(servers.end(), project.servers.begin(), project.servers.end());
    for (const auto& match : automationEngine_.evaluate(automationRules_, snapshot, servers, now())) {
        if (ServicesRules::asksFirst(match.rule)) {
            const std::string id = match.id();
            // A waiting match with the same id is replaced and the new one goes to the front, so
            // one id never waits twice.
            std::erase_if(pendingAutomations_, [&](const AutomationMatch& m) { return m.id() == id; });
            pendingAutomations_.insert(pendingAutomations_.begin(), match);
            emit pendingAutomationsChanged();
            if (askAboutAutomation_) askAboutAutomation_(match);
        } else {
            perform(match);
        }
    }
}

void AppServices::perform(const AutomationMatch& match) {
    // Planned against the apps as the monitor has them now, since a match may have waited a while
    // for approval.
    const std::vector<AppGroup> current = monitor_ ? monitor_->snapshot().apps : std::vector<AppGroup>{};
    const auto plan = ServicesRules::planAutomation(match, current);
    switch (plan.step) {
        case ServicesRules::AutomationPlan::Step::quitApp:
            // Signals go only to processes that still are the sampled ones, never to this application.
            ProcessActions::quit(*plan.app, false,
                                 env_.processActions ? *env_.processActions : ProcessActions::System::live());
            break;
        case ServicesRules::AutomationPlan::Step::stopServer:
            if (env_.stopServer) env_.stopServer(*plan.server);
            scanProjects();
            break;
        case ServicesRules::AutomationPlan::Step::nothing: break;
    }
    automationLog_.insert(automationLog_.begin(), {now(), plan.logText});
    // Newest entries stand first, so the last one is the oldest. One entry is added per call, so
    // dropping one is enough: 101 becomes 100.
    if (automationLog_.size() > kAutomationLogLimit) automationLog_.pop_back();
    emit automationLogChanged();
    record(AppAlert(now(), AppAlert::Kind::automation, std::nullopt, "Automation", plan.alertTitle,
                    plan.logText));
}

void AppServices::approve(const std::string& matchID) {
    const auto found = std::find_if(pendingAutomations_.begin(), pendingAutomations_.end(),
                                    [&](const AutomationMatch& m) { return m.id() == matchID; });
    // An id already approved or dismissed is no longer found, so approving twice performs the
    // action once.
    if (found == pendingAutomations_.end()) return;
    // A copy, because the erase below invalidates the iterator.
    const AutomationMatch match = *found;
    std::erase_if(pendingAutomations_, [&](const AutomationMatch& m) { return m.id() == matchID; });
    emit pendingAutomationsChanged();
    perform(match);
}

void AppServices::dismiss(const std::string& matchID) {
    std::erase_if(pendingAutomations_, [&](const AutomationMatch& m) { return m.id() == matchID; });
    emit pendingAutomationsChanged();
}

}  // namespace korvista
