#pragma once

#include "Platform/Network/Network.hpp"
#include "Support/Fakes/FakeScript.hpp"

namespace korvista::platform {

// Scripted interfaces: each call of interfaces() takes the next scripted list (the last repeats).
class FakeNetworkSource final : public NetworkSource {
public:
    FakeScript<std::vector<InterfaceCounters>>& readings() { return readings_; }
    std::vector<InterfaceCounters> interfaces() override { return readings_.next(); }

private:
    FakeScript<std::vector<InterfaceCounters>> readings_;
};

}  // namespace korvista::platform
