/*
 * Moves real files to the trash and checks both halves of the result: the item under `files` and
 * its description under `info`. One form of the move takes just the item, the other also a base
 * folder that the item must lie below. The tests cover name clashes, other file systems, folders
 * swapped for links, names and paths at the system's limits, and restoring with desktop tools.
 * They work in the test home where they can, and remove what they put on a shared file system.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Spawn.hpp"
#include "Platform/Desktop/Trash.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/ScratchMount.hpp"
#include "Support/TestEnv.hpp"

namespace korvista::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing info file shows up as a failed
// comparison and not as an exception.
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
    // XDG_DATA_HOME must be set by the test environment, since a path cannot be built from the
    // null that getenv would give.
    EXPECT_EQ(trash, fs::path(std::getenv("XDG_DATA_HOME")) / "Trash");
    // The second round trashes a new file of the same name while the first still lies in the
    // trash. The clash is settled by a number before the extension: report #1.txt, then report
    // #1.2.txt.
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
        // The info file percent-encodes the path but keeps its slashes: the space becomes %20 and
        // the hash sign %23.
        EXPECT_NE(info.find("/trash%20case/report%20%231.txt\n"), std::string::npos) << info;
        EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat((trash / "info").c_str(), &st), 0);
        // Only the owner may enter the folder, as the info files reveal where trashed items came
        // from.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A move that fails must also take back any info file it made, or the trash would list an item
    // that does not exist.
    const auto missing = moveToTrash(dir / "nothing");
    EXPECT_FALSE(missing.moved);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_FALSE(fs::exists(trash / "info" / "nothing.trashinfo")) << "no info left behind";
}

TEST(Trash, AnotherFileSystemUsesItsOwnTrashFolder) {
    // A file system of the test's own; where nothing may be mounted, /dev/shm when it is another one.
    test::ScratchMount mount(fs::path(test::homeDir()) / "other-file-system", 1 << 20);
    fs::path top = mount.path();
    if (!mount.mounted()) {
        struct stat home {
        }, shm{};
        // Device numbers tell whether /dev/shm is another file system than the home. With equal
        // numbers the home trash would serve and this test would prove nothing.
        if (::stat(test::homeDir().c_str(), &home) != 0 || ::stat("/dev/shm", &shm) != 0 ||
            home.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
            GTEST_SKIP() << mount.error() << ", and /dev/shm is no second writable file system";
        top = "/dev/shm";
    }
    const fs::path own = top / (".Trash-" + std::to_string(::getuid()));
    // Noted before the move, because /dev/shm may already hold a trash folder of this user's,
    // which the cleanup must then leave in place.
    const bool existed = fs::exists(own);
    // The process id keeps runs at the same time from meeting on one name in the shared folder.
    const std::string name = "korvista-trash-test-" + std::to_string(::getpid());
    std::ofstream(top / name) << "x";
    const auto out = moveToTrash(top / name);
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

namespace korvista::platform {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the test home, removed afterwards.
struct Scratch {
    // Filled by the constructor; the destructor removes the folder with all that is left in it.
    fs::path path;
    Scratch() {
        std::string templ = test::homeDir() + "/trash-beneath-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // writable buffer.
        path = ::mkdtemp(templ.data());
    }
    ~Scratch() {
        // The overload with an error code keeps a failed cleanup from throwing out of a
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(TrashBeneath, MovesOnlyWhatLiesBelowTheBaseWithoutLinks) {
    Scratch base;
    fs::create_directories(base.path / "dir/sub");
    std::ofstream(base.path / "dir/sub/file.txt") << "keep me";
    std::ofstream(base.path / "top.txt") << "top";

    const auto top = moveToTrash(base.path, base.path / "top.txt");
    ASSERT_TRUE(top.moved) << top.error;
    const auto deep = moveToTrash(base.path, base.path / "dir/sub/file.txt");
    ASSERT_TRUE(deep.moved) << deep.error;
    EXPECT_FALSE(fs::exists(base.path / "dir/sub/file.txt"));
    // The info file is looked up by the name the item got in the trash, which can differ from its
    // old name after a clash.
    EXPECT_TRUE(fs::exists(homeTrash() / "info" / (deep.trashedPath.filename().string() + ".trashinfo")));

    // The base itself, something outside it and a path that climbs out are refused before anything moves.
    for (const fs::path& refused :
         {base.path, base.path.parent_path() / "elsewhere", base.path / "dir/../../x"}) {
        // The last path enters `dir`, climbs back to the base and then to its parent, so it names
        // x beside the base even though its text starts with the base.
        const auto out = moveToTrash(base.path, refused);
        EXPECT_FALSE(out.moved) << refused;
        EXPECT_FALSE(out.error.empty());
    }
}

TEST(TrashBeneath, AFolderSwappedForALinkRedirectsNothing) {
    Scratch base;
    Scratch elsewhere;
    fs::create_directories(base.path / "dir");
    std::ofstream(base.path / "dir/file.txt") << "checked";
    // The decoy has the same folder and file names, so a move that simply followed the path would
    // succeed and take the wrong file.
    fs::create_directories(elsewhere.path / "dir");
    std::ofstream(elsewhere.path / "dir/file.txt") << "not yours";

    // Between the check of the path and the move, the folder becomes a link to another folder.
    fs::rename(base.path / "dir", base.path / "dir.old");
    fs::create_directory_symlink(elsewhere.path / "dir", base.path / "dir");
    const auto out = moveToTrash(base.path, base.path / "dir/file.txt");
    EXPECT_FALSE(out.moved);
    EXPECT_NE(out.error.find("no longer the folder that was checked"), std::string::npos) << out.error;
    EXPECT_TRUE(fs::exists(elsewhere.path / "dir/file.txt"));
    // The refusal leaves both files alone: the decoy, and the original in its renamed folder.
    EXPECT_TRUE(fs::exists(base.path / "dir.old/file.txt"));
    // A link that is itself the item moves as a link; its target stays.
    const auto link = moveToTrash(base.path, base.path / "dir");
    ASSERT_TRUE(link.moved) << link.error;
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(link.trashedPath));
    EXPECT_TRUE(fs::exists(elsewhere.path / "dir/file.txt"));
}

// The desktop's own tools see what was moved, and put it back.
TEST(TrashBeneath, DesktopToolsListAndRestoreIt) {
    const auto gio = test::toolPath("gio");
    const auto trashList = test::toolPath("trash-list");
    if (gio.empty() || trashList.empty() || !test::PrivateBus::available() ||
        !fs::exists("/usr/libexec/gvfsd-trash"))
        GTEST_SKIP() << "gio with gvfs, trash-cli or dbus-daemon missing";
    // The desktop's own file-system service, started by the bus as a session would.
    test::PrivateBus bus({"/usr/share/dbus-1/services"});
    ASSERT_TRUE(bus.ready());
    Scratch base;
    const std::string name = "restore me " + std::to_string(::getpid()) + ".txt";
    std::ofstream(base.path / name) << "back again";
    const auto out = moveToTrash(base.path, base.path / name);
    ASSERT_TRUE(out.moved) << out.error;

    SpawnOptions options;
    // A limit in seconds, so a desktop service that does not answer cannot hang the test run.
    options.timeoutSeconds = 60;
    // The bus address sends gio to the private bus and the service started there, not to the
    // user's session.
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"GIO_USE_VOLUME_MONITOR", "unix"}};
    const auto listed = spawn({gio, "trash", "--list"}, options);
    ASSERT_TRUE(listed.exited()) << listed.startError;
    EXPECT_NE(listed.output.find((base.path / name).string()), std::string::npos) << listed.output;
    const auto cli = spawn({trashList}, options);
    EXPECT_NE(cli.output.find((base.path / name).string()), std::string::npos) << cli.output;

    // The trash address uses the name in the trash, while the listings above show the original
    // path.
    const std::string uri = "trash:///" + out.trashedPath.filename().string();
    const auto restored = spawn({gio, "trash", "--restore", uri}, options);
    EXPECT_EQ(restored.exitStatus, 0) << restored.output << restored.errorOutput;
    std::string text;
    std::getline(std::ifstream(base.path / name), text);
    EXPECT_EQ(text, "back again");
}

}  // namespace
}  // namespace korvista::platform

namespace korvista::platform {
namespace {

namespace fs = std::filesystem;

// Makes folders of `name` one inside the other below `top`, `depth` deep, through descriptors, so their
// path may be longer than the kernel takes in one call; gives the deepest one's path.
fs::path deepFolders(const fs::path& top, const std::string& name, int depth) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fs::path path = top;
    for (int i = 0; i < depth && fd >= 0; ++i) {
        // Each call passes one name relative to the open parent, so the length of the whole path
        // never matters.
        EXPECT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // The parent is closed already, so one descriptor is enough at any depth. A failed open
        // leaves a negative value here, which ends the loop.
        fd = next;
        path /= name;
    }
    if (fd >= 0) ::close(fd);
    return path;
}

// Removes the chain deepFolders made, deepest first.
void removeDeep(const fs::path& top, const std::string& name, int depth) {
    // Going back up needs the parents again, so their descriptors all stay open until the end.
    std::vector<int> fds{::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Opens one level less than `depth`, since each folder removes its child. With depth 3 the
    // list holds the top, level 1 and level 2; level 2 then removes level 3, and so on upwards.
    for (int i = 0; i + 1 < depth && fds.back() >= 0; ++i)
        fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (auto it = fds.rbegin(); it != fds.rend(); ++it) {
        if (*it >= 0) {
            ::unlinkat(*it, name.c_str(), AT_REMOVEDIR);
            ::close(*it);
        }
    }
}

// Checks lead bytes and the bytes that follow them, which is what a cut inside a character breaks.
bool isUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The leading bits give the length: 0xE2 shifted right by 4 is 14, so three bytes. Zero
        // marks a byte that cannot start a character.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Also catches a last character whose remaining bytes were cut off.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text: in "%23" the sign is at 0 and 0 + 2 is below the
        // size 3. Hexadecimal 23 is 35, the hash sign.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Finds the info file from the trashed item: two levels up from files/name is the trash folder.
// Gives the decoded original path, or an empty string when there is no Path line.
std::string infoPath(const fs::path& trashed) {
    const auto info =
        slurp(trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo"));
    const auto start = info.find("Path=");
    if (start == std::string::npos) return {};
    // The 5 is the length of "Path=". With that key at 13 and the line's end at 19, the value is
    // 19 - 13 - 5 = 1 character long.
    return percentDecoded(info.substr(start + 5, info.find('\n', start) - start - 5));
}

TEST(TrashLongNames, NamesUpToTheLimitGoWithAShorterNameAndTheirPathKept) {
    Scratch base;
    // Names the info file's suffix would push past 255 bytes; one cut lands inside a three-byte character.
    const std::string euro = "\xE2\x82\xAC";
    // The suffix .trashinfo takes 10 of the 255 bytes and leaves 245. The first name, at 246, is
    // one too long; the third has 243 letters, so the limit falls two bytes into its first euro
    // sign.
    std::vector<std::string> names{std::string(246, 'a'), std::string(251, 'b') + ".txt",
                                   std::string(243, 'c') + euro + euro + euro};
    names.push_back(names[1]);  // a second item of the same name needs a second free name
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i];
        ASSERT_LE(name.size(), 255u);
        std::ofstream(base.path / name) << i;
        // Alternates between the two forms of the move. The twin .txt names, at 1 and 3, both take
        // the form without a base.
        const auto out =
            i % 2 == 0 ? moveToTrash(base.path, base.path / name) : moveToTrash(base.path / name);
        ASSERT_TRUE(out.moved) << name.size() << ": " << out.error;
        EXPECT_FALSE(fs::exists(base.path / name));
        const std::string trashedName = out.trashedPath.filename().string();
        EXPECT_LE(trashedName.size() + std::string_view(".trashinfo").size(), 255u);
        EXPECT_TRUE(isUTF8(trashedName)) << trashedName;
        if (name.ends_with(".txt")) {
            EXPECT_TRUE(trashedName.ends_with(".txt")) << trashedName;
        }
        EXPECT_EQ(slurp(out.trashedPath), std::to_string(i));
        // Shortening affects the name in the trash only; the info file must still give the full
        // original path, or a restore would rename the item.
        EXPECT_EQ(infoPath(out.trashedPath), (base.path / name).string());
    }
}

TEST(TrashLongNames, PathsLongerThanTheKernelTakesGoToo) {
    Scratch base;
    const std::string part(200, 'd');
    // Each level adds 201 bytes, the name and a slash. With a PATH_MAX of 4096 the depth is 2 + 20
    // = 22, and 22 * 201 = 4422 is beyond the limit whatever the base adds.
    const int depth = 2 + PATH_MAX / 201;
    const fs::path deep = deepFolders(base.path, part, depth);
    ASSERT_GT(deep.string().size(), static_cast<std::size_t>(PATH_MAX));
    for (const bool beneath : {true, false}) {
        const fs::path item = deep / (beneath ? "beneath.txt" : "plain.txt");
        {
            // Created through the deepest folder's descriptor, as nothing else reaches it.
            const int folder = ::open(base.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int fd = folder;
            for (int i = 0; i < depth; ++i) {
                const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(fd);
                fd = next;
            }
            // Only the last name is passed, relative to the deepest folder.
            const int file = ::openat(fd, item.filename().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, "x", 1), 1);
            ::close(file);
            ::close(fd);
        }
        const auto out = beneath ? moveToTrash(base.path, item) : moveToTrash(item);
        ASSERT_TRUE(out.moved) << out.error;
        EXPECT_EQ(slurp(out.trashedPath), "x");
        EXPECT_EQ(infoPath(out.trashedPath), item.string());
    }
    // Works only because both items have left the chain: AT_REMOVEDIR refuses a folder that still
    // holds something.
    removeDeep(base.path, part, depth);
}

}  // namespace
}  // namespace korvista::platform
