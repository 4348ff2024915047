#include "HelperShared/HelperConnection.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <set>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperDriveLogs.hpp"
#include "HelperShared/HelperEnded.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "Platform/Helper/HelperSocket.hpp"

namespace korvista {

ConnectionBox::ConnectionBox(Options options) : options_(std::move(options)) {}

ConnectionBox::~ConnectionBox() {
    invalidate();
}

void ConnectionBox::invalidate() {
    std::lock_guard guard(lock_);
    fd_.reset();
}

void ConnectionBox::reset(bool enabled) {
    std::lock_guard guard(lock_);
    enabled_ = enabled;
    failures_ = 0;
    pausedUntil_.reset();
    pauses_ = 0;
}

bool ConnectionBox::enabled() const {
    std::lock_guard guard(lock_);
    return enabled_ && !(pausedUntil_ && options_.clock->monotonicNanos() < *pausedUntil_);
}

int ConnectionBox::failures() const {
    std::lock_guard guard(lock_);
    return failures_;
}

void ConnectionBox::fail(int count, bool absent) {
    std::lock_guard guard(lock_);
    failures_ += count;
    // The count stays at the limit through a pause, so a failed try pauses again at once. The pauses grow
    // while the tries fail: a helper that comes back, restarted or after a freeze, is used again without the
    // user, and one that hangs costs a call every few minutes. Where nothing listens a try costs nothing, so
    // a helper started later is found within a reading or two.
    if (failures_ < failureLimit) return;
    const auto& pauses = options_.pauseSeconds;
    const double seconds = absent || pauses.empty() ? HelperConstants::shortPauseSeconds
                                                    : pauses[std::min(pauses_, pauses.size() - 1)];
    pausedUntil_ = options_.clock->monotonicNanos() + static_cast<std::uint64_t>(seconds * 1e9);
    if (!absent) ++pauses_;
}

void ConnectionBox::succeed() {
    std::lock_guard guard(lock_);
    failures_ = 0;
    pausedUntil_.reset();
    pauses_ = 0;
}

std::optional<platform::FileDescriptor> ConnectionBox::checkOut() {
    std::lock_guard guard(lock_);
    if (!enabled_) return std::nullopt;
    if (pausedUntil_ && options_.clock->monotonicNanos() < *pausedUntil_) return std::nullopt;
    // The connection is this call's until it is put back.
    auto fd = std::move(fd_);
    return fd;
}

void ConnectionBox::checkIn(platform::FileDescriptor fd) {
    {
        std::lock_guard guard(lock_);
        if (!fd_)
            fd_ = std::move(fd);
        else
            fd.reset();  // another caller made one meanwhile
    }
    // Only failures in a row disable the box: one slow moment now and then never adds up.
    succeed();
}

ConnectionBox::Exchange ConnectionBox::exchange(platform::FileDescriptor& fd, bool& reused,
                                                std::string_view request, std::string& reply,
                                                platform::Deadline deadline) {
    for (;;) {
        if (!fd) {
            const int made = platform::connectUnixSocket(options_.socketPath, deadline);
            const int error = errno;
            fd.reset(made);
            if (!fd) return error == ETIMEDOUT ? Exchange::broken : Exchange::absent;
            if (options_.requireRootPeer) {
                const auto peer = platform::peerCredentials(fd.get());
                if (!peer || peer->uid != 0) return Exchange::broken;
            }
        }
        const auto again = [&] {
            if (!reused) return false;
            fd.reset();
            reused = false;
            return true;
        };
        if (!platform::writeFrame(fd.get(), request, deadline)) {
            if (again()) continue;
            return Exchange::broken;
        }
        switch (platform::readFrame(fd.get(), reply, HelperConstants::maxReplyBytes, deadline)) {
            case platform::FrameRead::ok: reused = false; return Exchange::answered;
            case platform::FrameRead::timedOut:
            case platform::FrameRead::tooLarge: return Exchange::unanswered;
            case platform::FrameRead::closed:
            case platform::FrameRead::failed:
                if (again()) continue;
                return Exchange::broken;
        }
        return Exchange::broken;
    }
}

std::map<std::int32_t, PrivilegedUsage> ConnectionBox::usage(const std::vector<std::int32_t>& pids) {
    std::map<std::int32_t, PrivilegedUsage> out;
    if (pids.empty()) return out;
    auto held = checkOut();
    if (!held) return out;
    platform::FileDescriptor fd = std::move(*held);
    // A helper that ended (it lives ten minutes) closed its side: a new connection starts the next one.
    if (fd && platform::peerHungUp(fd.get())) fd.reset();
    // The helper closes a connection that has been idle a while, and ends after ten minutes: a kept
    // connection it closed as this request went out is made again once, within the same time limit.
    bool reused = fd.valid();
    // One deadline for the whole call, sized by its pids: connecting, every request and every reply fit in
    // it, however the helper spreads its bytes.
    const double limit =
        options_.timeoutSeconds * std::max(1.0, static_cast<double>(pids.size()) /
                                                    static_cast<double>(HelperConstants::callTimeoutPids));
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
    // The helper looks at the first maxPids of a request: more are asked in several requests on the
    // connection.
    std::vector<HelperProcessUsage> records;
    for (std::size_t from = 0; from < pids.size(); from += HelperConstants::maxPids) {
        const std::vector<std::int32_t> batch(
            pids.begin() + static_cast<std::ptrdiff_t>(from),
            pids.begin() +
                static_cast<std::ptrdiff_t>(std::min(pids.size(), from + HelperConstants::maxPids)));
        std::string reply;
        const auto result = exchange(fd, reused, HelperRequest::usage(batch), reply, deadline);
        switch (result) {
            case Exchange::answered: break;
            // The answer may still come: the connection goes, so it is never read as the next call's.
            case Exchange::unanswered:
                fd.reset();
                fail(1);
                return out;
            // A connection that cannot be made or breaks counts twice: once for the connection, once for
            // the answer that never came.
            case Exchange::broken:
            case Exchange::absent:
                fd.reset();
                fail(2, result == Exchange::absent);
                return out;
        }
        auto decoded = HelperProcessUsage::decode(reply);
        if (!decoded) {
            fd.reset();
            fail(1);
            return out;
        }
        records.insert(records.end(), std::make_move_iterator(decoded->begin()),
                       std::make_move_iterator(decoded->end()));
    }
    checkIn(std::move(fd));
    const double now = options_.clock->now();
    std::set<std::int32_t> refused;
    for (const auto& r : records) {
        // A helper's figure is outside input, held to the ranges the history holds its rows to; the first
        // record of a pid decides, even when it is refused.
        if (refused.count(r.pid) != 0 || out.count(r.pid) != 0) continue;
        if (!r.withinRanges(now)) {
            refused.insert(r.pid);
            continue;
        }
        out.try_emplace(r.pid,
                        static_cast<double>(r.startSeconds) + static_cast<double>(r.startMicroseconds) / 1e6,
                        r.footprint, r.cpuTicks, r.diskRead, r.diskWritten, r.energyNJ, r.path);
    }
    return out;
}

std::optional<HelperEnded::Reply> ConnectionBox::ended(std::uint64_t since, std::uint64_t epoch) {
    auto held = checkOut();
    if (!held) return std::nullopt;
    platform::FileDescriptor fd = std::move(*held);
    if (fd && platform::peerHungUp(fd.get())) fd.reset();
    bool reused = fd.valid();
    // At most HelperConstants::endedReplyRecords records, made and sent in some milliseconds: the time-out of
    // a usage call of HelperConstants::callTimeoutPids pids.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(options_.timeoutSeconds));
    std::string reply;
    const auto result = exchange(fd, reused, HelperEnded::request(since, epoch), reply, deadline);
    switch (result) {
        case Exchange::answered: break;
        case Exchange::unanswered:
            fd.reset();
            fail(1);
            return std::nullopt;
        case Exchange::broken:
        case Exchange::absent:
            fd.reset();
            fail(2, result == Exchange::absent);
            return std::nullopt;
    }
    auto decoded = HelperEnded::decode(reply);
    if (!decoded) {
        fd.reset();
        fail(1);
        return std::nullopt;
    }
    checkIn(std::move(fd));
    return decoded;
}

DriveHealth::HelperLogs ConnectionBox::nvmeLogs() {
    if (!enabled()) return std::nullopt;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(options_.timeoutSeconds));
    const platform::FileDescriptor fd(platform::connectUnixSocket(options_.socketPath, deadline));
    if (!fd) return std::nullopt;
    if (options_.requireRootPeer) {
        const auto peer = platform::peerCredentials(fd.get());
        if (!peer || peer->uid != 0) return std::nullopt;
    }
    if (!platform::writeFrame(fd.get(), HelperDriveLogs::request(), deadline)) return std::nullopt;
    std::string reply;
    if (platform::readFrame(fd.get(), reply, HelperConstants::maxReplyBytes, deadline) !=
        platform::FrameRead::ok)
        return std::nullopt;
    return HelperDriveLogs::decode(reply);
}

