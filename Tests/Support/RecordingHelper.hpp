#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista::test {

// A helper of the test's own on a socket every user may connect to: it keeps what it was asked and by whom,
// and answers each usage request at once, about the processes it was made to answer for alone, read when it
// is made as the helper reads them (their start and path). Their storage counters are made up: each answer
// about one gives them grown by kReadPerAnswer and kWrittenPerAnswer since the last, from unequal firsts, so
// a client's rates read in the ratio of the two whatever its interval, where counters shown as they are would
// not. A test of a client checks the asking, and that the figures reached its output.
class RecordingHelper {
public:
    static constexpr std::uint64_t kReadPerAnswer = 3'000'000;
    static constexpr std::uint64_t kWrittenPerAnswer = 1'000'000;
    static constexpr std::uint64_t kFirstRead = 8'000'000;
    static constexpr std::uint64_t kFirstWritten = 5'000'000;

    struct Request {
        uid_t uid = 0;
        pid_t pid = 0;
        std::filesystem::path program;  // the asking process's executable, read while it is connected
        std::vector<std::int32_t> pids;
    };

    explicit RecordingHelper(std::string socket, const std::vector<std::int32_t>& answered = {})
        : socket_(std::move(socket)) {
        const platform::FileDescriptor proc(platform::openProcFolder("/proc"));
        const auto bootTime = platform::bootTimeSeconds().value_or(0);
        for (const auto pid : answered)
            if (const auto read = platform::readProcessUsage(proc.get(), pid, bootTime))
                answered_.try_emplace(
                    pid,
                    HelperProcessUsage(pid, read->info.startSeconds, read->info.startMicros, 1, 2, 0, 0, 0,
                                       read->path ? std::optional(utf8::repair(*read->path)) : std::nullopt),
                    0);
        listener_.reset(platform::listenUnixSocket(socket_, 0666, 16));
        if (listener_) thread_ = std::thread([this] { run(); });
    }
    ~RecordingHelper() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::error_code ec;
        std::filesystem::remove(socket_, ec);
    }
    RecordingHelper(const RecordingHelper&) = delete;
    RecordingHelper& operator=(const RecordingHelper&) = delete;

    bool listening() const { return listener_.valid(); }
    std::vector<Request> requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

    // Whether a process of `program`, run by `uid`, asked for `pid`; else what was asked, and by whom.
    ::testing::AssertionResult asked(uid_t uid, const std::filesystem::path& program,
                                     std::int32_t pid) const {
        std::error_code ec;
        const auto path = std::filesystem::canonical(program, ec);
        const auto all = requests();
        for (const auto& r : all)
            if (r.uid == uid && r.program == path &&
                std::find(r.pids.begin(), r.pids.end(), pid) != r.pids.end())
                return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure()
                       << "no request for pid " << pid << " from " << path << " as uid " << uid << "; asked:";
        for (const auto& r : all)
            failure << "\n  by pid " << r.pid << " (" << r.program << ") as uid " << r.uid << ", "
                    << r.pids.size() << " pids";
        return failure;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const platform::FileDescriptor fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd) continue;
            const auto peer = platform::peerCredentials(fd.get());
            if (!peer) continue;
            std::error_code ec;
            const auto program =
                std::filesystem::read_symlink("/proc/" + std::to_string(peer->pid) + "/exe", ec);
            // One client at a time: each asks on one connection, kept until it ends or stays idle.
            for (;;) {
                std::string request;
                if (platform::readFrame(fd.get(), request, HelperConstants::maxRequestBytes,
                                        std::chrono::steady_clock::now() + std::chrono::seconds(5)) !=
                    platform::FrameRead::ok)
                    break;
                const auto parsed = HelperRequest::parse(request);
                if (!parsed || parsed->op != HelperRequest::Parsed::Op::usage) break;
                {
                    std::lock_guard guard(lock_);
                    requests_.push_back({peer->uid, peer->pid, program, parsed->pids});
                }
                std::vector<HelperProcessUsage> records;
                for (const auto pid : parsed->pids) {
                    const auto it = answered_.find(pid);
                    if (it == answered_.end()) continue;
                    auto& [record, answers] = it->second;
                    record.diskRead = kFirstRead + answers * kReadPerAnswer;
                    record.diskWritten = kFirstWritten + answers * kWrittenPerAnswer;
                    ++answers;
                    records.push_back(record);
                }
                if (!platform::writeFrame(fd.get(), HelperProcessUsage::encode(records),
                                          std::chrono::steady_clock::now() + std::chrono::seconds(5)))
                    break;
            }
        }
    }

    std::string socket_;
    platform::FileDescriptor listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<Request> requests_;
    // By pid: the process as read, and the answers given about it (the serving thread's once it runs).
    std::map<std::int32_t, std::pair<HelperProcessUsage, std::uint64_t>> answered_;
};

}  // namespace korvista::test
