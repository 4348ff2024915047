// The history store's hot paths: folding a day of snapshots into minute and window rows, the bytes a day of
// recording writes to the disk beside what it adds to the file (and where they go: the write-ahead log or the
// file, and which table or index), and the 30-day series query over a full month of minute rows.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace {

using korvista::AppGroup;
using korvista::HistoryStore;
using korvista::ManualClock;
using korvista::ProcessSample;
using korvista::SystemSnapshot;

std::filesystem::path gFolder;
int gCounter = 0;

std::filesystem::path freshPath() {
    return gFolder / ("bench-" + std::to_string(gCounter++) + ".sqlite");
}

// What SQLite writes, counted on the way by a file system of its own (a VFS) that passes everything on to the
// default one: the bytes written to the write-ahead log and to the file, and the log's frames per page, so
// that a day's log can be told apart by table and index.
struct SqliteWrites {
    double logBytes = 0;
    double fileBytes = 0;
    double commits = 0;
    std::map<std::uint32_t, std::uint64_t> framesOfPage;
};
SqliteWrites gWrites;
sqlite3_vfs* gDefaultVfs = nullptr;

// Our file in front of the default VFS's, which lies right behind it in the same allocation.
struct CountedFile {
    sqlite3_file base;
    enum class Kind { other, file, log } kind;
    std::uint32_t framePage;  // the page of the log frame whose header was written last
    sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountedFile* counted(sqlite3_file* f) {
    return reinterpret_cast<CountedFile*>(f);
}

int countedWrite(sqlite3_file* f, const void* data, int size, sqlite3_int64 offset) {
    auto* c = counted(f);
    if (c->kind == CountedFile::Kind::file) gWrites.fileBytes += size;
    if (c->kind == CountedFile::Kind::log) {
        gWrites.logBytes += size;
        // A frame is written as its 24-byte header (which begins with the page number) and then the page.
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (size == 24) {
            c->framePage = static_cast<std::uint32_t>(bytes[0]) << 24 |
                           static_cast<std::uint32_t>(bytes[1]) << 16 |
                           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
            // A commit's last frame carries the file's size in pages after the commit; the others 0.
            if ((bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0) ++gWrites.commits;
        } else if (offset > 32)
            ++gWrites.framesOfPage[c->framePage];
    }
    return c->inner()->pMethods->xWrite(c->inner(), data, size, offset);
}

// Every other method goes straight to the default VFS's file.
template <auto Method, class... Args>
auto forward(sqlite3_file* f, Args... args) {
    auto* inner = counted(f)->inner();
    return (inner->pMethods->*Method)(inner, args...);
}

const sqlite3_io_methods kCountedMethods = {
    3,
    forward<&sqlite3_io_methods::xClose>,
    forward<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>,
    countedWrite,
    forward<&sqlite3_io_methods::xTruncate, sqlite3_int64>,
    forward<&sqlite3_io_methods::xSync, int>,
    forward<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
    forward<&sqlite3_io_methods::xLock, int>,
    forward<&sqlite3_io_methods::xUnlock, int>,
    forward<&sqlite3_io_methods::xCheckReservedLock, int*>,
    forward<&sqlite3_io_methods::xFileControl, int, void*>,
    forward<&sqlite3_io_methods::xSectorSize>,
    forward<&sqlite3_io_methods::xDeviceCharacteristics>,
    forward<&sqlite3_io_methods::xShmMap, int, int, int, void volatile**>,
    forward<&sqlite3_io_methods::xShmLock, int, int, int>,
    forward<&sqlite3_io_methods::xShmBarrier>,
    forward<&sqlite3_io_methods::xShmUnmap, int>,
    forward<&sqlite3_io_methods::xFetch, sqlite3_int64, int, void**>,
    forward<&sqlite3_io_methods::xUnfetch, sqlite3_int64, void*>,
};

int countedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* c = counted(f);
    c->kind = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? CountedFile::Kind::file
              : (flags & SQLITE_OPEN_WAL) != 0   ? CountedFile::Kind::log
                                                 : CountedFile::Kind::other;
    c->framePage = 0;
    const int rc = gDefaultVfs->xOpen(gDefaultVfs, name, c->inner(), flags, outFlags);
    c->base.pMethods = c->inner()->pMethods != nullptr ? &kCountedMethods : nullptr;
    return rc;
}

// Makes the counting VFS the default, for every connection the store opens.
void countSqliteWrites() {
    static sqlite3_vfs vfs;
    gDefaultVfs = sqlite3_vfs_find(nullptr);
    vfs = *gDefaultVfs;
    vfs.zName = "counting";
    vfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + gDefaultVfs->szOsFile;
    vfs.xOpen = countedOpen;
    sqlite3_vfs_register(&vfs, 1);
}

// The log frames of each table and index (by the pages they have now), busiest first.
std::string framesByTree(const std::filesystem::path& file) {
    std::map<std::string, std::uint64_t> byTree;
    sqlite3* db = nullptr;
    sqlite3_stmt* pages = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT name, pageno FROM dbstat", -1, &pages, nullptr) == SQLITE_OK)
        while (sqlite3_step(pages) == SQLITE_ROW) {
            const auto page = static_cast<std::uint32_t>(sqlite3_column_int64(pages, 1));
            if (const auto found = gWrites.framesOfPage.find(page); found != gWrites.framesOfPage.end())
                byTree[reinterpret_cast<const char*>(sqlite3_column_text(pages, 0))] += found->second;
        }
    sqlite3_finalize(pages);
    sqlite3_close(db);
    std::multimap<std::uint64_t, std::string, std::greater<>> busiest;
    for (const auto& [tree, frames] : byTree) busiest.emplace(frames, tree);
    std::string out;
    for (const auto& [frames, tree] : busiest) out += " " + tree + " " + std::to_string(frames);
    return out;
}

constexpr double kStart = 1'700'000'000;
constexpr int kSnapshotsPerDay = 86'400 / 2;

// A snapshot as the sampler makes it every 2 s: 60 app groups, a third of them busy, each busy one with
// four member processes.
SystemSnapshot syntheticSnapshot(double date, int tick) {
    SystemSnapshot s;
    s.date = date;
    s.interval = 2;
    s.cpu.user = 10 + tick % 7;
    s.cpu.system = 5;
    s.memory.app = 8'000'000'000;
    s.memory.wired = 2'000'000'000;
    s.disk.readRate = 1e6;
    s.disk.writeRate = 2e6;
    s.network.inRate = 3e4;
    s.network.outRate = 1e4;
    for (int a = 0; a < 60; ++a) {
        AppGroup g;
        g.id = "/usr/share/applications/app" + std::to_string(a) + ".desktop";
        g.name = "App " + std::to_string(a);
        g.bundlePath = g.id;
        const bool busy = a % 3 == 0;
        g.cpuPercent = busy ? 12.5 + a : 0.1;
        g.memory = busy ? 400'000'000 : 10'000'000;
        const int members = busy ? 4 : 1;
        for (int p = 0; p < members; ++p) {
            ProcessSample m;
            m.pid = 4'000'000 + a * 10 + p;  // above the kernel's pid limit: never a live process
            m.name = "proc" + std::to_string(p);
            m.startTime = kStart - 1000;
            m.cpuPercent = g.cpuPercent / members;
            m.memory = g.memory / static_cast<std::uint64_t>(members);
            g.processes.push_back(m);
        }
        s.apps.push_back(std::move(g));
    }
    return s;
}

void BM_RecordDay(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ManualClock clock(kStart);
        auto store = std::make_unique<HistoryStore>(freshPath(), clock);
        auto snapshot = syntheticSnapshot(kStart, 0);
        state.ResumeTiming();
        for (int k = 1; k <= kSnapshotsPerDay; ++k) {
            snapshot.date = kStart + 2.0 * k;
            snapshot.cpu.user = 10 + k % 7;
            clock.setNow(snapshot.date);
            store->writer().record(snapshot);  // copies the snapshot, as the monitor's call does
            // Let the queue catch up once per window, so queued copies stay few as they do at 2 s a tick.
            if (k % 150 == 0) (void)store->reader().oldestSample();
        }
        store->flush();  // waits until every queued snapshot has been folded and written
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSnapshotsPerDay);
    state.counters["snapshots"] = kSnapshotsPerDay;
}
BENCHMARK(BM_RecordDay)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What this process has caused to be written to storage so far (write_bytes of /proc/self/io: pages dirtied
// in the page cache, counted once until they are written back).
std::uint64_t bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return 0;
}

