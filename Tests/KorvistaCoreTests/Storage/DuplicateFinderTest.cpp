#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DuplicateFinder.hpp"
#include "KorvistaCore/Util/Sha256.hpp"
#include "StorageTestSupport.hpp"
#include "Support/ProcLocks.hpp"

using namespace korvista;
using namespace korvista::DuplicateFinder;
using korvista::test::fileSpec;
using korvista::test::folderSpec;
using korvista::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

std::string pattern(std::size_t size, char seed = 'a') {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 23);
    return s;
}

std::string write(const fs::path& p, const std::string& bytes, int64_t mtime = 1'700'000'000,
                  long nanos = 0) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    const timespec times[2] = {{mtime, nanos}, {mtime, nanos}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p.string();
}

std::string sha(const std::string& bytes) {
    Sha256 h;
    h.update(bytes.data(), bytes.size());
    return *h.finishHex();
}

std::vector<std::vector<std::string>> pathsOf(const std::vector<Group>& groups) {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : groups) {
        out.emplace_back();
        for (const auto& f : g.files) out.back().push_back(f.path);
    }
    return out;
}

}  // namespace

TEST(DuplicateFinder, GroupsByWholeContentAcrossTheChunkEdges) {
    ScratchDir dir;
    const std::string at131072 = pattern(131072);
    std::string oneByteOff = at131072;
    oneByteOff[100000] ^= 1;
    const std::string at131073 = pattern(131073, 'b');
    std::string middleOff = at131073;
    middleOff[65536] ^= 1;  // outside the head and the tail: only the whole file tells them apart

    const auto a1 = write(dir / "a1", at131072, 1'700'000'100);
    const auto a2 = write(dir / "a2", at131072, 1'700'000'200);
    const auto a3 = write(dir / "a3", oneByteOff);
    const auto b1 = write(dir / "b1", at131073, 1'700'000'000);
    const auto b2 = write(dir / "b2", at131073, 1'700'000'000);
    const auto b3 = write(dir / "b3", middleOff);
    const auto single = write(dir / "single", pattern(5000));
    const auto empty1 = write(dir / "empty1", "");
    const auto empty2 = write(dir / "empty2", "");
    // Two links to one file are one file; a symbolic link to a twin is no file at all.
    const auto linked = write(dir / "linked", pattern(9000, 'c'));
    fs::create_hard_link(linked, dir / "linked-too");
    fs::create_symlink(a1, dir / "symlink-to-a1");

    const std::vector<std::string> paths{a1,
                                         a2,
                                         a3,
                                         b2,
                                         b1,
                                         b3,
                                         single,
                                         empty1,
                                         empty2,
                                         linked,
                                         (dir / "linked-too").string(),
                                         (dir / "symlink-to-a1").string()};
    std::vector<Progress> reports;
    std::mutex m;
    const auto groups = find(
        paths, 1, 4, [] { return false; },
        [&](const Progress& p) {
            std::lock_guard guard(m);
            reports.push_back(p);
        });
    // b1 and b2 waste one more byte each than the a pair; equal times keep the input order (b2 first).
    EXPECT_EQ(pathsOf(groups), (std::vector<std::vector<std::string>>{{b2, b1}, {a2, a1}}));
    EXPECT_EQ(groups[0].id, "131073-" + sha(at131073));
    EXPECT_EQ(groups[1].id, "131072-" + sha(at131072));
    EXPECT_EQ(groups[1].size, 131072u);
    EXPECT_EQ(groups[1].wasted(), 131072u);
    EXPECT_EQ(groups[1].keep()->path, a2);  // the newest stays
    EXPECT_EQ(groups[1].files[1].modified, 1'700'000'100.0);

    // Sizes (one report), heads and tails of the six files sharing sizes, then the whole of the 131,073s.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (Progress{Phase::sizes, 0, 12}));
    EXPECT_EQ(std::count(reports.begin(), reports.end(), Progress{Phase::partial, 0, 6}), 1);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), Progress{Phase::partial, 6, 6}), 1);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), Progress{Phase::full, 0, 3}), 1);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), Progress{Phase::full, 3, 3}), 1);

    // A minimum above both sizes leaves nothing.
    EXPECT_TRUE(find(paths, 200'000, 4, {}).empty());
}

// Files that share their size, head and tail are told apart by their whole content: two pairs that part
// past the first megabyte each keep the digest of their own bytes, however the search reads them. A set too
// big to read side by side (65 copies) is settled the same way.
TEST(DuplicateFinder, FilesAlikeAtBothEndsSplitByContent) {
    ScratchDir dir;
    const std::string a = pattern(2'200'000);
    std::string b = a;
    b[1'500'000] ^= 1;
    std::string c = a;
    c[1'100'000] ^= 1;
    const auto a1 = write(dir / "a1", a, 1'700'000'002);
    const auto b1 = write(dir / "b1", b, 1'700'000'002);
    const auto c1 = write(dir / "c1", c, 1'700'000'002);
    const auto a2 = write(dir / "a2", a, 1'700'000'001);
    const auto b2 = write(dir / "b2", b, 1'700'000'001);
    auto groups = find({a1, b1, c1, a2, b2}, 1, 2, {});
    EXPECT_EQ(pathsOf(groups), (std::vector<std::vector<std::string>>{{a1, a2}, {b1, b2}}));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, "2200000-" + sha(a));
    EXPECT_EQ(groups[1].id, "2200000-" + sha(b));

    const std::string many = pattern(140'000, 'm');
    std::string odd = many;
    odd[70'000] ^= 1;
    std::vector<std::string> copies;
    for (int i = 0; i < 65; ++i) copies.push_back(write(dir / "many" / std::to_string(i), many));
    const auto oddPath = write(dir / "many" / "odd", odd);
    copies.insert(copies.begin() + 30, oddPath);
    groups = find(copies, 1, 3, {});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, "140000-" + sha(many));
    EXPECT_EQ(groups[0].files.size(), 65u);
    EXPECT_EQ(std::count_if(groups[0].files.begin(), groups[0].files.end(),
                            [&](const File& f) { return f.path == oddPath; }),
              0);
}

// Only equal bytes make a group, whatever the fast hash says: with every file given one hash, files of one
// size that differ stay apart, read whole (small files), side by side, or hashed first (more than 64 copies),
// and each group keeps the SHA-256 id of its content.
TEST(DuplicateFinder, FilesAlikeToTheFastHashAreComparedByContent) {
    ScratchDir dir;
    const auto collide = [](uint64_t) -> uint64_t { return 42; };
    const auto abc1 = write(dir / "abc1", "abc");
    const auto abd = write(dir / "abd", "abd");
    const auto abc2 = write(dir / "abc2", "abc");
    const std::string x = pattern(300'000, 'x');
    std::string y = x;
    y[150'000] ^= 1;
    const auto x1 = write(dir / "x1", x);
    const auto y1 = write(dir / "y1", y);
    const auto x2 = write(dir / "x2", x);
    auto groups = findForTests({abc1, abd, abc2, x1, y1, x2}, 1, 2, {}, {}, collide);
    EXPECT_EQ(pathsOf(groups), (std::vector<std::vector<std::string>>{{x1, x2}, {abc1, abc2}}));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, "300000-" + sha(x));
    EXPECT_EQ(groups[1].id, "3-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // 66 files of one size, two of them alike to each other only, and a third odd one.
    std::vector<std::string> paths;
    for (int i = 0; i < 63; ++i) paths.push_back(write(dir / "many" / std::to_string(i), x));
    const auto y2 = write(dir / "many" / "y2", y);
    const auto y3 = write(dir / "many" / "y3", y);
    std::string z = x;
    z[299'999] ^= 1;
    const auto z1 = write(dir / "many" / "z1", z);
    paths.insert(paths.begin() + 1, y2);
    paths.insert(paths.begin() + 10, z1);
    paths.push_back(y3);
    groups = findForTests(paths, 1, 3, {}, {}, collide);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, "300000-" + sha(x));
    EXPECT_EQ(groups[0].files.size(), 63u);
    EXPECT_EQ(pathsOf({groups[1]}), (std::vector<std::vector<std::string>>{{y2, y3}}));
    EXPECT_EQ(groups[1].id, "300000-" + sha(y));
}

TEST(DuplicateFinder, ProgressFractionsAndSizeReports) {
    EXPECT_DOUBLE_EQ((Progress{Phase::sizes, 50, 100}).fraction(), 0.025);
    EXPECT_DOUBLE_EQ((Progress{Phase::partial, 1, 4}).fraction(), 0.05 + 0.0625);
    EXPECT_DOUBLE_EQ((Progress{Phase::full, 0, 0}).fraction(), 1.0);

    std::vector<Progress> reports;
    EXPECT_TRUE(find({}, 1, 4, {}, [&](const Progress& p) { reports.push_back(p); }).empty());
    EXPECT_TRUE(reports.empty());

    // 1,200 paths that share no size: reports at 0, 500 and 1000, none at the end, no hashing.
    ScratchDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 1200; ++i) paths.push_back(write(dir / std::to_string(i), std::string(i + 1, 'x')));
    EXPECT_TRUE(find(paths, 1, 4, {}, [&](const Progress& p) { reports.push_back(p); }).empty());
    EXPECT_EQ(reports, (std::vector<Progress>{
                           {Phase::sizes, 0, 1200}, {Phase::sizes, 500, 1200}, {Phase::sizes, 1000, 1200}}));
}

TEST(DuplicateFinder, AFileThatGrowsDropsOutAndCancellingAnyPhaseGivesNothing) {
    ScratchDir dir;
    const std::string big = pattern(300'000);
    const auto x = write(dir / "x", big);
    const auto y = write(dir / "y", big);
    const auto z = write(dir / "z", big);
    const auto s1 = write(dir / "s1", pattern(1000));
    const auto s2 = write(dir / "s2", pattern(1000));
    const std::vector<std::string> paths{x, y, z, s1, s2};

    // z grows after its size was taken: it leaves its group, the others stay.
    auto groups = find(paths, 1, 2, {}, [&](const Progress& p) {
        if (p.phase == Phase::partial && p.done == 0) std::ofstream(z, std::ios::app) << "more";
    });
    EXPECT_EQ(pathsOf(groups), (std::vector<std::vector<std::string>>{{x, y}, {s1, s2}}));
    // With only two copies, one growing copy ends the group.
    const auto w = write(dir / "w", big);
    groups = find({x, w}, 1, 2, {}, [&](const Progress& p) {
        if (p.phase == Phase::full && p.done == 0) std::ofstream(w, std::ios::app) << "more";
    });
    EXPECT_TRUE(groups.empty());

    for (const Phase phase : {Phase::sizes, Phase::partial, Phase::full}) {
        std::atomic<bool> stop{false};
        const auto found = find(
            paths, 1, 2, [&] { return stop.load(); },
            [&](const Progress& p) {
                if (p.phase == phase) stop = true;
            });
        EXPECT_TRUE(found.empty()) << static_cast<int>(phase);
        EXPECT_TRUE(stop.load());
    }
}

TEST(DuplicateFinder, RunsAtMostOneWorkerPerFile) {
    ScratchDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) paths.push_back(write(dir / std::to_string(i), pattern(4096)));
    struct Case {
        int workers;
        std::size_t threads;
    };
    for (const auto& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{8, 3}}) {
        std::mutex m;
        std::set<std::thread::id> seen;
        bool hashing = false;
        const auto groups = find(
            paths, 1, c.workers,
            [&] {
                std::lock_guard guard(m);
                if (hashing) seen.insert(std::this_thread::get_id());
                return false;
            },
            [&](const Progress& p) {
                std::lock_guard guard(m);
                hashing = p.phase == Phase::partial;
            });
        EXPECT_EQ(groups.size(), 1u) << c.workers;
        EXPECT_EQ(seen.size(), c.threads) << c.workers;
    }
}

TEST(DuplicateFinder, RemovableAndStillSafe) {
    ScratchDir dir;
    const std::string content = pattern(2000);
    const auto a = write(dir / "a", content, 1'700'000'300, 5);
    const auto b = write(dir / "b", content, 1'700'000'200);
    const auto c = write(dir / "c", content, 1'700'000'100);
    const auto groups = find({c, b, a}, 1, 2, {});
    ASSERT_EQ(groups.size(), 1u);
    const Group& g = groups[0];
    ASSERT_EQ(g.keep()->path, a);

    EXPECT_EQ(removable({a, b, c}, g), (std::vector<std::string>{b, c}));
    EXPECT_EQ(removable({a, c}, g), (std::vector<std::string>{a, c}));
    EXPECT_EQ(stillSafe({b, c}, g), (std::vector<std::string>{b, c}));

    // A chosen copy that changed since the search stays where it is.
    write(c, content, 1'700'000'150);
    EXPECT_EQ(stillSafe({b, c}, g), (std::vector<std::string>{b}));
    // The copy that would stay changed (by two milliseconds) or went: nothing may go.
    write(a, content, 1'700'000'300, 2'000'005);
    EXPECT_TRUE(stillSafe({b}, g).empty());
    write(a, content, 1'700'000'300, 5);
    EXPECT_EQ(stillSafe({b}, g), (std::vector<std::string>{b}));
    fs::remove(a);
    EXPECT_TRUE(stillSafe({b}, g).empty());
}

// Closing any descriptor of a file drops every POSIX lock the process holds on it (SQLite's on the history
// among them): the search never opens a file this process holds open.
TEST(DuplicateFinder, FilesThisProcessHoldsOpenAreLeftAlone) {
    ScratchDir dir;
    const std::string content = pattern(5000);
    const auto held = write(dir / "held.db", content);
    const auto a = write(dir / "a", content);
    const auto b = write(dir / "b", content);
    const int fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    ASSERT_EQ(test::posixLocksHeld(held), 1);
    const auto groups = find({held, a, b}, 1, 2, {});
    EXPECT_EQ(test::posixLocksHeld(held), 1) << "the lock is still held";
    EXPECT_EQ(pathsOf(groups), (std::vector<std::vector<std::string>>{{a, b}}));
    ::close(fd);
}

TEST(DuplicateFinder, CandidatesComeFromTheIndexLargestFirst) {
    const auto index = test::makeIndex(
        "/", {folderSpec("home", {fileSpec(".hidden.bin", 900), fileSpec("big.bin", 800), fileSpec("tiny", 5),
                                  folderSpec("Photos.Photoslibrary", {fileSpec("in-bundle", 700)}),
                                  folderSpec("Setup.PKG", {fileSpec("in-pkg", 700)}),
                                  folderSpec(".cache", {fileSpec("cached", 700)}),
                                  folderSpec("name.", {fileSpec("dotted", 600)}),
                                  folderSpec("Skipped", {fileSpec("x", 650)}), folderSpec("Empty", {})})});
    std::vector<std::string> asked;
    const auto found = candidates(*index, 0, 100, [&](const std::string& p) {
        asked.push_back(p);
        return p == "/home/Skipped";
    });
    // Depth first from "/" with one leading slash; the 5-byte file ends its folder's walk.
    EXPECT_EQ(found, (std::vector<std::string>{"/home/.hidden.bin", "/home/big.bin", "/home/name./dotted"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"/home", "/home/Skipped", "/home/name."}));
    // A minimum of 0 still leaves out files of 0 bytes; without a test every other folder is entered.
    EXPECT_EQ(candidates(*index, 0, 0),
              (std::vector<std::string>{"/home/.hidden.bin", "/home/big.bin", "/home/tiny",
                                        "/home/name./dotted", "/home/Skipped/x"}));
}
