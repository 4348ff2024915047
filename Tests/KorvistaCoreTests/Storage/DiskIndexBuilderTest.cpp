// The parallel build on small real trees: allocated sizes, hard links once, links never followed, folders
// that cannot be read, other file systems, kinds, cancellation and progress.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexBuilder.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "StorageTestSupport.hpp"
#include "Support/ScratchMount.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;
using test::allocatedBytes;
using test::ScratchDir;

// Lays out real files, links and mounts in scratch folders, has DiskIndex::build scan them, and
// compares the index with what the file system itself reports. nodeAt looks a path up and throws
// when it is not indexed, so a missing entry fails the test instead of being dereferenced. Checks
// that need another user or a private mount run through inChild, because a process cannot simply
// take such changes back; their result returns as an exit code. The larger trees are also encoded
// and decoded again, and each record's path is rebuilt and looked for on disk.
DiskIndex::Node nodeAt(const DiskIndex& index, const fs::path& path) {
    const auto id = index.id(path);
    if (!id) throw std::runtime_error("not indexed: " + path.string());
    return *index.node(*id);
}

// Runs `body` in a child process and reports its exit status; the child's own checks decide it.
int inChild(const std::function<int()>& body) {
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // _exit ends the child here, so it never returns into the test, runs the destructors of the
    // test's objects or goes through exit handlers.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives 100 plus the signal number, for example 111 for signal 11,
    // which keeps it apart from the small codes the checks return and from 77.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(DiskIndexBuilder, CountsAllocatedBlocksAndEveryEntry) {
    ScratchDir dir;
    const auto a = dir.file("docs/a.pdf", 10000);
    const auto b = dir.file("docs/deep/er/b.txt", 70000);
    const auto c = dir.file("c.mkv", 1);
    dir.file("empty.txt", 0);
    dir.folder("nothing");
    const auto index = DiskIndex::build(dir.path());
    const auto root = *index->node(0);
    // Only the files' blocks are summed; the folders' own blocks are not part of the total. The
    // expected values are allocated sizes, so the one-byte c.mkv counts for whatever space it
    // takes on disk.
    EXPECT_EQ(root.bytes, allocatedBytes(a) + allocatedBytes(b) + allocatedBytes(c));
    EXPECT_EQ(root.fileCount, 4);
    EXPECT_EQ(index->nodeCount(), 9u);  // root, docs, c.mkv, empty.txt, nothing, a.pdf, deep, er, b.txt
    EXPECT_EQ(nodeAt(*index, dir / "docs").bytes, allocatedBytes(a) + allocatedBytes(b));
    EXPECT_EQ(nodeAt(*index, dir / "empty.txt").bytes, 0u);
    EXPECT_EQ(nodeAt(*index, dir / "empty.txt").fileCount, 1);
    EXPECT_TRUE(nodeAt(*index, dir / "nothing").isDirectory);
    // An empty folder must stay distinct from one that could not be read: both have no children,
    // and only this flag tells them apart.
    EXPECT_FALSE(nodeAt(*index, dir / "nothing").isUnread);
    EXPECT_EQ(index->root(), dir.path());
    EXPECT_EQ(root.name, dir.path().filename().string());
    EXPECT_GT(root.modified, 0);
}

TEST(DiskIndexBuilder, HardLinkedFileCountsOnce) {
    ScratchDir dir;
    const auto f = dir.file("one/f.bin", 200000);
    dir.folder("two");
    fs::create_hard_link(f, dir / "two/g.bin");
    fs::create_hard_link(f, dir / "h.bin");
    const auto index = DiskIndex::build(dir.path());
    EXPECT_EQ(index->node(0)->bytes, allocatedBytes(f));
    EXPECT_EQ(index->node(0)->fileCount, 3);
    // Which of the three names carries the bytes is left open, since it may depend on which folder
    // is listed first. The test asks only that one name has them all and the other two have zero,
    // while all three count as files.
    const uint64_t one = nodeAt(*index, dir / "one/f.bin").bytes;
    const uint64_t two = nodeAt(*index, dir / "two/g.bin").bytes;
    const uint64_t three = nodeAt(*index, dir / "h.bin").bytes;
    EXPECT_EQ(one + two + three, allocatedBytes(f));
    EXPECT_EQ((one == 0) + (two == 0) + (three == 0), 2);
}

