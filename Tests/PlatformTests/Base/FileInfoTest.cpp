/*
 * Exercises file queries and private file creation on real files in a temporary tree. Paths are
 * looked up with and without following a final link, and open descriptors are asked the same
 * questions. Failures come back as empty results or false, and some tests also read errno for the
 * reason. Pipes, folders, links and missing names stand beside regular files so that each refusal
 * is seen.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Support/TempTree.hpp"

using namespace korvista;
using namespace korvista::platform;

namespace {

TEST(FileInfo, WhatIsAtAPathWithAndWithoutItsLink) {
    test::TempTree tree;
    tree.file("/report.txt", "hello").folder("/logs").link("/latest", "report.txt").link("/dangling", "gone");
    const auto path = [&](const char* p) { return tree.root().path(p); };
    ASSERT_EQ(::mkfifo(path("/pipe").c_str(), 0600), 0);

    using T = FileInfo::Type;
    const struct {
        const char* path;
        std::optional<T> own;     // linkInfo
        std::optional<T> target;  // fileInfo
    } cases[] = {
        {"/report.txt", T::regular, T::regular}, {"/logs", T::folder, T::folder},
        {"/latest", T::link, T::regular},        {"/dangling", T::link, std::nullopt},
        {"/pipe", T::other, T::other},           {"/missing", std::nullopt, std::nullopt},
    };
    // A dangling link has information of its own but no target, so only the second lookup comes
    // back empty.
    for (const auto& c : cases) {
        const auto own = linkInfo(path(c.path));
        const auto target = fileInfo(path(c.path));
        EXPECT_EQ(own ? std::optional(own->type) : std::nullopt, c.own) << c.path;
        EXPECT_EQ(target ? std::optional(target->type) : std::nullopt, c.target) << c.path;
    }
    // Cleared so that ENOENT has to come from this call and not from a lookup in the loop above.
    errno = 0;
    EXPECT_FALSE(linkInfo(path("/missing")));
    EXPECT_EQ(errno, ENOENT) << "the caller tells a missing file from one it may not look at";

    const auto report = fileInfo(path("/latest"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->size, 5u);
    EXPECT_EQ(report->owner, ::geteuid());
    // The same inode shows that the link was followed to the report itself.
    EXPECT_EQ(report->inode, linkInfo(path("/report.txt"))->inode);
    EXPECT_GT(report->modified, 1.6e9);
}

TEST(FileInfo, DescriptorsResolvedPathsAndUnnamedFiles) {
    test::TempTree tree;
    tree.file("/report.txt", "hello").folder("/logs").link("/latest", "logs");
    const auto path = [&](const char* p) { return tree.root().path(p); };

    const int fd = ::open(path("/report.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto open = descriptorInfo(fd);
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->isRegular());
    EXPECT_EQ(open->size, 5u);
    ::close(fd);
    // Nothing may be opened between the close and this check, or the number could be handed out
    // again and be valid.
    EXPECT_FALSE(descriptorInfo(fd)) << "a closed descriptor";
    EXPECT_FALSE(descriptorInfo(-1));

    const auto logs = resolvedPath(path("/logs"));
    ASSERT_TRUE(logs);
    // next.txt does not exist, so only the part of the path that is there can be resolved: latest
    // becomes logs and the last name is appended.
    EXPECT_EQ(resolvedPath(path("/latest/next.txt")), *logs / "next.txt")
        << "the link followed, the rest kept";
    EXPECT_EQ(resolvedPath(path("/logs/../report.txt")), resolvedPath(path("/report.txt")));

    // Read before the file is made, so a name it added would show in the later comparison.
    const auto before = folderNames(path("/"));
    const int unnamed = openUnnamedFile(path("/"));
    // The kernel answers EOPNOTSUPP or EISDIR where unnamed files are not supported; any other
    // error fails the test.
    if (unnamed < 0) {
        EXPECT_TRUE(errno == EOPNOTSUPP || errno == EISDIR) << "only a file system without unnamed files";
        return;
    }
    ASSERT_EQ(::write(unnamed, "abc", 3), 3);
    const auto made = descriptorInfo(unnamed);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size, 3u);
    EXPECT_EQ(made->permissions, 0600u);
    EXPECT_EQ(folderNames(path("/")), before) << "the file has no name in the folder";
    ::close(unnamed);
}

TEST(FileInfo, FolderNamesTellAnUnreadableFolderFromAnEmptyOne) {
    test::TempTree tree;
    tree.file("/f/b", "").file("/f/.hidden", "").folder("/f/a").folder("/empty");
    auto names = folderNames(tree.root().path("/f"));
    ASSERT_TRUE(names);
    // A folder is read in no fixed order, so the names are sorted before comparing.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "b"}));
    // An empty optional does not equal an empty vector, so this passes only if the folder was
    // really read.
    EXPECT_EQ(folderNames(tree.root().path("/empty")), std::vector<std::string>{});
    EXPECT_FALSE(folderNames(tree.root().path("/missing")));
    EXPECT_FALSE(folderNames(tree.root().path("/f/b"))) << "a file is no folder";
}

TEST(FileInfo, ReadRegularFileOnlyReadsWholeRegularFilesUpToTheLimit) {
    test::TempTree tree;
    tree.file("/r.ips", "0123456789").link("/via-link", "r.ips").folder("/dir");
    const auto path = [&](const char* p) { return tree.root().path(p); };
    // A plain open of a pipe for reading waits for a writer, so a reader that did this would hang
    // the test.
    ASSERT_EQ(::mkfifo(path("/fifo.ips").c_str(), 0600), 0);
    EXPECT_EQ(readRegularFile(path("/r.ips"), 10), "0123456789");
    EXPECT_EQ(readRegularFile(path("/via-link"), 10), "0123456789");
    // The file has ten bytes: a limit of 10 still reads it whole, 9 refuses it.
    EXPECT_FALSE(readRegularFile(path("/r.ips"), 9)) << "a file above the limit is not cut, it is refused";
    EXPECT_FALSE(readRegularFile(path("/fifo.ips"), 10)) << "returns at once, no writer needed";
    EXPECT_FALSE(readRegularFile(path("/dir"), 10));
    EXPECT_FALSE(readRegularFile(path("/missing"), 10));
}

TEST(FileInfo, PrivateFilesAndModesByPath) {
    test::TempTree tree;
    tree.folder("/d").link("/d/link", "elsewhere");
    const auto file = tree.root().path("/d/history.sqlite");
    // With a umask of 0 no permission bits are masked away, so 0600 must come from the call
    // itself. The umask belongs to the whole process and is restored before the assertion can
    // leave the test.
    const mode_t old = ::umask(0);
    const bool created = createPrivateFile(file);
    ::umask(old);
    ASSERT_TRUE(created);
    EXPECT_EQ(linkInfo(file)->permissions, 0600u) << "whatever the umask";
    EXPECT_FALSE(createPrivateFile(file));
    EXPECT_EQ(errno, EEXIST);
    // The link's target does not exist, so a creation that followed the link would make
    // "elsewhere", which the next check looks for.
    EXPECT_FALSE(createPrivateFile(tree.root().path("/d/link"))) << "never through a link";
    EXPECT_FALSE(std::filesystem::exists(tree.root().path("/d/elsewhere")));

    ASSERT_TRUE(setPermissions(file, 0644));
    EXPECT_EQ(linkInfo(file)->permissions, 0644u);
    EXPECT_FALSE(setPermissions(tree.root().path("/d/missing"), 0600));

    EXPECT_FALSE(onReadOnlyFileSystem(file));
    EXPECT_TRUE(keepsAccessDates(tree.root().path("/d/missing"))) << "unknown is taken as kept";
}

}  // namespace