ConnectionBox::Options ConnectionBox::Options::live() {
    Options options;
    options.socketPath = std::string(HelperConstants::socketPath);
    if (const char* socket = std::getenv("KORVISTA_HELPER_SOCKET"); socket != nullptr && *socket != '\0') {
        options.socketPath = socket;
        options.requireRootPeer = false;
    }
    options.timeoutSeconds = HelperConstants::callTimeoutSeconds;
    return options;
}

ProcessSampler::PrivilegedUsageFn helperUsage(ConnectionBox::Options options) {
    auto box = std::make_shared<ConnectionBox>(std::move(options));
    box->reset(true);
    return [box](const std::vector<std::int32_t>& pids) { return box->usage(pids); };
}

}  // namespace korvista

namespace korvista {

namespace {

// The helper's exit records, asked through a box of this source's own: the cursor and the helper run it
// belongs to are kept between takes.
ConnectionBox::Options withShortPauses(ConnectionBox::Options options) {
    options.pauseSeconds = {HelperConstants::shortPauseSeconds};
    return options;
}

class HelperExitRecords final : public platform::ExitRecordSource {
public:
    explicit HelperExitRecords(ConnectionBox::Options options)
        : box_(withShortPauses(options)), clock_(*options.clock), timeoutSeconds_(options.timeoutSeconds) {
        box_.reset(true);
        // The first request starts the helper's listener and sets the cursor: the first take has what ended
        // since.
        if (const auto reply = box_.ended(0, 0)) answered(*reply);
    }

