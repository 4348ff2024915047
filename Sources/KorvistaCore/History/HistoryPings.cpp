// Ping results of the connection probe, kept beside the history and pruned with it.

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"

namespace korvista {

// Ping results wait in memory on the store's queue until they are written to the table. Reading
// runs on that queue too and has the pending rows written before it selects, because the query
// sees only the table.
void HistoryWriter::record(const PingResult& ping) {
    // Written with the minute's rows.
    store_.async([this, ping] { store_.state_->pendingPings.push_back(ping); });
}

std::vector<PingResult> HistoryReader::pings(double since) {
    checkThread("pings");
    return store_.sync([&] {
        store_.writePendingRows();
        std::vector<PingResult> out;
        sqlite::Statement select(
            store_.state_->db,
            "SELECT ts, target, sent, received, avg_ms, jitter_ms FROM pings WHERE ts >= ? "
            "ORDER BY ts");
        if (!select) return out;
        // Bound with its fraction and inclusive: 9.5 leaves out a ping stamped 9 and takes one
        // stamped 10.
        select.bindDouble(1, since);
        while (select.next()) {
            PingResult p;
            p.date = select.real(0);
            p.target = select.text(1);
            p.sent = static_cast<int>(select.int64(2));
            p.received = static_cast<int>(select.int64(3));
            // Optional, so a NULL time is not mistaken for 0 ms.
            p.averageMs = select.optionalReal(4);
            p.jitterMs = select.optionalReal(5);
            out.push_back(std::move(p));
        }
        return out;
    });
}

}  // namespace korvista
