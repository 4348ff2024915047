// Slow moments and app stops: diagnosis events kept beside the history.

#include <algorithm>
#include <cmath>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

using history::upperBound;
using history::wholeSeconds;

void HistoryWriter::recordSlowMoment(const SlowMoment& moment) {
    auto causes = encodeCauses(moment.causes);
    if (!causes) {
        // A document with a non-finite number cannot be written.
        sqlite::logFailure("slow moment not stored: its causes hold a number that is not finite");
        return;
    }
    // The stored stretch covers the moment: its start rounded down, its end rounded up.
    const std::int64_t start = wholeSeconds(moment.start);
    const std::int64_t end = wholeSeconds(std::ceil(moment.end));
    const int severity = rawValue(moment.severity);
    // Written with the minute's rows.
    store_.async([this, start, end, severity, text = std::move(*causes)]() mutable {
        store_.state_->pendingMoments.push_back({start, end, severity, std::move(text)});
    });
}

std::vector<SlowMoment> HistoryReader::slowMoments(double since, double until, std::int64_t* leftOut) {
    checkThread("slowMoments");
    return store_.sync([&] {
        store_.writePendingRows();
        std::vector<SlowMoment> moments;
        std::int64_t damaged = 0;
        if (leftOut != nullptr) *leftOut = 0;
        // Every moment that overlaps the period (open-ended periods end now): it ends at or after its start
        // and begins at or before its end. A stored moment that cannot be true is left out: one that begins
        // before 1970 or ends before it begins, or one longer than the period, which the moments of a period
        // never are (so its start lies at most one period before the period's, and the start index finds
        // them in that stretch alone).
        const std::int64_t from = std::max(wholeSeconds(since), history::kEarliestStamp);
        const std::int64_t to =
            until < HistoryStore::distantFuture ? upperBound(until) : wholeSeconds(store_.clock_.now());
        if (to < from) return moments;
        // The copies of a moment stored twice follow each other, the first stored first.
        sqlite::Statement select(
            store_.state_->db,
            "SELECT start, end, severity, causes FROM slow_moments WHERE start >= MAX(?1 - "
            "(?2 - ?1), ?3) AND start <= ?2 AND end BETWEEN MAX(?1, start) AND start + "
            "(?2 - ?1) ORDER BY start DESC, rowid");
        if (!select) return moments;
        select.bindInt64(1, from).bindInt64(2, to).bindInt64(3, history::kEarliestStamp);
        const double mostPercent = store_.state_->mostPercent;
        while (select.next()) {
            SlowMoment m;
            m.start = select.real(0);
            m.end = select.real(1);
            // A moment stored twice is listed once.
            if (!moments.empty() && moments.back().start == m.start) {
                ++damaged;
                continue;
            }
            // A severity, a cause's time, peak or culprit's figure outside its range cannot be true.
            const auto severity = select.typedReal(2).first == SQLITE_INTEGER
                                      ? slowMomentSeverityFromRaw(select.int64(2))
                                      : std::optional<SlowMoment::Severity>();
            if (!severity) {
                ++damaged;
                continue;
            }
            m.severity = *severity;
            // Causes that do not decode give a moment without causes rather than no moment.
            if (auto text = select.optionalText(3))
                if (auto causes = decodeCauses(*text)) m.causes = std::move(*causes);
            if (!history::soundCauses(m.causes, m.end - m.start, mostPercent)) {
                ++damaged;
                continue;
            }
            moments.push_back(std::move(m));
        }
        if (leftOut != nullptr) *leftOut = damaged;
        return moments;
    });
}

void HistoryWriter::recordAppStops(const std::vector<AppStop>& stops) {
    if (stops.empty()) return;
    // Written with the minute's rows.
    store_.async([this, stops] {
        auto& pending = store_.state_->pendingStops;
        pending.insert(pending.end(), stops.begin(), stops.end());
    });
}

std::vector<AppStop> HistoryReader::appStops(double since, double until) {
    checkThread("appStops");
    return store_.sync([&] {
        store_.writePendingRows();
        std::vector<AppStop> stops;
        sqlite::Statement select(
            store_.state_->db,
            "SELECT ts, pid, name, ident, host, kind, namespace, code FROM app_stops WHERE "
            "ts >= ? AND ts <= ? ORDER BY ts DESC");
        if (!select) return stops;
        select.bindInt64(1, wholeSeconds(since)).bindInt64(2, upperBound(until));
        while (select.next()) {
            AppStop stop;
            stop.date = select.real(0);
            stop.pid = static_cast<std::int32_t>(select.int64(1));
            stop.name = select.text(2);
            stop.identifier = select.text(3);
            stop.hostBundleID = select.optionalText(4);
            stop.kind = appStopKindFromString(select.text(5)).value_or(AppStop::Kind::service);
            stop.namespace_ = select.int64(6);
            stop.code = static_cast<std::uint64_t>(select.int64(7));
            stops.push_back(std::move(stop));
        }
        return stops;
    });
}

}  // namespace korvista
