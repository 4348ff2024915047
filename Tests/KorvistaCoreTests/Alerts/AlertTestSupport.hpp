#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista::test {

// A minute boundary: 1,700,000,040 s since 1970 is minute 28,333,334.
inline constexpr double kMinuteStart = 1'700'000'040;
inline constexpr double kGiB = 1'073'741'824.0;

// An app group with the figures the rules read; its name is "app." followed by the id. Disk and network
// figures are split evenly between read and write, in and out, so the rules' sums are what is given here.
inline AppGroup makeApp(const std::string& id, double cpu, uint64_t memory = 0, double disk = 0,
                        double network = 0) {
    AppGroup g;
    g.id = id;
    g.name = "app." + id;
    g.kind = AppGroup::Kind::app;
    g.cpuPercent = cpu;
    g.memory = memory;
    g.diskReadRate = disk / 2;
    g.diskWriteRate = disk / 2;
    g.netInRate = network / 2;
    g.netOutRate = network / 2;
    return g;
}

inline ProcessSample makeProcess(int32_t pid, const std::string& name, double cpu, bool hasDetails = false) {
    ProcessSample p;
    p.pid = pid;
    p.name = name;
    p.cpuPercent = cpu;
    p.hasDetails = hasDetails;
    p.startTime = 1'600'000'000 + pid;
    return p;
}

// A reading with a previous one (interval 2 s) and nothing notable in it.
inline SystemSnapshot makeSnapshot(double date, std::vector<AppGroup> apps = {}) {
    SystemSnapshot s;
    s.date = date;
    s.interval = 2;
    s.apps = std::move(apps);
    s.disk.total = 1'000'000'000'000;
    s.disk.free = 500'000'000'000;
    return s;
}

}  // namespace korvista::test
