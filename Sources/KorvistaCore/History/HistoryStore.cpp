/*
 * Opens the history database on a serial queue, writes out waiting rows and closes the connection
 * on that queue at destruction, and deletes old or unwanted rows in between. Deletions are queued
 * without waiting, check on the queue that the store is writable, and send their statements
 * through one helper that groups them in a transaction. The range functions turn a chosen time
 * span into its label, its length and the width of its buckets, both in seconds.
 */
#include "KorvistaCore/History/HistoryStore.hpp"

#include <system_error>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistorySchema.hpp"
#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/FileInfo.hpp"

namespace korvista {

namespace {

constexpr std::array kRangeTable{
    std::pair{HistoryStore::Range::hours12, std::string_view("12 h")},
    std::pair{HistoryStore::Range::hours24, std::string_view("24 h")},
    std::pair{HistoryStore::Range::days7, std::string_view("7 d")},
    std::pair{HistoryStore::Range::days30, std::string_view("30 d")},
};

}  // namespace

// The returned view points at a string literal, so it stays valid after the call; a value outside
// the table gives an empty view.
std::string_view toString(HistoryStore::Range range) {
    for (const auto& [r, text] : kRangeTable)
        if (r == range) return text;
    return {};
}

std::int64_t seconds(HistoryStore::Range range) {
    switch (range) {
        case HistoryStore::Range::hours12: return 43'200;
        case HistoryStore::Range::hours24: return 86'400;
        case HistoryStore::Range::days7: return 604'800;
        case HistoryStore::Range::days30: return 2'592'000;
    }
    return 0;
}

// Widths grow with the range so that the number of buckets stays moderate: 43,200 / 180 = 240 for
// 12 hours, 288 for 24 hours, 336 for 7 days and 2,592,000 / 7,200 = 360 for 30 days. A new range
// needs a case here, in seconds() and in kRangeTable.
std::int64_t bucketSeconds(HistoryStore::Range range) {
    switch (range) {
        case HistoryStore::Range::hours12: return 180;
        case HistoryStore::Range::hours24: return 300;
        case HistoryStore::Range::days7: return 1'800;
        case HistoryStore::Range::days30: return 7'200;
    }
    return 0;
}

std::string leftOutRowsText(std::int64_t rows) {
    return Format::counted(rows, "stored row", "stored rows") +
           " of the history could not be true (a figure no computer gives, a time before 1970 or ahead of "
           "now, "
           "a minute longer than a minute, or time stored twice) and " +
           (rows == 1 ? "was" : "were") + " left out.";
}

// One figure strictly above its threshold is enough; a rate or power without a reading counts as
// 0.
bool HistoryWriter::isBusy(const AppGroup& group) {
    return group.cpuPercent > busyCPUPercent || group.memory > busyMemory ||
           group.diskRate().value_or(0) > busyDiskRate || group.networkRate().value_or(0) > busyNetRate ||
           group.powerWatts.value_or(0) > busyPowerWatts;
}

HistoryStore::HistoryStore(std::optional<std::filesystem::path> url)
    : HistoryStore(std::move(url), Clock::system()) {}

HistoryStore::HistoryStore(std::optional<std::filesystem::path> url, const Clock& clock)
    : clock_(clock),
      state_(std::make_unique<State>(clock.now())),
      queue_(std::make_unique<SerialQueue>("at.quorvel.korvista.history")) {
    // The data folder always exists afterwards: the alert log lives there too.
    Paths::ensureFolder(Paths::applicationSupport());
    url_ = url ? std::move(*url) : Paths::historyDatabase();
    sync([this] { open(); });
}

// The wait keeps the members alive until the work is done, and the rows must go first because they
// need the open connection.
HistoryStore::~HistoryStore() {
    sync([this] {
        writeWaitingRows();
        closeConnection();
    });
}

// Gives 0 when the file's information cannot be read. The write-ahead log is a separate file and
// is not counted.
std::uint64_t HistoryStore::fileSize() const {
    const auto info = platform::fileInfo(url_);
    return info ? info->size : 0;
}

bool history::runAsOne(sqlite3* db, std::initializer_list<const char*> statements,
                       std::optional<std::int64_t> value) {
    sqlite::Transaction transaction(db);
    WriteOutcome outcome;
    outcome.began(transaction);
    for (const char* sql : statements) {
        if (!outcome.ok) break;
        sqlite::Statement statement(db, sql);
        // The same value goes to parameter 1 of every statement. SQLite treats an unbound
        // parameter as NULL, so a comparison with `?` would match no row if the value were left
        // out.
        if (value) statement.bindInt64(1, *value);
        outcome.check(static_cast<bool>(statement) && statement.run(), db);
    }
    outcome.commit(transaction);
    return outcome.ok;
}

void HistoryWriter::prune(int olderThanDays) {
    store_.async([this, olderThanDays] {
        if (!store_.writable()) return;
        // With 30 days the cut-off lies 2,592,000 seconds before now; a row stamped exactly at it
        // stays, since the comparisons are strict.
        const std::int64_t cutoff =
            history::wholeSeconds(store_.clock_.now() - static_cast<double>(olderThanDays) * 86'400);
        history::runAsOne(store_.state_->db,
                          {"DELETE FROM system WHERE ts < ?", "DELETE FROM apps WHERE ts < ?",
                           "DELETE FROM pings WHERE ts < ?", "DELETE FROM app_procs WHERE ts < ?",
                           // Diagnosis events: a moment goes once it has ended before the cut-off.
                           "DELETE FROM slow_moments WHERE end < ?", "DELETE FROM app_stops WHERE ts < ?"},
                          cutoff);
    });
}

void HistoryWriter::eraseAll() {
    store_.async([this] {
        if (!store_.writable()) return;
        sqlite3* db = store_.state_->db;
        store_.state_->dropHeldRows();
        history::runAsOne(db, {"DELETE FROM system", "DELETE FROM apps"});
        // Compacting is a transaction of its own; the rows are gone whether or not it completes.
        sqlite::exec(db, "VACUUM");
    });
}

}  // namespace korvista
