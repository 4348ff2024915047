/*
 * Judges how busy a server is from its times, and supplies the port identity and the hashes for
 * these value types. isIdle() builds on activity(), and the caller passes in the clock, so the
 * same values give the same answer.
 */
#include "KorvistaCore/Projects/DevServer.hpp"

#include "KorvistaCore/Model/RecordSupport.hpp"

namespace korvista {
namespace {
constexpr double kWorkingWindow = 120;
constexpr double kBarelyUsedUptime = 86'400;
constexpr double kBarelyUsedRatio = 0.002;
constexpr double kIdleAfter = 1'800;
}  // namespace

DevServer::Activity DevServer::activity(double now) const {
    const double uptime = now - startTime;
    // Recent activity wins over everything, then a long quiet life, then plain idleness.
    if (lastActive && now - *lastActive < kWorkingWindow) return Activity::working();
    // Testing the uptime first also keeps the division away from zero. Two days up is 172,800 s,
    // so less than 345.6 processor seconds counts as barely used, even if the server was active
    // ten minutes ago.
    if (uptime > kBarelyUsedUptime && cpuTime / uptime < kBarelyUsedRatio)
        return Activity::barelyUsed(uptime);
    const double since = now - lastActive.value_or(startTime);
    // Reached only without a recorded activity, as a recent one has returned above: a server just
    // started counts as working.
    if (since < kWorkingWindow) return Activity::working();
    return Activity::idle(since);
}

bool DevServer::isIdle(double now) const {
    const Activity a = activity(now);
    switch (a.kind) {
        case Activity::Kind::barelyUsed: return true;
        // Being of kind idle is not enough: 600 s of quiet gives that kind but false here, and so
        // does exactly 1,800 s.
        case Activity::Kind::idle: return a.seconds > kIdleAfter;
        case Activity::Kind::working: return false;
    }
    return false;
}

// One process may listen on the same port at several addresses, so the address is part of the
// identity, as in "412:all interfaces:8080".
std::string OpenPort::id() const {
    return std::to_string(pid) + ":" + address + ":" + std::to_string(port);
}

}  // namespace korvista

std::size_t std::hash<korvista::DevServer::Activity>::operator()(
    const korvista::DevServer::Activity& a) const noexcept {
    using Kind = korvista::DevServer::Activity::Kind;
    // Equality ignores the seconds of a working activity, so they must stay out of the hash, or
    // equal values could hash differently.
    return a.kind == Kind::working ? korvista::record::hashFields(a.kind)
                                   : korvista::record::hashFields(a.kind, a.seconds);
}

std::size_t std::hash<korvista::DevServer>::operator()(const korvista::DevServer& s) const noexcept {
    using korvista::record::combine;
    using korvista::record::hashOf;
    std::size_t seed =
        korvista::record::hashFields(s.pid, s.name, s.command, s.ports, s.directory, s.startTime, s.memory,
                                     s.cpuPercent, s.cpuTime, s.lastActive, s.pids);
    // The map iterates in key order, so equal maps hash alike however they were filled.
    combine(seed, hashOf(s.startTimes.size()));
    for (const auto& [pid, start] : s.startTimes) {
        combine(seed, hashOf(pid));
        combine(seed, hashOf(start));
    }
    return seed;
}

// Covers the servers as well as the root, in line with operator==, so it changes when a server
// does; id() is what stays the same between scans.
std::size_t std::hash<korvista::Project>::operator()(const korvista::Project& p) const noexcept {
    return korvista::record::hashFields(p.root, p.name, p.servers);
}

std::size_t std::hash<korvista::OpenPort>::operator()(const korvista::OpenPort& p) const noexcept {
    return korvista::record::hashFields(p.port, p.address, p.pid, p.processName);
}