TEST(DiskIndexBuilder, SymbolicLinksAreOneFileAndNeverFollowed) {
    ScratchDir outside;
    // The target lives in a second scratch folder, outside the scanned root, so following either
    // link would bring in bytes and entries that the checks below would notice.
    const auto big = outside.file("big/data.bin", 500000);
    ScratchDir dir;
    fs::create_symlink(big, dir / "to-file");
    fs::create_directory_symlink(outside / "big", dir / "to-folder");
    const auto index = DiskIndex::build(dir.path());
    EXPECT_EQ(index->node(0)->fileCount, 2);
    EXPECT_EQ(index->node(0)->bytes, allocatedBytes(dir / "to-file") + allocatedBytes(dir / "to-folder"));
    const auto link = nodeAt(*index, dir / "to-folder");
    EXPECT_FALSE(link.isDirectory);
    EXPECT_TRUE(index->children(link.id).empty());
    EXPECT_FALSE(index->id(dir / "to-folder/data.bin"));
}

TEST(DiskIndexBuilder, SparseFilesCountWhatIsAllocated) {
    ScratchDir dir;
    const auto sparse = dir / "sparse.img";
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
    // Writing the last four bytes of a 1 GiB file gives it its full length while nearly all of it
    // stays a hole.
    ASSERT_EQ(::pwrite(fd, "data", 4, (1LL << 30) - 4), 4);
    ::fsync(fd);
    ::close(fd);
    // The fsync above makes the file system settle any delayed allocation, so the scan and the
    // later check see the same block count.
    const auto index = DiskIndex::build(dir.path());
    const auto node = nodeAt(*index, sparse);
    EXPECT_EQ(node.bytes, allocatedBytes(sparse));
    EXPECT_LT(node.bytes, 1u << 20);
}

TEST(DiskIndexBuilder, RootThatCannotBeOpenedIsTheRootAloneMarkedUnread) {
    ScratchDir dir;
    dir.file("real/f", 100);
    fs::create_directory_symlink(dir / "real", dir / "link");
    struct Case {
        fs::path root;
        bool progress;
    };
    // Three ways to fail: nothing there, a symbolic link as the root, and a plain file. The link
    // fails although it points to a readable folder, so links are not followed at the root either.
    // Progress is reported for the two that exist and not for the absent one.
    const Case cases[] = {{dir / "absent", false}, {dir / "link", true}, {dir / "real/f", true}};
    for (const auto& c : cases) {
        int calls = 0;
        const auto index = DiskIndex::build(c.root, {}, [&](double, const std::string&) { ++calls; });
        ASSERT_EQ(index->nodeCount(), 1u) << c.root;
        const auto root = *index->node(0);
        EXPECT_TRUE(root.isUnread) << c.root;
        EXPECT_EQ(root.bytes, 0u);
        EXPECT_EQ(root.fileCount, 0);
        // Both bits, 0x01 and 0x08, have to be set; other bits are not looked at.
        EXPECT_EQ(index->records()[0].flags & 0x09, 0x09);
        EXPECT_TRUE(index->children(0).empty());
        EXPECT_EQ(calls > 0, c.progress) << c.root;
    }
}

