#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Base/Files.hpp"
#include "Support/AsNobody.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista::platform;
namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

fs::path freshFolder(const char* name) {
    const fs::path dir = fs::path(korvista::test::homeDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(Files, WritesWholeContentWithModeAndLeavesNoTemporary) {
    const fs::path dir = freshFolder("atomic-write");
    const fs::path file = dir / "state.json";
    const std::string big(3 << 20, 'x');
    ASSERT_TRUE(writeFileAtomically(file, big));
    EXPECT_EQ(contents(file), big);
    EXPECT_EQ(modeOf(file), 0600u);

    ASSERT_TRUE(writeFileAtomically(file, std::string("a\0b", 3), 0644));
    EXPECT_EQ(contents(file), std::string("a\0b", 3));
    EXPECT_EQ(modeOf(file), 0644u);

    ASSERT_TRUE(writeFileAtomically(file, ""));
    EXPECT_EQ(contents(file), "");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Files, FailureKeepsTheOldFile) {
    const fs::path dir = freshFolder("atomic-fail");
    const fs::path file = dir / "keep.txt";
    ASSERT_TRUE(writeFileAtomically(file, "old"));

    // A folder the writer cannot create files in, though it may write the file itself: nothing is written
    // and nothing is left behind. Root ignores folder modes, so there the writer is another user.
    {
        const auto nobody = korvista::test::Nobody::find();
        std::optional<korvista::test::NobodyFolder> shared;
        if (nobody) shared.emplace(*nobody);
        const fs::path locked = nobody ? shared->path() / "locked" : freshFolder("atomic-locked");
        const fs::path kept = locked / "keep.txt";
        fs::create_directories(locked);
        ASSERT_TRUE(writeFileAtomically(kept, "old"));
        if (nobody) {
            ASSERT_EQ(::chown(locked.c_str(), nobody->uid, nobody->gid), 0);
            ASSERT_EQ(::chown(kept.c_str(), nobody->uid, nobody->gid), 0);
        }
        ::chmod(locked.c_str(), 0500);
        const auto write = [&] { return writeFileAtomically(kept, "new") ? 1 : 0; };
        EXPECT_EQ(nobody ? nobody->run(write) : write(), 0);
        ::chmod(locked.c_str(), 0700);
        EXPECT_EQ(contents(kept), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
    }

    // A write that fails half way (file size limit, which holds for root too): the old content stays.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = writeFileAtomically(file, std::string(8192, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(contents(file), "old");

    // The target is a folder: the rename fails and the temporary file must not stay behind.
    const fs::path folderTarget = dir / "sub";
    fs::create_directories(folderTarget / "inner");
    EXPECT_FALSE(writeFileAtomically(folderTarget, "new"));
    EXPECT_TRUE(fs::is_directory(folderTarget / "inner"));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(contents(file), "old");

    EXPECT_FALSE(writeFileAtomically(dir / "missing" / "f.txt", "x"));
}

TEST(Files, WritesPartsInOrder) {
    const fs::path dir = freshFolder("atomic-parts");
    const std::string big(1 << 20, 'b');
    const std::string_view parts[] = {"head", "", big, "tail"};
    ASSERT_TRUE(writeFileAtomically(dir / "parts", parts));
    EXPECT_EQ(contents(dir / "parts"), "head" + big + "tail");
}

TEST(Files, SaveCreatesPrivateFolders) {
    const fs::path base = freshFolder("save") / "one" / "two";
    const mode_t oldMask = ::umask(0);  // even a permissive umask gives 0700
    const bool saved = saveFile(base / "file", "x");
    ::umask(oldMask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(contents(base / "file"), "x");
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(base.parent_path()), 0700u);
    EXPECT_TRUE(createFolders(base));  // an existing folder is fine

    errno = 0;
    EXPECT_FALSE(createFolders(base / "file" / "below"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(saveFile(base / "file" / "below" / "f", "x"));
    EXPECT_FALSE(createFolders(""));
}

TEST(Files, ReadsUpToTheLimit) {
    const fs::path dir = freshFolder("read");
    ASSERT_TRUE(writeFileAtomically(dir / "f", "abcdef"));
    EXPECT_EQ(readFile(dir / "f", 100), "abcdef");
    EXPECT_EQ(readFile(dir / "f", 3), "abc");
    EXPECT_FALSE(readFile(dir / "missing", 100));
}

// The reader of the program's own files: only a regular file, never through a link, never waiting on a
// pipe, bounded, and an error instead of an exception.
TEST(Files, OwnedFileReaderRefusesWhatIsNoPlainFile) {
    const fs::path dir = freshFolder("owned");
    ASSERT_TRUE(writeFileAtomically(dir / "plain", "abcdef"));
    ASSERT_TRUE(writeFileAtomically(dir / "empty", ""));
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "plain", dir / "link");
    // A size above the bound is refused from fstat alone; the sparse file takes no space.
    { std::ofstream(dir / "huge"); }
    ASSERT_EQ(::truncate((dir / "huge").c_str(), 1 << 30), 0);

    const std::pair<const char*, std::optional<ReadError>> cases[] = {
        {"plain", std::nullopt},         {"empty", std::nullopt},
        {"missing", ReadError::missing}, {"folder", ReadError::notAFile},
        {"pipe", ReadError::notAFile},   {"link", ReadError::notAFile},
        {"huge", ReadError::tooLarge},   {"plain/below", ReadError::missing},
    };
    for (const auto& [name, error] : cases) {
        const auto read = readOwnedFile(dir / name, 1 << 20);
        EXPECT_EQ(read.error, error) << name;
        EXPECT_EQ(static_cast<bool>(read), !error) << name;
        if (!error) {
            EXPECT_EQ(read.bytes, contents(dir / name)) << name;
        }
        const auto opened = openOwnedFile(dir / name, 1 << 20);
        EXPECT_EQ(opened.error, error) << name;
        EXPECT_EQ(opened.fd.valid(), !error) << name;
    }
    EXPECT_EQ(readOwnedFile(dir / "plain", 5).error, ReadError::tooLarge);
    EXPECT_EQ(readOwnedFile(dir / "plain", 6).bytes, "abcdef");
}

TEST(Files, MakePrivateFileTightensOrCreatesAndFollowsNoLink) {
    const fs::path dir = freshFolder("private");
    ASSERT_TRUE(writeFileAtomically(dir / "open", "kept", 0644));
    ASSERT_TRUE(writeFileAtomically(dir / "target", "x", 0644));
    fs::create_symlink(dir / "target", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((dir / "pipe").c_str(), 0644), 0);

    EXPECT_TRUE(makePrivateFile(dir / "open"));
    EXPECT_EQ(modeOf(dir / "open"), 0600u);
    EXPECT_EQ(contents(dir / "open"), "kept");
    EXPECT_TRUE(makePrivateFile(dir / "new"));
    EXPECT_EQ(modeOf(dir / "new"), 0600u);
    EXPECT_EQ(fs::file_size(dir / "new"), 0u);
    // Neither the link's target nor a pipe changes.
    EXPECT_FALSE(makePrivateFile(dir / "link"));
    EXPECT_EQ(modeOf(dir / "target"), 0644u);
    EXPECT_FALSE(makePrivateFile(dir / "pipe"));
    EXPECT_EQ(modeOf(dir / "pipe"), 0644u);
}

TEST(Files, DamagedFilesAreKeptAsideAndOnlyTheNewestThree) {
    const fs::path dir = freshFolder("damaged");
    const fs::path file = dir / "alerts.json";
    EXPECT_FALSE(keepDamagedFile(file, "missing"));

    // Five damaged versions in a row (several within one second): each is kept under its own name, mode
    // 0600, byte for byte, and only the newest three stay.
    std::vector<fs::path> kept;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(writeFileAtomically(file, "[{\"cut" + std::to_string(i), 0644));
        const auto aside = keepDamagedFile(file, "it does not decode");
        ASSERT_TRUE(aside) << i;
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(contents(*aside), "[{\"cut" + std::to_string(i));
        EXPECT_EQ(modeOf(*aside), 0600u);
        EXPECT_TRUE(aside->filename().string().starts_with("alerts.json.damaged-")) << *aside;
        kept.push_back(*aside);
    }
    std::set<fs::path> present;
    for (const auto& e : fs::directory_iterator(dir)) present.insert(e.path());
    EXPECT_EQ(present, (std::set<fs::path>{kept[2], kept[3], kept[4]}));

    // Companions move along under the new name, and go with their copy when it is pruned.
    const fs::path db = dir / "history.sqlite";
    const std::string_view companions[] = {"-wal", "-shm"};
    ASSERT_TRUE(writeFileAtomically(db, "main"));
    ASSERT_TRUE(writeFileAtomically(db.string() + "-wal", "log"));
    const auto aside = keepDamagedFile(db, "the quick check failed", companions);
    ASSERT_TRUE(aside);
    EXPECT_EQ(contents(aside->string() + "-wal"), "log");
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));
    EXPECT_FALSE(fs::exists(aside->string() + "-shm"));

    // A folder or a pipe in the file's place moves aside as it is.
    fs::create_directories(dir / "folder.json" / "inner");
    const auto folder = keepDamagedFile(dir / "folder.json", "it is not a regular file");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::is_directory(*folder / "inner"));
}

TEST(Files, BaseNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/node", "node"},
        {"/usr/bin/", "bin"},
        {"name", "name"},
        {"a//", "a"},
        {"/", "/"},
        {"///", "/"},
        {"", ""},
        {"../../drivers/amdgpu", "amdgpu"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(baseName(path), name) << path;
}
