/*
 * Turns the text of /proc/net/dev into traffic counters and marks the interfaces that sit on
 * hardware. The source reads the text, parseNetDev builds the entries with the flag still false,
 * and interfaces() then fills the flag in from countsAsOwnTraffic, by way of a member that lives
 * as long as the source. Counters and device checks use the same root, so a source made for
 * another tree stays within it.
 */
#include "Platform/Network/Network.hpp"

#include "Platform/Base/KeptFile.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Network/InterfaceFacts.hpp"

namespace korvista::platform {

namespace {

class LinuxNetworkSource final : public NetworkSource {
public:
    // root_ is declared before dev_ and so is set first; dev_ must be built from the member,
    // because the parameter has already been moved from.
    explicit LinuxNetworkSource(FsRoot root) : root_(std::move(root)), dev_(root_, "/proc/net/dev") {}

    std::vector<InterfaceCounters> interfaces() override {
        const auto text = dev_.read();
        if (!text) return {};
        auto out = parseNetDev(*text);
        std::vector<std::string> names;
        names.reserve(out.size());
        // The names are copied, as the entries in `out` still need theirs for the lookup below.
        for (const auto& i : out) names.push_back(i.name);
        const auto own = ownTraffic_.of(
            std::move(names), [&](const std::string& name) { return countsAsOwnTraffic(root_, name); });
        for (auto& i : out) i.isOwnTraffic = own.at(i.name);
        return out;
    }

private:
    FsRoot root_;
    KeptFile dev_;
    InterfaceFacts<bool> ownTraffic_;  // whether an interface sits on hardware
};

}  // namespace

bool countsAsOwnTraffic(const FsRoot& root, std::string_view name) {
    // Interface names never hold "/"; refuse one that does rather than look outside /sys/class/net.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
    // By the device alone, not the name: a virtual link may be called anything, "eth1" included.
    return root.exists("/sys/class/net/" + std::string(name) + "/device");
}

std::vector<InterfaceCounters> parseNetDev(std::string_view text) {
    std::vector<InterfaceCounters> out;
    for (const auto line : text::lines(text)) {
        // "  eth0: 54148420 2455 0 0 0 0 0 0 166696 2323 ..." (large counters may touch the colon)
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = text::trim(line.substr(0, colon));
        const auto f = text::fields(line.substr(colon + 1));
        // Index 9 is the highest one read, hence ten fields. In the sample line f[8] is 166696
        // bytes sent and f[9] is 2323 packets sent; the two heading lines hold no colon and drop
        // out earlier.
        if (name.empty() || f.size() < 10) continue;
        const auto rxBytes = text::integer<std::uint64_t>(f[0]);
        const auto rxPackets = text::integer<std::uint64_t>(f[1]);
        const auto txBytes = text::integer<std::uint64_t>(f[8]);
        const auto txPackets = text::integer<std::uint64_t>(f[9]);
        if (!rxBytes || !rxPackets || !txBytes || !txPackets) continue;
        InterfaceCounters i;
        i.name = std::string(name);
        i.receivedBytes = *rxBytes;
        i.receivedPackets = *rxPackets;
        i.sentBytes = *txBytes;
        i.sentPackets = *txPackets;
        out.push_back(std::move(i));
    }
    return out;
}

NetworkSource& NetworkSource::system() {
    // Built on the first call and shared by later ones, so the returned reference stays usable
    // until the program ends.
    static const auto source = makeLinuxNetworkSource(FsRoot::system());
    return *source;
}

std::unique_ptr<NetworkSource> makeLinuxNetworkSource(const FsRoot& root) {
    return std::make_unique<LinuxNetworkSource>(root);
}

}  // namespace korvista::platform