TEST(DiskIndexBuilder, FolderThatCannotBeReadIsMarkedAndHoldsNothing) {
    ScratchDir dir("/tmp");
    ::chmod(dir.path().c_str(), 0755);
    // The modes set here let other users reach open/a, while closed admits nobody but its owner.
    dir.file("open/a", 5000);
    dir.file("closed/secret", 5000);
    ::chmod((dir / "open").c_str(), 0755);
    ::chmod((dir / "open/a").c_str(), 0644);
    ::chmod((dir / "closed").c_str(), 0700);
    // Returns a different code for each failed check, so the exit status of a child still tells
    // which one it was. gtest failures recorded inside a child would not reach the parent.
    const auto check = [&]() -> int {
        const auto index = DiskIndex::build(dir.path());
        const auto closed = index->id(dir / "closed");
        if (!closed) return 1;
        const auto node = *index->node(*closed);
        if (!node.isUnread || node.bytes != 0 || !index->children(*closed).empty()) return 2;
        // Only open/a is counted; the file inside closed must not show up in the total.
        if (index->node(0)->fileCount != 1) return 3;
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    // Permissions do not stop root: read as nobody.
    EXPECT_EQ(inChild([&] {
                  // The group has to change first: once the user id is no longer root, the process
                  // may not change its group any more.
                  if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 50;
                  return check();
              }),
              0);
}

TEST(DiskIndexBuilder, OtherFileSystemsAreRecordedButOnlyEnteredWhenAsked) {
    ScratchDir dir("/tmp");
    dir.file("local/f", 4096);
    dir.folder("mnt");
    const int result = inChild([&]() -> int {
        // Inside its own mount namespace the child can mount a tmpfs that the parent does not see
        // and that goes away with the child. 77 means the system does not allow this, and the
        // parent turns it into a skip.
        if (!test::enterPrivateMountNamespace().empty()) return 77;
        if (::mount("none", (dir / "mnt").c_str(), "tmpfs", 0, nullptr) != 0) return 77;
        // Without a file on the mounted tmpfs, an entered mount and one left alone would look the
        // same: no children either way.
        const int fd = ::open((dir / "mnt/inside").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || ::write(fd, "x", 1) != 1) return 10;
        ::close(fd);
        const auto plain = DiskIndex::build(dir.path());
        const auto mnt = plain->id(dir / "mnt");
        if (!mnt || !plain->children(*mnt).empty()) return 1;
        if ((plain->records()[static_cast<std::size_t>(*mnt)].flags & 0x04) == 0) return 2;
        DiskIndex::ScanOptions options;
        // Naming the mount point is what lets the second scan cross into it; the root and the tree
        // are the same as before.
        options.mountPoints = {(dir / "mnt").string()};
        const auto entered = DiskIndex::build(dir.path(), std::nullopt, options, {}, {});
        if (!entered->id(dir / "mnt/inside")) return 3;
        return 0;
    });
    if (result == 77) GTEST_SKIP() << "no private mount namespace here, not even in a user namespace";
    EXPECT_EQ(result, 0);
}

TEST(DiskIndexBuilder, ExcludedFoldersVanishAndSkippedFoldersStayEmpty) {
    ScratchDir dir;
    dir.file("keep/a", 4096);
    dir.file("drop/b", 4096);
    DiskIndex::ScanOptions options;
    options.excluded = {(dir / "drop").string()};
    const auto index = DiskIndex::build(dir.path(), std::nullopt, options, {}, {});
    // An excluded folder leaves no node at all, unlike a skipped one, which keeps its node but has
    // no contents.
    EXPECT_FALSE(index->id(dir / "drop"));
    EXPECT_EQ(index->node(0)->fileCount, 1);

    // The per-app sandboxes of the home folder are listed but not entered.
    const fs::path home = Paths::home();
    const auto skipped = DiskIndex::skippedFolders();
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0], standardizedPath(home).string() + "/Library/Containers");
    EXPECT_EQ(skipped[1], standardizedPath(home).string() + "/Library/Group Containers");
    fs::create_directories(home / "Library/Containers/app");
    // The 10,000 bytes give the container something to count, so the zero size checked below shows
    // that it was not entered.
    std::ofstream(home / "Library/Containers/app/data") << std::string(10000, 'x');
    const auto lib = DiskIndex::build(home / "Library");
    const auto containers = lib->id(home / "Library/Containers");
    ASSERT_TRUE(containers);
    // The whole flag value is compared here, so a further bit being set would fail as well.
    EXPECT_EQ(lib->records()[static_cast<std::size_t>(*containers)].flags, 0x05);
    EXPECT_EQ(lib->node(*containers)->bytes, 0u);
    fs::remove_all(home / "Library");
}

TEST(DiskIndexBuilder, KernelFileSystemsAreNeverEntered) {
    const auto proc = DiskIndex::build("/proc");
    EXPECT_EQ(proc->nodeCount(), 1u);
    EXPECT_TRUE(proc->node(0)->isUnread);
    struct Case {
        const char* path;
        bool pseudo;
    };
    // The match is on whole path components from the top: /procedure and /runs merely begin with
    // the same letters, and the dev in /home/dev is not at the top level.
    const Case cases[] = {{"/proc", true},    {"/proc/1", true},   {"/sys", true},
                          {"/dev/shm", true}, {"/run/user", true}, {"/procedure", false},
                          {"/runs", false},   {"/", false},        {"/home/dev", false}};
    for (const auto& c : cases) EXPECT_EQ(diskindex::isPseudoFileSystemPath(c.path), c.pseudo) << c.path;
}

