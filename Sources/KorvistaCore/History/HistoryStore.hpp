#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KorvistaCore/History/HistoryReader.hpp"
#include "KorvistaCore/History/HistoryTypes.hpp"
#include "KorvistaCore/History/HistoryWriter.hpp"

struct sqlite3;

namespace korvista {

class Clock;
class SerialQueue;
namespace history {
struct Accumulator;
struct WriteOutcome;
}  // namespace history

// The history database: minute rows of the whole machine, five-minute rows of busy apps and their notable
// processes, recorded sessions, slow moments and app stops, in one SQLite file.
//
// The store owns the file's one connection and the serial queue ("at.quorvel.korvista.history") on which
// every statement and every in-memory aggregate is used, and hands out the two sides of it: writer(), whose
// calls queue their work and return at once, and reader(), whose calls wait for the queue and so see every
// write queued before them. The store's own waits are flush, close and startSession. No wait may be called
// from work running on the queue.
//
// The store reports no error to its callers: a statement that cannot run gives an empty result and a write
// that fails is logged to the system log, once for as long as writes keep failing. What the opening found
// and whether writes succeed is its status, for the history page's notice: a file that cannot be opened as
// the history or fails SQLite's quick check is kept aside and a new history started; a file of a newer
// version is read but not written; a write that fails is tried again with the next minute, and recording
// resumes when it succeeds. The application and `korv` may hold the file open at the same time; the
// write-ahead log, file locks and a busy timeout coordinate them.
class HistoryStore : public HistoryTypes {
public:
    // Opens the file at `url`, or at Paths::historyDatabase() when none is given, and brings its schema up
    // to date; returns when that is done. A file that cannot be opened leaves a store without effect.
    explicit HistoryStore(std::optional<std::filesystem::path> url = std::nullopt);
    HistoryStore(std::optional<std::filesystem::path> url, const Clock& clock);
    // Runs the work still queued, then closes the connection. Nothing is flushed: call flush() first.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    HistoryWriter& writer() { return writer_; }
    HistoryReader& reader() { return reader_; }

    const std::filesystem::path& url() const { return url_; }
    // Any thread.
    Status status() const;
    // Called on the store's queue after every change of status().
    void setStatusHandler(std::function<void(const Status&)> handler);
    // Size of the database file itself (not its -wal and -shm companions); 0 when it cannot be read.
    std::uint64_t fileSize() const;

    // Writes the partial minute and window and everything held for a later write; waits until that is done.
    void flush();
    // At quit, after flush(): closes the connection, which folds the write-ahead log back into the file so
    // no companion file stays behind; nothing is written afterwards. Waits.
    void close();
    // Starts a recorded session; waits, for the new session's id, or -1 when its row could not be inserted.
    std::int64_t startSession(const std::string& name, double at);

private:
    friend class HistoryReader;
    friend class HistoryWriter;
    struct State;

    // On the queue: opens the file, keeping a damaged one aside, and publishes the status.
    void open();
    // On the queue: whether there is a connection to write to, reopening the file (at most once a minute)
    // while it could not be opened for writing.
    bool writable();
    // On the queue: the outcome of one write. A failure turns the status to notWriting (logged once); a
    // damaged file found while writing is kept aside and the history started anew.
    void wrote(const history::WriteOutcome& outcome);
    // On the queue: the closed minute with the rows that came during it (slow moments, app stops, ping
    // results) and, when `window`, the closed window, in one transaction. A closed window's rows are held and
    // written with those of the windows after it, or all at once when `allHeld`; the pending rows wait for
    // the minute unless `allPending`.
    void writeRows(const history::Accumulator* minute, bool window, double date, bool allHeld = false,
                   bool allPending = false);
    // On the queue: writes the held windows' rows, before a read of the apps or their processes.
    void writeHeldRows();
    // On the queue: writes the pending rows, before a read of their tables.
    void writePendingRows();
    // On the queue: writes the held and the pending rows together, at the close.
    void writeWaitingRows();
    void closeConnection();
    void publish();
    template <class F>
    auto sync(F&& work);
    template <class F>
    void async(F&& work);

    const Clock& clock_;
    std::filesystem::path url_;
    std::unique_ptr<State> state_;  // used only on the queue
    mutable std::mutex statusMutex_;
    Status status_;
    std::function<void(const Status&)> onStatus_;
    std::unique_ptr<SerialQueue> queue_;
    HistoryWriter writer_{*this};
    HistoryReader reader_{*this};
};

}  // namespace korvista
