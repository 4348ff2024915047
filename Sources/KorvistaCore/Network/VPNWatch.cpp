/*
 * Lists VPN services and reports those that stay down after having been connected. read() takes
 * the list from NetworkManager, and parse() builds the same kind of list from text. update()
 * compares a list with what earlier calls on the same object recorded, so one object must see the
 * successive lists in time order.
 */
#include "KorvistaCore/Network/VPNWatch.hpp"

#include "Platform/Base/AsciiText.hpp"
#include "Platform/Network/NetworkManager.hpp"

namespace korvista {
namespace {}  // namespace

std::vector<VPNWatch::Service> VPNWatch::read(const std::string& busAddress) {
    std::vector<Service> out;
    for (const auto& connection : platform::networkManagerVPNs(busAddress))
        out.push_back({connection.uuid, connection.name, connection.activated});
    return out;
}

// A line needs a status in parentheses, then an id, then a quoted name, or it is skipped. Only the
// exact status "Connected" counts, so "Connecting" reads as down.
std::vector<VPNWatch::Service> VPNWatch::parse(std::string_view text) {
    std::vector<Service> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = text.find('\n', at);
        const std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;

        const auto open = line.find('(');
        if (open == std::string_view::npos) continue;
        const auto close = line.find(')', open + 1);
        if (close == std::string_view::npos) continue;
        const std::string_view status = line.substr(open + 1, close - open - 1);
        const std::string_view rest = ascii::trimmed(line.substr(close + 1), ascii::kLineBlanks);
        std::string_view id = rest;
        while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
        if (id.empty()) continue;
        id = id.substr(0, id.find(' '));
        if (id.size() < 32) continue;
        const auto quote = rest.find('"');
        if (quote == std::string_view::npos) continue;
        const auto closing = rest.find('"', quote + 1);
        if (closing == std::string_view::npos) continue;
        out.push_back({std::string(id), std::string(rest.substr(quote + 1, closing - quote - 1)),
                       status == "Connected"});
    }
    return out;
}

std::vector<VPNWatch::Service> VPNWatch::update(const std::vector<Service>& services, double now) {
    std::vector<Service> report;
    for (const auto& service : services) {
        if (service.connected) {
            wasConnected_.insert(service.id);
            // Forgetting the outage here lets the next drop start a new wait and be reported
            // again.
            downSince_.erase(service.id);
            reported_.erase(service.id);
            continue;
        }
        // A VPN already down when the watch began is not a drop it saw.
        if (!wasConnected_.contains(service.id)) continue;
        // try_emplace keeps an existing time, so a service first seen down at 100 and again at 105
        // still counts from 100.
        const double since = downSince_.try_emplace(service.id, now).first->second;
        if (now - since >= grace && !reported_.contains(service.id)) {
            reported_.insert(service.id);
            report.push_back(service);
        }
    }
    return report;
}

}  // namespace korvista
