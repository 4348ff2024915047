// The Storage page's Explore views on a large map: the tiles of a folder, the map card laid out and painted
// at 2x into an image, and the data of the 25-row list, for the root and for a folder of 100,000 files; then
// the first Biggest search and the root's kind totals.
//
// KORVISTA_BENCH_TREE names a folder whose map is built (the disk-map benchmark's tree); without it a map of
// the same shape is made in memory: one million files in about 16,000 folders five levels deep, sizes up to
// 1 MB. Either way a folder of 100,000 files is added at the top.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "Korvista/Models/Storage/BiggestRules.hpp"
#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "Korvista/Views/Storage/TreemapView.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"

namespace {

using korvista::DiskIndex;
namespace ER = korvista::ExploreRules;

struct Spec {
    std::string name;
    int files = 0;                // files directly inside
    std::vector<int> childSpecs;  // folders inside, by index into the same list
};

// Lays a tree out breadth-first, as the builder does, and finishes it.
std::shared_ptr<DiskIndex> synthetic(const std::string& root, const std::vector<Spec>& specs, int top) {
    DiskIndex::Records records;
    DiskIndex::NameStarts starts{0};
    DiskIndex::NameBytes bytes;
    std::map<std::string, uint32_t> interned;
    const auto intern = [&](const std::string& name) {
        if (const auto it = interned.find(name); it != interned.end()) return it->second;
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0);
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        return interned[name] = static_cast<uint32_t>(starts.size() - 2);
    };
    std::mt19937 rng(20261213);
    const char* extensions[] = {".txt", ".jpg", ".mp4", ".zip", ".cpp", ".pdf", ".mp3", ".db", ".bin"};
    DiskIndex::Record r0;
    r0.flags = DiskIndex::flagDirectory;
    r0.name = intern("root");
    records.push_back(r0);
    std::deque<std::pair<int, int32_t>> queue{{top, 0}};
    while (!queue.empty()) {
        const auto [specIndex, parent] = queue.front();
        queue.pop_front();
        const Spec& spec = specs[static_cast<std::size_t>(specIndex)];
        auto& p = records[static_cast<std::size_t>(parent)];
        p.firstChild = static_cast<int32_t>(records.size());
        p.childCount = static_cast<int32_t>(spec.childSpecs.size()) + spec.files;
        for (int child : spec.childSpecs) {
            DiskIndex::Record r;
            r.parent = parent;
            r.flags = DiskIndex::flagDirectory;
            r.name = intern(specs[static_cast<std::size_t>(child)].name);
            queue.emplace_back(child, static_cast<int32_t>(records.size()));
            records.push_back(r);
        }
        for (int f = 0; f < spec.files; ++f) {
            DiskIndex::Record r;
            r.parent = parent;
            const auto e = rng() % 9;
            r.name = intern("file" + std::to_string(f) + extensions[e]);
            r.kind = static_cast<uint8_t>(e);
            r.bytes = rng() % 1'000'000;
            r.fileCount = 1;
            r.modified = 1'700'000'000 + rng() % 30'000'000;
            records.push_back(r);
        }
    }
    return DiskIndex::finish(root, std::move(records), std::move(starts), std::move(bytes));
}

std::shared_ptr<DiskIndex> makeIndex() {
    // Folders: 20 at the top, 10 in each below, 7 in each of those, 71 files in each of the 14,000 leaves
    // (994,000 files), plus "big" with 100,000 files.
    std::vector<Spec> specs;
    const auto add = [&](Spec s) {
        specs.push_back(std::move(s));
        return static_cast<int>(specs.size() - 1);
    };
    const int leaf = add({"leaf", 71, {}});
    std::vector<int> leaves(7, leaf);
    const int level3 = add({"d3", 6, leaves});
    const int level2 = add({"d2", 0, std::vector<int>(10, level3)});
    const int level1 = add({"d1", 0, std::vector<int>(10, level2)});
    const int big = add({"big", 100'000, {}});
    std::vector<int> top(20, level1);
    top.push_back(big);
    const int root = add({"root", 0, top});
    if (const char* tree = std::getenv("KORVISTA_BENCH_TREE"); tree != nullptr && *tree != '\0') {
        // The real tree's map is not extended; its own largest folder stands for the big one.
        return DiskIndex::build(tree);
    }
    return synthetic("/bench", specs, root);
}

const std::shared_ptr<DiskIndex>& theIndex() {
    static const auto index = makeIndex();
    return index;
}

int32_t folderOf(int which) {
    const auto& index = *theIndex();
    if (which == 0) return DiskIndex::rootID;
    // The folder with the most direct children: "big" in the synthetic map.
    int32_t best = 0;
    int most = -1;
    for (const auto& c : index.children(DiskIndex::rootID))
        if (c.isDirectory && index.childCount(c.id) > most) {
            most = index.childCount(c.id);
            best = c.id;
        }
    return best;
}

void tiles(benchmark::State& state) {
    const auto& index = *theIndex();
    const int32_t folder = folderOf(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ER::tiles(index, folder));
    state.counters["children"] = index.childCount(folder);
}
BENCHMARK(tiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void mapCard(benchmark::State& state) {
    const auto& index = *theIndex();
    const int32_t folder = folderOf(static_cast<int>(state.range(0)));
    korvista::TreemapView view;
    view.resize(520, 360);
    QImage image(1040, 720, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        view.setItems(ER::tiles(index, folder));
        image.fill(Qt::transparent);
        view.render(&image);
    }
    state.counters["tiles"] = static_cast<double>(view.scene().tiles.size());
}
BENCHMARK(mapCard)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void listRows(benchmark::State& state) {
    const auto& index = *theIndex();
    const int32_t folder = folderOf(static_cast<int>(state.range(0)));
    const std::string home = "/home/user";
    for (auto _ : state) {
        std::vector<std::string> texts;
        for (const auto& node : index.children(folder, ER::shortList)) {
            const auto url = index.url(node.id).string();
            const bool skipped = ER::isSkipped(node, index);
            texts.push_back(ER::rowNote(node, skipped, node.isUnread));
            texts.push_back(ER::rowTooltip(url, home));
            texts.push_back(korvista::Format::storage(node.bytes));
        }
        benchmark::DoNotOptimize(texts);
    }
}
BENCHMARK(listRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Once each: the first search builds the index's order of files by size.
void firstBiggestSearch(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(korvista::BiggestRules::search(*theIndex(), "", "/home/user"));
}
BENCHMARK(firstBiggestSearch)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

void laterBiggestSearch(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            korvista::BiggestRules::search(*theIndex(), "kind:video size:>900kb", "/home/user"));
}
BENCHMARK(laterBiggestSearch)->Unit(benchmark::kMillisecond);

void rootKindTotals(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(theIndex()->kindTotals(DiskIndex::rootID));
    state.counters["nodes"] = static_cast<double>(theIndex()->nodeCount());
}
BENCHMARK(rootKindTotals)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
