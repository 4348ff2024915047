#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

// Notices a VPN connection that was up, went down and stayed down for a grace time, once per drop. A value
// kept by its owner, changed on one thread.
class VPNWatch {
public:
    struct Service {
        std::string id;
        std::string name;
        bool connected = false;
        friend bool operator==(const Service&, const Service&) = default;
    };

    VPNWatch() = default;

    // The saved VPN and WireGuard connections of NetworkManager (its uuid as id, its name), connected when
    // an active connection with that uuid is activated. Empty without NetworkManager. Blocks its caller.
    static std::vector<Service> read(const std::string& busAddress = {});
    // The services of `scutil --nc list` lines: the parenthesised status, then an id of at least 32
    // characters, then the name in the first pair of double quotes; connected only for "Connected".
    static std::vector<Service> parse(std::string_view text);

    // Feeds one reading taken at `now`; returns the services to report now, in the reading's order. An
    // empty reading (a failed read) changes nothing.
    std::vector<Service> update(const std::vector<Service>& services, double now);

    double grace = 60;

private:
    std::set<std::string> wasConnected_;
    std::map<std::string, double> downSince_;
    std::set<std::string> reported_;
};

}  // namespace korvista
