/*
 * Reads the systemd journal through sd-journal and answers the same kind of query from entries
 * held in memory. Both factories hand out an SdJournal, which opens a journal handle for each call
 * and closes it before returning. A read sets the matches and the start, then steps through the
 * entries and hands those within the bounds to the visitor as a JournalRecord. Sending an entry
 * and probing whether system journal files can be opened stand apart from that path.
 */
#include "Platform/Journal/Journal.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/SystemdLibrary.hpp"

namespace korvista::platform {

namespace {

double monotonicSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::uint64_t microsFor(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds >= 1.8e13) return UINT64_MAX;
    return static_cast<std::uint64_t>(std::floor(seconds * 1e6));
}

// A view of whatever entry the handle stands on, so one instance serves a whole walk and its
// answers change with each sd_journal_next. It neither moves nor closes the handle.
class SdRecord final : public JournalRecord {
public:
    explicit SdRecord(sd_journal* j) : j_(j) {}

    std::uint64_t realtimeMicros() const override {
        std::uint64_t usec = 0;
        return lib::sd_journal_get_realtime_usec(j_, &usec) < 0 ? 0 : usec;
    }
    std::string cursor() const override {
        char* c = nullptr;
        if (lib::sd_journal_get_cursor(j_, &c) < 0 || c == nullptr) return {};
        std::string out(c);
        // sd_journal_get_cursor allocates the string and leaves freeing it to the caller.
        std::free(c);
        return out;
    }
    std::optional<std::string> field(std::string_view name) const override {
        const std::string key(name);
        const void* data = nullptr;
        std::size_t length = 0;
        if (lib::sd_journal_get_data(j_, key.c_str(), &data, &length) < 0 || data == nullptr)
            return std::nullopt;
        const auto* bytes = static_cast<const char*>(data);
        // The data is the whole "NAME=value" item, so name and '=' are cut off: for MESSAGE=hi,
        // length 10 and key size 7, two bytes are copied from offset 8. Copying by length keeps
        // NUL bytes in the value.
        if (length <= key.size() || bytes[key.size()] != '=') return std::nullopt;
        return std::string(bytes + key.size() + 1, length - key.size() - 1);
    }

private:
    sd_journal* j_;
};

// Opening succeeds without any journal file (an empty folder, files this user may not read); such a journal
// is not an empty one, it is none.
bool opensAnyFile(sd_journal* j) {
    // The usage is the disk space of the files the handle has open, so zero means none was opened.
    std::uint64_t bytes = 0;
    return lib::sd_journal_get_usage(j, &bytes) >= 0 && bytes > 0;
}

class SdJournal final : public JournalSource {
public:
    explicit SdJournal(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

    JournalReadStatus read(const JournalQuery& query, const JournalVisitor& visit) override {
        const double started = monotonicSeconds();
        sd_journal* j = nullptr;
        const int rc = folder_ ? lib::sd_journal_open_directory(&j, folder_->c_str(), 0)
                               : lib::sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY);
        if (rc < 0 || j == nullptr) return JournalReadStatus::cannotOpen;
        if (!opensAnyFile(j)) {
            lib::sd_journal_close(j);
            return JournalReadStatus::cannotOpen;
        }
        // The whole value of long fields (a crash's stack trace), not the first 64 kB.
        lib::sd_journal_set_data_threshold(j, 0);
        const auto status = walk(j, query, visit, started);
        lib::sd_journal_close(j);
        return status;
    }

    std::optional<std::string> fieldAt(std::string_view cursor, std::string_view field) override {
        sd_journal* j = nullptr;
        const int rc = folder_ ? lib::sd_journal_open_directory(&j, folder_->c_str(), 0)
                               : lib::sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY);
        if (rc < 0 || j == nullptr) return std::nullopt;
        lib::sd_journal_set_data_threshold(j, 0);
        std::optional<std::string> out;
        const std::string c(cursor);
        // Seeking only sets the position; next must step onto an entry before it can be read. When
        // the wanted entry is gone, that step may land on a neighbour, which
        // sd_journal_test_cursor rejects.
        if (lib::sd_journal_seek_cursor(j, c.c_str()) >= 0 && lib::sd_journal_next(j) > 0 &&
            lib::sd_journal_test_cursor(j, c.c_str()) > 0)
            out = SdRecord(j).field(field);
        lib::sd_journal_close(j);
        return out;
    }

private:
    static JournalReadStatus walk(sd_journal* j, const JournalQuery& query, const JournalVisitor& visit,
                                  double started) {
        for (const auto& m : query.matches) {
            if (lib::sd_journal_add_match(j, m.data(), m.size()) < 0) return JournalReadStatus::cannotOpen;
            // Without this, sd-journal wants terms on different fields to match together; a
            // disjunction after each term lets any one of them suffice.
            lib::sd_journal_add_disjunction(j);
        }
        if (lib::sd_journal_seek_realtime_usec(j, microsFor(query.since)) < 0)
            return JournalReadStatus::cannotOpen;
        const std::uint64_t since = microsFor(query.since);
        const std::uint64_t until = query.until ? microsFor(*query.until) : UINT64_MAX;
        SdRecord record(j);
        unsigned steps = 0;
        for (;;) {
            const int n = lib::sd_journal_next(j);
            if (n < 0) return JournalReadStatus::ok;  // a damaged file ends the read with what was read
            if (n == 0) break;
            // The clock is read once in 256 entries, so a shorter read never times out here. The
            // count of seconds began before the journal was opened.
            if (query.timeoutSeconds > 0 && (++steps & 255u) == 0 &&
                monotonicSeconds() - started > query.timeoutSeconds)
                return JournalReadStatus::timedOut;
            std::uint64_t usec = 0;
            if (lib::sd_journal_get_realtime_usec(j, &usec) < 0) continue;
            // Files of several boots interleave by their own clocks; bound by the stamp rather than trust
            // the seek alone.
            if (usec < since) continue;
            if (usec > until) break;
            if (!visit(record)) break;
        }
        return JournalReadStatus::ok;
    }

