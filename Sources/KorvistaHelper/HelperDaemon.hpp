#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "KorvistaHelper/HelperEndedRing.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Helper/HelperSocket.hpp"

namespace korvista::helper {

// Reads /proc (or the folder standing for it) for one run of the daemon.
class ProcessReader {
public:
    explicit ProcessReader(const std::filesystem::path& proc = "/proc");
    ProcessReader(const ProcessReader&) = delete;
    ProcessReader& operator=(const ProcessReader&) = delete;
    // Whether the machine has swap (meminfo's SwapTotal above 0, or unknown): only then does a footprint
    // need the swapped pages of status. Asked once a request.
    bool swapInUse() const;
    // One process's figures, read through one descriptor of its folder; none when the pid is below 1 or the
    // process is gone or cannot be read in full.
    std::optional<HelperProcessUsage> usageOf(std::int32_t pid, bool swapInUse = true) const;

private:
    std::filesystem::path proc_;
    platform::FileDescriptor procFd_;
    std::int64_t bootTime_ = 0;
};

// The reply to a usage request, made a little at a time: the figures of the listed processes in request
// order, the first HelperConstants::maxPids entries looked at, pids below 1 and processes that are gone or
// cannot be read in full left out. A pid listed twice is reported twice from one reading, so a request that
// repeats one pid costs no more than one that names it once.
class UsageReply final : public platform::FrameWork {
public:
    UsageReply(std::vector<std::int32_t> pids, const ProcessReader& reader);
    bool advance(platform::Deadline until) override;
    std::optional<std::string> reply() override;

private:
    const ProcessReader& reader_;
    std::vector<std::int32_t> pids_;
    std::size_t next_ = 0;
    // Each pid looked at, with its record as written in the reply (empty: left out).
    std::unordered_map<std::int32_t, std::string> seen_;
    std::string out_ = "[";
    bool failed_ = false;
    bool swapInUse_ = true;
};

// The work of one request frame; null drops the connection unanswered (an "ended" request too, without a
// ring to answer it from).
std::unique_ptr<platform::FrameWork> begin(std::string_view request, const ProcessReader& reader,
                                           EndedRing* ended = nullptr,
                                           EndedRing::Time now = std::chrono::steady_clock::now());
// The answer to one request frame, made at once; none drops the connection unanswered.
std::optional<std::string> answer(std::string_view request, const ProcessReader& reader,
                                  EndedRing* ended = nullptr);

// The users besides root and the daemon's own user who may ask: one decimal uid per line of the allow file;
// other lines are ignored.
std::set<uid_t> parseAllowList(std::string_view text);

// The allow file's users, read again only when the file is another or has changed since it was last read:
// an install that adds a user needs no restart, and a stranger who connects again and again costs a look at
// the file, not a read of it.
class AllowList {
public:
    explicit AllowList(std::filesystem::path file);
    bool contains(uid_t uid);

private:
    std::filesystem::path file_;
    std::optional<platform::FileInfo> readAs_;  // the file as it was when last read
    std::set<uid_t> users_;
};

struct ServeOptions {
    // Ended processes are heard through a source this makes.
    EndedRing::SourceFactory exitRecords = platform::kernelExitRecords;
    // The daemon returns once no request came for this long (counted from its start); none: it serves until
    // it is stopped.
    std::optional<double> quietSeconds = HelperConstants::quietSeconds;
    // The time the quiet span and the ring's listening span are counted in.
    std::function<EndedRing::Time()> now = [] { return std::chrono::steady_clock::now(); };
};

// Serves the listening sockets while clients ask (see ServeOptions); the users of `allowFile` may ask
// besides root and the daemon's own user.
void serve(const std::vector<int>& listeners, const std::filesystem::path& allowFile,
           const ServeOptions& options = {});

}  // namespace korvista::helper