TEST(DiskIndexBuilder, KindsByExtensionAndByFolder) {
    ScratchDir dir;
    dir.file("Caches/pic.jpg", 100);
    dir.file("Caches/node_modules/x/index.js", 100);
    dir.file("Tool.app/Contents/Info.plist", 100);
    dir.file("repo/.git/objects/pack.idx", 100);
    dir.file("photos/beach.JPG", 100);
    dir.file(".bashrc", 100);
    const auto index = DiskIndex::build(dir.path());
    struct Case {
        const char* path;
        FileKind kind;
    };
    // The folder decides before the extension, and the outer folder before the inner: pic.jpg and
    // node_modules both become dataCache below Caches, though node_modules alone is code. photos
    // has no kind of its own and takes that of the image inside it.
    const Case cases[] = {
        {"Caches/pic.jpg", FileKind::dataCache},
        {"Caches/node_modules", FileKind::dataCache},
        {"Caches/node_modules/x/index.js", FileKind::dataCache},
        {"Tool.app/Contents/Info.plist", FileKind::app},
        {"Tool.app", FileKind::app},
        {"repo/.git/objects/pack.idx", FileKind::code},
        {"photos/beach.JPG", FileKind::image},
        {"photos", FileKind::image},
        {".bashrc", FileKind::other},
    };
    for (const auto& c : cases) EXPECT_EQ(nodeAt(*index, dir / c.path).kind, c.kind) << c.path;
}

TEST(DiskIndexBuilder, KindOfName) {
    struct Case {
        const char* name;
        FileKind kind;
    };
    // Only the last extension counts, and letter case does not matter. A leading dot starts no
    // extension, nor does a dot with nothing after it, and an unknown extension gives other.
    const Case cases[] = {
        {"movie.mkv", FileKind::video},   {"MOVIE.MKV", FileKind::video},
        {"a.tar.gz", FileKind::archive},  {".bashrc", FileKind::other},
        {"name.", FileKind::other},       {"README", FileKind::other},
        {"Thing.app", FileKind::app},     {"x.abcdefghijklmnopq", FileKind::other},
        {"notes.md", FileKind::document},
    };
    for (const auto& c : cases) EXPECT_EQ(fileKindAt(diskindex::kindOfName(c.name)), c.kind) << c.name;
    EXPECT_EQ(fileKindAt(diskindex::folderKind("Caches")), FileKind::dataCache);
    EXPECT_EQ(fileKindAt(diskindex::folderKind("node_modules")), FileKind::code);
    EXPECT_EQ(fileKindAt(diskindex::folderKind("Documents")), FileKind::other);
}

TEST(DiskIndexBuilder, ManyFoldersInParallelMakeAConsistentIndex) {
    ScratchDir dir;
    uint64_t expectedBytes = 0;
    // The sixty s folders are spread over d0 to d6 by d % 7. Each f0.txt is empty, so files
    // without any data are in the mix too.
    for (int d = 0; d < 60; ++d)
        for (int f = 0; f < 8; ++f) {
            const auto p = dir.file(
                "d" + std::to_string(d % 7) + "/s" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                static_cast<std::size_t>(f) * 1500);
            expectedBytes += allocatedBytes(p);
        }
    const auto index = DiskIndex::build(dir.path());
    EXPECT_EQ(index->node(0)->bytes, expectedBytes);
    EXPECT_EQ(index->node(0)->fileCount, 480);
    EXPECT_EQ(index->nodeCount(), 1u + 7 + 60 + 480);
    // The loader checks every structural rule: breadth-first, contiguous blocks, child order, names.
    EXPECT_TRUE(DiskIndex::decode(test::fileImage(*index)));
    // Equal names share one entry: f0.txt ... f7.txt, s0 ... s59, d0 ... d6 and the root.
    EXPECT_EQ(index->nameStarts().size(), 1u + 8 + 60 + 7 + 1);
}

