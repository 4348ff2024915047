#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "HelperShared/HelperEnded.hpp"
#include "Platform/Processes/ExitRecords.hpp"

namespace korvista::helper {

// The processes that ended, kept for the helper's clients: the kernel's records from a listener the first
// "ended" request starts, each given the next number of one sequence, the last HelperConstants::
// maxEndedRecords of them kept, each encoded once as it arrives (every client's reply is made of the same
// bytes). The listener is stopped once no client asked for HelperConstants::endedListenSeconds, and started
// again by the next request.
class EndedRing {
public:
    using SourceFactory = std::function<std::unique_ptr<platform::ExitRecordSource>()>;
    using Time = std::chrono::steady_clock::time_point;
    // `epoch` names this run of the helper; 0 draws a random one. `bound` (records and losses kept) and
    // `perReply` (records a reply holds) 0: the HelperConstants.
    explicit EndedRing(SourceFactory factory, std::uint64_t epoch = 0, std::size_t bound = 0,
                       std::size_t perReply = 0);
    EndedRing(const EndedRing&) = delete;
    EndedRing& operator=(const EndedRing&) = delete;

    // The reply to a request, encoded (HelperEnded): the records after `since` when `epoch` is this run's, at
    // most `perReply` of them (`more` says others wait), with what went missing after `since`: records
    // counted, and a restart for another run's cursor (then all records kept are given). A first request
    // (epoch 0) has none and lost nothing: its `next` starts the cursor.
    std::string answer(std::uint64_t since, std::uint64_t epoch, Time now);
    // Takes what the listener heard, and stops it when no client asked for a while. Called between requests.
    void pump(Time now);
    bool listening() const { return source_ != nullptr; }
    std::uint64_t epoch() const { return epoch_; }

private:
    // One number of the sequence: a record (encoded), or why records went missing there (the listener's own
    // drops, a span it was off).
    struct Entry {
        std::uint64_t sequence = 0;
        std::string record;  // empty for a loss
        platform::ExitLoss lost;
    };
    void append(std::string record, platform::ExitLoss lost = {});

    SourceFactory factory_;
    std::uint64_t epoch_;
    std::size_t bound_;
    std::size_t perReply_;
    std::unique_ptr<platform::ExitRecordSource> source_;
    bool sourceListens_ = false;
    bool stoppedOnce_ = false;  // the listener was on and stopped: ends went unheard since
    std::optional<Time> askedAt_;
    std::deque<Entry> ring_;
    // The losses that fell off the ring (the newest few hundred), so a cursor behind it is told them and
    // its count of records fallen off leaves them out.
    std::deque<std::pair<std::uint64_t, platform::ExitLoss>> fallenLosses_;
    std::uint64_t last_ = 0;  // the sequence of the newest entry
};

}  // namespace korvista::helper
