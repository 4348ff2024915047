#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HelperShared/HelperEnded.hpp"
#include "KorvistaCore/Sampling/DriveHealth.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Platform/Processes/ExitRecords.hpp"

namespace korvista {

// The connection to the helper, shared by the main thread and the sampler queue. The lock guards the
// fields and is never held while waiting for the helper; a call takes the connection out of the box for
// its duration, so two callers never read each other's answers.
class ConnectionBox {
public:
    struct Options {
        std::string socketPath;
        // Only a helper running as root is believed; tests serve as themselves.
        bool requireRootPeer = true;
        // The limit of a call of up to HelperConstants::callTimeoutPids pids; a larger one's grows in
        // proportion.
        double timeoutSeconds = 0.5;
        // Times the pauses after failures (its monotonic clock).
        const Clock* clock = &Clock::system();
        // The pauses after failures in a row, longer while the tries fail (the last one repeats).
        std::vector<double> pauseSeconds{10, 60, 300};

        // This system's helper: its socket, or KORVISTA_HELPER_SOCKET (whose peer is believed whatever its
        // user).
        static Options live();
    };
    // Failures in a row after which the box pauses.
    static constexpr int failureLimit = 5;
    explicit ConnectionBox(Options options);
    ~ConnectionBox();
    ConnectionBox(const ConnectionBox&) = delete;
    ConnectionBox& operator=(const ConnectionBox&) = delete;

    // The figures of the listed processes by pid; empty for every failure. More pids than the helper looks at
    // in one request are asked in several. The whole call, connecting, sending and every reply, ends by one
    // deadline: the time-out, grown in proportion past callTimeoutPids pids. A reply's buffer grows as its
    // bytes arrive, whatever length its frame announces. A call that gets no decodable reply counts one
    // failure, a connection that cannot be made or breaks one more; after five failures in a row the box
    // pauses (calls return at once, asking nothing), then tries again by itself: by default 10 s, then 1 min,
    // then every 5 min while the try fails; where nothing listens on the socket at all (a try costs nothing),
    // HelperConstants::shortPauseSeconds. A call answered clears the count and the pauses. A kept connection
    // the helper closed before answering is made again once within the same time-out and counts nothing.
    std::map<std::int32_t, PrivilegedUsage> usage(const std::vector<std::int32_t>& pids);
    // The drives' NVMe log pages the helper read, by device, on a connection of its own within the time-out;
    // none while the box is off or pausing, and when the helper does not answer or answers what does not
    // decode. Rare (once per drive inventory), so it counts no failures: the usage calls do.
    DriveHealth::HelperLogs nvmeLogs();
    // The processes that ended after `since` of the helper run `epoch` (0 and 0 for a first call), on the
    // kept connection within the time-out; none while the box is off or pausing and for every failure,
    // counted as the usage calls count theirs.
    std::optional<HelperEnded::Reply> ended(std::uint64_t since, std::uint64_t epoch);

    // Closes the connection; the next call makes a new one.
    void invalidate();
    // Sets whether calls go out and clears the failure count and the pauses.
    void reset(bool enabled);
    // Whether a call now goes out: enabled and not in a pause.
    bool enabled() const;
    int failures() const;

private:
    // Absent: the connection could not be made at once (no socket, nobody listening on it).
    enum class Exchange { answered, unanswered, broken, absent };
    // One request and its reply on `fd`, connecting when it holds none: a kept connection (`reused`) found
    // closed is made again once. Unanswered: the reply did not come in time or is too large.
    Exchange exchange(platform::FileDescriptor& fd, bool& reused, std::string_view request,
                      std::string& reply, platform::Deadline deadline);
    // The kept connection (perhaps none) for one call, or none while off or pausing; given back when
    // answered.
    std::optional<platform::FileDescriptor> checkOut();
    void checkIn(platform::FileDescriptor fd);
    void fail(int count, bool absent = false);
    void succeed();

    const Options options_;
    mutable std::mutex lock_;
    platform::FileDescriptor fd_;
    bool enabled_ = false;
    int failures_ = 0;
    // After failures in a row: no call goes out before this (the clock's monotonic nanoseconds).
    std::optional<std::uint64_t> pausedUntil_;
    std::size_t pauses_ = 0;  // pauses in a row, for the length of the next
};

// The usage function over a box of its own, enabled: how a program without the application's client (`korv`)
// asks the helper. Where nothing answers, it gives nothing and those processes' figures stay unmeasured.
ProcessSampler::PrivilegedUsageFn helperUsage(ConnectionBox::Options options);

// The processes that ended, as the helper hears them, over a box of its own, enabled, that pauses
// HelperConstants::shortPauseSeconds after failures; it keeps its cursor between takes. A take asks again
// while the helper says more records wait and half the time-out has not passed, and says `unanswered` when
// some still wait or the helper that answered within its listening span does not answer now; `listening`
// false while no helper answered within that span. Its construction asks once, so the first take has what
// ended since.
std::unique_ptr<platform::ExitRecordSource> helperExitRecords(ConnectionBox::Options options);
// The source for this process: the kernel's own when it runs as root and hears them, else the helper's.
std::unique_ptr<platform::ExitRecordSource> exitRecords(ConnectionBox::Options options);

}  // namespace korvista
