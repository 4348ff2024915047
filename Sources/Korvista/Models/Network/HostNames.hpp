#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reverse lookup of the remote addresses the Connections page shows ("203.0.113.10:443", "[2001:db8::5]:443")
// for display. Successful answers are kept for the life of the process in one cache shared by all callers.
namespace korvista::HostNames {

// The name of one numeric address (no port, no brackets); none when it has no reverse entry or is no numeric
// address. Blocking.
using Resolver = std::function<std::optional<std::string>(const std::string& host)>;

// The system resolver's reverse entry (platform::reverseName).
std::optional<std::string> systemResolver(const std::string& host);

// Lookups that run at the same time, on the host-name queue's threads.
inline constexpr std::size_t maxConcurrentLookups = 8;

// Looks every distinct text up, at most maxConcurrentLookups at a time, and returns the names found, keyed by
// the text as given. Blocks until every lookup is done; callers run it off the main thread.
std::map<std::string, std::string> resolve(const std::vector<std::string>& addresses,
                                           const Resolver& resolver = systemResolver);

// One text: the cache, else the resolver; the answer carries the port (":443") when the text had one.
std::optional<std::string> lookup(const std::string& address, const Resolver& resolver = systemResolver);

// Host and port parts of an address text: split at the last ":", brackets removed from the host.
std::pair<std::string, std::string> split(std::string_view address);

// Empties the cache (tests).
void clearCacheForTests();

}  // namespace korvista::HostNames
