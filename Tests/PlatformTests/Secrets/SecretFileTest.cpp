#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/Base/Files.hpp"
#include "Platform/Secrets/SecretFile.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista::platform;
namespace fs = std::filesystem;

namespace {
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}
}  // namespace

TEST(SecretFile, WritesOwnerOnlyFilesInOwnerOnlyFolders) {
    const fs::path base = fs::path(korvista::test::homeDir()) / "secret-file-test";
    const fs::path file = base / "a" / "b" / "secrets.json";
    ASSERT_TRUE(writeSecretFile(file, std::string("one\0two", 7)));
    EXPECT_EQ(readOwnedFile(file, 100).bytes, std::string("one\0two", 7));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(base / "a"), 0700u);
    EXPECT_EQ(modeOf(base / "a" / "b"), 0700u);

    // A file left world-readable by someone else is replaced by an owner-only one.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(writeSecretFile(file, "new"));
    EXPECT_EQ(readOwnedFile(file, 100).bytes, "new");
    EXPECT_EQ(modeOf(file), 0600u);
    // No temporary files stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "a" / "b"), fs::directory_iterator()), 1);

    // A folder that cannot be made fails the write.
    std::ofstream(base / "plain") << "x";
    EXPECT_FALSE(writeSecretFile(base / "plain" / "secrets.json", "x"));
}
