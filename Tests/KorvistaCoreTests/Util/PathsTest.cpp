/*
 * Checks where the program's folders and files lie for a given environment, and how missing
 * folders are created. The first two tests set HOME, the XDG variables and the database override
 * through a scoped helper, then compare the computed paths. The last creates real folders under
 * the test home and reads their permission bits. Environment and umask are shared by the whole
 * process, so each test puts back what it changes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "KorvistaCore/Util/Paths.hpp"
#include "Support/TestEnv.hpp"

using korvista::Paths;
namespace fs = std::filesystem;

namespace {

// Sets or clears one variable for the scope of a test and puts the old value back.
class EnvOverride {
public:
    // The old value is copied first, since setenv may invalidate the pointer getenv returned. No
    // value clears the variable, while an empty string sets it to empty; the tests need both.
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvOverride() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // None means the variable was unset before and is to be unset again.
    std::optional<std::string> old_;
};

mode_t modeOf(const fs::path& p) {
    // Zeroed so that a failed stat gives mode 0, which cannot pass for 0700.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(Paths, DefaultsUnderHomeWhenXdgIsUnsetOrUnusable) {
    const std::string home = korvista::test::homeDir() + "/alt-home";
    EnvOverride h("HOME", home);
    EnvOverride data("XDG_DATA_HOME", std::nullopt);
    EnvOverride cache("XDG_CACHE_HOME", "");                // empty counts as unset
    EnvOverride state("XDG_STATE_HOME", "relative/state");  // relative is ignored
    EnvOverride config("XDG_CONFIG_HOME", std::nullopt);
    EnvOverride db("KORVISTA_HISTORY_DB", std::nullopt);
    EXPECT_EQ(Paths::home(), fs::path(home));
    EXPECT_EQ(Paths::applicationSupport(), fs::path(home + "/.local/share/Korvista"));
    EXPECT_EQ(Paths::caches(), fs::path(home + "/.cache/at.quorvel.korvista"));
    EXPECT_EQ(Paths::logs(), fs::path(home + "/.local/state/Korvista/Logs"));
    EXPECT_EQ(Paths::appGroup(), fs::path(home + "/.local/share/QK5V2N8T7W.at.quorvel.korvista"));
    EXPECT_EQ(Paths::settingsFile(), fs::path(home + "/.config/Korvista/Korvista.conf"));
    EXPECT_EQ(Paths::historyDatabase(), fs::path(home + "/.local/share/Korvista/history.sqlite"));
}

TEST(Paths, XdgVariablesAndOverridesWin) {
    // This home does not exist, so a path that wrongly fell back to it would stand out in the
    // comparison.
    EnvOverride h("HOME", "/nonexistent-home");
    EnvOverride data("XDG_DATA_HOME", "/x/data");
    EnvOverride cache("XDG_CACHE_HOME", "/x/cache");
    EnvOverride state("XDG_STATE_HOME", "/x/state");
    EnvOverride config("XDG_CONFIG_HOME", "/x/config");
    {
        // Without the override the database follows XDG_DATA_HOME. The inner scope ends before the
        // next override of the same variable begins, so each restores the right value.
        EnvOverride db("KORVISTA_HISTORY_DB", std::nullopt);
        EXPECT_EQ(Paths::historyDatabase(), fs::path("/x/data/Korvista/history.sqlite"));
    }
    // The override names the database file itself, not a folder, and is used as it stands.
    EnvOverride db("KORVISTA_HISTORY_DB", "/y/h.sqlite");
    EXPECT_EQ(Paths::applicationSupport(), fs::path("/x/data/Korvista"));
    EXPECT_EQ(Paths::caches(), fs::path("/x/cache/at.quorvel.korvista"));
    EXPECT_EQ(Paths::logs(), fs::path("/x/state/Korvista/Logs"));
    EXPECT_EQ(Paths::appGroup(), fs::path("/x/data/QK5V2N8T7W.at.quorvel.korvista"));
    EXPECT_EQ(Paths::settingsFile(), fs::path("/x/config/Korvista/Korvista.conf"));
    EXPECT_EQ(Paths::historyDatabase(), fs::path("/y/h.sqlite"));
}

TEST(Paths, EnsureFolderCreatesPrivateFolders) {
    const fs::path base = fs::path(korvista::test::homeDir()) / "ensure";
    const fs::path deep = base / "a" / "b";
    // A umask can only take bits away, so with none set the 0700 must come from the mode
    // ensureFolder asks for.
    const mode_t oldMask = ::umask(0);  // even a permissive umask gives 0700
    EXPECT_TRUE(Paths::ensureFolder(deep));
    ::umask(oldMask);
    EXPECT_TRUE(fs::is_directory(deep));
    // The folders created on the way are private too, not just the last one.
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(base / "a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    EXPECT_TRUE(Paths::ensureFolder(deep));  // existing is fine

    const fs::path file = base / "plain";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // A plain file at the path or above it and an empty path are reported as false, not thrown.
    EXPECT_FALSE(Paths::ensureFolder(file));
    EXPECT_FALSE(Paths::ensureFolder(file / "below"));
    EXPECT_FALSE(Paths::ensureFolder(""));
}
