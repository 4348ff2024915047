/*
 * Checks each enabled rule against one snapshot and server list, gathers the candidates, then
 * drops those whose id was returned less than a cool-down ago. Conditions with a waiting time must
 * hold at every evaluation in between, since one evaluation without them erases their start. The
 * pause map is shared by evaluate, pauses and restorePauses, so earlier pauses have to be restored
 * before the first evaluation to hold back its matches.
 */
#include "KorvistaCore/Alerts/AutomationEngine.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "KorvistaCore/Alerts/AlertSupport.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Projects/CommandText.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista {

namespace {

constexpr double kGiB = 1'073'741'824.0;

// Shortest text that reads back as the same double, always with a fraction ("1700000000.0", "12.5").
std::string startTimeText(double value) {
    // Fixed notation writes large and tiny exponents out as digits: 5e-324 alone takes 326
    // characters, hence the large buffer.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

// The pointer leads into the snapshot's own list, so it is good only while that list lives
// unchanged; a match takes a copy of the group.
const AppGroup* findApp(const SystemSnapshot& snapshot, const std::string& appID) {
    const auto it = std::find_if(snapshot.apps.begin(), snapshot.apps.end(),
                                 [&](const AppGroup& g) { return g.id == appID; });
    return it == snapshot.apps.end() ? nullptr : &*it;
}

std::string joinedPorts(const std::vector<int>& ports) {
    std::string out;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(ports[i]);
    }
    return out;
}

}  // namespace

std::string AutomationMatch::id() const {
    return std::visit(
        [this](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, AppGroup>) {
                return rule.id + ":" + t.id;
            } else if constexpr (std::is_same_v<T, DevServer>) {
                return rule.id + ":" + AutomationEngine::serverKey(t);
            } else {
                return rule.id;
            }
        },
        target);
}

// Used both for first sightings and inside match ids: pid 812 started at 1700000000 gives
// "812:1700000000.0", and a rule "r1" matching it has the id "r1:812:1700000000.0".
std::string AutomationEngine::serverKey(const DevServer& server) {
    return std::to_string(server.pid) + ":" + startTimeText(server.startTime);
}

