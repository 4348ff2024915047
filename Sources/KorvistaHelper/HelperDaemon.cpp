#include "KorvistaHelper/HelperDaemon.hpp"

#include <unistd.h>

#include <chrono>

#include "HelperShared/HelperConstants.hpp"
#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista::helper {

std::vector<HelperProcessUsage> usageFor(const std::vector<std::int32_t>& pids, int procFd,
                                         std::int64_t bootTime) {
    std::vector<HelperProcessUsage> out;
    const std::size_t count = std::min(pids.size(), HelperConstants::maxPids);
    out.reserve(count);
    const double nanosPerTick = Sys::nanosPerTick();
    for (std::size_t i = 0; i < count; ++i) {
        const auto pid = pids[i];
        if (pid < 1) continue;
        auto read = platform::readProcessUsage(procFd, pid, bootTime);
        if (!read) continue;
        const auto& info = read->info;
        std::optional<std::string> path;
        if (read->path) path = utf8::repair(*read->path);
        const auto nanos = static_cast<double>(info.userNanos + info.systemNanos);
        out.emplace_back(pid, info.startSeconds, info.startMicros, info.footprintBytes,
                         static_cast<std::uint64_t>(nanos / nanosPerTick), *info.readBytes,
                         *info.writtenBytes, 0, std::move(path));
    }
    return out;
}

ProcessReader::ProcessReader(const std::filesystem::path& proc) {
    procFd_.reset(platform::openProcFolder(proc));
    bootTime_ = platform::bootTimeSeconds().value_or(0);
}

std::vector<HelperProcessUsage> ProcessReader::usageFor(const std::vector<std::int32_t>& pids) const {
    return helper::usageFor(pids, procFd_.get(), bootTime_);
}

std::optional<std::string> answer(std::string_view request, const ProcessReader& reader) {
    const auto parsed = HelperRequest::parse(request);
    if (!parsed) return std::nullopt;
    if (parsed->op == HelperRequest::Parsed::Op::version) return std::string(HelperConstants::version);
    return HelperProcessUsage::encode(reader.usageFor(parsed->pids));
}

std::set<uid_t> parseAllowList(std::string_view text) {
    std::set<uid_t> out;
    for (auto line : platform::text::lines(text)) {
        line = ascii::trimmed(line, ascii::kLineBlanks);
        if (const auto uid = platform::text::integer<std::uint32_t>(line)) out.insert(*uid);
    }
    return out;
}

bool mayAsk(uid_t peer, uid_t own, const std::set<uid_t>& allowed) {
    return peer == 0 || peer == own || allowed.contains(peer);
}

void serve(const std::vector<int>& listeners, const std::filesystem::path& allowFile) {
    const ProcessReader reader;
    const uid_t own = platform::ownEffectiveUserId();
    platform::FrameServerOptions options;
    options.maxRequestBytes = HelperConstants::maxRequestBytes;
    options.silenceSeconds = HelperConstants::silenceSeconds;
    options.idleSeconds = HelperConstants::idleSeconds;
    options.maxConnections = HelperConstants::maxConnections;
    // Requests do not extend the life: the service manager starts a fresh helper on the next connection.
    options.endAt = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(HelperConstants::lifetimeSeconds));
    platform::FrameServerHandlers handlers;
    handlers.admit = [&](const platform::PeerCredentials& peer) {
        if (peer.uid == 0 || peer.uid == own) return true;
        return mayAsk(peer.uid, own, parseAllowList(platform::readFile(allowFile, 65536).value_or("")));
    };
    handlers.answer = [&](std::string_view request) { return answer(request, reader); };
    platform::serveFrames(listeners, options, handlers);
}

}  // namespace korvista::helper
