#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "HelperShared/HelperProcessUsage.hpp"
#include "Platform/Base/FileDescriptor.hpp"

namespace korvista::helper {

// The figures of the listed processes, in request order: the first HelperConstants::maxPids entries are
// looked at, pids below 1 and processes that are gone or cannot be read in full are left out, a pid listed
// twice is reported twice. Each process is read through one descriptor of its folder below `procFd`.
std::vector<HelperProcessUsage> usageFor(const std::vector<std::int32_t>& pids, int procFd,
                                         std::int64_t bootTime);

// Reads /proc (or the folder standing for it) for one run of the daemon.
class ProcessReader {
public:
    explicit ProcessReader(const std::filesystem::path& proc = "/proc");
    ProcessReader(const ProcessReader&) = delete;
    ProcessReader& operator=(const ProcessReader&) = delete;
    std::vector<HelperProcessUsage> usageFor(const std::vector<std::int32_t>& pids) const;

private:
    platform::FileDescriptor procFd_;
    std::int64_t bootTime_ = 0;
};

// The answer to one request frame; none drops the connection unanswered.
std::optional<std::string> answer(std::string_view request, const ProcessReader& reader);

// The users besides root and the daemon's own user who may ask: one decimal uid per line of the allow file;
// other lines are ignored.
std::set<uid_t> parseAllowList(std::string_view text);
bool mayAsk(uid_t peer, uid_t own, const std::set<uid_t>& allowed);

// Serves the listening sockets until HelperConstants::lifetimeSeconds after the call; `allowFile` is read
// for every new connection, so an install that adds a user needs no restart.
void serve(const std::vector<int>& listeners, const std::filesystem::path& allowFile);

}  // namespace korvista::helper
