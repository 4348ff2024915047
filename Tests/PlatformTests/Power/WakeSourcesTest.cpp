/*
 * These tests follow the search for what woke the machine, from sysfs files to journal entries.
 * wakeupSources reads the wake counts, wakeSource compares the counts from before and after a
 * sleep and falls back on the wake interrupt's name, and wakeSourceWord turns device names into
 * short words. WakeSourceRecorder joins these steps: sleeping must come before resumed, and
 * noteInhibitors reports locks only after a resume. Its output goes to a callback that collects
 * the entries, and its locks come from another callback, so neither a journal nor logind is
 * needed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Power/PowerLog.hpp"
#include "Platform/Power/WakeSources.hpp"
#include "Support/TempTree.hpp"

namespace korvista::platform {
namespace {

// A copy of the captured laptop tree whose files a test may change.
struct WakeupTree {
    test::TempTree tree;
    WakeupTree() {
        // Links are copied as links instead of being followed, which keeps the layout of the
        // captured tree.
        std::filesystem::copy(
            test::fixtureRoot("wakeup").base(), tree.root().base(),
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    // `source` is the folder name, such as "wakeup0", not the device name that wakeupSources
    // reports.
    void count(const char* source, const char* value) {
        tree.file(std::string("/sys/class/wakeup/") + source + "/wakeup_count", value);
    }
};

TEST(WakeSources, CapturedTree) {
    const auto sources = wakeupSources(test::fixtureRoot("wakeup"));
    ASSERT_EQ(sources.size(), 8u) << "the folder without a count is left out";
    EXPECT_EQ(sources[0], (WakeupSource{"PNP0C0D:00", "button", 3}));
    EXPECT_EQ(sources[4], (WakeupSource{"0000:00:14.0", "xhci_hcd", 2}));
    // A source without a device behind it and with a count of 0 is still listed; it is a missing
    // count that leaves one out.
    EXPECT_EQ(sources[7], (WakeupSource{"deviceless", "", 0}));
    // The temporary tree lives until the end of the full expression, so its folder still exists
    // while it is being read.
    EXPECT_TRUE(wakeupSources(test::TempTree().root()).empty());

    EXPECT_EQ(wakeupIrqName(test::fixtureRoot("wakeup")), "i8042");
    WakeupTree t;
    // The number is looked up in the tree's interrupt table, with or without a trailing newline. A
    // line shared by two devices gives both names in one string; a number that is not listed, an
    // empty text and a text that is no number give nothing.
    const struct {
        const char* irq;
        std::optional<std::string> name;
    } irqs[] = {{"124\n", "xhci_hcd"},
                {"125", "snd_hda_intel:card0, enp0s31f6"},
                {"7", std::nullopt},
                {"", std::nullopt},
                {"x1", std::nullopt}};
    for (const auto& c : irqs) {
        t.tree.file("/sys/power/pm_wakeup_irq", c.irq);
        EXPECT_EQ(wakeupIrqName(t.tree.root()), c.name) << c.irq;
    }
    std::filesystem::remove(t.tree.root().path("/sys/power/pm_wakeup_irq"));
    EXPECT_FALSE(wakeupIrqName(t.tree.root())) << "no wake interrupt recorded";
}

TEST(WakeSources, WordsTheWakeCausesKnow) {
    // The texts are a device name, mostly followed by its driver, and either part may decide. The
    // lid and the power button share the driver "button", so the device id has to tell them apart;
    // "1-10 btusb" looks like a USB device, but the driver makes it bluetooth. A network card has
    // no word, which leaves the choice of a name to the caller.
    const struct {
        const char* text;
        std::optional<std::string> word;
    } cases[] = {
        {"PNP0C0D:00 button", "lid"},
        {"PNP0C0C:00 button", "powerbutton"},
        {"ACPI0003:00 ac", "acattach"},
        {"alarmtimer.0.auto alarmtimer", "rtc"},
        {"rtc0", "rtc"},
        {"0000:00:14.0 xhci_hcd", "usb"},
        {"1-3 usb", "usb"},
        {"1-10 btusb", "bluetooth"},
        {"hci0", "bluetooth"},
        {"phy0", "wlan"},
        {"wlan0", "wlan"},
        {"i8042", "hid"},
        {"serio0 atkbd", "hid"},
        {"0000:00:1f.6 e1000e", std::nullopt},
        {"acpi", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wakeSourceWord(c.text), c.word) << c.text;
}

TEST(WakeSources, WhatGrewAcrossTheSleep) {
    const auto before = wakeupSources(test::fixtureRoot("wakeup"));
    // Works on a copy, so `before` stays the common starting point of all the cases.
    const auto grown = [&](std::size_t index, std::uint64_t by) {
        auto after = before;
        after[index].count += by;
        return after;
    };
    auto both = grown(3, 1);  // the alarm timer and, by more, the network card
    both[6].count += 5;
    // From 3 to 0: a difference taken without checking the order must not pass for growth.
    auto fell = before;
    fell[0].count = 0;
    auto appeared = before;
    appeared.push_back({"1-4", "usb", 1});
    // The order of preference shows in the pairs: a grown source with a known word comes first,
    // then a grown source's driver, and the interrupt last. That is why "e1000e" is expected
    // although "i8042" would have given "hid". An interrupt without a word of its own, such as
    // "acpi", is used as it stands.
    const struct {
        const char* what;
        std::vector<WakeupSource> after;
        std::optional<std::string> irq;
        std::optional<std::string> source;
    } cases[] = {
        {"the lid", grown(0, 1), "acpi", "lid"},
        {"a known word wins over more growth", both, std::nullopt, "rtc"},
        {"an unknown device gives its driver", grown(6, 1), "i8042", "e1000e"},
        {"a plugged-in device counts from zero", appeared, std::nullopt, "usb"},
        {"nothing grew: the interrupt's word", before, "i8042", "hid"},
        {"nothing grew: the interrupt's name", before, "acpi", "acpi"},
        {"nothing tells", before, std::nullopt, std::nullopt},
        {"a count that fell tells nothing", fell, "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wakeSource(before, c.after, c.irq), c.source) << c.what;
}

// An empty list means that logind answered and holds no locks. An empty optional would mean that
// it gave no answer.
std::optional<std::vector<LogindInhibitor>> noLocks() {
    return std::vector<LogindInhibitor>{};
}

TEST(WakeSources, RecorderWritesOneEntryPerResume) {
    WakeupTree t;
    std::vector<JournalFields> sent;
    WakeSourceRecorder recorder(
        t.tree.root(),
        [&](const JournalFields& f) {
            sent.push_back(f);
            return true;
        },
        noLocks);
    EXPECT_FALSE(recorder.resumed(100)) << "no sleep seen";
    recorder.sleeping(1'714'600'800.25);
    // The change has to fall between sleeping, which takes the counts to compare with, and
    // resumed. The lid goes from 3 to 4 here.
    t.count("wakeup0", "4\n");
    const auto fields = recorder.resumed(1'714'615'200);
    ASSERT_TRUE(fields);
    ASSERT_EQ(sent.size(), 1u);
    // The returned fields and the ones sent must be the same entry. The times become whole
    // microseconds, so the quarter second of the sleep time ends in 250000.
    EXPECT_EQ(sent[0], *fields);
    const JournalFields expected{{"MESSAGE", "Woke from sleep due to lid"},
                                 {"MESSAGE_ID", std::string(kWakeSourceMessageId)},
                                 {"WAKE_SOURCE", "lid"},
                                 {"SLEEP_USEC", "1714600800250000"},
                                 {"RESUME_USEC", "1714615200000000"},
                                 {"SYSLOG_IDENTIFIER", "Korvista"}};
    EXPECT_EQ(*fields, expected);
    EXPECT_FALSE(recorder.resumed(1'714'615'300)) << "one entry per sleep";

    // A sleep that nothing explains writes nothing.
    std::filesystem::remove(t.tree.root().path("/sys/power/pm_wakeup_irq"));
    // Without the interrupt file removed above, the fallback would still answer "hid". The lid's
    // count, still at 4, must not explain this sleep either, so a new sleep has to take new
    // counts.
    recorder.sleeping(1'714'700'000);
    EXPECT_FALSE(recorder.resumed(1'714'710'000));
    EXPECT_EQ(sent.size(), 1u);
}

// Who held the machine awake: the blocking locks on sleep or idle taken around the wake, each written once.
TEST(WakeSources, RecorderNotesTheLocksTakenAroundAWake) {
    WakeupTree t;
    // Among the locks' holders, only process 4242 has a name in this tree. The others fall back on
    // the name given with the lock, as "Updater" does below.
    t.tree.file("/proc/4242/comm", "backup-tool\n");
    std::vector<JournalFields> sent;
    // The recorder's callback reads this variable at each call, so assigning to it changes what
    // logind seems to hold from then on.
    std::optional<std::vector<LogindInhibitor>> locks = std::vector<LogindInhibitor>{};
    WakeSourceRecorder recorder(
        t.tree.root(),
        [&](const JournalFields& f) {
            sent.push_back(f);
            return true;
        },
        [&] { return locks; });
    const LogindInhibitor old{"idle", "Player", "Playing video", "block", 1000, 77, 500.0};
    const LogindInhibitor dated{"sleep", "Backup", "Backing up", "block", 1000, 4242, 995.0};
    const LogindInhibitor undated{"sleep:idle", "Updater", "Installing", "block", 0, 88, std::nullopt};
    const LogindInhibitor delay{"sleep", "NetworkManager", "wait", "delay", 0, 1, 1001.0};
    const LogindInhibitor shutdown{"shutdown", "Installer", "busy", "block", 0, 2, 1001.0};
    locks = std::vector<LogindInhibitor>{old};
    EXPECT_TRUE(recorder.noteInhibitors(1000).empty()) << "not after a resume";
    recorder.sleeping(100);
    // resumed looks at the locks by itself as well. No count grew here, so the one entry sent is
    // the wake source, taken from the interrupt's name.
    recorder.resumed(1000);
    ASSERT_EQ(sent.size(), 1u) << "the wake source alone: a lock taken long before the wake did not hold it";
    sent.clear();

    // The dated lock began at 995, five seconds before the wake at 1000, and still counts as taken
    // around it, unlike the one from 500. The delay and shutdown locks have a fitting time, 1001,
    // and are refused for their mode and for what they block.
    locks = std::vector<LogindInhibitor>{old, dated, undated, delay, shutdown};
    const auto noted = recorder.noteInhibitors(1010);
    ASSERT_EQ(noted.size(), 2u) << "blocking sleep or idle only";
    const JournalFields expected{{"MESSAGE", "backup-tool blocked sleep: Backing up"},
                                 {"MESSAGE_ID", std::string(kInhibitorMessageId)},
                                 {"INHIBITOR_WHAT", "sleep"},
                                 {"INHIBITOR_WHO", "Backup"},
                                 {"INHIBITOR_WHY", "Backing up"},
                                 {"INHIBITOR_PID", "4242"},
                                 {"INHIBITOR_PROCESS", "backup-tool"},
                                 {"SINCE_USEC", "995000000"},
                                 {"SYSLOG_IDENTIFIER", "Korvista"}};
    EXPECT_EQ(noted[0], expected) << "dated by logind, named by the process";
    // The indices follow the field order of the expected entry above: 6 is the process and 7 the
    // start.
    EXPECT_EQ(noted[1][6], (std::pair<std::string, std::string>{"INHIBITOR_PROCESS", "Updater"}));
    EXPECT_EQ(noted[1][7], (std::pair<std::string, std::string>{"SINCE_USEC", "1010000000"}))
        << "undated: the look that first saw it";
    EXPECT_TRUE(recorder.noteInhibitors(1020).empty()) << "each lock once";

    // Let go and taken again: another lock.
    locks = std::vector<LogindInhibitor>{old};
    // The result is not needed, but the call is: the recorder must see the lock gone once, or its
    // return would look like the lock already noted.
    recorder.noteInhibitors(1030);
    locks = std::vector<LogindInhibitor>{old, dated};
    EXPECT_EQ(recorder.noteInhibitors(1040).size(), 1u);
    locks.reset();
    EXPECT_TRUE(recorder.noteInhibitors(1050).empty()) << "logind silent: nothing to note";
    // Two locks from the first look and one taken again, counted since the list was cleared after
    // the resume.
    EXPECT_EQ(sent.size(), 3u);
}

}  // namespace
}  // namespace korvista::platform
