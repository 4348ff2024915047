// Opening the history file, keeping a damaged one aside, and the store's status while writes fail.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KorvistaCore/History/HistorySchema.hpp"
#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/Sqlite.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

namespace {

// Reads map the file instead of copying each of its small pages through a call of their own: the quick check
// at opening and a month's read visit tens of thousands of them. The mapping is the file's own pages in the
// system's cache, and writes still go through the write-ahead log.
void mapForReading(sqlite3* db) {
    sqlite::exec(db, "PRAGMA mmap_size = 268435456", false);
}

// The connection is used on the store's queue alone, one call at a time, so SQLite need not take its lock on
// every step and every column read.
constexpr int kOneThreadAtATime = SQLITE_OPEN_NOMUTEX;

// SQLite's companions of the file; they belong to it and move aside with it.
constexpr std::string_view kCompanions[] = {"-wal", "-shm", "-journal"};
// A file that cannot be written is tried again this often (with the minute rows).
constexpr double kReopenEvery = 60;

bool isDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// What one opening found.
struct Attempt {
    enum class Result { opened, damaged, newer, unwritable };
    Result result = Result::unwritable;
    sqlite3* db = nullptr;
    std::string reason;
};

Attempt give(Attempt::Result result, sqlite3* db, std::string reason) {
    return Attempt{result, db, std::move(reason)};
}

// Closes the connection and says why it is no use.
Attempt refuse(Attempt::Result result, sqlite3* db, std::string reason) {
    sqlite3_close_v2(db);
    return Attempt{result, nullptr, std::move(reason)};
}

// A failed statement: damage when SQLite says the file is damaged or no database, else the surroundings
// (a lock held too long, a read-only folder, an I/O error).
Attempt refuseFor(sqlite3* db) {
    const int code = sqlite3_extended_errcode(db);
    std::string reason = sqlite3_errmsg(db);
    return refuse(isDamage(code) ? Attempt::Result::damaged : Attempt::Result::unwritable, db,
                  std::move(reason));
}

std::string systemError(int error) {
    return std::strerror(error);
}

// Opens the file for recording and checks that it can be the history, changing nothing in a file it refuses,
// so that one kept aside is the file as it was.
Attempt attempt(const std::filesystem::path& url) {
    sqlite::QuietFailures quiet;  // the outcome is logged once by the caller
    const auto info = platform::linkInfo(url);
    if (!info && errno != ENOENT) return give(Attempt::Result::unwritable, nullptr, systemError(errno));
    // A folder, a pipe (which would hold the opening), a link or a device is no history file.
    if (info && !info->isRegular())
        return give(Attempt::Result::damaged, nullptr, "it is not a regular file");
    // The file holds command lines, so only its owner may read it; SQLite gives the -wal and -shm files the
    // mode of the database file, so this covers all three. By path, never by opening it: the file may be held
    // open by a connection of this process.
    if (!info) {
        if (!platform::createPrivateFile(url) && errno != EEXIST)
            return give(Attempt::Result::unwritable, nullptr, systemError(errno));
    } else if (info->owner == platform::ownEffectiveUserId() && (info->permissions & 0077) != 0) {
        platform::setPermissions(url, 0600);
    }

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(url.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | kOneThreadAtATime, nullptr);
    if (rc != SQLITE_OK) {
        std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // The file is there but cannot be opened at all: not usable as the history.
        return refuse(Attempt::Result::damaged, db, std::move(reason));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kHistoryBusyTimeoutMs);
    mapForReading(db);

    std::int64_t version = 0;
    {
        sqlite::Statement pragma(db, "PRAGMA user_version");
        if (!pragma || !pragma.next()) return refuseFor(db);
        version = pragma.int64(0);
    }
    if (version > kHistoryUserVersion) {
        // A newer version's file is read as it is and never written, not even by the schema statements.
        sqlite3_close_v2(db);
        db = nullptr;
        if (sqlite3_open_v2(url.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | kOneThreadAtATime,
                            nullptr) != SQLITE_OK)
            return refuseFor(db);
        sqlite3_busy_timeout(db, kHistoryBusyTimeoutMs);
        mapForReading(db);
        return give(Attempt::Result::newer, db, "it was written by a newer version");
    }
    if (sqlite3_db_readonly(db, "main") == 1) {
        // SQLite opened it for reading only: on a read-only file system that is the surroundings, else the
        // file is not ours to write.
        const bool readOnlyFileSystem = platform::onReadOnlyFileSystem(url);
        return refuse(readOnlyFileSystem ? Attempt::Result::unwritable : Attempt::Result::damaged, db,
                      readOnlyFileSystem ? systemError(EROFS) : "it cannot be written");
    }
    {
        sqlite::Statement check(db, "PRAGMA quick_check");
        if (!check || !check.next()) return refuseFor(db);
        if (auto first = check.text(0); first != "ok") {
            // The first finding names the damage; the "*** in database main ***" heading does not.
            std::string found = first;
            while (found.starts_with("***") && check.next()) found = check.text(0);
            return refuse(Attempt::Result::damaged, db, "the quick check found: " + found);
        }
    }
    if (auto mismatch = historySchemaMismatch(db)) return refuse(Attempt::Result::damaged, db, *mismatch);
    if (const int failed = applyHistorySchema(db); failed != SQLITE_OK)
        return refuse(isDamage(failed) ? Attempt::Result::damaged : Attempt::Result::unwritable, db,
                      sqlite3_errstr(failed));
    return give(Attempt::Result::opened, db, {});
}

// A connection for reading the history while it cannot be written; none when even that fails.
sqlite3* openForReading(const std::filesystem::path& url) {
    sqlite::QuietFailures quiet;
    if (const auto info = platform::linkInfo(url); !info || !info->isRegular()) return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(url.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | kOneThreadAtATime,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kHistoryBusyTimeoutMs);
    mapForReading(db);
    if (sqlite::Statement probe(db, "SELECT COUNT(*) FROM sqlite_master"); !probe || !probe.next()) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

}  // namespace

std::string_view toString(HistoryStore::Status::Kind kind) {
    switch (kind) {
        case HistoryStore::Status::Kind::ok: return "ok";
        case HistoryStore::Status::Kind::replaced: return "replaced";
        case HistoryStore::Status::Kind::newerVersion: return "newerVersion";
        case HistoryStore::Status::Kind::notWriting: return "notWriting";
    }
    return "ok";
}

void HistoryStore::open() {
    auto& st = *state_;
    auto found = attempt(url_);
    if (found.result == Attempt::Result::damaged) {
        if (const auto aside = platform::keepDamagedFile(url_, found.reason, kCompanions)) {
            st.opened = Status{Status::Kind::replaced, *aside, found.reason};
            found = attempt(url_);
            // A new file that cannot be made either is the folder's doing, not the file's.
            if (found.result == Attempt::Result::damaged) found.result = Attempt::Result::unwritable;
        } else {
            found = give(Attempt::Result::unwritable, nullptr,
                         found.reason + ", and it could not be kept aside: " + systemError(errno));
        }
    }
    switch (found.result) {
        case Attempt::Result::opened:
            st.db = found.db;
            st.readOnly = false;
            if (st.failure) platform::log::notice("History database: " + url_.string() + " is written again");
            st.failure.reset();
            break;
        case Attempt::Result::newer:
            st.db = found.db;
            st.readOnly = true;
            st.opened = Status{Status::Kind::newerVersion, std::nullopt, found.reason};
            st.failure.reset();
            platform::log::notice("History database: " + url_.string() +
                                  " was written by a newer version; it is read and not written");
            break;
        case Attempt::Result::damaged:
        case Attempt::Result::unwritable:
            st.db = openForReading(url_);
            st.readOnly = true;
            if (!st.failure)
                platform::log::warning("History database: " + url_.string() + " cannot be written (" +
                                       found.reason + "); trying again every minute");
            st.failure = found.reason;
            st.nextOpen = clock_.now() + kReopenEvery;
            break;
    }
    publish();
}

bool HistoryStore::writable() {
    auto& st = *state_;
    if (st.closed || st.opened.kind == Status::Kind::newerVersion) return false;
    if (st.db != nullptr && !st.readOnly) return true;
    if (!st.failure || clock_.now() < st.nextOpen) return false;
    closeConnection();
    open();
    return st.db != nullptr && !st.readOnly;
}

void HistoryStore::wrote(const history::WriteOutcome& outcome) {
    auto& st = *state_;
    if (outcome.ok) {
        if (st.failure) {
            st.failure.reset();
            platform::log::notice("History database: " + url_.string() + " is written again");
            publish();
        }
        return;
    }
    if (isDamage(outcome.code)) {
        // Damaged while in use: kept aside like a damaged file at the opening, and a new history started.
        closeConnection();
        auto aside = platform::keepDamagedFile(url_, outcome.message, kCompanions);
        if (aside) st.opened = Status{Status::Kind::replaced, std::move(aside), outcome.message};
        open();
        return;
    }
    if (!st.failure)
        platform::log::warning("History database: " + url_.string() + " cannot be written (" +
                               outcome.message + "); trying again every minute");
    // The connection stays: the next write tries again (a full disk, a lock held too long, a file system
    // made read-only for a while all pass).
    st.failure = outcome.message;
    publish();
}

void HistoryStore::closeConnection() {
    auto& st = *state_;
    if (st.db != nullptr) sqlite3_close_v2(st.db);
    st.db = nullptr;
}

void HistoryStore::publish() {
    const auto& st = *state_;
    Status next = st.opened;
    if (st.failure && next.kind != Status::Kind::newerVersion) {
        next.kind = Status::Kind::notWriting;
        next.reason = *st.failure;
    }
    std::function<void(const Status&)> handler;
    {
        std::lock_guard lock(statusMutex_);
        if (next == status_) return;
        status_ = next;
        handler = onStatus_;
    }
    if (handler) handler(next);
}

HistoryStore::Status HistoryStore::status() const {
    std::lock_guard lock(statusMutex_);
    return status_;
}

void HistoryStore::setStatusHandler(std::function<void(const Status&)> handler) {
    std::lock_guard lock(statusMutex_);
    onStatus_ = std::move(handler);
}

void HistoryStore::close() {
    sync([this] {
        writeWaitingRows();
        closeConnection();
        state_->closed = true;
    });
}

}  // namespace korvista
