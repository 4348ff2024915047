/*
 * Plays logind on a private bus and a wakeup device in a temporary sysfs tree, then checks the
 * journal fields produced by one sleep and resume. PrepareForSleep carries true before the sleep
 * and false after it, and the count raised between the two signals marks the device as the wake
 * source.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/WakeSourceWatch.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TempTree.hpp"

using namespace korvista;

namespace {

// logind's sleep announcements on a private bus reach the recorder: the counts taken at the sleep and
// compared at the resume give one journal entry.
TEST(WakeSourceWatch, LogindsSleepAndResumeWriteTheWakeSource) {
    test::qtApp();
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    test::BusService logind(bus.address());
    ASSERT_TRUE(logind.serve("org.freedesktop.login1"));

    test::TempTree sys;
    sys.file("/sys/class/wakeup/wakeup0/name", "PNP0C0C:00\n")
        .file("/sys/class/wakeup/wakeup0/wakeup_count", "0\n");
    // Declared outside the inner block because the recorder's callback appends to it by reference,
    // and it is read after the watch is gone.
    std::vector<platform::JournalFields> sent;
    ManualClock clock(1'000);
    {
        WakeSourceWatch watch(platform::DesktopBus::at(bus.address()),
                              platform::WakeSourceRecorder(
                                  sys.root(),
                                  [&](const platform::JournalFields& f) {
                                      sent.push_back(f);
                                      return true;
                                  },
                                  [] { return std::optional(std::vector<platform::LogindInhibitor>{}); }),
                              clock);
        const auto announce = [&](bool starting) {
            auto hold = logind.hold();
            return sd_bus_emit_signal(logind.bus(), "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                                      starting ? 1 : 0);
        };
        // The match rule reaches the bus asynchronously; announce until the sleep is seen.
        ASSERT_TRUE(test::waitUntil([&] {
            // A failed attempt leaves the count at 1, so each one starts again from 0; otherwise
            // there would be no rise to find.
            sys.file("/sys/class/wakeup/wakeup0/wakeup_count", "0\n");
            announce(true);
            // The condition is never true, so this only lets time pass for the sleep signal to
            // arrive before the count changes.
            test::waitUntil([] { return false; }, 100);
            sys.file("/sys/class/wakeup/wakeup0/wakeup_count", "1\n");
            clock.setNow(5000);
            announce(false);
            return test::waitUntil([&] { return !sent.empty(); }, 200);
        }));
    }
    ASSERT_FALSE(sent.empty());
    const platform::JournalFields& f = sent.front();
    // Guards the fixed positions 2 and 4 read below.
    ASSERT_GE(f.size(), 5u);
    EXPECT_EQ(f[2], (std::pair<std::string, std::string>{"WAKE_SOURCE", "powerbutton"}));
    // The clock stood at 5000 seconds when the resume was announced: 5000 times 1,000,000
    // microseconds.
    EXPECT_EQ(f[4], (std::pair<std::string, std::string>{"RESUME_USEC", "5000000000"}));
}

}  // namespace
