#pragma once

#include <functional>
#include <map>

#include "Platform/Processes/Processes.hpp"

namespace korvista::platform {

// A scripted process table. Tests add, change and remove processes between calls; a process whose `info`
// is absent is listed but vanishes when read, as one that exits between the listing and the read, or, once
// denied(), is there but may not be read.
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
        if (onInfo) onInfo(pid);
        const auto* p = find(pid);
        denied_ = p && !p->info && denied.contains(pid);
        return p ? p->info : std::nullopt;
    }
    bool infoDenied() const override { return denied_; }
    std::optional<std::string> path(std::int32_t pid) override {
        const auto* p = find(pid);
        return p ? p->path : std::nullopt;
    }
    std::vector<std::string> arguments(std::int32_t pid) override {
        if (onArguments) onArguments(pid);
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

    // Every process's scripted sockets, whatever is asked; the requests are recorded.
    std::vector<ProcessSockets> processSockets(const SocketRead& request) override {
        socketReads.push_back(request.scope);
        std::vector<ProcessSockets> out;
        for (const auto& [pid, p] : processes_) {
            if (!p.info) continue;
            const auto held = sockets.find(pid);
            out.push_back(
                ProcessSockets{pid, p.info->startTicks, p.info->uid,
                               held == sockets.end() ? std::vector<std::uint64_t>{} : held->second});
        }
        return out;
    }
    std::function<void(std::int32_t)> onInfo;       // called as each process is read
    std::function<void(std::int32_t)> onArguments;  // called as each process's arguments are read
    std::set<std::int32_t> denied;                  // listed processes that may not be read
    std::map<std::int32_t, std::vector<std::uint64_t>>
        sockets;                                 // socket inodes among a process's descriptors
    std::vector<SocketRead::Scope> socketReads;  // what each processSockets() call asked

private:
    std::map<std::int32_t, Process> processes_;
    bool denied_ = false;
};

}  // namespace korvista::platform
