#include "KorvistaHelper/HelperDaemon.hpp"

#include <unistd.h>

#include <chrono>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperDriveLogs.hpp"
#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "KorvistaHelper/HelperDriveLogsReply.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista::helper {

ProcessReader::ProcessReader(const std::filesystem::path& proc) : proc_(proc) {
    procFd_.reset(platform::openProcFolder(proc));
    bootTime_ = platform::bootTimeSeconds().value_or(0);
}

bool ProcessReader::swapInUse() const {
    // Unknown counts as in use: the slower reading is right either way.
    const auto meminfo = platform::readFile(proc_ / "meminfo", 65536);
    return !meminfo || platform::text::keyedNumber(*meminfo, "SwapTotal").value_or(1) != 0;
}

std::optional<HelperProcessUsage> ProcessReader::usageOf(std::int32_t pid, bool swapInUse) const {
    if (pid < 1) return std::nullopt;
    auto read = platform::readProcessUsage(procFd_.get(), pid, bootTime_, swapInUse);
    if (!read) return std::nullopt;
    const auto& info = read->info;
    std::optional<std::string> path;
    if (read->path) path = utf8::repair(*read->path);
    const auto nanos = static_cast<double>(info.userNanos + info.systemNanos);
    return HelperProcessUsage(pid, info.startSeconds, info.startMicros, info.footprintBytes,
                              static_cast<std::uint64_t>(nanos / Sys::nanosPerTick()), *info.readBytes,
                              *info.writtenBytes, 0, std::move(path));
}

UsageReply::UsageReply(std::vector<std::int32_t> pids, const ProcessReader& reader)
    : reader_(reader), pids_(std::move(pids)) {
    if (pids_.size() > HelperConstants::maxPids) pids_.resize(HelperConstants::maxPids);
    if (!pids_.empty()) swapInUse_ = reader_.swapInUse();
}

bool UsageReply::advance(platform::Deadline until) {
    while (next_ < pids_.size()) {
        const auto pid = pids_[next_++];
        auto [at, added] = seen_.try_emplace(pid);
        if (added) {
            if (const auto usage = reader_.usageOf(pid, swapInUse_)) {
                at->second = HelperProcessUsage::encodeOne(*usage);
                failed_ = failed_ || at->second.empty();
            }
        }
        if (!at->second.empty()) {
            if (out_.size() > 1) out_ += ',';
            out_ += at->second;
        }
        if (std::chrono::steady_clock::now() >= until) break;
    }
    return next_ == pids_.size();
}

std::optional<std::string> UsageReply::reply() {
    // A record that cannot be written leaves the reply empty, as the whole array would be.
    if (failed_) return std::string();
    out_ += ']';
    return std::move(out_);
}

namespace {

// A reply made at once.
struct ReadyReply final : platform::FrameWork {
    explicit ReadyReply(std::string bytes) : bytes(std::move(bytes)) {}
    bool advance(platform::Deadline) override { return true; }
    std::optional<std::string> reply() override { return std::move(bytes); }
    std::string bytes;
};

}  // namespace

std::unique_ptr<platform::FrameWork> begin(std::string_view request, const ProcessReader& reader,
                                           EndedRing* ended, EndedRing::Time now) {
    // Before any parse: what is deeper or longer than every request is none.
    if (!HelperRequest::hasRequestShape(request)) return nullptr;
    // The drives' log pages: a request of its own, answered for the devices the helper finds itself.
    if (HelperDriveLogs::isRequest(request)) return std::make_unique<DriveLogsReply>();
    auto parsed = HelperRequest::parse(request);
    if (!parsed) return nullptr;
    if (parsed->op == HelperRequest::Parsed::Op::version)
        return std::make_unique<ReadyReply>(std::string(HelperConstants::version));
    if (parsed->op == HelperRequest::Parsed::Op::ended) {
        if (ended == nullptr) return nullptr;
        // Made of the records as the ring keeps them encoded, and bounded: one turn makes it.
        return std::make_unique<ReadyReply>(ended->answer(parsed->since, parsed->epoch, now));
    }
    return std::make_unique<UsageReply>(std::move(parsed->pids), reader);
}

std::optional<std::string> answer(std::string_view request, const ProcessReader& reader, EndedRing* ended) {
    const auto work = begin(request, reader, ended);
    if (!work) return std::nullopt;
    while (!work->advance(platform::Deadline::max())) {
    }
    return work->reply();
}

std::set<uid_t> parseAllowList(std::string_view text) {
    std::set<uid_t> out;
    for (auto line : platform::text::lines(text)) {
        line = ascii::trimmed(line, ascii::kLineBlanks);
        if (const auto uid = platform::text::integer<std::uint32_t>(line)) out.insert(*uid);
    }
    return out;
}

AllowList::AllowList(std::filesystem::path file) : file_(std::move(file)) {}

bool AllowList::contains(uid_t uid) {
    const auto now = platform::fileInfo(file_);
    const auto same = [](const platform::FileInfo& a, const platform::FileInfo& b) {
        return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified;
    };
    if (!now || !readAs_ || !same(*readAs_, *now)) {
        // A file that cannot be read now is tried again at the next connection.
        const auto text = now ? platform::readFile(file_, 65536) : std::nullopt;
        readAs_ = text ? now : std::nullopt;
        users_ = parseAllowList(text.value_or(""));
    }
    return users_.contains(uid);
}

void serve(const std::vector<int>& listeners, const std::filesystem::path& allowFile,
           const ServeOptions& serveOptions) {
    const ProcessReader reader;
    EndedRing ended(serveOptions.exitRecords);
    // The daemon lives while clients ask: counted from its start, so the connection that started it is
    // served.
    auto askedAt = serveOptions.now();
    const uid_t own = platform::ownEffectiveUserId();
    AllowList allowed(allowFile);
    platform::FrameServerOptions options;
    options.maxRequestBytes = HelperConstants::maxRequestBytes;
    options.silenceSeconds = HelperConstants::silenceSeconds;
    options.idleSeconds = HelperConstants::idleSeconds;
    options.maxConnections = HelperConstants::maxConnections;
    options.turnSeconds = HelperConstants::turnSeconds;
    platform::FrameServerHandlers handlers;
    handlers.admit = [&](const platform::PeerCredentials& peer) {
        return peer.uid == 0 || peer.uid == own || allowed.contains(peer.uid);
    };
    handlers.work = [&](std::string_view request) {
        askedAt = serveOptions.now();
        return begin(request, reader, &ended, askedAt);
    };
    // Between events (five times a second at least): the listener's records move into the ring, the
    // listener stops once no client asks, and the daemon ends after a quiet span (the service manager starts
    // it again on the next connection).
    handlers.stop = [&] {
        const auto now = serveOptions.now();
        ended.pump(now);
        return serveOptions.quietSeconds &&
               now - askedAt >= std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(*serveOptions.quietSeconds));
    };
    platform::serveFrames(listeners, options, handlers);
}

}  // namespace korvista::helper
