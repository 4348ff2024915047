#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Processes/ExitRecords.hpp"

// The "ended since" request, for users who may not hear the kernel's exit records themselves, and its reply:
// the processes that ended after a point of the helper's own sequence of them.
namespace korvista::HelperEnded {

// {"op":"ended","since":N,"epoch":E}: the records after sequence `since` of the helper run `epoch`. A first
// request sends 0 for both.
std::string request(std::uint64_t since, std::uint64_t epoch);

struct Reply {
    bool listening = false;   // the helper hears the kernel's records
    std::uint64_t next = 0;   // the `since` of the next request
    std::uint64_t epoch = 0;  // this run of the helper: a restarted one has another
    // Why records the caller had not had yet may be missing since its `since`: records counted (fallen off
    // the ring, dropped by the listener), a drop nobody counted, or a span nobody heard (the helper or its
    // listener restarted). Nothing for a first request: nothing before it was the caller's.
    platform::ExitLoss lost;
    // More records wait after `next`: a reply holds at most HelperConstants::endedReplyRecords.
    bool more = false;
    std::vector<platform::ExitRecord> records;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// The reply as one compact JSON object, its header then "records", each record an array of its fields:
// [pid,ppid,uid,startTime,cpuNanos,readBytes,writtenBytes,flags,endedAt,exeDevice,exeInode,"command"]
// (flags: 1 whole, 2 withEnd; startTime in seconds, a fraction where the source gives one). The helper keeps
// its records so encoded and joins them with commas between `header` and `close`.
std::string header(const Reply& reply);
std::string record(const platform::ExitRecord& record);
inline constexpr std::string_view close = "]}";
std::string encode(const Reply& reply);
// All or nothing: a missing key, a number out of range or a record that is not whole refuses the reply.
std::optional<Reply> decode(std::string_view bytes);

}  // namespace korvista::HelperEnded
