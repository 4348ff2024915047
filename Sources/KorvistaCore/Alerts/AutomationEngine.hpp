#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "KorvistaCore/Alerts/AutomationRule.hpp"
#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Projects/DevServer.hpp"

namespace korvista {

// One line of the automation log: when, and what was done.
using AutomationLogEntry = std::pair<double, std::string>;

// A rule that holds now, with what to act on and why.
struct AutomationMatch {
    // What the action acts on, in this order: the app group that met the condition, the idle development
    // server, or nothing (the battery and memory-pressure triggers). The app's processes and the server keep
    // their start times, so whoever acts on a match later checks it still meets the same processes.
    using Target = std::variant<AppGroup, DevServer, std::monostate>;

    AutomationRule rule;  // a copy of the rule that matched
    Target target = std::monostate{};
    std::string reason;  // one sentence; the body of the question notification
    double date = 0;     // the evaluation time, seconds since 1970

    // The rule's id, then ":" and the app group's id, or ":", the server's pid, ":" and its start time (so a
    // restarted server that got the old pid is a different match), or nothing more for no target. The same
    // condition on the same thing gives the same id.
    std::string id() const;

    friend bool operator==(const AutomationMatch&, const AutomationMatch&) = default;
};

// Turns the rules into matches, once per sample. It remembers since when each time-bound condition has held,
// when each development server was first seen, and when each match was last returned; a match comes again at
// most once per cool-down. It only decides: nothing on the machine changes. For one thread; its owner keeps
// the cool-downs across launches (pauses, restorePauses).
class AutomationEngine {
public:
    AutomationEngine() = default;
    AutomationEngine(const AutomationEngine&) = delete;
    AutomationEngine& operator=(const AutomationEngine&) = delete;

    // Least seconds between two returns of the same match id.
    double cooldown() const { return cooldown_; }

    // The enabled rules that hold now, in rule order (and server order within an idle-server rule), less
    // those still cooling down. `servers` are the development servers of the latest project scan; `now` is
    // the evaluation time.
    std::vector<AutomationMatch> evaluate(const std::vector<AutomationRule>& rules,
                                          const SystemSnapshot& snapshot,
                                          const std::vector<DevServer>& servers, double now);

    // The match ids still cooling down at `now`, each with when it was last returned.
    std::map<std::string, double> pauses(double now) const;
    // Takes the pauses of an earlier run, so a cool-down goes on across a restart. One dated after `now` (the
    // clock was set back since) would hold its match back past its hour and is left out, as is one already
    // over; a later return already known is kept.
    void restorePauses(const std::map<std::string, double>& pauses, double now);

    // The key under which a server's first sighting is kept: pid and start time.
    static std::string serverKey(const DevServer& server);

private:
    std::unordered_map<std::string, double> conditionSince_;
    std::unordered_map<std::string, double> lastFired_;
    std::unordered_map<std::string, double> firstSeen_;
    double cooldown_ = 3600;
};

}  // namespace korvista

template <>
struct std::hash<korvista::AutomationMatch> {
    std::size_t operator()(const korvista::AutomationMatch& v) const noexcept;
};