    platform::ExitBatch take() override {
        platform::ExitBatch batch;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            // A first request sets the helper's cursor: it listens for this client from then on.
            const bool first = epoch_ == 0;
            auto reply = box_.ended(since_, epoch_);
            if (!reply) {
                // A helper that answered lately and does not now: this reading cannot be vouched for. The
                // cursor stays, so the next answer tells what was lost meanwhile. Long silent, it is taken as
                // not there.
                const auto span = static_cast<std::uint64_t>(HelperConstants::endedListenSeconds * 1e9);
                if (answeredAt_ && clock_.monotonicNanos() - *answeredAt_ < span) {
                    batch.listening = true;
                    batch.lost.unanswered = true;
                }
                return batch;
            }
            answered(*reply);
            batch.listening = reply->listening;
            batch.began = batch.began || first || reply->lost.restarted;
            batch.records.insert(batch.records.end(), std::make_move_iterator(reply->records.begin()),
                                 std::make_move_iterator(reply->records.end()));
            batch.lost.add(reply->lost);
            if (!reply->more) return batch;
            // Behind: more is asked while time allows; what still waits comes with the next takes, and this
            // one may lack records of its span.
            if (std::chrono::steady_clock::now() - start >=
                std::chrono::duration<double>(timeoutSeconds_ / 2)) {
                batch.lost.unanswered = true;
                return batch;
            }
        }
    }

private:
    void answered(const HelperEnded::Reply& reply) {
        since_ = reply.next;
        epoch_ = reply.epoch;
        answeredAt_ = clock_.monotonicNanos();
    }

    ConnectionBox box_;
    const Clock& clock_;
    const double timeoutSeconds_;
    std::uint64_t since_ = 0;
    std::uint64_t epoch_ = 0;
    std::optional<std::uint64_t> answeredAt_;  // the clock's monotonic nanoseconds
};

}  // namespace

std::unique_ptr<platform::ExitRecordSource> helperExitRecords(ConnectionBox::Options options) {
    return std::make_unique<HelperExitRecords>(std::move(options));
}

std::unique_ptr<platform::ExitRecordSource> exitRecords(ConnectionBox::Options options) {
    if (::geteuid() == 0) {
        auto kernel = platform::kernelExitRecords();
        if (kernel->take().listening) return kernel;
    }
    return helperExitRecords(std::move(options));
}

}  // namespace korvista