    std::optional<std::filesystem::path> folder_;
};

bool isSystemJournalFile(std::string_view name) {
    const bool system = name == "system.journal" || name.rfind("system@", 0) == 0;
    const bool journal =
        name.size() > 8 && (name.substr(name.size() - 8) == ".journal" ||
                            (name.size() > 9 && name.substr(name.size() - 9) == ".journal~"));
    return system && journal;
}

}  // namespace

std::unique_ptr<JournalSource> makeLocalJournal() {
    return std::make_unique<SdJournal>(std::nullopt);
}

std::unique_ptr<JournalSource> makeJournalDirectory(std::filesystem::path folder) {
    return std::make_unique<SdJournal>(std::move(folder));
}

// One system file that opens settles the answer as false at once. Finding no such file also gives
// false, so true means at least one exists and each one found refused to open.
bool systemJournalUnreadable(const FsRoot& root) {
    bool found = false;
    for (const char* base : {"/var/log/journal", "/run/log/journal"}) {
        for (const auto& machine : root.list(base)) {
            const std::string folder = std::string(base) + "/" + machine;
            for (const auto& name : root.list(folder)) {
                if (!isSystemJournalFile(name)) continue;
                found = true;
                // Opened only to learn whether it may be read.
                if (FileDescriptor(
                        ::open(root.path(folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)))
                    return false;
            }
        }
    }
    return found;
}

bool sendJournalEntry(const std::vector<std::pair<std::string, std::string>>& fields) {
    if (fields.empty()) return false;
    std::vector<std::string> items;
    items.reserve(fields.size());
    for (const auto& [name, value] : fields) items.push_back(name + "=" + value);
    std::vector<iovec> iov(items.size());
    // The iovecs point into the strings in items, so items must be complete before this loop and
    // stay unchanged until the send returns.
    for (std::size_t i = 0; i < items.size(); ++i) iov[i] = {items[i].data(), items[i].size()};
    return lib::sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0;
}

std::optional<std::string> JournalEntry::field(std::string_view name) const {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return std::nullopt;
}

namespace {
class EntryRecord final : public JournalRecord {
public:
    explicit EntryRecord(const JournalEntry& e) : e_(e) {}
    std::uint64_t realtimeMicros() const override { return e_.realtimeMicros; }
    std::string cursor() const override { return e_.cursor; }
    std::optional<std::string> field(std::string_view name) const override { return e_.field(name); }

private:
    const JournalEntry& e_;
};

bool carries(const JournalEntry& e, std::string_view term) {
    // Splits at the first '=', so "A=b=c" asks for field A with value b=c. Pairs are compared
    // until one fits, because an entry may repeat a field with different values.
    const auto eq = term.find('=');
    if (eq == std::string_view::npos) return false;
    const auto name = term.substr(0, eq);
    const auto value = term.substr(eq + 1);
    for (const auto& [n, v] : e.fields)
        if (n == name && v == value) return true;
    return false;
}
}  // namespace

// Does not consult query.timeoutSeconds.
JournalReadStatus readEntriesForTests(const std::vector<JournalEntry>& entries, const JournalQuery& query,
                                      const JournalVisitor& visit) {
    std::vector<const JournalEntry*> order;
    order.reserve(entries.size());
    for (const auto& e : entries) order.push_back(&e);
    // Sorting pointers leaves the caller's vector as it was, and a stable sort keeps the given
    // order among equal stamps. The loop below relies on this order to stop at the first entry
    // past the upper bound.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->realtimeMicros < b->realtimeMicros; });
    const std::uint64_t since = microsFor(query.since);
    for (const auto* e : order) {
        if (e->realtimeMicros < since) continue;
        if (query.until && e->realtimeMicros > microsFor(*query.until)) break;
        if (!query.matches.empty()) {
            bool any = false;
            for (const auto& m : query.matches) any = any || carries(*e, m);
            if (!any) continue;
        }
        if (!visit(EntryRecord(*e))) break;
    }
    return JournalReadStatus::ok;
}

}  // namespace korvista::platform