std::vector<AutomationMatch> AutomationEngine::evaluate(const std::vector<AutomationRule>& rules,
                                                        const SystemSnapshot& snapshot,
                                                        const std::vector<DevServer>& servers, double now) {
    std::unordered_set<std::string> seen;
    std::vector<AutomationMatch> candidates;
    // Rule and target are copied into the candidate, so the returned matches do not depend on the
    // caller's snapshot or lists.
    const auto add = [&](const AutomationRule& rule, AutomationMatch::Target target, std::string reason) {
        candidates.push_back(AutomationMatch{rule, std::move(target), std::move(reason), now});
    };
    // Since when a time-bound condition has held without a break; the key counts as seen this time.
    const auto heldSince = [&](const std::string& key) {
        // Marked even while the wait is still running, or the clean-up after the loop would erase
        // the start time and the wait would never end.
        seen.insert(key);
        // try_emplace leaves an existing start alone: first held at 1000 and asked again at 1600,
        // it still gives 1000.
        return conditionSince_.try_emplace(key, now).first->second;
    };

    for (const auto& rule : rules) {
        if (!rule.enabled) continue;
        std::visit(
            [&](const auto& t) {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, AutomationRule::BatteryBelow>) {
                    const auto& battery = snapshot.battery;
                    // A return inside this visitor ends the current rule only; the loop goes on
                    // with the next one.
                    if (!battery || battery->isPluggedIn) return;
                    if (battery->percent < t.percent)
                        add(rule, std::monostate{},
                            "Battery at " + Format::percent(battery->percent, 0) + ".");
                } else if constexpr (std::is_same_v<T, AutomationRule::DevServerIdle>) {
                    // With no servers the rule ends before the clean-up of firstSeen_, so earlier
                    // sightings survive an evaluation with an empty list.
                    if (servers.empty()) return;
                    const double limit = t.hours * 3600;
                    std::unordered_set<std::string> live;
                    for (const auto& server : servers) {
                        const std::string key = serverKey(server);
                        live.insert(key);
                        // Recorded before the activity test, so a working server has its first
                        // sighting too.
                        const double first = firstSeen_.try_emplace(key, now).first->second;
                        if (server.activity(now).kind == DevServer::Activity::Kind::working) continue;
                        const double idle = now - server.lastActive.value_or(server.startTime);
                        // Idle time counts only as far as this engine has watched the server. One
                        // idle for five hours but first seen an hour ago counts as one hour, so a
                        // two-hour rule waits another hour.
                        const double since = std::min(idle, now - first);
                        // Negated so that a not-a-number on either side skips the server.
                        if (!(limit <= since)) continue;
                        const std::string name =
                            server.directory ? platform::baseName(*server.directory) : server.name;
                        add(rule, server,
                            name + " (port " + joinedPorts(server.ports) + ") has done nothing for " +
                                Format::duration(since) + ".");
                    }
                    // A server gone from a list that is not empty loses its sighting and starts
                    // afresh if it returns. Idle rules share this map, which works because they
                    // all see the same list within one evaluation.
                    std::erase_if(firstSeen_, [&](const auto& entry) { return !live.contains(entry.first); });
                } else if constexpr (std::is_same_v<T, AutomationRule::AppMemoryAbove>) {
                    const AppGroup* app = findApp(snapshot, t.appID);
                    if (app == nullptr) return;
                    // Strictly above: a limit of 4 is 4,294,967,296 bytes, and an app using
                    // exactly that does not match.
                    if (t.gigabytes * kGiB < static_cast<double>(app->memory))
                        add(rule, *app, app->name + " uses " + Format::memory(app->memory) + ".");
                } else if constexpr (std::is_same_v<T, AutomationRule::AppCPUAbove>) {
                    const AppGroup* app = findApp(snapshot, t.appID);
                    // Leaving before heldSince keeps the key out of `seen`, so an absent app or a
                    // load at or below the limit restarts the wait.
                    if (app == nullptr || !(app->cpuPercent > t.percent)) return;
                    const double since = heldSince(rule.id + ":cpu");
                    // With 10 minutes and a start at 1000, the rule matches from 1600 on. At the
                    // first sighting the difference is 0, so a positive wait never matches at
                    // once.
                    if (now - since >= static_cast<double>(t.minutes) * 60)
                        add(rule, *app,
                            app->name + " has been above " + alerts::wholeNumberText(t.percent) +
                                " % CPU for " + Format::counted(t.minutes, "minute", "minutes") + ".");
                } else {
                    // Unmeasured is not critical: the wait starts again, as after a normal reading.
                    if (snapshot.memory.pressure != MemoryPressure::critical) return;
                    const double since = heldSince(rule.id + ":pressure");
                    if (now - since >= static_cast<double>(t.minutes) * 60)
                        add(rule, std::monostate{},
                            "Memory pressure has been critical for " +
                                Format::counted(t.minutes, "minute", "minutes") + ".");
                }
            },
            rule.trigger);
    }

    // A break of one evaluation starts the wait again.
    std::erase_if(conditionSince_, [&](const auto& entry) { return !seen.contains(entry.first); });

    // A pause over holds nothing back: forgetting it keeps the map to the matches of the last cool-down.
    std::erase_if(lastFired_, [&](const auto& entry) { return now - entry.second >= cooldown_; });
    std::vector<AutomationMatch> kept;
    for (auto& candidate : candidates) {
        const std::string id = candidate.id();
        const auto it = lastFired_.find(id);
        // Expired pauses are already gone, so an entry found here still holds. It also stops a
        // second candidate with the same id in this evaluation, as the first has just stored
        // `now`. A match returned at 1000 can come again from 4600, without a new wait if its
        // condition held throughout.
        if (it != lastFired_.end() && now - it->second < cooldown_) continue;
        lastFired_[id] = now;
        kept.push_back(std::move(candidate));
    }
    return kept;
}

std::map<std::string, double> AutomationEngine::pauses(double now) const {
    std::map<std::string, double> out;
    // Filtered again because expired entries are removed only by evaluate, which may have run some
    // time ago.
    for (const auto& [id, date] : lastFired_)
        if (now - date < cooldown_) out.emplace(id, date);
    return out;
}

void AutomationEngine::restorePauses(const std::map<std::string, double>& pauses, double now) {
    for (const auto& [id, date] : pauses) {
        // With `now` at 10000 and a cool-down of 3600, a pause dated 6400 is over and 6401 is
        // still taken.
        if (!std::isfinite(date) || date > now || now - date >= cooldown_) continue;
        auto [it, fresh] = lastFired_.try_emplace(id, date);
        if (!fresh) it->second = std::max(it->second, date);
    }
}

}  // namespace korvista

std::size_t std::hash<korvista::AutomationMatch>::operator()(
    const korvista::AutomationMatch& v) const noexcept {
    using korvista::record::combine;
    using korvista::record::hashOf;
    std::size_t seed = std::hash<korvista::AutomationRule>{}(v.rule);
    // The index tells the target kinds apart, including the empty one, which adds nothing further.
    // The fields mixed in are those equality compares, so equal matches must keep equal hashes
    // when a field is added.
    combine(seed, hashOf(v.target.index()));
    if (const auto* app = std::get_if<korvista::AppGroup>(&v.target)) combine(seed, hashOf(*app));
    if (const auto* server = std::get_if<korvista::DevServer>(&v.target)) combine(seed, hashOf(*server));
    combine(seed, hashOf(v.reason));
    combine(seed, hashOf(v.date));
    return seed;
}
