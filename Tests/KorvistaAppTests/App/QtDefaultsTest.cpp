/*
 * These tests write settings to real files under the test home, reopen them, and compare values,
 * file modes and leftover copies with what went in. A value goes through a QtDefaults object,
 * reaches the disk with sync(), and is read back by a second object on the same path, so the file
 * itself is what gets tested. Damaged input is written by hand first, and the test then looks for
 * a copy set aside next to a fresh file. The last test needs no file: it reads scale and density
 * from in-memory defaults and checks the font sizes they lead to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/MainWindowAppearance.hpp"
#include "Korvista/App/QtDefaults.hpp"
#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Models/App/MonitorPacing.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;

TEST(QtDefaults, ValuesSurviveTheSettingsFile) {
    korvista::test::qtApp();
    const QString file = QString::fromStdString(korvista::test::homeDir() + "/qtdefaults/Korvista.conf");
    {
        // The writer lives in its own scope, so it is gone before a second object opens the same
        // path below.
        QtDefaults d(file);
        d.setBool("perf.sensors", false);
        d.setDouble("sampleInterval", 1.5);
        d.setInt("weeklyReportNotifiedWeek", 12);
        d.setString("appPresence", "menuBarOnly");
        // The length 10 takes in seven bytes of JSON, the zero byte, the x and the literal's own
        // terminator, so data cut at the first zero byte would come back as 7 bytes and fail the
        // comparison.
        d.setData("alertSettings", std::string("{\"a\":1}\0x", 10));
        d.setString("pingTarget", "true");  // text that looks like a Boolean is still read as one
        d.sync();
    }
    QtDefaults d(file);
    const auto sensors = d.value("perf.sensors");
    ASSERT_TRUE(sensors);
    EXPECT_TRUE(std::holds_alternative<bool>(*sensors)) << "a Boolean stored as text reads back as a Boolean";
    EXPECT_FALSE(Performance::flag(d, Performance::sensors));
    EXPECT_EQ(MonitorPacing::initialInterval(d), 1.5);
    EXPECT_EQ(d.getInt("weeklyReportNotifiedWeek"), 12);
    EXPECT_EQ(Presence::current(d), AppPresence::menuBarOnly);
    EXPECT_EQ(d.getData("alertSettings"), std::string("{\"a\":1}\0x", 10));
    // A flag that was never stored reads as on.
    EXPECT_TRUE(Performance::flag(d, "perf.missing"));
    d.remove("perf.sensors");
    EXPECT_FALSE(d.has("perf.sensors"));
    // The folder holding the file must have mode 0700. The mask with perms::all leaves out the
    // set-id and sticky bits.
    EXPECT_EQ(std::filesystem::status(std::filesystem::path(file.toStdString()).parent_path()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(QtDefaults, TheSettingsFileIsPrivate) {
    korvista::test::qtApp();
    namespace fs = std::filesystem;
    const fs::path folder = korvista::test::homeDir() + "/qtdefaults-mode";
    const auto modeOf = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    // Under this mask a plainly created file would get mode 0644, so the 0600 expected below has
    // to come from QtDefaults. The mask belongs to the whole process and is put back at the end;
    // the checks in between are EXPECTs, which do not leave the function early.
    const mode_t savedMask = ::umask(022);
    // A new file, and a copy an earlier version left readable by all.
    const fs::path fresh = folder / "fresh.conf";
    const fs::path open = folder / "open.conf";
    fs::create_directories(folder);
    { std::ofstream(open) << "[General]\ntextSize=large\n"; }
    // The mode is set outright to 0644, whatever the mask made of it.
    fs::permissions(open, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    for (const auto& file : {fresh, open}) {
        QtDefaults d(QString::fromStdString(file.string()));
        d.setString("pingTarget", "127.0.0.1");
        d.sync();
        EXPECT_EQ(modeOf(file), fs::perms::owner_read | fs::perms::owner_write) << file;
    }
    // Tightening the mode and adding a key must keep what the file already held.
    EXPECT_EQ(QtDefaults(QString::fromStdString(open.string())).getString("textSize"), "large");
    ::umask(savedMask);
}

// A settings file a user would call damaged, or larger than any the program writes, is kept aside, with its
// bytes, before anything writes over it; one that holds any setting of the program is read as it is.
TEST(QtDefaults, ADamagedSettingsFileIsKeptAside) {
    korvista::test::qtApp();
    namespace fs = std::filesystem;
    std::string noise(4096, '\0');
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(48);
    for (auto& c : noise) c = static_cast<char>(random());
    // The bytes are written as the settings file, damaged says whether a copy must be set aside,
    // and what labels a failure.
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
    };
    // Good settings, then blank lines up to a size.
    const auto padded = [](std::size_t size) {
        // The two lines take 27 bytes, so a size of 1,000,000 adds 999,973 line feeds. A size
        // below 27 would cut the setting itself.
        std::string bytes = "[General]\nperf.hangs=false\n";
        bytes.resize(size, '\n');
        return bytes;
    };
    // The bound is inclusive: a file of exactly fileLimit bytes is read, and one byte more is
    // damage. The two round sizes also hold the limit itself to at least 1,000,000 and below
    // 5,000,000.
    const Case cases[] = {
        {"settings past the bound", padded(QtDefaults::fileLimit + 1), true},
        {"settings up to the bound", padded(QtDefaults::fileLimit), false},
        // What a person sets up (a machine list at its own bound among the rest) is read; five megabytes are
        // damage.
        {"a megabyte of settings", padded(1'000'000), false},
        {"five megabytes of settings", padded(5'000'000), true},
        {"random bytes", noise, true},
        {"a line that is no setting", "[General]\nperf.hangs=false\nhello world\n", true},
        {"settings of another program only", "[General]\ncolor=blue\nfontSize=12\n", true},
        {"values no setting's type reads", "[General]\nchartMinutes=abc\nperf.backgroundInterval=x\n", true},
        {"a setting among others", "[General]\nzoom=3\nperf.hangs=false\n", false},
        {"only the main window's page", "[General]\nsidebarSelection=storage\n", false},
        {"empty", "", false},
    };
    const fs::path folder = korvista::test::homeDir() + "/qtdefaults-damaged";
    for (const auto& c : cases) {
        // Copies from the case before would otherwise be counted in this one.
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path file = folder / "Korvista.conf";
        std::ofstream(file, std::ios::binary) << c.bytes;
        {
            QtDefaults d(QString::fromStdString(file.string()));
            // The keys are looked at before anything is set: a damaged file must show none of its
            // settings, even those on its good lines.
            EXPECT_EQ(d.keys().empty(), c.damaged || c.bytes.empty()) << c.what;
            d.setString("textSize", "large");
            EXPECT_TRUE(d.sync()) << c.what;
        }
        std::vector<fs::path> copies;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with("Korvista.conf.damaged-"))
                copies.push_back(e.path());
        // This has to be an ASSERT, since copies[0] is used below.
        ASSERT_EQ(copies.size(), c.damaged ? 1u : 0u) << c.what;
        if (!c.damaged) continue;
        std::ifstream in(copies[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes) << c.what;
        // Nothing is carried over: the case with the hello world line also held perf.hangs=false,
        // and that key must be gone too.
        EXPECT_EQ(QtDefaults(QString::fromStdString(file.string())).keys(),
                  std::vector<std::string>{"textSize"})
            << c.what << ": the new file starts afresh";
    }
}

TEST(QtDefaults, SharedSettingsLiveInTheConfigFolder) {
    EXPECT_EQ(Paths::settingsFile().filename(), "Korvista.conf");
    EXPECT_EQ(Paths::settingsFile().parent_path().filename(), "Korvista");
}

TEST(MainWindowAppearance, ScaleAndFonts) {
    korvista::test::qtApp();
    ::unsetenv("KORVISTA_TEXT_SIZE");
    ::unsetenv("KORVISTA_DENSITY");
    MemoryDefaults d;
    EXPECT_EQ(MainWindowAppearance::current(d).uiScale, 1.0);
    d.setString("textSize", "large");
    d.setString("density", "compact");
    const auto a = MainWindowAppearance::current(d);
    EXPECT_EQ(a.uiScale, 1.15);
    EXPECT_EQ(a.density, Density::compact);

    AppFont headline;
    headline.style = AppFont::Style::headline;
    const QFont f = font(headline, 1.15);
    // A headline is 13 points at scale 1, and 13 × 1.15 = 14.95.
    EXPECT_DOUBLE_EQ(f.pointSizeF(), 14.95);
    EXPECT_EQ(f.weight(), QFont::Bold);
    // At scale 1 there is no font to apply, so a caller must check the result before using it. At
    // 0.9 the size is 13 × 0.9 = 11.7.
    EXPECT_FALSE(scaledBaseFont(1.0));
    EXPECT_DOUBLE_EQ(scaledBaseFont(0.9)->pointSizeF(), 11.7);
}
