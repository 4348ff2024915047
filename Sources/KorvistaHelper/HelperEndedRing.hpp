#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "HelperShared/HelperEnded.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Platform/Processes/ExitRecords.hpp"

namespace korvista::helper {

// The processes that ended, kept for the helper's clients: the kernel's records from a listener the first
// "ended" request starts, each given the next number of one sequence, the last HelperConstants::
// maxEndedRecords of them kept. The listener is stopped once no client asked for
// HelperConstants::endedListenSeconds, and started again by the next request.
class EndedRing {
public:
    using SourceFactory = std::function<std::unique_ptr<platform::ExitRecordSource>()>;
    using Time = std::chrono::steady_clock::time_point;
    // `epoch` names this run of the helper; 0 draws a random one.
    explicit EndedRing(SourceFactory factory, std::uint64_t epoch = 0, std::size_t bound = 0);
    EndedRing(const EndedRing&) = delete;
    EndedRing& operator=(const EndedRing&) = delete;

    // The answer to a request: the records after `since` when `epoch` is this run's; all records kept for
    // another run's cursor, none for a first request (epoch 0), each with a lost count above 0.
    HelperEnded::Reply answer(std::uint64_t since, std::uint64_t epoch, Time now);
    // Takes what the listener heard, and stops it when no client asked for a while. Called between requests.
    void pump(Time now);
    bool listening() const { return source_ != nullptr; }
    std::uint64_t epoch() const { return epoch_; }

private:
    // One number of the sequence: a record, or records lost (a full socket buffer, a queue bound, a span the
    // listener was off) counted where they went missing.
    struct Entry {
        std::uint64_t sequence = 0;
        std::optional<platform::ExitRecord> record;
        std::uint64_t lost = 0;
    };
    void append(Entry entry);

    SourceFactory factory_;
    std::uint64_t epoch_;
    std::size_t bound_;
    std::unique_ptr<platform::ExitRecordSource> source_;
    bool sourceListens_ = false;
    bool stoppedOnce_ = false;  // the listener was on and stopped: ends went unheard since
    std::optional<Time> askedAt_;
    std::deque<Entry> ring_;
    std::uint64_t last_ = 0;  // the sequence of the newest entry
};

// The reply to an "ended" request, written a record at a time over the turns it needs.
class EndedReply final : public platform::FrameWork {
public:
    explicit EndedReply(HelperEnded::Reply reply);
    bool advance(platform::Deadline until) override;
    std::optional<std::string> reply() override;

private:
    HelperEnded::Reply reply_;
    std::size_t next_ = 0;
    std::string out_;
};

}  // namespace korvista::helper
