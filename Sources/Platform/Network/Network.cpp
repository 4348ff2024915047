#include "Platform/Network/Network.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "Platform/Base/KeptFile.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

class LinuxNetworkSource final : public NetworkSource {
public:
    explicit LinuxNetworkSource(FsRoot root) : root_(std::move(root)), dev_(root_, "/proc/net/dev") {}

    std::vector<InterfaceCounters> interfaces() override {
        const auto text = dev_.read();
        if (!text) return {};
        auto out = parseNetDev(*text);
        // Whether an interface sits on hardware does not change while it exists: looked up again only when
        // the set of interfaces changes, rather than once per interface on every tick.
        std::vector<std::string> names;
        names.reserve(out.size());
        for (const auto& i : out) names.push_back(i.name);
        std::sort(names.begin(), names.end());
        std::lock_guard lock(mutex_);
        if (names != names_) {
            names_ = std::move(names);
            ownTraffic_.clear();
        }
        for (auto& i : out) {
            auto found = ownTraffic_.find(i.name);
            if (found == ownTraffic_.end())
                found = ownTraffic_.emplace(i.name, countsAsOwnTraffic(root_, i.name)).first;
            i.isOwnTraffic = found->second;
        }
        return out;
    }

private:
    FsRoot root_;
    KeptFile dev_;
    std::mutex mutex_;
    std::vector<std::string> names_;          // the interfaces of the last reading, sorted
    std::map<std::string, bool> ownTraffic_;  // by name, for those interfaces
};

}  // namespace

bool countsAsOwnTraffic(const FsRoot& root, std::string_view name) {
    // Interface names never hold "/"; refuse one that does rather than look outside /sys/class/net.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
    for (const std::string_view prefix : {"en", "eth", "wl", "ww"})
        if (name.starts_with(prefix)) return true;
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

NetworkSource& NetworkSource::shared() {
    static const auto source = makeLinuxNetworkSource(FsRoot::system());
    return *source;
}

std::unique_ptr<NetworkSource> makeLinuxNetworkSource(const FsRoot& root) {
    return std::make_unique<LinuxNetworkSource>(root);
}

}  // namespace korvista::platform
