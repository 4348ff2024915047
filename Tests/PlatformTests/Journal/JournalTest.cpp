/*
 * Checks how journals are opened and queried: whether system files are closed to the user, how
 * matches and times select entries, and how a missing journal differs from an empty one. Queries
 * run on entries in memory where possible, and on real journal files when the tool that makes them
 * is installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Journal/Journal.hpp"
#include "Support/JournalFiles.hpp"
#include "Support/TempTree.hpp"

namespace korvista::platform {
namespace {

TEST(Journal, SystemFilesThatNoneMayRead) {
    test::TempTree none;
    none.file("/var/log/journal/abc/user-1000.journal", "x");
    EXPECT_FALSE(systemJournalUnreadable(none.root())) << "no system files: nothing to be refused";

    test::TempTree readable;
    readable.file("/run/log/journal/abc/system.journal", "x");
    EXPECT_FALSE(systemJournalUnreadable(readable.root()));

    // The locked tree lies outside the private test home, so an ordinary user can list it.
    char templ[] = "/tmp/korvista-journal-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::filesystem::path base(templ);
    std::filesystem::create_directories(base / "var/log/journal/abc");
    for (const char* f : {"system.journal", "system@1-2.journal~"}) {
        const auto p = base / "var/log/journal/abc" / f;
        std::ofstream(p) << "x";
        ::chmod(p.c_str(), 0);
    }
    // mkdtemp makes its folder for the owner alone, so every level up to and including the base is
    // opened for listing. The files keep mode 0, and the loop stops before touching /tmp itself.
    for (auto p = base / "var/log/journal/abc"; p != base.parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    const FsRoot locked(base);
    int result = 0;
    if (::geteuid() != 0) {
        // Zero means reported as unreadable, as expected, and 1 means not. The child adds 2 for a
        // failed change of user, and 3 stands for a child that did not exit normally.
        result = systemJournalUnreadable(locked) ? 0 : 1;
    } else {
        // Root reads everything: ask as an ordinary user, as the app runs.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because after setuid the process no longer has the right to
            // change it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(systemJournalUnreadable(locked) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    }
    // Runs before the skip and the check, since skipping returns from the test and nothing else
    // removes this folder.
    std::filesystem::remove_all(base);
    if (result == 2) GTEST_SKIP() << "cannot become an ordinary user here";
    EXPECT_EQ(result, 0);
}

TEST(Journal, EntriesInMemoryAnswerQueries) {
    // Out of time order on purpose: the results below must come back sorted by time.
    std::vector<JournalEntry> entries{{3'000'000, "c3", {{"A", "1"}}},
                                      {1'000'000, "c1", {{"A", "1"}}},
                                      {2'000'000, "c2", {{"B", "2"}}},
                                      {4'000'000, "c4", {{"A", "9"}}}};
    std::vector<std::string> seen;
    const auto visit = [&](const JournalRecord& r) {
        seen.push_back(r.cursor());
        return true;
    };
    JournalQuery q;
    // Either match is enough, even across different fields: c1 and c3 fit A=1, c2 fits B=2, and c4
    // with A=9 fits neither.
    q.matches = {"A=1", "B=2"};
    EXPECT_EQ(readEntriesForTests(entries, q, visit), JournalReadStatus::ok);
    EXPECT_EQ(seen, (std::vector<std::string>{"c1", "c2", "c3"}));
    seen.clear();
    // The query counts seconds and the entries microseconds, with both ends included: 2 to 3 keeps
    // 2,000,000 and 3,000,000 and drops c1.
    q.since = 2;
    q.until = 3;
    readEntriesForTests(entries, q, visit);
    EXPECT_EQ(seen, (std::vector<std::string>{"c2", "c3"}));
    seen.clear();
    readEntriesForTests(entries, {}, [&](const JournalRecord& r) {
        seen.push_back(r.cursor());
        // The first visit returns true, the second false as 2 < 2 fails, so two of the four
        // entries are seen.
        return seen.size() < 2;
    });
    EXPECT_EQ(seen.size(), 2u) << "the visitor stops the read";
}

// Opening a folder without journal files succeeds in sd-journal; such a journal is none, not an empty one.
TEST(Journal, NoFilesIsNoJournalAndAnEmptyFileIsAnEmptyJournal) {
    test::TempTree dir;
    dir.folder("/no-files").file("/other/notes.txt", "not a journal");
    int visits = 0;
    const auto count = [&](const JournalRecord&) {
        ++visits;
        return true;
    };
    for (const char* folder : {"/no-files", "/other", "/missing"})
        EXPECT_EQ(makeJournalDirectory(dir.root().path(folder))->read({}, count),
                  JournalReadStatus::cannotOpen)
            << folder;
    if (!test::canMakeJournalFiles())
        GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/setup)";
    const auto quiet = test::journalFolderOf(dir, "quiet", test::kUnrelatedEntry);
    ASSERT_TRUE(quiet);
    JournalQuery onlySleeps;
    onlySleeps.matches = {"MESSAGE_ID=6bbd95ee977941e497c48be27c254128"};
    EXPECT_EQ(makeJournalDirectory(*quiet)->read(onlySleeps, count), JournalReadStatus::ok);
    // The count runs across the whole test, so this also shows that the folders without a journal
    // led to no visit.
    EXPECT_EQ(visits, 0);
}

}  // namespace
}  // namespace korvista::platform
