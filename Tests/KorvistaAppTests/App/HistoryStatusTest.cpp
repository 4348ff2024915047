// A history file that cannot be used, or cannot be written, is seen: the damaged file is kept aside and a new
// history made, a newer version's file is only read, failing writes are told once and recording resumes by
// itself. Each case gives one notification and a status the services object exposes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/AppServices.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/ScratchMount.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using namespace korvista::test;
namespace fs = std::filesystem;

namespace {

using Kind = HistoryStore::Status::Kind;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void run(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::int64_t integer(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

// A history of a few pages: the schema of a first opening and a day of minute rows.
void makeHistory(const fs::path& file, int rows = 1440) {
    { HistoryStore create(file); }
    std::string sql = "BEGIN;";
    for (int i = 0; i < rows; ++i)
        sql += "INSERT INTO system (ts, secs, cpu, mem) VALUES (" + std::to_string(1'703'000'000 + 60 * i) +
               ", 60, 12.5, 8000000000);";
    run(file, sql + "COMMIT;");
}

void overwrite(const fs::path& file, std::int64_t offset, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

struct RecordingPoster final : NotificationPoster {
    std::vector<UserNotification> posted;
    void post(const UserNotification& n) override { posted.push_back(n); }
};

// A services object over a given history file, with a manual clock.
struct Services {
    explicit Services(const fs::path& history) {
        qtApp();
        AppServices::Environment env;
        env.common.defaults = &defaults;
        env.common.clock = &clock;
        env.common.historyURL = history;
        env.common.alertLogPath = history.parent_path() / "alerts.json";
        env.common.notifications = &poster;
        env.common.timeZone = "UTC";
        object = std::make_unique<AppServices>(env);
        drainEvents();
    }

    // One snapshot recorded and written as a minute row (flush writes the minute being collected), a minute
    // after the previous one.
    void recordMinute() {
        clock.advance(61);
        SystemSnapshot s;
        s.date = clock.now();
        s.interval = 2;
        s.cpu.user = 10;
        object->pipeline().history().writer().record(s);
        object->pipeline().history().flush();
        drainEvents();
    }

    std::int64_t rows(const fs::path& file) const { return integer(file, "SELECT COUNT(*) FROM system"); }

    MemoryDefaults defaults;
    ManualClock clock{1'704'000'000};
    RecordingPoster poster;
    std::unique_ptr<AppServices> object;
};

std::vector<fs::path> keptAside(const fs::path& file) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        const auto name = e.path().filename().string();
        if (name.starts_with(file.filename().string() + ".damaged-") && !name.ends_with("-wal") &&
            !name.ends_with("-shm"))
            out.push_back(e.path());
    }
    return out;
}

}  // namespace

// Files that cannot be the history: each is kept aside as it was, a new history is made in its place and
// records, and one notification says so.
TEST(HistoryStatus, DamagedFilesAreKeptAsideAndANewHistoryStarts) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        bool folder = false;
    };
    const Case cases[] = {
        {"truncated",
         [](const fs::path& f) {
             makeHistory(f);
             fs::resize_file(f, fs::file_size(f) / 2);
         }},
        {"garbage header",
         [](const fs::path& f) {
             makeHistory(f);
             overwrite(f, 0, std::string(100, '\xA5'));
         }},
        {"not SQLite", [](const fs::path& f) { std::ofstream(f) << std::string(8192, 'x'); }},
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }, true},
        {"another program's database",
         [](const fs::path& f) {
             run(f,
                 "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes (text) VALUES "
                 "('x');");
         }},
        {"a table of ours with other columns",
         [](const fs::path& f) {
             run(f, "CREATE TABLE system (when_ INTEGER, load REAL); INSERT INTO system VALUES (1, 2);");
         }},
        {"random bytes mid-file",
         [](const fs::path& f) {
             makeHistory(f, 5000);
             const auto pages = static_cast<std::int64_t>(fs::file_size(f) / 4096);
             std::mt19937 random(7);
             std::string noise(4096, '\0');
             for (auto& c : noise) c = static_cast<char>(random());
             overwrite(f, pages / 2 * 4096, noise);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path folder = fs::path(homeDir()) / ("history-damaged-" + std::to_string(n++));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path file = folder / "history.sqlite";
        c.damage(file);
        const std::string before = c.folder ? std::string() : contents(file);

        Services s(file);
        const auto& status = s.object->pipeline().historyStatus();
        EXPECT_EQ(status.kind, Kind::replaced) << c.what << ": " << status.reason;
        const auto aside = keptAside(file);
        ASSERT_EQ(aside.size(), 1u) << c.what;
        EXPECT_EQ(status.keptAside, aside[0]) << c.what;
        if (c.folder)
            EXPECT_TRUE(fs::is_directory(aside[0] / "inside")) << c.what;
        else
            EXPECT_EQ(contents(aside[0]), before) << c.what << ": kept byte for byte";
        // A new history in its place, of the current schema, that records.
        EXPECT_EQ(integer(file, "PRAGMA user_version"), 3) << c.what;
        EXPECT_EQ(
            integer(file,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('system', 'apps', "
                    "'app_procs', 'sessions', 'session_samples', 'session_apps', 'pings', 'slow_moments', "
                    "'app_stops')"),
            9)
            << c.what;
        s.recordMinute();
        EXPECT_EQ(s.rows(file), 1) << c.what;
        ASSERT_EQ(s.poster.posted.size(), 1u) << c.what;
        EXPECT_EQ(s.poster.posted[0].title, "History started anew") << c.what;
        EXPECT_NE(s.poster.posted[0].body.find(aside[0].filename().string()), std::string::npos) << c.what;
    }
}

// A newer version's file is read as it is and never written, and the user is told once.
TEST(HistoryStatus, NewerVersionIsReadOnlyAndUntouched) {
    const fs::path folder = fs::path(homeDir()) / "history-newer";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "history.sqlite";
    makeHistory(file, 10);
    run(file, "PRAGMA user_version = 4");
    const std::string before = contents(file);
    {
        Services s(file);
        EXPECT_EQ(s.object->pipeline().historyStatus().kind, Kind::newerVersion);
        EXPECT_TRUE(s.object->pipeline()
                        .history()
                        .reader()
                        .systemSeries(HistoryStore::Range::days30, 1'703'000'000 + 600)
                        .size() > 0)
            << "its rows are read";
        s.recordMinute();
        s.recordMinute();
        ASSERT_EQ(s.poster.posted.size(), 1u);
        EXPECT_EQ(s.poster.posted[0].title, "History not recorded");
        EXPECT_TRUE(keptAside(file).empty());
    }
    EXPECT_EQ(contents(file), before);
    EXPECT_EQ(integer(file, "SELECT COUNT(*) FROM system"), 10);
}

// A history in a folder that becomes read-only: told once, nothing kept aside, and recording resumes by
// itself once the folder is writable again.
TEST(HistoryStatus, ReadOnlyFolderIsToldOnceAndRecordingResumes) {
    ScratchMount mount(fs::path(homeDir()) / "history-read-only", 8 << 20);
    if (!mount.mounted()) GTEST_SKIP() << mount.error();
    const fs::path file = mount.path() / "history.sqlite";
    makeHistory(file, 10);
    ASSERT_TRUE(mount.setReadOnly(true));
    const std::string before = contents(file);

    Services s(file);
    EXPECT_EQ(s.object->pipeline().historyStatus().kind, Kind::notWriting);
    EXPECT_FALSE(s.object->pipeline().historyStatus().reason.empty());
    s.recordMinute();
    s.recordMinute();
    EXPECT_EQ(s.object->pipeline().historyStatus().kind, Kind::notWriting);
    ASSERT_EQ(s.poster.posted.size(), 1u) << "told once, not every minute";
    EXPECT_EQ(s.poster.posted[0].title, "History not recorded");
    EXPECT_TRUE(keptAside(file).empty());
    EXPECT_EQ(contents(file), before);

    ASSERT_TRUE(mount.setReadOnly(false));
    s.recordMinute();
    EXPECT_EQ(s.object->pipeline().historyStatus().kind, Kind::ok);
    EXPECT_EQ(s.rows(file), 11) << "recording resumed";
    EXPECT_EQ(s.poster.posted.size(), 1u);
    s.object->prepareForQuit();
}

// A full disk: the failing write is told once; once space is free again, the next minute is written.
TEST(HistoryStatus, FullDiskIsToldOnceAndRecordingResumes) {
    ScratchMount mount(fs::path(homeDir()) / "history-full", 1 << 20);
    if (!mount.mounted()) GTEST_SKIP() << mount.error();
    const fs::path file = mount.path() / "history.sqlite";
    makeHistory(file, 10);
    Services s(file);
    EXPECT_EQ(s.object->pipeline().historyStatus().kind, Kind::ok);
    s.recordMinute();
    EXPECT_EQ(s.rows(file), 11);

    // Every block taken.
    const fs::path filler = mount.path() / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 1024 && out; ++i) out.write(block.data(), block.size());
    }
    s.recordMinute();
    s.recordMinute();
    s.recordMinute();
    EXPECT_EQ(s.object->pipeline().historyStatus().kind, Kind::notWriting);
    EXPECT_NE(s.object->pipeline().historyStatus().reason.find("full"), std::string::npos)
        << s.object->pipeline().historyStatus().reason;
    ASSERT_EQ(s.poster.posted.size(), 1u) << "told once, not every minute";
    EXPECT_EQ(s.poster.posted[0].title, "History not recorded");

    fs::remove(filler);
    s.recordMinute();
    EXPECT_EQ(s.object->pipeline().historyStatus().kind, Kind::ok);
    EXPECT_EQ(s.rows(file), 12) << "recording resumed";
    EXPECT_EQ(s.poster.posted.size(), 1u);
    s.object->prepareForQuit();
}

// A clean quit closes the history, which folds the write-ahead log back: no companion file stays.
TEST(HistoryStatus, QuitLeavesNoWriteAheadLogBehind) {
    const fs::path folder = fs::path(homeDir()) / "history-quit";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "history.sqlite";
    Services s(file);
    s.recordMinute();
    EXPECT_TRUE(fs::exists(file.string() + "-wal"));
    s.object->prepareForQuit();
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    EXPECT_FALSE(fs::exists(file.string() + "-shm"));
    EXPECT_EQ(s.rows(file), 1);
    EXPECT_TRUE(s.poster.posted.empty());
}
