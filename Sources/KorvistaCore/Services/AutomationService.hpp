#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KorvistaCore/Alerts/AutomationEngine.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"

namespace korvista {

class AlertService;
class ProjectWatcher;

// The user's automation rules (kept in the settings), the engine that matches them against each snapshot, the
// matches that wait for the user's answer, and the log of what was done. A match either acts at once or, for
// rules that ask first, waits and is published as a question. Every action is logged and recorded as an
// alert with what it came to (a quit the system refused says so). Construction reads the rules, and the
// rules' pauses and the log that an earlier run kept in `memoryPath` (AutomationMemory), which every change
// of them replaces; with no path they live in memory alone.
class AutomationService {
public:
    struct Environment {
        // Asks an app to quit, on the pipeline's queue; only processes that are still the sampled ones, never
        // this program. What it came to is logged and told.
        std::function<ServicesRules::QuitResult(const AppGroup&)> quitApp;
        std::function<bool(const DevServer&)> stopServer;
    };

    // `latest` is the last snapshot handed to the pipeline: the apps an action looks up.
    AutomationService(const PipelineContext& context, Environment environment, AlertService& alerts,
                      ProjectWatcher& projects, const SharedSnapshot& latest,
                      std::filesystem::path memoryPath = {});

    // Matches the rules against the snapshot; without rules the engine is not consulted, so its condition
    // timers do not run.
    void run(const SystemSnapshot& snapshot);
    // Keeps and stores the rules, also when they are unchanged.
    void setRules(std::vector<AutomationRule> rules);
    // The user's answers to a waiting match; unknown ids change nothing. "Not now" is logged with when the
    // rule may ask about it again.
    void approve(const std::string& matchID);
    void dismiss(const std::string& matchID);

    const std::vector<AutomationRule>& rules() const { return rules_; }
    const std::vector<AutomationMatch>& pending() const { return pending_; }
    const std::vector<AutomationLogEntry>& log() const { return log_; }

private:
    void perform(const AutomationMatch& match);
    void addToLog(double date, std::string text);
    void remember();

    const PipelineContext& ctx_;
    Environment env_;
    AlertService& alerts_;
    ProjectWatcher& projects_;
    const SharedSnapshot& latest_;
    std::filesystem::path memoryPath_;
    std::vector<AutomationRule> rules_;
    std::vector<AutomationMatch> pending_;
    std::vector<AutomationLogEntry> log_;
    AutomationEngine engine_;
};

}  // namespace korvista
