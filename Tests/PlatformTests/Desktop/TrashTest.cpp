#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Desktop/Trash.hpp"
#include "Support/TestEnv.hpp"

namespace korvista::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Trash, MovesIntoTheHomeTrashWithItsInfo) {
    const fs::path dir = fs::path(test::homeDir()) / "trash case";
    fs::create_directories(dir);
    const auto trash = homeTrash();
    EXPECT_EQ(trash, fs::path(std::getenv("XDG_DATA_HOME")) / "Trash");
    for (int i = 0; i < 2; ++i) {
        std::ofstream(dir / "report #1.txt") << i;
        const auto out = moveToTrash(dir / "report #1.txt");
        ASSERT_TRUE(out.moved) << out.error;
        EXPECT_FALSE(fs::exists(dir / "report #1.txt"));
        const std::string name = i == 0 ? "report #1.txt" : "report #1.2.txt";
        EXPECT_EQ(out.trashedPath, trash / "files" / name);
        EXPECT_EQ(slurp(out.trashedPath), std::to_string(i));
        const auto info = slurp(trash / "info" / (name + ".trashinfo"));
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
        EXPECT_NE(info.find("/trash%20case/report%20%231.txt\n"), std::string::npos) << info;
        EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat((trash / "info").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    const auto missing = moveToTrash(dir / "nothing");
    EXPECT_FALSE(missing.moved);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_FALSE(fs::exists(trash / "info" / "nothing.trashinfo")) << "no info left behind";
}

TEST(Trash, AnotherFileSystemUsesItsOwnTrashFolder) {
    struct stat home {
    }, shm{};
    if (::stat(test::homeDir().c_str(), &home) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        home.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    const fs::path own = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    const bool existed = fs::exists(own);
    const std::string name = "korvista-trash-test-" + std::to_string(::getpid());
    std::ofstream(fs::path("/dev/shm") / name) << "x";
    const auto out = moveToTrash(fs::path("/dev/shm") / name);
    ASSERT_TRUE(out.moved) << out.error;
    EXPECT_EQ(out.trashedPath, own / "files" / name);
    EXPECT_NE(slurp(own / "info" / (name + ".trashinfo")).find("Path=" + name + "\n"), std::string::npos)
        << "relative to the file system's top folder";
    fs::remove(own / "files" / name);
    fs::remove(own / "info" / (name + ".trashinfo"));
    if (!existed) fs::remove_all(own);
}

}  // namespace
}  // namespace korvista::platform
