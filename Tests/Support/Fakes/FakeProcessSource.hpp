#pragma once

#include <map>

#include "Platform/Processes/Processes.hpp"

namespace korvista::platform {

// A scripted process table. Tests add, change and remove processes between calls; a process whose `info`
// is absent is listed but vanishes when read, as one that exits between the listing and the read.
class FakeProcessSource final : public ProcessSource {
public:
    struct Process {
        std::optional<ProcessInfo> info;
        std::optional<std::string> path;
        std::vector<std::string> arguments;
        std::optional<std::string> workingDirectory;
        std::optional<std::string> cgroup;
    };

    // Adds or replaces a process; its info's pid is set to `pid`.
    Process& add(std::int32_t pid, Process process) {
        if (process.info) process.info->pid = pid;
        return processes_[pid] = std::move(process);
    }
    // A process with the given info and nothing else.
    Process& add(ProcessInfo info) {
        const auto pid = info.pid;
        return add(pid, Process{std::move(info), {}, {}, {}, {}});
    }
    Process* find(std::int32_t pid) {
        const auto it = processes_.find(pid);
        return it == processes_.end() ? nullptr : &it->second;
    }
    void remove(std::int32_t pid) { processes_.erase(pid); }
    void clear() { processes_.clear(); }

    std::vector<std::int32_t> allPids() override {
        std::vector<std::int32_t> pids;
        for (const auto& [pid, p] : processes_) pids.push_back(pid);
        return pids;
    }
    std::optional<ProcessInfo> info(std::int32_t pid) override {
        const auto* p = find(pid);
        return p ? p->info : std::nullopt;
    }
    std::optional<std::string> path(std::int32_t pid) override {
        const auto* p = find(pid);
        return p ? p->path : std::nullopt;
    }
    std::vector<std::string> arguments(std::int32_t pid) override {
        const auto* p = find(pid);
        return p ? p->arguments : std::vector<std::string>{};
    }
    std::optional<std::string> workingDirectory(std::int32_t pid) override {
        const auto* p = find(pid);
        return p ? p->workingDirectory : std::nullopt;
    }
    std::optional<std::string> cgroup(std::int32_t pid) override {
        const auto* p = find(pid);
        return p ? p->cgroup : std::nullopt;
    }

private:
    std::map<std::int32_t, Process> processes_;
};

}  // namespace korvista::platform
