// Ping results of the connection probe, kept beside the history and pruned with it.

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

void HistoryStore::record(const PingResult& ping) {
    async([this, ping] {
        if (!writable()) return;
        sqlite::Statement insert(state_->db, "INSERT INTO pings VALUES (?,?,?,?,?,?)");
        if (!insert) return;
        insert.bindDouble(1, ping.date)
            .bindText(2, ping.target)
            .bindInt(3, ping.sent)
            .bindInt(4, ping.received)
            .bindOptionalDouble(5, ping.averageMs)
            .bindOptionalDouble(6, ping.jitterMs);
        insert.run();
    });
}

std::vector<PingResult> HistoryStore::pings(double since) {
    return sync([&] {
        std::vector<PingResult> out;
        sqlite::Statement select(
            state_->db,
            "SELECT ts, target, sent, received, avg_ms, jitter_ms FROM pings WHERE ts >= ? "
            "ORDER BY ts");
        if (!select) return out;
        select.bindDouble(1, since);
        while (select.next()) {
            PingResult p;
            p.date = select.real(0);
            p.target = select.text(1);
            p.sent = static_cast<int>(select.int64(2));
            p.received = static_cast<int>(select.int64(3));
            p.averageMs = select.optionalReal(4);
            p.jitterMs = select.optionalReal(5);
            out.push_back(std::move(p));
        }
        return out;
    });
}

}  // namespace korvista
