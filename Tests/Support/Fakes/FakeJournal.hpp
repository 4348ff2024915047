#pragma once

#include <utility>
#include <vector>

#include "Platform/Journal/Journal.hpp"

namespace korvista::platform {

// A journal held in memory: the scripted entries answer queries as a journal file would, unless a failure
// status is scripted. Remembers the last query.
class FakeJournal final : public JournalSource {
public:
    FakeJournal() = default;
    explicit FakeJournal(std::vector<JournalEntry> entries) : entries_(std::move(entries)) {}

    std::vector<JournalEntry>& entries() { return entries_; }
    // A status other than ok answers every read without visiting anything.
    void failWith(JournalReadStatus status) { failure_ = status; }
    const JournalQuery& lastQuery() const { return last_; }
    int reads() const { return reads_; }

    JournalReadStatus read(const JournalQuery& query, const JournalVisitor& visit) override {
        ++reads_;
        last_ = query;
        if (failure_ != JournalReadStatus::ok) return failure_;
        return readEntriesForTests(entries_, query, visit);
    }

    std::optional<std::string> fieldAt(std::string_view cursor, std::string_view field) override {
        for (const auto& e : entries_)
            if (!e.cursor.empty() && e.cursor == cursor) return e.field(field);
        return std::nullopt;
    }

private:
    std::vector<JournalEntry> entries_;
    JournalReadStatus failure_ = JournalReadStatus::ok;
    JournalQuery last_;
    int reads_ = 0;
};

}  // namespace korvista::platform
