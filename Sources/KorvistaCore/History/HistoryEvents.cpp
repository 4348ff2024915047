// Slow moments and app stops: diagnosis events kept beside the history.

#include <cmath>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

using history::upperBound;
using history::wholeSeconds;

void HistoryStore::recordSlowMoment(const SlowMoment& moment) {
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
    async([this, start, end, severity, text = std::move(*causes)] {
        if (!writable()) return;
        std::optional<sqlite::QuietFailures> quiet;
        if (state_->failure) quiet.emplace();
        history::WriteOutcome outcome;
        {
            sqlite::Statement insert(
                state_->db, "INSERT INTO slow_moments (start, end, severity, causes) VALUES (?,?,?,?)");
            outcome.check(static_cast<bool>(insert), state_->db);
            if (insert) {
                insert.bindInt64(1, start).bindInt64(2, end).bindInt(3, severity).bindText(4, text);
                outcome.check(insert.run(), state_->db);
            }
        }
        wrote(outcome);
    });
}

std::vector<SlowMoment> HistoryStore::slowMoments(double since, double until) {
    return sync([&] {
        std::vector<SlowMoment> moments;
        // Every moment that overlaps the period: it ends at or after its start and begins at or before its
        // end.
        sqlite::Statement select(state_->db,
                                 "SELECT start, end, severity, causes FROM slow_moments WHERE end >= ? AND "
                                 "start <= ? ORDER BY start DESC");
        if (!select) return moments;
        select.bindInt64(1, wholeSeconds(since)).bindInt64(2, upperBound(until));
        while (select.next()) {
            SlowMoment m;
            m.start = select.real(0);
            m.end = select.real(1);
            switch (select.int64(2)) {
                case 3: m.severity = SlowMoment::Severity::severe; break;
                case 2: m.severity = SlowMoment::Severity::bad; break;
                default: m.severity = SlowMoment::Severity::noticeable; break;
            }
            // Causes that do not decode give a moment without causes rather than no moment.
            if (auto text = select.optionalText(3))
                if (auto causes = decodeCauses(*text)) m.causes = std::move(*causes);
            moments.push_back(std::move(m));
        }
        return moments;
    });
}

void HistoryStore::recordAppStops(const std::vector<AppStop>& stops) {
    if (stops.empty()) return;
    async([this, stops] {
        if (!writable()) return;
        sqlite3* db = state_->db;
        std::optional<sqlite::QuietFailures> quiet;
        if (state_->failure) quiet.emplace();
        history::WriteOutcome outcome;
        {
            sqlite::Transaction transaction(db);
            outcome.began(transaction);
            {
                // A stop read again from the log has the same time, pid, namespace and code: SQLite ignores
                // it.
                sqlite::Statement insert(
                    db,
                    "INSERT OR IGNORE INTO app_stops (ts, pid, name, ident, host, kind, namespace, "
                    "code) VALUES (?,?,?,?,?,?,?,?)");
                if (insert) {
                    for (const auto& stop : stops) {
                        insert.reset();
                        insert.bindInt64(1, wholeSeconds(stop.date))
                            .bindInt(2, stop.pid)
                            .bindText(3, stop.name)
                            .bindText(4, stop.identifier)
                            .bindOptionalText(5, stop.hostBundleID)
                            .bindText(6, toString(stop.kind))
                            // The namespace is kept whole and the code by its bit pattern, so every value
                            // reads back as it was.
                            .bindInt64(7, stop.namespace_)
                            .bindInt64(8, static_cast<std::int64_t>(stop.code));
                        outcome.check(insert.run(), db);
                    }
                }
            }
            outcome.commit(transaction);
        }
        wrote(outcome);
    });
}

std::vector<AppStop> HistoryStore::appStops(double since, double until) {
    return sync([&] {
        std::vector<AppStop> stops;
        sqlite::Statement select(
            state_->db,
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
