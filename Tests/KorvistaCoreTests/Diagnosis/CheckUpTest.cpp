/*
 * Pins down how machine facts turn into scored check-up findings, how a list of findings becomes a
 * two-part notification, and how a saved report survives the trip to disk and back. The scoring
 * tests start from an input that yields no findings, set one fact, and look up the finding of one
 * kind, so a result traces back to the fact that was changed. Thresholds are probed on both sides,
 * and wording is compared in full. Those tests share the process-wide locale, which the fixture
 * sets and clears around each of them. The report test works on a real file in the test home
 * folder and needs no locale.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "KorvistaCore/Diagnosis/CheckUp.hpp"
#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

using Kind = CheckUpFinding::Kind;
using Destination = CheckUpFinding::Destination;

// Noon leaves twelve hours on either side before the calendar day changes. Dates in the expected
// texts count back from here: 7 days gives Dec 4, 2026 and 30 days gives Nov 11, 2026.
constexpr double kNow = 1'796'990'400;  // 2026-12-11 12:00 UTC
constexpr double kDay = 86'400;

// The expected strings hold English dates and decimal points, so the locale must be fixed before
// any finding is built. Clearing it afterwards keeps the setting from leaking into tests that run
// later in the same process.
struct CheckUpScoring : ::testing::Test {
    void SetUp() override { Format::setLocale("en_US"); }
    void TearDown() override { Format::setLocale(std::nullopt); }
};

// The baseline carries the time and nothing else. Ages such as "7 days" are measured against this
// time, so a test that builds its own input must set it too.
CheckUpInput fresh() {
    CheckUpInput in;
    in.now = kNow;
    return in;
}

// Returns a copy, because the list it searches is a temporary that ends with the loop. The first
// match wins, so a second finding of the same kind would go unnoticed here.
std::optional<CheckUpFinding> only(const CheckUpInput& in, Kind kind) {
    for (auto& f : CheckUp::findings(in))
        if (f.kind == kind) return f;
    return std::nullopt;
}

// No value means that there is no finding at all, which lets the tables below state "stays silent"
// and "scores N" in one column.
std::optional<std::int64_t> score(const CheckUpInput& in, Kind kind) {
    const auto f = only(in, kind);
    return f ? std::optional(f->score) : std::nullopt;
}

TEST_F(CheckUpScoring, BackupAndSecurity) {
    EXPECT_TRUE(CheckUp::findings(fresh()).empty());
    // An empty list gives no notification, rather than one that announces zero things.
    EXPECT_FALSE(CheckUp::notification({}));

    auto in = fresh();
    // A destination is configured but there is no last backup, which is the 95-point case. Two
    // destinations are listed, and the texts below name the first one.
    in.backup = TimeMachineInfo{};
    in.backup->destinations = {{"Backups", "drive", {}}, {"Other", "remote", {}}};
    in.backup->tool = "Déjà Dup";
    const auto none = only(in, Kind::backup);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->score, 95);
    EXPECT_EQ(none->title, "Déjà Dup has not made a backup yet");
    auto connected = in;
    // With the disk reachable, the advice to connect it drops out and the rest of the sentence
    // stays.
    connected.backup->destinationReachable = true;
    EXPECT_EQ(only(connected, Kind::backup)->detail,
              "A backup disk is set up (Backups), but no backup is on record. Let the first one finish.");
    // The destination's kind changes the wording: a "google" destination is called a backup, not a
    // backup disk.
    connected.backup->destinations.front().kind = "google";
    connected.backup->destinations.front().name = "Google Drive";
    EXPECT_EQ(only(connected, Kind::backup)->detail,
              "A backup is set up (Google Drive), but no backup is on record. Let the first one finish.");
    EXPECT_EQ(none->detail,
              "A backup disk is set up (Backups), but no backup is on record. Connect the disk and let the "
              "first one "
              "finish.");
    struct Case {
        const char* what;
        std::function<void(TimeMachineInfo&)> change;
        std::optional<std::int64_t> score;
    };
    // The changes apply to a copy that would otherwise score 95, so the first three rows show
    // conditions that silence the finding. The age limits are inclusive: 6 days 23 hours is
    // silent, 7 days scores 85 and 30 days scores 95. A date in the future counts as no finding,
    // not as a very old backup.
    const Case cases[] = {
        {"running", [](auto& b) { b.progress.running = true; }, std::nullopt},
        {"no access", [](auto& b) { b.needsFullDiskAccess = true; }, std::nullopt},
        {"no destination", [](auto& b) { b.destinations.clear(); }, std::nullopt},
        {"6 days 23 hours", [](auto& b) { b.lastBackup = kNow - 7 * kDay + 3600; }, std::nullopt},
        {"7 days", [](auto& b) { b.lastBackup = kNow - 7 * kDay; }, 85},
        {"30 days", [](auto& b) { b.lastBackup = kNow - 30 * kDay; }, 95},
        {"in the future", [](auto& b) { b.lastBackup = kNow + kDay; }, std::nullopt},
    };
    for (const auto& c : cases) {
        auto changed = in;
        c.change(*changed.backup);
        EXPECT_EQ(score(changed, Kind::backup), c.score) << c.what;
    }
    in.backup->lastBackup = kNow - 7 * kDay;
    const auto old = only(in, Kind::backup);
    EXPECT_EQ(old->title, "No backup for 7 days");
    EXPECT_EQ(old->detail,
              "The last Déjà Dup backup to Backups was on Dec 4, 2026. The backup disk is not connected.");
    EXPECT_EQ(old->summary, "no backup for 7 days");

    using S = SecurityCheck;
    // This check has the same warning level as the firewall but the value "Encrypting", not "Off".
    // The finding must therefore look at the value as well as the level.
    const S fileVault{S::Kind::fileVault, S::Level::warning, "Encrypting", "Encrypting the disk."};
    const S firewall{S::Kind::firewall, S::Level::warning, "Off", "Nothing filters incoming connections."};
    const S gatekeeper{S::Kind::gatekeeper, S::Level::warning, "Off", "Any app may run."};
    const S good{S::Kind::sip, S::Level::good, "On", ""};
    auto sec = fresh();
    sec.security = {fileVault, good};
    EXPECT_FALSE(only(sec, Kind::security)) << "encrypting is not off";
    sec.security = {firewall, good};
    const auto one = only(sec, Kind::security);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->score, 50);
    EXPECT_EQ(one->title, "Firewall is off");
    EXPECT_EQ(one->detail, firewall.detail);
    // Two checks off give a counted title and a list of names in place of the check's own detail.
    // The score is 80, not the sum with the firewall's 50; App confinement alone also reaches 80
    // in the ordering test below.
    sec.security = {firewall, gatekeeper};
    const auto two = only(sec, Kind::security);
    EXPECT_EQ(two->score, 80);
    EXPECT_EQ(two->title, "2 security checks are off");
    EXPECT_EQ(two->detail,
              "Firewall and App confinement. The Security card on the Overview explains each one.");
    sec.security = {{S::Kind::fileVault, S::Level::warning, "Off", "Anyone can read the disk."}, good};
    EXPECT_EQ(only(sec, Kind::security)->title, "Disk encryption is off");
}

TEST_F(CheckUpScoring, CrashesDiskAndUptime) {
    auto crash = [](std::string name, std::int64_t week, std::int64_t month) {
        CrashSummary s;
        s.appName = std::move(name);
        s.crashes7 = week;
        s.crashes30 = month;
        s.lastReason = "EXC_BAD_ACCESS (SIGSEGV).";
        return s;
    };
    auto in = fresh();
    // Under the default window the 2 crashes of the week are too few. Switching the window to 30
    // days makes the same record count with its 9, in the score as well as in the title.
    in.crashes = {crash("Editor", 2, 9)};
    EXPECT_FALSE(only(in, Kind::crashes));
    in.crashWindowDays = 30;
    const auto month = only(in, Kind::crashes);
    EXPECT_EQ(month->score, 79);
    EXPECT_EQ(month->title, "Editor crashed 9 times in the last 30 days");
    EXPECT_EQ(month->detail,
              "EXC_BAD_ACCESS (SIGSEGV). Updating the app, or looking at its report, is a good start.");
    // The apps are given out of order on purpose. The text sorts by count, then by name, so Atom
    // comes before Zed at 5 each. It names five and drops D, while the title still counts all 6;
    // three crashes are enough to be counted. The scores fit 70 plus the highest count, capped at
    // 80: 9 gives 79 and 14 gives 80.
    in.crashes = {crash("Zed", 5, 5), crash("Atom", 5, 5), crash("Big", 14, 14),
                  crash("C", 3, 3),   crash("D", 3, 3),    crash("E", 4, 4)};
    const auto many = only(in, Kind::crashes);
    EXPECT_EQ(many->score, 80);
    EXPECT_EQ(many->title, "6 apps crashed repeatedly in the last 30 days");
    EXPECT_EQ(many->detail, "Big (14×), Atom (5×), Zed (5×), E (4×), and C (3×)");
    EXPECT_EQ(many->summary, "Big crashed 14 times");

    struct Value {
        double years;
        std::optional<std::int64_t> score;
        const char* phrase;
    };
    // The score follows the exact figure and only the phrase is rounded. So 1.6 and 2.0 both read
    // "about 2 years" but score 75 and 45, and 4.6 reads "about 5 years" although 5.0 itself is
    // silent. A NaN estimate must yield no finding.
    const Value ssds[] = {{0.4, 75, "under a year"},       {1.2, 75, "about 1 year"},
                          {1.6, 75, "about 2 years"},      {2.0, 45, "about 2 years"},
                          {4.6, 45, "about 5 years"},      {5.0, std::nullopt, ""},
                          {std::nan(""), std::nullopt, ""}};
    for (const auto& v : ssds) {
        auto s = fresh();
        s.ssdYearsLeft = v.years;
        const auto f = only(s, Kind::ssd);
        EXPECT_EQ(f ? std::optional(f->score) : std::nullopt, v.score) << v.years;
        if (f) {
            EXPECT_EQ(f->title, std::string("At the current pace the SSD lasts ") + v.phrase);
        }
    }

    struct Bytes {
        std::uint64_t bytes;
        std::optional<std::int64_t> score;
        const char* size;
    };
    // The limit is 1 GB inclusive. The scores fit 40 plus one point per GB, capped at 70: 1 GB
    // gives 41, and 45 GB would give 85 but stops at 70.
    const Bytes trash[] = {
        {999'999'999, std::nullopt, ""}, {1'000'000'000, 41, "1.00 GB"}, {45'000'000'000, 70, "45 GB"}};
    for (const auto& b : trash) {
        auto t = fresh();
        t.reclaimableBytes = b.bytes;
        t.reclaimableItems = 12;
        const auto f = only(t, Kind::trash);
        EXPECT_EQ(f ? std::optional(f->score) : std::nullopt, b.score) << b.bytes;
        if (f) {
            EXPECT_EQ(f->title, std::string(b.size) + " could go to the Trash");
        }
    }
    // The limit is 2 GB inclusive. The scores fit 30 plus one point per full 2 GB, capped at 40,
    // so a byte short of 4 GB still gives 31. The size column stays empty because the loop
    // compares scores alone.
    const Bytes large[] = {{1'999'999'999, std::nullopt, ""},
                           {2'000'000'000, 31, ""},
                           {3'999'999'999, 31, ""},
                           {40'000'000'000, 40, ""}};
    for (const auto& b : large) {
        auto l = fresh();
        l.lookFirstBytes = b.bytes;
        EXPECT_EQ(score(l, Kind::largeFiles), b.score) << b.bytes;
    }

    auto g = fresh();
    g.growth = CheckUpInput::Growth{kNow - 30 * kDay, 900'000'000, {}};
    EXPECT_FALSE(only(g, Kind::growth));
    g.growth->totalDelta = 25'000'000'000;
    // The two sizes are before and after. Downloads has no earlier size, so all of its 2.5 GB
    // counts as growth; Old is gone and Shrunk got smaller, so neither is named. Music, fourth
    // with 0.5 GB, is left out as well. The 25 GB in the title comes from the total, not from
    // adding up these rows.
    g.growth->changes = {
        {"Movies", 1'000'000'000, 13'000'000'000}, {"Old", 5'000'000'000, std::nullopt},
        {"Shrunk", 3'000'000'000, 1'000'000'000},  {"Downloads", std::nullopt, 2'500'000'000},
        {"Code", 1'000'000'000, 2'000'000'000},    {"Music", 1'000'000'000, 1'500'000'000}};
    const auto grew = only(g, Kind::growth);
    EXPECT_EQ(grew->score, 55);
    EXPECT_EQ(grew->title, "Your home folder grew by 25 GB since Nov 11, 2026");
    EXPECT_EQ(grew->detail,
              "Since the size map of Nov 11, 2026, your files grew by 25 GB. Movies (+12.0 GB), "
              "Downloads (+2.50 GB), and Code (+1.00 GB).");

    auto up = fresh();
    up.orphanedStartupItems = 2;
    EXPECT_EQ(only(up, Kind::startup)->title, "2 leftover startup items");
    up.orphanedStartupItems = 1;
    EXPECT_EQ(only(up, Kind::startup)->title, "1 leftover startup item");
    struct Uptime {
        double days;
        std::optional<std::int64_t> score;
    };
    // Rows on both sides of the 30-day step: 30.5 days still scores 25 and 31 days scores 35. A
    // negative uptime is ignored. The leftover startup item is still set, which does not matter
    // because the lookup goes by kind.
    for (const auto& u :
         {Uptime{14.99, std::nullopt}, Uptime{30.5, 25}, Uptime{31, 35}, Uptime{-40, std::nullopt}}) {
        up.uptime = u.days * kDay;
        EXPECT_EQ(score(up, Kind::uptime), u.score) << u.days;
    }
}

TEST_F(CheckUpScoring, OrderAndNotification) {
    auto in = fresh();
    in.security = {{SecurityCheck::Kind::gatekeeper, SecurityCheck::Level::warning, "Off", ""}};
    CrashSummary s;
    s.appName = "Big";
    s.crashes7 = 10;
    in.crashes = {s};
    in.reclaimableBytes = 45'000'000'000;
    // Initialized by position, so the values depend on the order in which the members are
    // declared. Swapping the two flags there would still compile and change what this test sets
    // up.
    in.backup = TimeMachineInfo{{{"Backups", "", {}}}, {}, kNow - 10 * kDay, true, false, "Déjà Dup"};
    in.uptime = 20 * kDay;
    const auto found = CheckUp::findings(in);
    std::vector<Kind> kinds;
    for (const auto& f : found) kinds.push_back(f.kind);
    EXPECT_EQ(kinds,
              (std::vector<Kind>{Kind::backup, Kind::security, Kind::crashes, Kind::trash, Kind::uptime}))
        << "80 for security and crashes: security first";

    // The title counts all five findings, while the body joins the summaries of the first three.
    // This makes the sort order above decide what the user reads. The body starts with a capital
    // although the backup summary itself begins in lower case.
    const auto five = CheckUp::notification(found);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->first, "Computer check-up: 5 things to look at");
    EXPECT_EQ(five->second, "No backup for 10 days · App confinement is off · Big crashed 10 times");
    const auto one = CheckUp::notification({found.back()});
    EXPECT_EQ(one->first, "Computer check-up: one thing to look at");
    EXPECT_EQ(one->second, "Up for 20 days");
}

TEST(CheckUpReport, FileRoundTripsAndRejectsDamage) {
    const auto folder = std::filesystem::path(test::homeDir()) / "checkup-report" / "new";
    const auto file = folder / "checkup.json";
    // An eighth of a second is exact in binary, so the date can be compared for equality after a
    // trip through text.
    const CheckUpReport empty{1'796'990'400.125, {}, {}};
    ASSERT_TRUE(empty.save(file)) << "the missing folder is made";
    EXPECT_EQ(empty.json(), R"({"date":1796990400.125,"findings":[],"notChecked":[]})");
    EXPECT_EQ(CheckUpReport::load(file), empty);
    struct stat st {};
    // Only the permission bits are compared: the owner may read and write, and nobody else may do
    // either.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const CheckUpReport full{
        1'796'990'400,
        {{Kind::trash, 41, "1.00 GB could go to the Trash", "Caches/logs.", "1.00 GB", Destination::cleanUp},
         {Kind::uptime, 25, "Up", "Restart.", "up for 20 days", Destination::diagnosis}},
        {"Backups were not checked."}};
    // Saves over the shorter report already there. The whole-second date must print without a
    // fraction, and the keys keep the order in which the prefix below lists them.
    ASSERT_TRUE(full.save(file));
    const auto bytes = full.json();
    EXPECT_EQ(
        bytes.rfind(R"({"date":1796990400,"findings":[{"kind":"trash","score":41,"title":"1.00 GB could)", 0),
        0u)
        << bytes;
    EXPECT_EQ(CheckUpReport::load(file), full);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << "byte for byte";

    const std::string unescaped =
        R"({"notChecked":[],"extra":1,"findings":[{"destination":"disk","summary":"s","detail":"a/b","title":"t","score":45,"kind":"ssd"}],"date":5})";
    // Each text breaks one thing: an unknown kind, no "notChecked" key, a fractional score, a date
    // given as a string, an array at the top level, and JSON that is cut off. One bad finding
    // rejects the whole report.
    const std::string damaged[] = {
        R"({"date":5,"findings":[{"kind":"wear","score":45,"title":"t","detail":"d","summary":"s","destination":"disk"}],"notChecked":[]})",
        R"({"date":5,"findings":[]})",
        R"({"date":5,"findings":[{"kind":"ssd","score":45.5,"title":"t","detail":"d","summary":"s","destination":"disk"}],"notChecked":[]})",
        R"({"date":"5","findings":[],"notChecked":[]})",
        R"([1,2])",
        "{",
    };
    for (const auto& text : damaged) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the load. Opening it this way also empties the file first.
        std::ofstream(file) << text;
        EXPECT_FALSE(CheckUpReport::load(file)) << text;
    }
    std::ofstream(file) << unescaped;
    const auto read = CheckUpReport::load(file);
    ASSERT_TRUE(read) << "any key order, unknown keys ignored, '/' unescaped";
    EXPECT_EQ(read->findings.at(0).detail, "a/b");
    // A file that does not exist gives the same empty result as a damaged one.
    EXPECT_FALSE(CheckUpReport::load(folder / "missing.json"));
    EXPECT_EQ(pageKey(Destination::disk), "metric:disk");
    EXPECT_EQ(buttonTitle(Destination::cleanUp), "Review in Clean up");
}

}  // namespace
}  // namespace korvista