// Pushes the file and its companions to the disk, as the minute between two commits does in use (the kernel
// writes dirty pages back after 30 s): a page dirtied again by the next commit then counts again.
void writeBack(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const int fd = ::open((file.string() + suffix).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::close(fd);
    }
}

// What one bare commit of a row and its index entry costs (write_bytes), in a file like the history's, with
// the pages of the commit before it written back: the median of a few.
double bareCommitCost() {
    const auto path = freshPath();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 0;
    for (const char* sql :
         {"PRAGMA page_size = 1024", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
          "CREATE TABLE system (ts INTEGER NOT NULL, secs REAL NOT NULL, cpu REAL, mem REAL)",
          "CREATE INDEX system_ts ON system(ts)"})
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    std::vector<double> costs;
    for (int k = 0; k < 9; ++k) {
        writeBack(path);
        const auto before = bytesWritten();
        const auto sql =
            "INSERT INTO system VALUES (" + std::to_string(1'700'000'000 + 60 * k) + ", 60, 12.5, 8e9)";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        costs.push_back(static_cast<double>(bytesWritten() - before));
    }
    sqlite3_close(db);
    std::sort(costs.begin(), costs.end());
    return costs[costs.size() / 2];
}

// Bytes a day of recording writes to the disk, beside the growth of the file, with 60 app groups (20 busy) at
// one snapshot every 2 s: two days recorded first, so the indexes have the size they have in use, then a
// third day with every minute's commit pushed to the disk before the next, ending with the close at quit.
void BM_DiskWritesPerDay(benchmark::State& state) {
    struct statfs fs {};
    if (::statfs(gFolder.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
        state.SkipWithError("the temporary folder is a tmpfs, which writes nothing to a disk: set TMPDIR");
        return;
    }
    double written = 0;
    double growth = 0;
    for (auto _ : state) {
        const auto path = freshPath();
        ManualClock clock(kStart);
        auto snapshot = syntheticSnapshot(kStart, 0);
        int k = 0;
        const auto recordDay = [&](HistoryStore& history, bool pushEveryMinute, bool appReads, bool pings) {
            for (int i = 0; i < kSnapshotsPerDay; ++i) {
                ++k;
                snapshot.date = kStart + 2.0 * k;
                snapshot.cpu.user = 10 + k % 7;
                clock.setNow(snapshot.date);
                history.writer().record(snapshot);
                if (pings && k % 15 == 0) {
                    // The connection-quality probe: the router and the target every 30 s, and the kernel's
                    // write-back in between.
                    for (const char* target : {"192.0.2.1", "example.org"}) {
                        korvista::PingResult ping;
                        ping.target = target;
                        ping.date = snapshot.date;
                        ping.sent = 3;
                        ping.received = 3;
                        ping.averageMs = 12.5;
                        ping.jitterMs = 0.8;
                        history.writer().record(ping);
                    }
                    if (k % 30 != 0) {
                        (void)history.reader().oldestSample();
                        writeBack(path);
                    }
                }
                if (k % 30 == 0) {
                    (void)history.reader().oldestSample();  // the minute's work has run
                    if (appReads) {
                        // What the app reads once a minute: the day's and week's totals, and the series of
                        // the five biggest apps for the leak forecasts.
                        (void)history.reader().totals(snapshot.date - std::fmod(snapshot.date, 86'400));
                        (void)history.reader().totals(snapshot.date - 7 * 86'400);
                        for (int a = 0; a < 15; a += 3)
                            (void)history.reader().appSeries(snapshot.apps[static_cast<std::size_t>(a)].id,
                                                             snapshot.date - 7'200);
                    }
                    if (pushEveryMinute) writeBack(path);
                }
            }
        };
        {
            HistoryStore history(path, clock);
            recordDay(history, false, false, false);
            recordDay(history, false, false, false);
            history.flush();
            history.close();
        }
        writeBack(path);
        const auto sizeBefore = std::filesystem::file_size(path);
        const auto bytesBefore = bytesWritten();
        gWrites = {};
        {
            HistoryStore history(path, clock);
            recordDay(history, state.range(0) >= 1, state.range(0) >= 2, state.range(0) == 3);
            history.flush();
            history.close();
            writeBack(path);
        }
        written = static_cast<double>(bytesWritten() - bytesBefore);
        growth = static_cast<double>(std::filesystem::file_size(path) - sizeBefore);
        const char* labels[] = {"default", "every minute pushed to disk",
                                "every minute pushed to disk, with the app's reads",
                                "every minute pushed to disk, with the app's reads and pings every 30 s"};
        std::fprintf(stderr, "%s: log frames by table and index:%s\n", labels[state.range(0)],
                     framesByTree(path).c_str());
    }
    state.counters["written_MB_per_day"] = written / 1e6;
    state.counters["growth_MB_per_day"] = growth / 1e6;
    state.counters["written_per_growth"] = growth > 0 ? written / growth : 0;
    // The least any commit can cost once written back before the next: the -shm's first page (the log's
    // header) and one page of its hash table, and the log's last page, and the file system's record of the
    // files changed, as a bare commit measures it here; and the checkpoint writes what the file grew by once
    // more. Against the growth, that is the best one commit a minute allows.
    const SqliteWrites measured = gWrites;  // the bare commits below go through the counting VFS too
    const double commitCost = bareCommitCost();
    gWrites = measured;
    const double floor = 1440 * commitCost + growth;
    state.counters["commits_per_day"] = gWrites.commits;
    state.counters["bare_commit_B"] = commitCost;
    state.counters["floor_per_growth"] = growth > 0 ? floor / growth : 0;
    // Counting only the three pages, as earlier figures did.
    state.counters["floor_3_pages_per_growth"] = growth > 0 ? (1440 * 3 * 4096 + growth) / growth : 0;
    // As SQLite wrote them; written_MB counts each 4 KiB page of the disk cache once per write-back.
    state.counters["log_MB"] = gWrites.logBytes / 1e6;
    state.counters["file_MB"] = gWrites.fileBytes / 1e6;
}
// 0: as fast as SQLite and the kernel let it; 1: every minute's writes pushed to the disk before the next, as
// the kernel does within the minute between two commits; 2: that, with the reads the app makes each minute;
// 3: that, with the connection-quality pings.
BENCHMARK(BM_DiskWritesPerDay)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The cost of the caller's side alone: copying and queueing a snapshot.
void BM_RecordCall(benchmark::State& state) {
    ManualClock clock(kStart);
    HistoryStore store(freshPath(), clock);
    const auto snapshot = syntheticSnapshot(kStart + 2, 1);
    int k = 0;
    auto s = snapshot;
    for (auto _ : state) {
        s.date = kStart + 2.0 * ++k;
        store.writer().record(s);
        if (k % 1024 == 0) {
            state.PauseTiming();
            store.flush();
            state.ResumeTiming();
        }
    }
    store.flush();
}
BENCHMARK(BM_RecordCall)->Unit(benchmark::kMicrosecond);

// A month of minute rows, as 30 days of recording leave them.
std::filesystem::path monthOfMinutes() {
    static const std::filesystem::path path = [] {
        const auto p = freshPath();
        { HistoryStore create(p); }
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO system (ts, secs, cpu, mem, gpu, disk_r, disk_w, net_in, net_out, battery, "
            "power, on_battery, thermal, pressure, wifi_rssi) VALUES (?,60,?,?,?,?,?,?,?,?,?,0,?,1,?)",
            -1, &insert, nullptr);
        for (int m = 0; m < 30 * 1440; ++m) {
            sqlite3_reset(insert);
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(kStart) + 60LL * m);
            for (int c = 2; c <= 10; ++c) sqlite3_bind_double(insert, c, m % 97 + c);  // cpu ... power
            sqlite3_bind_int(insert, 11, m % 4);                                       // thermal
            sqlite3_bind_double(insert, 12, -60);                                      // wifi_rssi
            sqlite3_step(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return p;
    }();
    return path;
}

void BM_SystemSeries(benchmark::State& state) {
    const auto range = HistoryStore::allRanges[static_cast<std::size_t>(state.range(0))];
    HistoryStore store(monthOfMinutes());
    const double until = kStart + 30 * 86'400;
    std::size_t points = 0;
    for (auto _ : state) {
        const auto series = store.reader().systemSeries(range, until);
        points = series.size();
        benchmark::DoNotOptimize(series.data());
    }
    state.SetLabel(std::string(korvista::toString(range)));
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_SystemSeries)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// A month of app and process rows: 20 busy apps in every window, three notable processes each.
std::filesystem::path monthOfApps() {
    static const std::filesystem::path path = [] {
        const auto p = freshPath();
        { HistoryStore create(p); }
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* app = nullptr;
        sqlite3_stmt* process = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO apps (ts, app_id, name, bundle, cpu, mem, mem_peak, disk, net, energy, "
            "gpu, procs, disk_w) VALUES (?1, ?2, 'App', ?2, 12.5, 4e8, 4e8, 1e6, 1e5, 0.1, 0, 4, 5e5)",
            -1, &app, nullptr);
        sqlite3_prepare_v2(
            db,
            "INSERT INTO app_procs VALUES (?1, ?2, ?3, 'proc' || ?4, 'proc' || ?4 || ' --run', "
            "3.1, 1e8, 1e5, 1e4)",
            -1, &process, nullptr);
        // In the store's order: three windows a write, each app's rows of them side by side.
        const auto idOf = [](int a) {
            return "/usr/share/applications/app" + std::to_string(3 * a) + ".desktop";
        };
        const auto windowEnd = [](int w) { return static_cast<sqlite3_int64>(kStart) + 300LL * w; };
        for (int first = 1; first <= 30 * 288; first += 3) {
            for (int a = 0; a < 20; ++a)
                for (int w = first; w < first + 3; ++w) {
                    sqlite3_reset(app);
                    sqlite3_bind_int64(app, 1, windowEnd(w));
                    sqlite3_bind_text(app, 2, idOf(a).c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_step(app);
                }
            for (int a = 0; a < 20; ++a)
                for (int w = first; w < first + 3; ++w)
                    for (int k = 0; k < 3; ++k) {
                        sqlite3_reset(process);
                        sqlite3_bind_int64(process, 1, windowEnd(w));
                        sqlite3_bind_text(process, 2, idOf(a).c_str(), -1, SQLITE_TRANSIENT);
                        sqlite3_bind_int(process, 3, 4'000'000 + 10 * a + k);
                        sqlite3_bind_int(process, 4, k);
                        sqlite3_step(process);
                    }
        }
        sqlite3_finalize(app);
        sqlite3_finalize(process);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return p;
    }();
    return path;
}

// One app's notable processes over the last day and over the month (the history page's app row, `korv`).
void BM_TopProcesses(benchmark::State& state) {
    HistoryStore store(monthOfApps());
    const double until = kStart + 30 * 86'400 + 300;
    const double from = until - (state.range(0) == 0 ? 86'400 : 30 * 86'400);
    std::size_t found = 0;
    for (auto _ : state) {
        found = store.reader().topProcesses("/usr/share/applications/app30.desktop", from, until, 5).size();
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(state.range(0) == 0 ? "24 h" : "30 d");
    state.counters["processes"] = static_cast<double>(found);
}
BENCHMARK(BM_TopProcesses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One app's stored windows over the month (the insights' leak forecast), and the processes around a moment.
void BM_AppReads(benchmark::State& state) {
    HistoryStore store(monthOfApps());
    const double until = kStart + 30 * 86'400 + 300;
    std::size_t found = 0;
    for (auto _ : state) {
        found = state.range(0) == 0
                    ? store.reader().appSeries("/usr/share/applications/app30.desktop", kStart).size()
                    : store.reader().processesAround(until - 15 * 86'400, 8).size();
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(state.range(0) == 0 ? "appSeries 30 d" : "processesAround");
    state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_AppReads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Never the user's files: the store and its data folder live in a temporary folder.
    char templ[] = "/tmp/korvista-history-bench-XXXXXX";
    const char* dir = ::mkdtemp(templ);
    if (dir == nullptr) return 2;
    gFolder = dir;
    ::setenv("XDG_DATA_HOME", dir, 1);
    ::setenv("KORVISTA_HISTORY_DB", (gFolder / "history.sqlite").c_str(), 1);
    countSqliteWrites();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
    return 0;
}
