#pragma once

#include <initializer_list>

#include "Platform/Cpu/Cpu.hpp"
#include "Support/Fakes/FakeScript.hpp"

namespace korvista::platform {

// A scripted processor: each call of total() and perCpu() takes the next scripted reading (the last one
// repeats). `std::nullopt` in the totals script and an empty list in the per-CPU script stand for a failed
// read.
class FakeCpuSource final : public CpuSource {
public:
    FakeCpuSource() = default;
    FakeCpuSource(std::initializer_list<CpuTicks> totals) {
        for (const auto& t : totals) totals_.push(t);
    }

    FakeScript<std::optional<CpuTicks>>& totals() { return totals_; }
    FakeScript<std::vector<CpuTicks>>& cores() { return cores_; }
    void setLoadAverage(std::optional<std::array<double, 3>> value) { load_ = value; }

    std::optional<CpuTicks> total() override { return totals_.next(); }
    std::vector<CpuTicks> perCpu() override { return cores_.next(); }
    std::optional<std::array<double, 3>> loadAverage() override { return load_; }

private:
    FakeScript<std::optional<CpuTicks>> totals_;
    FakeScript<std::vector<CpuTicks>> cores_;
    std::optional<std::array<double, 3>> load_;
};

}  // namespace korvista::platform
