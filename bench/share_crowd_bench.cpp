// The share server under a crowd on loopback: four addresses (127.0.0.2 to .5) each try to hold 256
// connections that send one byte of a request head per second and reconnect as soon as they are closed,
// while a fifth address (127.0.0.6) makes 1,000 requests one after another; then 300 addresses holding four
// each, more than the server's places; then 500 slow connections from the requests' own address (one NAT).
// Prints the share of those requests that were answered 200, the connections the crowd held at the end, and
// the process's descriptor count before the crowd came and after it left (which must return to the first).
//
// BM_PeerUnderCrowd puts the same crowd and requests before another server on 127.0.0.1, whose port and path
// KORVISTA_CROWD_PEER_PORT and KORVISTA_CROWD_PEER_PATH give (bench/share-crowd-vs-node-exporter.sh runs it
// beside the share server, with prometheus-node-exporter).
//
// KORVISTA_CROWD_SECONDS sets how long the crowd stays at least (default 30), KORVISTA_CROWD_REQUESTS how
// many requests are made (default 1,000) and KORVISTA_CROWD_DELAY_MS how long each request's client waits
// between connecting and sending its request (default 0: a client over a real network sends it a round trip
// later).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KorvistaCore/Sharing/MiniHTTPServer.hpp"
#include "Platform/Base/Host.hpp"

using namespace korvista;
using namespace std::chrono_literals;

namespace {

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A non-blocking connection from `source` to 127.0.0.1:`port`; -1 when no socket could be made.
int connectFrom(const char* source, std::uint16_t port, bool blocking) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &src.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

constexpr const char* kRequester = "127.0.0.6";

int fromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : fallback;
}

// One request on a fresh connection, sent KORVISTA_CROWD_DELAY_MS after connecting; true when the answer was
// a 200.
bool request(std::uint16_t port, const std::string& path) {
    const int fd = connectFrom(kRequester, port, true);
    if (fd < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(fromEnvironment("KORVISTA_CROWD_DELAY_MS", 0)));
    const timeval limit{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string ask = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    bool ok = ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size());
    std::string answer;
    char buffer[4096];
    while (ok) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok && answer.rfind("HTTP/1.1 200 ", 0) == 0;
}

struct CrowdResult {
    std::size_t openAtEnd = 0;
    std::size_t connections = 0;  // made in all, reconnections included
};

// The slow crowd: keeps `perAddress` connections open from each of `addressCount` addresses until `stop`,
// one byte a second on each; four addresses are 127.0.0.2 to .5, more are taken from 127.1.0.0/16, and an
// address count of 0 means the requests' own address.
CrowdResult crowd(std::uint16_t port, std::size_t addressCount, std::size_t perAddress,
                  const std::atomic<bool>& stop) {
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < addressCount; ++i)
        addresses.push_back(addressCount <= 4
                                ? "127.0.0." + std::to_string(2 + i)
                                : "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    if (addressCount == 0) addresses.push_back(kRequester);
    struct Slow {
        const char* source;
        int fd = -1;
        std::size_t sent = 0;
    };
    CrowdResult result;
    std::vector<Slow> slow;
    for (const auto& a : addresses)
        for (std::size_t i = 0; i < perAddress; ++i) slow.push_back({a.c_str()});
    const std::string head = "GET /v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    auto nextByte = std::chrono::steady_clock::now();
    std::vector<pollfd> fds(slow.size());
    while (!stop) {
        for (auto& s : slow)
            if (s.fd < 0) {
                s.fd = connectFrom(s.source, port, false);
                s.sent = 0;
                if (s.fd >= 0) ++result.connections;
            }
        const bool sendNow = std::chrono::steady_clock::now() >= nextByte;
        if (sendNow) nextByte += 1s;
        for (std::size_t i = 0; i < slow.size(); ++i) {
            auto& s = slow[i];
            if (sendNow && s.fd >= 0) {
                const char byte = s.sent < head.size() ? head[s.sent] : 'x';
                if (::send(s.fd, &byte, 1, MSG_NOSIGNAL) == 1) ++s.sent;
            }
            fds[i] = {s.fd, POLLIN, 0};
        }
        ::poll(fds.data(), fds.size(), 100);
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[1024];
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;  // an answer: the close follows
            if (n < 0 && (errno == EAGAIN || errno == EINPROGRESS)) continue;
            ::close(slow[i].fd);  // closed by the server: back at once
            slow[i].fd = -1;
        }
    }
    for (auto& s : slow)
        if (s.fd >= 0) {
            ++result.openAtEnd;
            ::close(s.fd);
        }
    return result;
}

