#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The systemd journal: the machine's log of kernel, service and program messages (sd-journal).
namespace korvista::platform {

// The entry under a reader, valid only during the visit it is handed to.
class JournalRecord {
public:
    virtual ~JournalRecord() = default;
    // The entry's wall-clock stamp, microseconds since 1970.
    virtual std::uint64_t realtimeMicros() const = 0;
    // The entry's cursor (journalctl's __CURSOR); empty when the source has none.
    virtual std::string cursor() const = 0;
    // The first value of a field, as bytes; absent when the entry does not carry it.
    virtual std::optional<std::string> field(std::string_view name) const = 0;
};

// What to read.
struct JournalQuery {
    double since = 0;             // seconds since 1970: entries stamped earlier are passed over
    std::optional<double> until;  // entries stamped later end the read
    // "FIELD=value" terms; an entry is visited when it carries any of them (the journal's field index does
    // the filtering). Empty: every entry.
    std::vector<std::string> matches;
    double timeoutSeconds = 0;  // 0 or less: no time limit
};

enum class JournalReadStatus {
    ok,          // every matching entry was visited (or the visitor stopped)
    cannotOpen,  // no journal file could be opened at all (none exist, or none may be read)
    unreadable,  // system journal files exist, but this user may read none of them
    timedOut,    // the time limit passed; what was visited is incomplete
};

// What a reader made of the journal: its value when the read was complete, else why there is none, which
// callers must not show as "nothing happened".
template <class T>
struct JournalRead {
    std::optional<T> value;  // present exactly when `status` is ok
    JournalReadStatus status = JournalReadStatus::ok;

    static JournalRead failed(JournalReadStatus why) { return {std::nullopt, why}; }
};

// Visits entries oldest first; returning false stops the read (the status is then ok).
using JournalVisitor = std::function<bool(const JournalRecord&)>;

class JournalSource {
public:
    virtual ~JournalSource() = default;
    virtual JournalReadStatus read(const JournalQuery& query, const JournalVisitor& visit) = 0;
    // One field of the entry at a cursor (as JournalRecord::cursor gives it); absent when the entry or the
    // field is gone.
    virtual std::optional<std::string> fieldAt(std::string_view cursor, std::string_view field) = 0;
};

// The journals of this machine that this user may read: the system journal (to root and the members of
// the "systemd-journal" group) and the user's own.
std::unique_ptr<JournalSource> makeLocalJournal();
// Every journal file in one folder, as `journalctl -D` reads it.
std::unique_ptr<JournalSource> makeJournalDirectory(std::filesystem::path folder);

// Whether system journal files exist under /var/log/journal or /run/log/journal and none of them can be
// opened for reading by this process.
bool systemJournalUnreadable(const FsRoot& root = FsRoot::system());

// Adds one entry to the journal through the local journal daemon. `fields` are (NAME, value) pairs; MESSAGE
// among them is what journalctl shows. False when no journal daemon takes it.
bool sendJournalEntry(const std::vector<std::pair<std::string, std::string>>& fields);

// One entry as `journalctl -o json` prints it: the fields as text, the stamp and the cursor lifted out.
struct JournalEntry {
    std::uint64_t realtimeMicros = 0;
    std::string cursor;
    std::vector<std::pair<std::string, std::string>> fields;

    std::optional<std::string> field(std::string_view name) const;
    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// Runs a query over entries held in memory, as a journal file would answer it: stamp bounds, "any of the
// matches", oldest first. Shared by the test fake and the readers of recorded entries.
JournalReadStatus readEntriesForTests(const std::vector<JournalEntry>& entries, const JournalQuery& query,
                                      const JournalVisitor& visit);

}  // namespace korvista::platform