// Past 50,000 entries the listings are joined on several threads, each numbering the names of its own run:
// every record must still name its own file, and a name repeated within a run is kept once.
TEST(DiskIndexBuilder, BigTreeJoinedOnSeveralThreadsKeepsEveryName) {
    ScratchDir dir;
    // 200 folders with 260 files each make 52,000 files, and with the folders and the root 52,201
    // entries, which is past the 50,000 mark.
    constexpr int kFolders = 200;
    constexpr int kFiles = 260;
    // Hard links to one file per folder: entries of their own without a new file each, which keeps the tree
    // quick to make.
    for (int d = 0; d < kFolders; ++d) {
        const fs::path folder = dir.path() / ("d" + std::to_string(d));
        const fs::path first = dir.file("d" + std::to_string(d) + "/first", 0);
        for (int f = 1; f < kFiles; ++f) {
            // Half the names recur in every folder, half are the folder's own.
            const std::string name =
                f % 2 == 0 ? "same" + std::to_string(f) : std::to_string(d) + "-" + std::to_string(f);
            ASSERT_EQ(::link(first.c_str(), (folder / name).c_str()), 0);
        }
    }
    const auto index = DiskIndex::build(dir.path());
    ASSERT_EQ(index->nodeCount(), 1u + kFolders + kFolders * kFiles);
    EXPECT_EQ(index->node(0)->fileCount, static_cast<uint32_t>(kFolders * kFiles));
    EXPECT_TRUE(DiskIndex::decode(test::fileImage(*index)));
    // Distinct paths that all exist, together with the exact node count, mean that no two records
    // share a file and none is left out. symlink_status looks at the entry itself.
    std::set<std::string> seen;
    for (int32_t id = 1; id < static_cast<int32_t>(index->nodeCount()); ++id) {
        const fs::path path = index->url(id);
        ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << path;
        ASSERT_TRUE(seen.insert(path.string()).second) << path;
    }
    // Every name in the table is some record's.
    const auto records = index->records();
    // nameStarts holds one more value than there are names, the end of the last one, hence the
    // minus one.
    std::vector<char> used(index->nameStarts().size() - 1, 0);
    for (const auto& r : records) used[r.name] = 1;
    // A zero left over would be a name that no record refers to. The bound below comes to 42,841
    // against 52,201 entries; its last term leaves room for recurring names to be stored once per
    // share.
    EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0);
    // Each share keeps a recurring name once: far fewer names than entries.
    EXPECT_LT(index->nameStarts().size(), 1u + kFolders + kFolders * kFiles / 2 + 64u * kFiles);
}

// One folder is listed by one worker, so its names all go to that worker's table: enough of them, and long
// enough, that the table, the name bytes and the name starts all outgrow their first blocks.
TEST(DiskIndexBuilder, OneWorkersNamesOutgrowTheirFirstBlocksAndStayEveryRecords) {
    ScratchDir dir;
    constexpr int kFiles = 20000;
    const fs::path first = dir.file("one/first", 0);
    // With the padding each link's name is 41 to 45 bytes long, which adds up to nearly 900,000
    // bytes in one table.
    const std::string padding(40, 'p');
    for (int f = 1; f < kFiles; ++f)
        ASSERT_EQ(::link(first.c_str(), (dir.path() / "one" / (std::to_string(f) + padding)).c_str()), 0);
    const auto index = DiskIndex::build(dir.path());
    // The 20,000 counts first and its 19,999 links; the other two nodes are the root and the
    // folder named one.
    ASSERT_EQ(index->nodeCount(), 2u + kFiles);
    EXPECT_TRUE(DiskIndex::decode(test::fileImage(*index)));
    // Every name once, each record's its own file's.
    EXPECT_EQ(index->nameStarts().size(), 1u + 2 + kFiles);
    std::set<std::string> seen;
    for (int32_t id = 1; id < static_cast<int32_t>(index->nodeCount()); ++id) {
        const fs::path path = index->url(id);
        ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << path;
        ASSERT_TRUE(seen.insert(path.string()).second) << path;
    }
}

// The names of the index's name table, in table order.
std::vector<std::string> tableNames(const DiskIndex& index) {
    const auto starts = index.nameStarts();
    const auto bytes = index.nameBytes();
    std::vector<std::string> names;
    // Each name runs up to the next start and is followed by one separator byte, which is left
    // out. Starts of 0 and 4 therefore give a name of three bytes.
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        names.emplace_back(reinterpret_cast<const char*>(bytes.data()) + starts[i],
                           starts[i + 1] - starts[i] - 1);
    return names;
}

