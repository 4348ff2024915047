/*
 * Reads power-log text and works out which dark wakes happened, why, who asked for them and who
 * held them. The lines are filtered and parsed first; the resulting wakes and sleeps are then
 * grouped into nights, counted by process and matched with the apps busy afterwards. Most lines
 * are built with line(), because the type sits in a column of fixed width. Tables at the end fix
 * how raw reasons map to causes and process names to plain words. Nights depend on the time zone,
 * which has to be UTC here.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Events/SleepWakes.hpp"

namespace korvista {
namespace {

using namespace SleepWakes;

// A power-log line: 25-character stamp, blank, type padded to 20, tab, message.
std::string line(const std::string& stamp, const std::string& type, const std::string& message) {
    // The larger of the two sizes is used so that a type longer than 20 characters is not cut;
    // resize alone would shorten it.
    std::string t = type;
    t.resize(std::max<std::size_t>(t.size(), 20), ' ');
    return stamp + " " + t + "\t" + message;
}

double at(const char* civil) {
    return *eventdates::civil(civil, 0);
}

TEST(SleepWakes, LinesTypesAndZones) {
    EXPECT_EQ(lineType(line("2024-05-01 02:00:00 +0000", "DarkWake", "x")), "DarkWake");
    EXPECT_FALSE(lineType("short line"));
    // Long enough to be a log line, but the stamp does not start with a digit, so it has no type.
    EXPECT_FALSE(lineType("x024-05-01 02:00:00 +0000 DarkWake            \tmessage"));
    EXPECT_TRUE(isRelevant(line("2024-05-01 02:00:00 +0000", "Wake", "full wake")));
    // An assertion matters when it is created, since that can name a holder. Its release is
    // ignored.
    EXPECT_TRUE(isRelevant(line("2024-05-01 02:00:00 +0000", "Assertions", "PID 7(dasd) Created Thing ")));
    EXPECT_FALSE(isRelevant(line("2024-05-01 02:00:00 +0000", "Assertions", "PID 7(dasd) Released Thing ")));
    EXPECT_FALSE(isRelevant(line("2024-05-01 02:00:00 +0000", "Notification", "x")));
    // The minutes share the sign of the hours: -(4 × 3600 + 30 × 60) = -16200 s.
    EXPECT_EQ(zone(line("2024-05-01 02:00:00 -0430", "Wake", "x")), -16200);
    EXPECT_FALSE(zone(line("2024-05-01 02:00:00 XXXXX", "Wake", "x")));
}

TEST(SleepWakes, ParseNightsProcessesAndBusyApps) {
    const double since = at("2024-05-01 00:00:00");
    // The entries sit on the edges of the rules: a request made before the start date, one with
    // month 13 that must be skipped, holders just inside the time limits, and a full wake at the
    // same second as a dark one.
    const std::vector<std::string> lines{
        line("2024-04-30 23:00:00 +0000", "Wake Requests",
             "[process=dasd request=Maintenance deltaSecs=100 wakeAt=2024-05-01 02:00:05 "
             "info=\"a:b:com.x.refresh\"] "
             "[*process=backupd request=SleepService deltaSecs=10 wakeAt=2024-05-01 02:01:20] "
             "[process=bad request=X deltaSecs=1 wakeAt=2024-13-01 02:00:00]"),
        line("2024-04-30 23:30:00 +0000", "Sleep", "Entering Sleep state due to 'Idle Sleep' 1800 secs"),
        line("2024-05-01 00:10:00 +0000", "Sleep", "Entering Sleep state 3600 secs"),
        line("2024-05-01 01:59:55 +0000", "Assertions", "PID 12(dasd) Created BackgroundTask \"x\" "),
        line("2024-05-01 02:00:03 +0000", "Assertions", "PID 1(powerd) Created Thing \"y\" "),
        line("2024-05-01 02:00:00 +0000", "DarkWake",
             "DarkWake from Deep Idle [CDNP] : due to RTC/Maintenance Using BATT (Charge:80%) 3 secs"),
        line("2024-05-01 02:00:04 +0000", "Assertions", "PID 13(mDNSResponder) Created Thing \"z\" "),
        line("2024-05-01 03:00:00 +0000", "DarkWake", "DarkWake from Deep Idle due to EC.LidOpen Using AC"),
        line("2024-05-01 03:00:00 +0000", "Wake", "Wake from Deep Idle due to EC.LidOpen"),
        line("2024-05-01 13:00:00 +0000", "DarkWake", "DarkWake due to rtc/SleepService 0 secs"),
    };
    std::vector<std::string> relevant;
    for (const auto& l : lines)
        if (isRelevant(l)) relevant.push_back(l);
    EXPECT_EQ(relevant.size(), lines.size());

    // Three wakes, because the full wake at 03:00 is not counted among the dark ones. The sleep at
    // 23:30 lies before the start date, so just the one of 3600 s is left.
    const auto parsed = parse(lines, since);
    ASSERT_EQ(parsed.wakes.size(), 3u);
    ASSERT_EQ(parsed.sleeps.size(), 1u) << "a sleep before since is dropped";
    const auto& first = parsed.wakes[0];
    EXPECT_EQ(first.rawReason, "RTC/Maintenance");
    EXPECT_EQ(first.cause, Cause::maintenance);
    EXPECT_EQ(first.duration, 3);
    EXPECT_EQ(first.batteryPercent, 80);
    ASSERT_TRUE(first.requester) << "requests from before since still stand";
    EXPECT_EQ(first.requester->process, "backupd") << "a chosen request 80 s away beats one 5 s away";
    // The wake runs from 02:00:00 to 02:00:03. dasd's assertion comes 5 s before it and
    // mDNSResponder's at 02:00:04, the last second allowed. powerd's falls inside the time too,
    // but is left out by name.
    EXPECT_EQ((std::map<std::string, std::int64_t>{{"dasd", 1}, {"mDNSResponder", 1}}), first.holders)
        << "10 s before to 1 s after the end; never powerd";
    EXPECT_EQ(parsed.wakes[1].cause, Cause::lid);
    EXPECT_FALSE(parsed.wakes[1].requester) << "a lid wake has no requester";
    // A dark wake whose line gives no seconds is taken to last 5 s.
    EXPECT_EQ(parsed.wakes[1].end(), parsed.wakes[1].date + 5);
    EXPECT_EQ(parsed.wakes[2].end(), parsed.wakes[2].date + 1) << "a 0 s wake lasts 1 s";

    // The last part between colons is added to dasd's name when it says enough: "zz" and empty
    // parts add nothing. Another process keeps its bare name, whatever its info holds.
    Request dasd{"dasd", "Maintenance", 0, "a:b:com.x.refresh", false};
    EXPECT_EQ(dasd.label(), "dasd (com.x.refresh)");
    EXPECT_EQ((Request{"dasd", "M", 0, "a:zz", false}).label(), "dasd");
    EXPECT_EQ((Request{"dasd", "M", 0, ":::", false}).label(), "dasd");
    EXPECT_EQ((Request{"other", "M", 0, "a:bcd", false}).label(), "other");
    // A request counts up to 90 s from the wake: 190 - 100 is just accepted, 191 is not.
    EXPECT_EQ(requester(100, {Request{"a", "k", 190, {}, false}}), (Request{"a", "k", 190, {}, false}));
    EXPECT_FALSE(requester(100, {Request{"a", "k", 191, {}, false}}));
    // Both requests are 10 s away, one before the wake and one after. The first in the list wins
    // the tie.
    EXPECT_EQ(requester(100, {Request{"a", "k", 90, {}, false}, Request{"b", "k", 110, {}, false}})->process,
              "a");

    const auto n = nights(parsed.wakes, parsed.sleeps);  // TZ=UTC in the tests
    // Newest first. The dark wakes at 02:00 and 03:00 and the sleep at 00:10 fall after midnight,
    // so all three go to the evening of 30 April.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].evening, at("2024-05-01 00:00:00")) << "13:00 begins the night of the same day";
    EXPECT_EQ(n[1].evening, at("2024-04-30 00:00:00")) << "02:00 belongs to the evening before";
    EXPECT_EQ(n[1].wakes.size(), 2u);
    EXPECT_EQ(n[1].asleep, 3600);
    EXPECT_TRUE(nights({}, {}).empty());

    // The first wake supplies both names: backupd as its requester, dasd as a holder.
    // mDNSResponder held it too, but does not appear in this count.
    const auto p = processes(parsed.wakes);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], (ProcessCount{"backupd", 1}));
    EXPECT_EQ(p[1], (ProcessCount{"dasd", 1}));

    // Two wakes 60 s apart and one window 180 s after the second: it counts for the second only.
    const std::vector<Wake> two{Wake{1000, 2.0, "", Cause::timer, {}, {}, {}},
                                Wake{1060, 2.0, "", Cause::timer, {}, {}, {}}};
    // The window is 240 s after the first wake and 180 s after the second. Of its apps, Editor
    // passes with exactly the limit of 5, Idle fails with 4.9, and Korvista is excluded by name
    // despite its 90.
    const std::vector<FanSpinUps::AppWindow> windows{
        {1240, {{"a", "Editor", 5, 0}, {"b", "Korvista", 90, 0}, {"c", "Idle", 4.9, 0}}}};
    const auto busy = busyAfter(two, windows, {"Korvista"}, 5);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0], (BusyApp{"Editor", 1, 5}));
    // A window almost 4000 s after the last wake is too late to be blamed on it.
    EXPECT_TRUE(busyAfter(two, {{5000, {{"a", "Editor", 50, 0}}}}, {}, 5).empty());
}

TEST(SleepWakes, CausesAndDescriptions) {
    // Several reasons fit more than one cause, so the order of the checks matters: maintenance
    // goes before timer, SleepService before maintenance, the plug before usb, and usb before
    // network. Upper and lower case are treated alike.
    const std::pair<const char*, Cause> rows[] = {
        {"", Cause::unknown},
        {"RTC/MAINTENANCE", Cause::maintenance},
        {"RTC", Cause::timer},
        {"SleepService maintenance", Cause::backgroundTask},
        {"usb-c_plug", Cause::power},
        {"XHC1 network", Cause::usb},
        {"EC.LidOpen", Cause::lid},
        {"wlan", Cause::network},
        {"bluetooth", Cause::bluetooth},
        {"hid", Cause::user},
        {"something", Cause::unknown},
        // What the wake-source entries name on Linux: a word, or the source's driver or name.
        {"PNP0C0D:00", Cause::lid},
        {"LID0", Cause::lid},
        {"powerbutton", Cause::user},
        {"LNXPWRBN:00", Cause::user},
        {"PWRB", Cause::user},
        {"button", Cause::user},
        {"i8042", Cause::user},
        {"rtc", Cause::timer},
        {"alarmtimer.0.auto", Cause::timer},
        {"xhci_hcd", Cause::usb},
        {"e1000e", Cause::network},
        {"r8169", Cause::network},
        {"igc", Cause::network},
    };
    for (const auto& [reason, c] : rows) EXPECT_EQ(cause(reason), c) << reason;
    EXPECT_EQ(title(Cause::unknown), "Another reason");
    // Eight of the 15 causes have no advice, so seven do. A new cause changes the total, and also
    // this count if it comes without advice.
    int without = 0;
    for (const auto c : allCausesForTests()) without += advice(c) ? 0 : 1;
    EXPECT_EQ(without, 8);
    EXPECT_EQ(allCausesForTests().size(), 15u);
    // Two causes may share one advice text; here both must have the same.
    EXPECT_EQ(advice(Cause::maintenance), advice(Cause::keepAlive));
}

TEST(SleepWakes, DescribesTheLinuxNamesBehindAWake) {
    // The kernel keeps at most 15 characters of a process name, so "gnome-session-b",
    // "org_kde_powerde" and "unattended-upgr" are cut and must be listed in that form. A .service
    // name without an entry of its own gets the general timer text, while an unknown plain name
    // gets nothing.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        // Units started by timers with WakeSystem=.
        {"fstrim.service", "drive trimming"},
        {"apt-daily-upgrade.service", "software updates"},
        {"backup.service", "started by a timer allowed to wake the computer"},
        // Holders of sleep and idle locks, by their kernel names.
        {"NetworkManager", "network connections"},
        {"rtcwake", "a wake set for a time with rtcwake"},
        {"gnome-session-b", "desktop session"},
        {"org_kde_powerde", "desktop power settings"},
        {"unattended-upgr", "software updates"},
        // Names are matched whole and with their case; the other platform's daemons mean nothing here.
        {"networkmanager", std::nullopt},
        {"fstrim", std::nullopt},
        {"dasd", std::nullopt},
        {"mdworker_shared", std::nullopt},
    };
    for (const auto& [name, words] : rows) EXPECT_EQ(describe(name), words) << name;
}

}  // namespace
}  // namespace korvista
