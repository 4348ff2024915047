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
    // Records the caller may have missed since its `since`; not 0 for a first request or another epoch.
    std::uint64_t lost = 0;
    std::vector<platform::ExitRecord> records;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// The reply as one compact JSON object, its header then "records"; written a record at a time by the helper:
// `header` opens the object and the array, `record` is one element, `close` ends both.
std::string header(const Reply& reply);
std::string record(const platform::ExitRecord& record);
inline constexpr std::string_view close = "]}";
std::string encode(const Reply& reply);
// All or nothing: a missing key, a number out of range or a record that is not whole refuses the reply.
std::optional<Reply> decode(std::string_view bytes);

}  // namespace korvista::HelperEnded