// Names are numbered while the folders are listed, by whichever worker lists them: every record must still
// name its own file, every name in the table must belong to a record (none of an excluded folder), and a
// small build keeps each name once, the root's included.
TEST(DiskIndexBuilder, NamesNumberedWhileListingNameEveryRecordAndNothingElse) {
    ScratchDir dir;
    const std::string rootName = dir.path().filename().string();
    // Names that are awkward to store or compare: control characters, a byte that is not valid
    // UTF-8, the usual 255-byte maximum, a leading blank, two that differ only in case, and the
    // root's own name.
    const std::vector<std::string> odd = {"line\nbreak", "caf\xE9", std::string(255, 'n'), " blank",
                                          "x.JPG",       "x.jpg",   "tab\tname",           rootName};
    for (int d = 0; d < 40; ++d)
        for (const std::string& name : odd)
            dir.file("d" + std::to_string(d % 9) + "/s" + std::to_string(d) + "/" + name, 10);
    dir.file("drop/only-in-the-excluded-folder", 10);
    dir.file(rootName + "/" + rootName, 10);
    DiskIndex::ScanOptions options;
    options.excluded = {(dir / "drop").string()};
    const auto index = DiskIndex::build(dir.path(), std::nullopt, options, {}, {});
    // 40 folders with eight files each give 320, plus nine d folders, the 40 s folders, the root,
    // and the folder and file named like the root: 372. The drop folder and its file are not in
    // the sum.
    ASSERT_EQ(index->nodeCount(), 1u + 9 + 40 + 40 * odd.size() + 2);
    EXPECT_EQ(index->node(0)->name, rootName);
    const auto records = index->records();
    std::vector<char> used(index->nameStarts().size() - 1, 0);
    for (int32_t id = 0; id < static_cast<int32_t>(index->nodeCount()); ++id) {
        used[records[static_cast<std::size_t>(id)].name] = 1;
        if (id == 0) continue;
        const fs::path path = index->url(id);
        ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << path;
        // Looking the rebuilt path up again must lead back to the same id, which is stricter than
        // the path merely existing.
        ASSERT_EQ(nodeAt(*index, path).id, id) << path;
    }
    const auto names = tableNames(*index);
    EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0);
    // Putting the names in a set would shrink the count if any were stored twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(std::count(names.begin(), names.end(), "only-in-the-excluded-folder"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "drop"), 0);
    EXPECT_TRUE(DiskIndex::decode(test::fileImage(*index)));
}

TEST(DiskIndexBuilder, CancelledAtOnceGivesAnUnreadRoot) {
    ScratchDir dir;
    dir.file("a/b", 100);
    // The callback asks to stop from its very first call, so the file never gets into the index.
    const auto index = DiskIndex::build(dir.path(), [] { return true; });
    EXPECT_EQ(index->nodeCount(), 1u);
    EXPECT_TRUE(index->node(0)->isUnread);
}

TEST(DiskIndexBuilder, ProgressStaysBelowTheEndUntilTheFinalReport) {
    ScratchDir dir;
    for (int i = 0; i < 30; ++i) dir.file("top" + std::to_string(i % 3) + "/f" + std::to_string(i), 10);
    std::mutex m;
    std::vector<std::pair<double, std::string>> reports;
    const auto index =
        DiskIndex::build(dir.path(), std::size_t{5000}, {}, {}, [&](double f, const std::string& item) {
            // Reports may arrive from several worker threads, so the vector is filled under a
            // lock.
            std::lock_guard g(m);
            reports.emplace_back(f, item);
        });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<double, std::string>{1.0, ""}));
    // Leaves out the last report, the only one allowed to reach 1.0; those before it stop at 0.99.
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_LE(reports[i].first, 0.99);
        EXPECT_EQ(reports[i].second.find('/'), std::string::npos);  // at most "top1" under a flat tree
    }
}

TEST(DiskIndexBuilder, NamesKeepTheirBytes) {
    ScratchDir dir;
    const std::string raw = "caf\xE9";
    dir.file(raw, 10);
    const auto index = DiskIndex::build(dir.path());
    const auto id = index->id(dir / raw);
    ASSERT_TRUE(id);
    EXPECT_EQ(index->url(*id), dir / raw);
    // The lone byte E9 is not valid UTF-8, so the node's name shows the replacement character
    // U+FFFD in its place. url and id keep the raw byte, so paths must be rebuilt from url and not
    // from name.
    EXPECT_EQ(index->node(*id)->name, "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace korvista
