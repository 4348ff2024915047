/*
 * Runs DiskBenchmark against real scratch folders and checks its outcome, a variant holding either
 * a Result or a Failure. Most tests inject the free-space figure, so the capacity check gives the
 * same answer on any machine while the file I/O stays real. Progress callbacks serve both to
 * record the order of the phases and to cancel a run from inside it. After completed and stopped
 * runs the folder is listed to show that the test file is gone. The last test needs no disk: it
 * covers failure wording and the JSON form of a result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KorvistaCore/Storage/DiskBenchmark.hpp"
#include "StorageTestSupport.hpp"
#include "Support/ScratchMount.hpp"

using namespace korvista;
using korvista::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBlock = DiskBenchmark::blockSize;

std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overloads keep this from throwing; a folder that cannot be opened gives an
    // empty list, just as an empty folder does.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    return out;
}

// The returned function ignores its path and holds its own copy of the number, so it stays valid
// after this call returns.
DiskBenchmark::FreeSpace freeBytes(uint64_t bytes) {
    return [bytes](const fs::path&) { return bytes; };
}

}  // namespace

TEST(DiskBenchmark, WholeBlocksOnlyWithProgressPerBlock) {
    ScratchDir dir;
    const fs::path folder = dir / "Korvista";
    DiskBenchmark bench(folder, freeBytes(uint64_t{1} << 40));

    struct Case {
        uint64_t bytes;
        uint64_t tested;
        std::vector<std::pair<double, std::string>> progress;
    };
    // Sizes round down to whole blocks, and writing and reading each fill half of the progress
    // range. With three blocks, each block adds 1/6: writing ends at 0.5 and the first block read
    // reports 0.5 + 1/6.
    const Case cases[] = {
        {kBlock - 1, 0, {}},
        {kBlock + 1, kBlock, {{0.5, "Writing"}, {1.0, "Reading"}}},
        {3 * kBlock,
         3 * kBlock,
         {{1.0 / 6, "Writing"},
          {2.0 / 6, "Writing"},
          {0.5, "Writing"},
          {0.5 + 1.0 / 6, "Reading"},
          {0.5 + 2.0 / 6, "Reading"},
          {1.0, "Reading"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<double, std::string>> seen;
        std::vector<fs::path> made;
        const auto outcome = bench.run(
            c.bytes, [&](double f, const std::string& phase) { seen.emplace_back(f, phase); },
            [&](const fs::path& file) { made.push_back(file); });
        // The streamed description is evaluated only when the assertion fails, so
        // std::get<Failure> does not throw on a Result.
        ASSERT_TRUE(std::holds_alternative<DiskBenchmark::Result>(outcome))
            << std::get<DiskBenchmark::Failure>(outcome).description();
        const auto& r = std::get<DiskBenchmark::Result>(outcome);
        EXPECT_EQ(r.bytes, c.tested);
        ASSERT_EQ(seen.size(), c.progress.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_NEAR(seen[i].first, c.progress[i].first, 1e-12);
            EXPECT_EQ(seen[i].second, c.progress[i].second);
        }
        if (c.tested == 0) {
            EXPECT_EQ(r.writeMBps, 0);
            EXPECT_EQ(r.readMBps, 0);
        } else {
            EXPECT_GT(r.writeMBps, 0);
            EXPECT_GT(r.readMBps, 0);
        }
        // The file callback fires once per run, even when the size rounds down to zero blocks.
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].parent_path(), folder);
        EXPECT_TRUE(made[0].filename().string().starts_with("speedtest-"));
        EXPECT_EQ(made[0].extension(), ".bin");
        // The 4 counts ".bin", which leaves 36 characters between prefix and extension: 10 + 36 +
        // 4 = 50.
        EXPECT_EQ(made[0].filename().string().size(), std::string("speedtest-").size() + 36 + 4);
    }
    // Each run made and removed its own file.
    EXPECT_TRUE(leftovers(folder).empty());
}

TEST(DiskBenchmark, FreeSpaceMustExceedThreeTimesTheSize) {
    ScratchDir dir;
    // Exactly three times the size is refused; one byte more, further down, is accepted. The
    // needed field keeps the plain test size, and description() does the tripling.
    const auto outcome = DiskBenchmark(dir / "k", freeBytes(3 * kBlock)).run(kBlock);
    ASSERT_TRUE(std::holds_alternative<DiskBenchmark::Failure>(outcome));
    const auto& f = std::get<DiskBenchmark::Failure>(outcome);
    EXPECT_EQ(f.kind, DiskBenchmark::Failure::Kind::notEnoughSpace);
    EXPECT_EQ(f.needed, kBlock);
    EXPECT_EQ(f.free, 3 * kBlock);
    EXPECT_TRUE(std::holds_alternative<DiskBenchmark::Result>(
        DiskBenchmark(dir / "k", freeBytes(3 * kBlock + 1)).run(kBlock)));

    // Sizes print in decimal units: 3 * 1,073,741,824 = 3,221,225,472 bytes, shown as 3.22 GB.
    const auto gib = DiskBenchmark(dir / "k", freeBytes(2'000'000'000)).run(uint64_t{1} << 30);
    EXPECT_EQ(std::get<DiskBenchmark::Failure>(gib).description(),
              "The test needs 3.22 GB free; the disk has 2.00 GB.");
    // A folder that cannot be made reads as no free space at all.
    const auto nowhere = DiskBenchmark("/proc/none/Korvista").run(kBlock);
    EXPECT_EQ(std::get<DiskBenchmark::Failure>(nowhere).description(),
              "The test needs 25.2 MB free; the disk has 0 B.");
    // Tripling this size in 64 bits would wrap to 2^63 - 3, which is below the free figure and
    // would let the run start. The check must therefore hold without overflow.
    EXPECT_EQ(
        std::get<DiskBenchmark::Failure>(DiskBenchmark(dir / "k", freeBytes(UINT64_MAX)).run(UINT64_MAX / 2))
            .kind,
        DiskBenchmark::Failure::Kind::notEnoughSpace);
}

TEST(DiskBenchmark, StopsAtTheNextBlockAndRunsAgainAfterwards) {
    ScratchDir dir;
    DiskBenchmark bench(dir / "k", freeBytes(uint64_t{1} << 40));
    bench.cancel();  // before a run: no effect on it
    const auto first = bench.run(kBlock);
    ASSERT_TRUE(std::holds_alternative<DiskBenchmark::Result>(first));

    // Cancelling on the first report of a phase leaves three of its four blocks undone, so there
    // is still a next block to stop at. The second pass also shows that an earlier cancel does not
    // carry over.
    for (const char* phase : {"Writing", "Reading"}) {
        const auto stopped = bench.run(4 * kBlock, [&](double, const std::string& p) {
            if (p == phase) bench.cancel();
        });
        ASSERT_TRUE(std::holds_alternative<DiskBenchmark::Failure>(stopped));
        EXPECT_EQ(std::get<DiskBenchmark::Failure>(stopped).description(), "The test was stopped.");
        EXPECT_TRUE(leftovers(dir / "k").empty());
    }
    EXPECT_TRUE(std::holds_alternative<DiskBenchmark::Result>(bench.run(kBlock)));
}

TEST(DiskBenchmark, MemoryFileSystemAndTheBufferedWay) {
    // tmpfs refuses direct I/O on older kernels and serves it from memory on newer ones; the buffered way is
    // also taken on purpose, as it is on file systems that refuse the flag.
    // Without /dev/shm, a memory file system of the test's own.
    std::optional<test::ScratchMount> own;
    fs::path memory = "/dev/shm";
    if (!fs::is_directory(memory)) {
        own.emplace(fs::path(test::homeDir()) / "memory", 8 * kBlock);
        if (!own->mounted()) GTEST_SKIP() << "no /dev/shm, and " << own->error();
        memory = own->path();
    }
    ScratchDir dir(memory.string());
    for (const bool direct : {true, false}) {
        const auto outcome = DiskBenchmark(dir / "k", DiskBenchmark::availableSpace, direct).run(2 * kBlock);
        if (const auto* f = std::get_if<DiskBenchmark::Failure>(&outcome)) {
            // A small /dev/shm (containers give 64 MB) has no room for three times the test.
            EXPECT_EQ(f->kind, DiskBenchmark::Failure::Kind::notEnoughSpace) << f->description();
            continue;
        }
        EXPECT_EQ(std::get<DiskBenchmark::Result>(outcome).bytes, 2 * kBlock);
        EXPECT_TRUE(leftovers(dir / "k").empty());
    }
    // The same buffered path on the default scratch location, with injected free space so that a
    // capacity failure cannot stand in for a result.
    ScratchDir disk;
    const auto buffered = DiskBenchmark(disk / "k", freeBytes(uint64_t{1} << 40), false).run(2 * kBlock);
    ASSERT_TRUE(std::holds_alternative<DiskBenchmark::Result>(buffered));
    EXPECT_EQ(std::get<DiskBenchmark::Result>(buffered).bytes, 2 * kBlock);
}

TEST(DiskBenchmark, FailureTextsAndResultJson) {
    // A default-constructed Failure is of the write-error kind, which puts message into its text.
    DiskBenchmark::Failure io;
    io.message = "No space left on device";
    EXPECT_EQ(io.description(), "The test could not write to the disk: No space left on device");
    const DiskBenchmark::Result r{1'700'000'000.5, 1073741824, 2841.5, 5102.25};
    const nlohmann::json j = r;
    // nlohmann::json sorts object keys, so the text is alphabetical whatever the member order. The
    // fractions are exact in binary, which lets the round trip compare equal.
    EXPECT_EQ(j.dump(), R"({"bytes":1073741824,"date":1700000000.5,"readMBps":5102.25,"writeMBps":2841.5})");
    EXPECT_EQ(j.get<DiskBenchmark::Result>(), r);
    EXPECT_THROW(nlohmann::json::parse(R"({"bytes":1,"date":1,"readMBps":1})").get<DiskBenchmark::Result>(),
                 nlohmann::json::exception);
    // All four keys are present here, so only the negative size can cause the throw. The library's
    // plain number conversion does no range check, so Result's own conversion must reject it.
    EXPECT_THROW(nlohmann::json::parse(R"({"bytes":-1,"date":1,"readMBps":1,"writeMBps":1})")
                     .get<DiskBenchmark::Result>(),
                 nlohmann::json::exception);
}
