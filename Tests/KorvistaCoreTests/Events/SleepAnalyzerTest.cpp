/*
 * Follows what keeps a computer awake, or woke it, from raw input to the sentence a user reads.
 * One path reads text: an assertion listing becomes blockers, and power-log lines become events
 * whose reasons are then explained. The other path asks fake logind and GNOME session services on
 * two private buses, dates the locks from state files in a temporary tree, and merges both lists
 * into blockers of the same kind. The D-Bus test skips itself when dbus-daemon is not installed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Events/SleepAnalyzer.hpp"
#include "Platform/Power/Inhibitors.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempTree.hpp"

namespace korvista {
namespace {

TEST(SleepAnalyzer, AssertionListing) {
    // Just the lines between "Listed by owning process:" and "Kernel Assertions:" count. Inside
    // that range, an entry is dropped when its kind has no "Sleep" in it or its pid is not a
    // number, which leaves pids 412, 99 and 98.
    const char* listing =
        "Assertion status system-wide:\n"
        "   PreventUserIdleDisplaySleep    1\n"
        "   pid 1(ignored): [0x0] 00:00:01 PreventSystemSleep named: \"before the list\"\n"
        "Listed by owning process:\n"
        "   pid 412(player): [0x0001] 00:00:16 PreventUserIdleDisplaySleep named: \"Video playing\"\n"
        "   pid 99(backup): [0x0002] 01:02:03 PreventSystemSleep named: \"Backing up\"\n"
        "   pid 98(odd): [0x0003] 01:02 PreventSystemSleep named: \"two parts\"\n"
        "   pid 97(net): [0x0004] 00:00:01 NetworkClientActive named: \"no sleep word\"\n"
        "   pid x(bad): [0x0005] 00:00:01 PreventSystemSleep named: \"bad pid\"\n"
        "Kernel Assertions: 0x4=USB\n"
        "   pid 5(kernel): [0x0006] 00:00:01 PreventSystemSleep named: \"after the list\"\n";
    // The second argument is the current time, from which each age is taken: 00:00:16 gives 1000 -
    // 16 = 984, and 01:02:03 is 3723 s. An age that cannot be read loses the date but keeps the
    // blocker.
    const auto b = SleepAnalyzer::parseAssertions(listing, 1000);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].id(), "412:PreventUserIdleDisplaySleep:Video playing");
    EXPECT_EQ(b[0].since, 984);
    EXPECT_TRUE(b[0].preventsDisplaySleep);
    EXPECT_EQ(b[1].since, 1000 - 3723);
    EXPECT_FALSE(b[1].preventsDisplaySleep);
    EXPECT_FALSE(b[2].since) << "an age of two parts";
    // An age needs exactly three parts; four are refused as two were above.
    EXPECT_EQ(SleepAnalyzer::parseAge("1:2:3:4"), std::nullopt);
}

TEST(SleepAnalyzer, EventsAndExplanations) {
    const double now = *eventdates::civil("2024-05-10 00:00:00", 0);
    // The lines are out of order on purpose: the wake at 02:00 precedes the dark wakes at 01:00,
    // and the events must come out oldest first. A line too short for a stamp and one with a
    // letter in its date are passed over without harm to the rest.
    const std::vector<std::string> lines{
        "2024-05-01 00:00:00 +0000 Sleep               \tEntering Sleep state 100 secs",  // more than 7 days
                                                                                          // back
        "2024-05-05 02:00:00 +0000 Wake                \tWake from Deep Idle [CDNVA] : due to EC.LidOpen/ "
        "Using AC "
        "(Charge:100%)\tmore",
        "2024-05-05 01:00:00 +0000 DarkWake            \tDarkWake from Normal Sleep [CDNVA] : Using Batt "
        "(Charge:79%)",
        "2024-05-05 01:00:00 +0000 DarkWake            \tDarkWake from Normal Sleep [CDNVA] : Using Batt "
        "(Charge:79%)",
        "short",
        "2024-05-0X 01:00:00 +0000 Wake                \tWake",
    };
    const auto e = SleepAnalyzer::events(lines, 0, now);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].kind, PowerEvent::Kind::darkWake);
    // With no "due to" in the message, the whole message is the reason, with the battery part cut
    // off. Its 79 % moves to batteryPercent.
    EXPECT_EQ(e[0].reason, "DarkWake from Normal Sleep [CDNVA] :");
    EXPECT_EQ(e[0].batteryPercent, 79);
    EXPECT_EQ(e[0].id(), e[1].id()) << "identical lines, identical ids";
    // With "due to", the reason is the text after it up to the tab. The mains power text stays in
    // the reason, and its 100 % is not taken as a battery figure.
    EXPECT_EQ(e[2].reason, "EC.LidOpen/ Using AC (Charge:100%)");
    EXPECT_FALSE(e[2].batteryPercent);
    EXPECT_EQ(SleepAnalyzer::explain(e[2].reason), "The lid was opened.");

    // Surrounding blanks are trimmed before the match. An EC reason with no sentence of its own is
    // quoted in a general one, while other unknown text comes back as it is.
    EXPECT_EQ(SleepAnalyzer::explain("  EC.Something  "),
              "The embedded controller reported the wake reason: EC.Something.");
    EXPECT_EQ(SleepAnalyzer::explain("Lid Open"), "The lid was opened.");
    EXPECT_EQ(SleepAnalyzer::explain(""), "");
    EXPECT_EQ(SleepAnalyzer::explain(" odd "), "odd");
    EXPECT_EQ(SleepAnalyzer::explain("rtc"), "The computer woke for a scheduled timer or maintenance task.");
    // The wake sources recorded on this machine read as sentences too.
    for (const auto& [word, sentence] : std::vector<std::pair<const char*, const char*>>{
             {"lid", "The lid was opened."},
             {"hid", "User input woke the computer."},
             {"wlan", "Network activity or a network wake request woke the computer."},
             {"acattach", "The power adapter was plugged in or out."},
             {"powerbutton", "The power button was pressed."},
             {"usb", "A USB device or USB activity woke the computer."},
             {"bluetooth", "Bluetooth activity, often a paired input device, woke the computer."}})
        EXPECT_EQ(SleepAnalyzer::explain(word), sentence) << word;
    EXPECT_EQ(SleepAnalyzer::explain("invalid"), "invalid") << "a word holding \"lid\" is not the lid";
}

// Fake logind and GNOME session managers on private buses.
int listInhibitors(sd_bus_message* m, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)");
    // The test's own pid is used because it surely has a /proc entry, from which the process name
    // can be read.
    const auto self = static_cast<std::uint32_t>(::getpid());
    // These three locks differ in what the blocker list should do with them. The first covers two
    // things and gives two blockers, the second merely delays sleep, and the third blocks the lid
    // switch but neither sleep nor idle.
    sd_bus_message_append(reply, "(ssssuu)", "sleep:idle", "Player", "Playing video", "block", 1000u, self);
    sd_bus_message_append(reply, "(ssssuu)", "sleep", "NetworkManager", "wait for the network", "delay", 0u,
                          1u);
    sd_bus_message_append(reply, "(ssssuu)", "handle-lid-switch", "Desktop", "lid", "block", 1000u, 2u);
    sd_bus_message_close_container(reply);
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}
const sd_bus_vtable kLogind[] = {SD_BUS_VTABLE_START(0),
                                 SD_BUS_METHOD("ListInhibitors", "", "a(ssssuu)", listInhibitors, 0),
                                 SD_BUS_VTABLE_END};

int getInhibitors(sd_bus_message* m, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    // An array in sd_bus_message_append is given as its element count followed by the elements, so
    // the 1 is the length and not a value.
    sd_bus_message_append(reply, "ao", 1, "/org/gnome/SessionManager/Inhibitor1");
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}
int appId(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", "org.example.Player");
}
int reason(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", "Playing");
}
int flags(sd_bus_message* m, void*, sd_bus_error*) {
    // In GNOME's session manager 4 stands for suspend and 8 for idle. The sum, 12, makes this
    // single inhibitor yield two blockers.
    return sd_bus_reply_method_return(m, "u", 4u | 8u);
}
const sd_bus_vtable kSession[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetInhibitors", "", "ao", getInhibitors, 0), SD_BUS_VTABLE_END};
// The session manager hands out just object paths, so app id, reason and flags are each asked of
// the inhibitor's own object.
const sd_bus_vtable kInhibitor[] = {SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetAppId", "", "s", appId, 0),
                                    SD_BUS_METHOD("GetReason", "", "s", reason, 0),
                                    SD_BUS_METHOD("GetFlags", "", "u", flags, 0), SD_BUS_VTABLE_END};

TEST(SleepAnalyzer, BlockersFromLogindAndTheSession) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    // Two separate buses, since logind belongs to the system bus and the GNOME session manager to
    // the session bus. Mixing them up in the code would leave one of the readers without an
    // answer.
    test::PrivateBus system, session;
    ASSERT_TRUE(system.ready() && session.ready());
    EXPECT_FALSE(platform::logindInhibitors(system.address(), 1)) << "nobody answers: unknown, not none";
    EXPECT_TRUE(platform::sessionInhibitors(session.address(), 1).empty());

    test::BusService logind(system.address());
    sd_bus_add_object_vtable(logind.bus(), nullptr, "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", kLogind, nullptr);
    ASSERT_TRUE(logind.serve("org.freedesktop.login1"));
    test::BusService gnome(session.address());
    sd_bus_add_object_vtable(gnome.bus(), nullptr, "/org/gnome/SessionManager", "org.gnome.SessionManager",
                             kSession, nullptr);
    sd_bus_add_object_vtable(gnome.bus(), nullptr, "/org/gnome/SessionManager/Inhibitor1",
                             "org.gnome.SessionManager.Inhibitor", kInhibitor, nullptr);
    ASSERT_TRUE(gnome.serve("org.gnome.SessionManager"));

    // logind's state file of the player's lock dates it.
    test::TempTree run;
    // The PID line ties this file to the first lock. The other two locks belong to pids 1 and 2,
    // which have no file here, so they stay undated.
    run.file("/run/systemd/inhibit/7",
             "# This is private data. Do not parse.\nWHAT=sleep:idle\nMODE=block\nUID=1000\nPID=" +
                 std::to_string(::getpid()) +
                 "\nWHO=Player\nWHY=Playing video\nFIFO=/run/systemd/inhibit/7.ref\n");
    // Opening a FIFO for reading waits until a writer comes. A reader that opened everything in
    // this folder would hang here, which is why it has to pass over the .ref entry.
    ASSERT_EQ(::mkfifo(run.root().path("/run/systemd/inhibit/7.ref").c_str(), 0600), 0) << "never opened";
    // Access and modification time are set alike to a fixed moment, so the date expected below
    // comes from the file's times and not from when the test runs.
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ::utimensat(AT_FDCWD, run.root().path("/run/systemd/inhibit/7").c_str(), times, 0);
    const auto read = platform::logindInhibitors(system.address(), 2, run.root());
    ASSERT_TRUE(read);
    const auto& locks = *read;
    // The reader returns all three locks, including the delay and the lid one. Choosing among them
    // is left to blockers().
    ASSERT_EQ(locks.size(), 3u);
    EXPECT_EQ(locks[0].since, 1'700'000'000);
    EXPECT_FALSE(locks[1].since) << "no state file of its own";
    const auto inhibitors = platform::sessionInhibitors(session.address(), 2);
    ASSERT_EQ(inhibitors.size(), 1u);
    EXPECT_EQ(inhibitors[0], (platform::SessionInhibitor{"org.example.Player", "Playing", 12}));

    // Two blockers come from the player's lock and two from the GNOME inhibitor, in that order:
    // logind's first, then the session's, with sleep before display within each.
    const auto b = SleepAnalyzer::blockers(locks, inhibitors);
    ASSERT_EQ(b.size(), 4u) << "block mode only; sleep and idle each";
    EXPECT_EQ(b[0].kind, "PreventSystemSleep");
    EXPECT_EQ(b[0].pid, ::getpid());
    EXPECT_NE(b[0].processName, "Player") << "named from /proc/<pid>/comm";
    EXPECT_EQ(b[0].reason, "Playing video");
    EXPECT_EQ(b[0].since, 1'700'000'000) << "since logind took the lock";
    EXPECT_FALSE(b[0].preventsDisplaySleep);
    EXPECT_EQ(b[1].kind, "PreventUserIdleDisplaySleep");
    EXPECT_TRUE(b[1].preventsDisplaySleep);
    EXPECT_EQ(b[2].processName, "org.example.Player");
    EXPECT_EQ(b[3].kind, "PreventUserIdleDisplaySleep");
}

}  // namespace
}  // namespace korvista
