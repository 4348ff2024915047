#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Platform/Cpu/PerfCounters.hpp"

namespace korvista::platform {

// Scripted performance counters: what open() answers per pid (else `openAnswer`), the totals read() gives
// for each open pid, and a record of the calls.
class FakePerfCounters final : public PerfCounters {
public:
    std::optional<int> paranoidValue = 2;
    bool isPrivileged = false;
    PerfOpen openAnswer = PerfOpen::counting;
    std::map<std::int32_t, PerfOpen> openAnswers;
    std::map<std::int32_t, PerfTotals> totals;

    std::vector<std::int32_t> openCalls;
    std::vector<std::int32_t> closeCalls;
    std::set<std::int32_t> opened;

    std::optional<int> paranoid() override { return paranoidValue; }
    bool privileged() override { return isPrivileged; }
    PerfOpen open(std::int32_t pid) override {
        openCalls.push_back(pid);
        const auto it = openAnswers.find(pid);
        const auto answer = it == openAnswers.end() ? openAnswer : it->second;
        if (answer == PerfOpen::counting) opened.insert(pid);
        return answer;
    }
    std::optional<PerfTotals> read(std::int32_t pid) override {
        if (!opened.contains(pid)) return std::nullopt;
        return totals[pid];
    }
    void close(std::int32_t pid) override {
        closeCalls.push_back(pid);
        opened.erase(pid);
    }
};

}  // namespace korvista::platform
