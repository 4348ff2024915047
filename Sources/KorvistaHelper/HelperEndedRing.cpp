#include "KorvistaHelper/HelperEndedRing.hpp"

#include <random>

#include "HelperShared/HelperConstants.hpp"

namespace korvista::helper {

namespace {

// The longest record written (every number at its widest, a name of 15 bytes each written \u00xx) times the
// bound, with the header: a full reply stays under the reply limit.
static_assert(HelperConstants::maxEndedRecords * 400 + 200 < HelperConstants::maxReplyBytes);

std::uint64_t randomEpoch() {
    std::random_device device;
    std::uint64_t epoch = 0;
    while (epoch == 0) epoch = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return epoch;
}

}  // namespace

EndedRing::EndedRing(SourceFactory factory, std::uint64_t epoch, std::size_t bound)
    : factory_(std::move(factory)),
      epoch_(epoch != 0 ? epoch : randomEpoch()),
      bound_(bound != 0 ? bound : HelperConstants::maxEndedRecords) {}

void EndedRing::append(Entry entry) {
    entry.sequence = ++last_;
    ring_.push_back(std::move(entry));
    while (ring_.size() > bound_) ring_.pop_front();
}

void EndedRing::pump(Time now) {
    if (!source_) return;
    auto batch = source_->take();
    sourceListens_ = batch.listening;
    if (batch.lost.records > 0) append(Entry{0, std::nullopt, batch.lost.records});
    for (auto& record : batch.records) append(Entry{0, std::move(record), 0});
    const auto quiet = std::chrono::duration<double>(HelperConstants::endedListenSeconds);
    if (askedAt_ && now - *askedAt_ >= quiet) {
        source_.reset();
        stoppedOnce_ = true;
    }
}

HelperEnded::Reply EndedRing::answer(std::uint64_t since, std::uint64_t epoch, Time now) {
    askedAt_ = now;
    if (!source_) {
        source_ = factory_();
        // Processes ended unheard while the listener was off: whoever asks across that span is told.
        if (stoppedOnce_) append(Entry{0, std::nullopt, 1});
    }
    pump(now);

    HelperEnded::Reply reply;
    reply.listening = sourceListens_;
    reply.epoch = epoch_;
    reply.next = last_;
    if (epoch == 0) {
        // A first request: nothing before it is the caller's, and what came before is unknown to it.
        reply.lost = 1;
        return reply;
    }
    const bool ours = epoch == epoch_ && since <= last_;
    // Another run's cursor: everything this run heard came after it, and the span between the runs is
    // unknown.
    if (!ours) {
        since = 0;
        reply.lost = 1;
    }
    const std::uint64_t oldest = ring_.empty() ? last_ + 1 : ring_.front().sequence;
    if (oldest > since + 1) reply.lost += oldest - since - 1;  // fell off the ring
    for (const auto& entry : ring_) {
        if (entry.sequence <= since) continue;
        if (entry.record)
            reply.records.push_back(*entry.record);
        else
            reply.lost += entry.lost;
    }
    return reply;
}

EndedReply::EndedReply(HelperEnded::Reply reply)
    : reply_(std::move(reply)), out_(HelperEnded::header(reply_)) {}

bool EndedReply::advance(platform::Deadline until) {
    while (next_ < reply_.records.size()) {
        if (next_ > 0) out_ += ',';
        out_ += HelperEnded::record(reply_.records[next_++]);
        if (std::chrono::steady_clock::now() >= until) break;
    }
    return next_ == reply_.records.size();
}

std::optional<std::string> EndedReply::reply() {
    out_ += HelperEnded::close;
    return std::move(out_);
}

}  // namespace korvista::helper
