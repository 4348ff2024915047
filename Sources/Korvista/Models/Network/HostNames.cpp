#include "Korvista/Models/Network/HostNames.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "Platform/Network/NetInfo.hpp"

namespace korvista::HostNames {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::string>& cache() {
    static std::map<std::string, std::string> c;
    return c;
}

BackgroundQueue& lookupQueue() {
    // Made after the cache, so at exit the queue drains before the cache its look-ups fill is gone.
    lock();
    cache();
    static BackgroundQueue queue("at.quorvel.korvista.hostnames", maxConcurrentLookups);
    return queue;
}

}  // namespace

std::pair<std::string, std::string> split(std::string_view address) {
    std::string_view host = address;
    std::string_view port;
    if (const auto colon = address.rfind(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    return {std::string(host), std::string(port)};
}

std::optional<std::string> systemResolver(const std::string& host) {
    return platform::reverseName(host);
}

std::optional<std::string> lookup(const std::string& address, const Resolver& resolver) {
    {
        std::lock_guard<std::mutex> guard(lock());
        if (const auto it = cache().find(address); it != cache().end()) return it->second;
    }
    const auto [host, port] = split(address);
    auto name = resolver ? resolver(host) : std::nullopt;
    if (!name) return std::nullopt;
    std::string answer = port.empty() ? *name : *name + ":" + port;
    std::lock_guard<std::mutex> guard(lock());
    cache()[address] = answer;
    return answer;
}

std::map<std::string, std::string> resolve(const std::vector<std::string>& addresses,
                                           const Resolver& resolver) {
    const std::set<std::string> set(addresses.begin(), addresses.end());
    const std::vector<std::string> distinct(set.begin(), set.end());
    std::vector<std::optional<std::string>> names(distinct.size());
    // Each lookup holds a thread while the resolver waits; a page of a few hundred addresses every 10 s
    // must not start a few hundred threads.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < distinct.size(); i = next++)
            names[i] = lookup(distinct[i], resolver);
    };
    // The callers run on the background queue themselves, so the lookups wait on a queue of their own.
    BackgroundTasks tasks(lookupQueue());
    for (std::size_t i = 0; i < std::min(distinct.size(), maxConcurrentLookups); ++i)
        if (!tasks.async(work)) work();  // the program is quitting: look up here
    tasks.wait();
    std::map<std::string, std::string> result;
    for (std::size_t i = 0; i < distinct.size(); ++i)
        if (names[i]) result[distinct[i]] = std::move(*names[i]);
    return result;
}

void clearCacheForTests() {
    std::lock_guard<std::mutex> guard(lock());
    cache().clear();
}

}  // namespace korvista::HostNames
