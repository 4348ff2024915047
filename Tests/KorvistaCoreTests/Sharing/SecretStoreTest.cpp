/*
 * Checks that secrets survive a trip through a JSON file on disk, and how the machine's name and
 * the app version are found. The secret tests first redirect the store to a private folder through
 * an environment variable, then write and read through SecretStore while looking at the raw file
 * beside it. The name test builds a small fake system root and adds files to it step by step, so
 * its assertions depend on their order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "KorvistaCore/Sharing/SecretStore.hpp"
#include "KorvistaCore/Sharing/ThisMac.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
namespace fs = std::filesystem;

namespace {
// Points KORVISTA_SECRETS_DIR at a fresh folder for one test and puts the old value back afterwards.
class SecretsDir {
public:
    // The old value is copied into a string before setenv runs, since that call may invalidate the
    // pointer from getenv. Deleting the folder keeps entries of an earlier run out of the test.
    explicit SecretsDir(const std::string& name) : dir_(fs::path(test::homeDir()) / name) {
        if (const char* old = std::getenv("KORVISTA_SECRETS_DIR")) old_ = old;
        fs::remove_all(dir_);
        ::setenv("KORVISTA_SECRETS_DIR", dir_.c_str(), 1);
    }
    ~SecretsDir() {
        if (old_)
            ::setenv("KORVISTA_SECRETS_DIR", old_->c_str(), 1);
        else
            ::unsetenv("KORVISTA_SECRETS_DIR");
    }
    fs::path file() const { return dir_ / "secrets.json"; }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    // Empty means the variable was not set at all, which is restored by unsetting it; a variable
    // set to an empty string is put back as such.
    std::optional<std::string> old_;
};

std::string contents(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(SecretStore, FileModeRoundTrip) {
    SecretsDir dir("secrets-roundtrip");
    EXPECT_EQ(SecretStore::fileURL(), dir.file());
    // 43 bytes is one more than a multiple of three, so the stored base64 must end in two padding
    // signs.
    const std::string token(43, 'T');
    // The folder does not exist yet, so this write has to create it as well as the file, both open
    // to the owner alone.
    ASSERT_TRUE(
        SecretStore::write(token, SecretStore::remoteService, "0A1B2C3D-0000-4000-8000-00000000ABCD"));
    EXPECT_EQ(SecretStore::read(SecretStore::remoteService, "0A1B2C3D-0000-4000-8000-00000000ABCD"), token);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The key is service and account joined by a slash, which is escaped in the file.
    EXPECT_EQ(contents(dir.file()),
              "{\"at.quorvel.korvista.remote\\/"
              "0A1B2C3D-0000-4000-8000-00000000ABCD\":\"VFRUVFRUVFRUVFRUVFRUVFRUVFRUVFRU"
              "VFRUVFRUVFRUVFRUVFRUVFRUVA==\"}");

    // The explicit length matters: the first byte is zero, and without it the string would come
    // out empty.
    const std::string binary("\x00\xff[]", 4);
    ASSERT_TRUE(SecretStore::write(binary, SecretStore::viewersService, SecretStore::viewersAccount));
    EXPECT_EQ(SecretStore::read(SecretStore::viewersService, SecretStore::viewersAccount), binary);
    EXPECT_EQ(SecretStore::read(SecretStore::remoteService, "0A1B2C3D-0000-4000-8000-00000000ABCD"), token);

    // Removing an item that is not there still succeeds in the file.
    EXPECT_TRUE(SecretStore::write(std::nullopt, SecretStore::remoteService, "missing"));
    EXPECT_TRUE(SecretStore::write(std::nullopt, SecretStore::viewersService, SecretStore::viewersAccount));
    EXPECT_FALSE(SecretStore::read(SecretStore::viewersService, SecretStore::viewersAccount));
    EXPECT_EQ(SecretStore::read(SecretStore::remoteService, "0A1B2C3D-0000-4000-8000-00000000ABCD"), token);
}

TEST(SecretStore, DamagedFilesReadAsEmpty) {
    SecretsDir dir("secrets-damaged");
    fs::create_directories(dir.dir());
    // One bad entry spoils the whole file: in the fourth case a/b is valid base64 but still cannot
    // be read because its neighbour is not. The last case lacks its padding.
    for (const char* damaged :
         {"not json", "[1,2]", R"({"a/b":1})", R"({"a/b":"QUJD","c/d":"not base64!"})", R"({"a/b":"QUJ"})"}) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the read.
        std::ofstream(dir.file()) << damaged;
        EXPECT_FALSE(SecretStore::read("a", "b")) << damaged;
    }
    std::ofstream(dir.file()) << R"({"a/b":"QUJD","x/y":"not base64!"})";
    ASSERT_TRUE(SecretStore::write(std::string("new"), "c", "d"));
    EXPECT_FALSE(SecretStore::read("a", "b"));  // the damaged file was replaced by the entries written since
    EXPECT_EQ(SecretStore::read("c", "d"), "new");
}

TEST(ThisMac, NameAndVersion) {
    const fs::path root = fs::path(test::homeDir()) / "thismac-root";
    fs::create_directories(root / "etc");
    fs::create_directories(root / "proc/sys/kernel");
    const platform::FsRoot fsRoot(root);
    // Sources are added from weakest to strongest: the fixed fallback, then the kernel host name
    // without its newline, then the pretty name without its quotes, which wins over both.
    EXPECT_EQ(ThisMac::name(fsRoot), "Computer");
    std::ofstream(root / "proc/sys/kernel/hostname") << "box\n";
    EXPECT_EQ(ThisMac::name(fsRoot), "box");
    std::ofstream(root / "etc/machine-info") << "CHASSIS=desktop\nPRETTY_HOSTNAME=\"Anna's Studio\"\n";
    EXPECT_EQ(ThisMac::name(fsRoot), "Anna's Studio");
    // Without a root the real machine is asked, so only a non-empty answer can be expected.
    EXPECT_FALSE(ThisMac::name().empty());

    EXPECT_EQ(ThisMac::appVersion(), "dev");
    ThisMac::setAppVersion("1.4");
    EXPECT_EQ(ThisMac::appVersion(), "1.4");
    // The version outlives this test within the process, so the default is put back.
    ThisMac::setAppVersion("dev");
}