std::chrono::seconds crowdSeconds() {
    const char* text = std::getenv("KORVISTA_CROWD_SECONDS");
    return std::chrono::seconds(text != nullptr ? std::atoi(text) : 30);
}

struct Answered {
    double percent = 0;
    double perSecond = 0;
    CrowdResult held;
};

// The crowd before the server at `port`, and 1,000 requests for `path` one after another while it stays.
Answered underCrowd(std::uint16_t port, const std::string& path, std::size_t addressCount,
                    std::size_t perAddress) {
    std::atomic<bool> stop{false};
    auto slow = std::async(std::launch::async, [&] { return crowd(port, addressCount, perAddress, stop); });
    std::this_thread::sleep_for(3s);  // the crowd is in place
    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    const int requests = std::max(1, fromEnvironment("KORVISTA_CROWD_REQUESTS", 1000));
    for (int i = 0; i < requests; ++i)
        if (request(port, path)) ++answered;
    const double requestSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (std::chrono::steady_clock::now() - start < crowdSeconds()) std::this_thread::sleep_for(100ms);
    stop = true;
    return {100.0 * answered / requests, requests / requestSeconds, slow.get()};
}

void BM_ShareServerUnderCrowd(benchmark::State& state) {
    const auto addressCount = static_cast<std::size_t>(state.range(0));
    const auto perAddress = static_cast<std::size_t>(state.range(1));
    // The crowd's own descriptors come on top of the server's.
    platform::raiseOpenFileLimit(8192);
    for (auto _ : state) {
        std::promise<std::uint16_t> listening;
        MiniHTTPServer server([](MiniHTTP::Request, MiniHTTPServer::Reply reply) {
            reply(MiniHTTP::Response::json(200, R"({"app":"Korvista"})"));
        });
        server.start(0, true, std::nullopt, [&listening, once = false](MiniHTTPServer::State s) mutable {
            if (once || s.kind == MiniHTTPServer::State::Kind::starting) return;
            once = true;
            listening.set_value(s.kind == MiniHTTPServer::State::Kind::listening ? s.port : 0);
        });
        const std::uint16_t port = listening.get_future().get();
        if (port == 0) {
            state.SkipWithError("the server did not listen");
            return;
        }
        std::this_thread::sleep_for(200ms);
        const std::size_t idle = openDescriptors();

        const auto result = underCrowd(port, "/v1/info", addressCount, perAddress);
        // Connections left behind by the crowd end at the server's own time limits.
        std::size_t after = openDescriptors();
        for (int i = 0; i < 150 && after > idle; ++i) {
            std::this_thread::sleep_for(100ms);
            after = openDescriptors();
        }
        state.counters["answered_pct"] = result.percent;
        state.counters["requests_per_s"] = result.perSecond;
        state.counters["crowd_open_at_end"] = static_cast<double>(result.held.openAtEnd);
        state.counters["crowd_connections"] = static_cast<double>(result.held.connections);
        state.counters["fds_idle"] = static_cast<double>(idle);
        state.counters["fds_after"] = static_cast<double>(after);
    }
}
// Four addresses far over their limit; then enough addresses, four each, to fill every place, so that each
// request makes room; then a slow crowd behind the requests' own address.
BENCHMARK(BM_ShareServerUnderCrowd)
    ->Args({4, 256})
    ->Args({300, 4})
    ->Args({0, 500})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_PeerUnderCrowd(benchmark::State& state) {
    const char* port = std::getenv("KORVISTA_CROWD_PEER_PORT");
    const char* path = std::getenv("KORVISTA_CROWD_PEER_PATH");
    if (port == nullptr) {
        state.SkipWithError("KORVISTA_CROWD_PEER_PORT is not set");
        return;
    }
    platform::raiseOpenFileLimit(8192);
    for (auto _ : state) {
        const auto result =
            underCrowd(static_cast<std::uint16_t>(std::atoi(port)), path != nullptr ? path : "/",
                       static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
        state.counters["answered_pct"] = result.percent;
        state.counters["requests_per_s"] = result.perSecond;
        state.counters["crowd_open_at_end"] = static_cast<double>(result.held.openAtEnd);
        state.counters["crowd_connections"] = static_cast<double>(result.held.connections);
    }
}
BENCHMARK(BM_PeerUnderCrowd)
    ->Args({4, 256})
    ->Args({300, 4})
    ->Args({0, 500})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
