#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Base/Files.hpp"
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

    // A folder the writer cannot create files in. Root ignores folder modes, so skip the check there.
    ::chmod(dir.c_str(), 0500);
    if (::geteuid() != 0) {
        EXPECT_FALSE(writeFileAtomically(file, "new"));
        EXPECT_EQ(contents(file), "old");
    }
    ::chmod(dir.c_str(), 0700);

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

TEST(Files, ReadsUpToTheLimitAndNotThroughLinksWhenAsked) {
    const fs::path dir = freshFolder("read");
    ASSERT_TRUE(writeFileAtomically(dir / "f", "abcdef"));
    EXPECT_EQ(readFile(dir / "f", 100), "abcdef");
    EXPECT_EQ(readFile(dir / "f", 3), "abc");
    EXPECT_FALSE(readFile(dir / "missing", 100));
    fs::create_symlink(dir / "f", dir / "link");
    EXPECT_EQ(readFile(dir / "link", 100), "abcdef");
    EXPECT_FALSE(readFile(dir / "link", 100, /*followLink=*/false));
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
