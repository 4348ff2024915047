// Disk index: the parallel build, the cache-file round trip and the queries on a real tree.
// KORVISTA_BENCH_TREE names the folder to index; without it a small tree is made in the temporary folder.
// The build's counters carry the exact totals, so bench/diskmap-compare.sh checks them against du and find.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/FileQuery.hpp"

namespace {

namespace fs = std::filesystem;
using korvista::DiskIndex;

// A folder made once per run and removed at exit, when no tree is given.
class MadeTree {
public:
    // Makes 200 leaf folders of 100 files each, 20,000 files in all, spread over 20 upper folders.
    MadeTree() {
        std::string templ = (fs::temp_directory_path() / "diskindex-bench-XXXXXX").string();
        // mkdtemp replaces the X's in templ itself, so the path is taken from it only after the
        // call.
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path_ = templ;
        const std::string data(3000, 'x');
        for (int d = 0; d < 200; ++d)
            for (int f = 0; f < 100; ++f) {
                // d % 20 puts ten leaf folders in each upper one: s0, s20 up to s180 all lie in
                // d0. In each leaf, f = 0, 3 up to 99 gives 34 .jpg files, the other 66 are .txt.
                const fs::path p = path_ / ("d" + std::to_string(d % 20)) / ("s" + std::to_string(d)) /
                                   ("file" + std::to_string(f) + (f % 3 ? ".txt" : ".jpg"));
                fs::create_directories(p.parent_path());
                const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    // Sizes grow by 29 bytes with f, from an empty file0 to 2871 bytes for file99,
                    // so a write never reads past the 3000 bytes of data.
                    if (::write(fd, data.data(), static_cast<std::size_t>(f * 29 % 3000)) < 0) std::abort();
                    ::close(fd);
                }
            }
    }
    ~MadeTree() {
        std::error_code ec;
        // With an error code the removal reports failure without throwing, which would end the
        // program from a destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The tree is chosen on the first call and stays the same for every benchmark. A given folder is
// returned before MadeTree is constructed, so its destructor can never delete that folder.
const fs::path& treeRoot() {
    static const fs::path root = [] {
        if (const char* given = std::getenv("KORVISTA_BENCH_TREE"); given != nullptr && *given != '\0')
            return fs::path(given);
        static MadeTree made;
        return made.path();
    }();
    return root;
}

// Built once, on first use, and shared by the save, load and query benchmarks, which call it
// before their timed loops.
const std::shared_ptr<DiskIndex>& builtIndex() {
    static const std::shared_ptr<DiskIndex> index = DiskIndex::build(treeRoot());
    return index;
}

void BM_Build(benchmark::State& state) {
    const fs::path& tree = treeRoot();
    std::shared_ptr<DiskIndex> index;
    for (auto _ : state) {
        index = DiskIndex::build(tree);
        benchmark::DoNotOptimize(index.get());
    }
    // The counters describe the last build alone, not a sum over the iterations.
    const auto root = index->node(0);
    state.counters["bytes"] = static_cast<double>(root->bytes);
    state.counters["files"] = static_cast<double>(root->fileCount);
    state.counters["entries"] = static_cast<double>(index->nodeCount());
    // The library multiplies this by the iterations and divides by the time: 20,000 entries built
    // 10 times in 2 s give 100,000 a second.
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(index->nodeCount()),
                                                         benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time, because processor time counted for the calling thread would leave out work done on
// others.
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process id keeps two runs at the same time off each other's file.
fs::path cacheFile() {
    return fs::temp_directory_path() / ("diskindex-bench-" + std::to_string(::getpid()) + ".bin");
}

void BM_Save(benchmark::State& state) {
    const auto& index = builtIndex();
    const auto file = cacheFile();
    for (auto _ : state) index->save(file);
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
    fs::remove(file);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Load(benchmark::State& state) {
    const auto file = cacheFile();
    // Saved here, untimed, since BM_Save removes its own file.
    builtIndex()->save(file);
    for (auto _ : state) {
        auto loaded = DiskIndex::load(file);
        if (!loaded) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded.get());
    }
    fs::remove(file);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BiggestFiles(benchmark::State& state) {
    const auto& index = builtIndex();
    index->files(korvista::FileQuery(), 1);  // the size order is made once per index
    const auto query = korvista::FileQuery::parse(state.range(0) ? "file1 -ext:jpg size:>1k" : "");
    for (auto _ : state) benchmark::DoNotOptimize(index->files(query, 50));
}
BENCHMARK(BM_BiggestFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_KindTotals(benchmark::State& state) {
    const auto& index = builtIndex();
    for (auto _ : state) benchmark::DoNotOptimize(index->kindTotals(0));
}
BENCHMARK(BM_KindTotals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
