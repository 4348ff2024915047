#include "KorvistaHelper/HelperEndedRing.hpp"

#include <random>

#include "HelperShared/HelperConstants.hpp"

namespace korvista::helper {

namespace {

// The longest record written (every number at its widest, a name of 15 bytes each written \u00xx) times a
// reply's records, with the header: a reply stays well under the reply limit.
static_assert(HelperConstants::endedReplyRecords * 400 + 300 < HelperConstants::maxReplyBytes / 16);

// Losses fallen off the ring that are still told to a cursor behind it; older ones are forgotten (the count
// of records fallen off then holds them too).
constexpr std::size_t kFallenLosses = 256;

std::uint64_t randomEpoch() {
    std::random_device device;
    std::uint64_t epoch = 0;
    while (epoch == 0) epoch = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return epoch;
}

}  // namespace

EndedRing::EndedRing(SourceFactory factory, std::uint64_t epoch, std::size_t bound, std::size_t perReply)
    : factory_(std::move(factory)),
      epoch_(epoch != 0 ? epoch : randomEpoch()),
      bound_(bound != 0 ? bound : HelperConstants::maxEndedRecords),
      perReply_(perReply != 0 ? perReply : HelperConstants::endedReplyRecords) {}

void EndedRing::append(std::string record, platform::ExitLoss lost) {
    ring_.push_back(Entry{++last_, std::move(record), lost});
    while (ring_.size() > bound_) {
        auto& front = ring_.front();
        if (front.record.empty()) {
            fallenLosses_.emplace_back(front.sequence, front.lost);
            if (fallenLosses_.size() > kFallenLosses) fallenLosses_.pop_front();
        }
        ring_.pop_front();
    }
}

void EndedRing::pump(Time now) {
    if (!source_) return;
    auto batch = source_->take();
    sourceListens_ = batch.listening;
    if (batch.lost.any()) append({}, batch.lost);
    for (const auto& record : batch.records) {
        // Kept in a copy of its own length: tens of thousands are kept.
        const auto encoded = HelperEnded::record(record);
        append(std::string(encoded));
    }
    const auto quiet = std::chrono::duration<double>(HelperConstants::endedListenSeconds);
    if (askedAt_ && now - *askedAt_ >= quiet) {
        source_.reset();
        stoppedOnce_ = true;
    }
}

std::string EndedRing::answer(std::uint64_t since, std::uint64_t epoch, Time now) {
    askedAt_ = now;
    if (!source_) {
        source_ = factory_();
        // Processes ended unheard while the listener was off: whoever asks across that span is told.
        if (stoppedOnce_) append({}, platform::ExitLoss{0, false, true, false});
    }
    pump(now);

    HelperEnded::Reply reply;
    reply.listening = sourceListens_;
    reply.epoch = epoch_;
    reply.next = last_;
    // A first request: nothing before it is the caller's, so nothing of it was lost.
    if (epoch == 0) return HelperEnded::header(reply) + std::string(HelperEnded::close);

    // Another run's cursor: everything this run heard came after it, and the span between the runs is
    // unknown.
    if (epoch != epoch_ || since > last_) {
        since = 0;
        reply.lost.restarted = true;
    }
    const std::uint64_t oldest = ring_.empty() ? last_ + 1 : ring_.front().sequence;
    if (oldest > since + 1) {
        // Fell off the ring: records counted, and the losses among them told as they were.
        std::uint64_t fallen = oldest - since - 1;
        for (const auto& [sequence, lost] : fallenLosses_) {
            if (sequence <= since) continue;
            reply.lost.add(lost);
            --fallen;
        }
        reply.lost.records += fallen;
        since = oldest - 1;
    }
    reply.next = since;
    std::string body;
    std::size_t given = 0;
    for (auto at = ring_.begin() + static_cast<std::ptrdiff_t>(since + 1 - oldest); at != ring_.end(); ++at) {
        if (at->record.empty()) {
            reply.lost.add(at->lost);
        } else {
            if (given == perReply_) {
                reply.more = true;
                break;
            }
            if (given++ > 0) body += ',';
            body += at->record;
        }
        reply.next = at->sequence;
    }
    auto out = HelperEnded::header(reply);
    out.reserve(out.size() + body.size() + HelperEnded::close.size());
    out += body;
    out += HelperEnded::close;
    return out;
}

}  // namespace korvista::helper
