#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

// One process's figures as the helper reads them. Pid and start together identify the process, since pids
// are reused.
struct HelperProcessUsage {
    std::int32_t pid = 0;
    std::int64_t startSeconds = 0;       // since 1970
    std::int64_t startMicroseconds = 0;  // 0 to 999,999
    std::uint64_t footprint = 0;         // bytes
    std::uint64_t cpuTicks = 0;          // user + system time in Sys::nanosPerTick units
    std::uint64_t diskRead = 0;          // bytes since the process started
    std::uint64_t diskWritten = 0;
    std::uint64_t energyNJ = 0;  // nanojoules; Linux counts none per process
    std::optional<std::string> path;

    HelperProcessUsage() = default;
    HelperProcessUsage(std::int32_t pid, std::int64_t startSeconds, std::int64_t startMicroseconds,
                       std::uint64_t footprint, std::uint64_t cpuTicks, std::uint64_t diskRead,
                       std::uint64_t diskWritten, std::uint64_t energyNJ, std::optional<std::string> path)
        : pid(pid),
          startSeconds(startSeconds),
          startMicroseconds(startMicroseconds),
          footprint(footprint),
          cpuTicks(cpuTicks),
          diskRead(diskRead),
          diskWritten(diskWritten),
          energyNJ(energyNJ),
          path(std::move(path)) {}

    friend bool operator==(const HelperProcessUsage&, const HelperProcessUsage&) = default;

    // The reply form: one compact JSON array, keys in field order, "path" only when there is one. Empty
    // when the records cannot be written.
    static std::string encode(const std::vector<HelperProcessUsage>& records);
    // One record as it stands in that array, so a long reply can be written a record at a time; empty when it
    // cannot be written.
    static std::string encodeOne(const HelperProcessUsage& record);
    // All records or none: any element that is not an object with the eight integers in range (and a
    // string, null or nothing under "path") makes the whole reply undecodable.
    static std::optional<std::vector<HelperProcessUsage>> decode(std::string_view bytes);
};

// The requests a client sends, each one frame of JSON.
namespace HelperRequest {

std::string usage(const std::vector<std::int32_t>& pids);
std::string version();

// What a request asks; none for anything else (not JSON, another op, a pid that is not a 32-bit integer,
// an "ended" request without its two unsigned 64-bit numbers).
struct Parsed {
    enum class Op { usage, version, ended } op = Op::version;
    std::vector<std::int32_t> pids;
    std::uint64_t since = 0;  // ended
    std::uint64_t epoch = 0;
};
std::optional<Parsed> parse(std::string_view bytes);

// Every request is one object whose values are numbers, strings or arrays of them: nothing nests deeper.
inline constexpr int kRequestDepth = 2;
// Whether the bytes could be a request by their length and nesting alone (brackets outside strings), found
// in one pass without parsing: parse refuses the rest unparsed.
bool hasRequestShape(std::string_view bytes);

}  // namespace HelperRequest

}  // namespace korvista
