#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/FsRoot.hpp"
#include "Platform/Power/Inhibitors.hpp"

// What woke the machine from sleep: the kernel's wakeup sources (/sys/class/wakeup) and the interrupt it
// recorded as the wake (/sys/power/pm_wakeup_irq), compared across one sleep and written to the journal,
// where the power log finds them again.
namespace korvista::platform {

struct WakeupSource {
    std::string name;         // the source's own name ("PNP0C0D:00", "alarmtimer.0.auto", "0000:00:14.0")
    std::string driver;       // its device's driver, when it has one ("button", "xhci_hcd")
    std::uint64_t count = 0;  // wakeup_count: events that woke the machine
    friend bool operator==(const WakeupSource&, const WakeupSource&) = default;
};

// Every source under /sys/class/wakeup, in folder order; empty when the folder cannot be read.
std::vector<WakeupSource> wakeupSources(const FsRoot& root = FsRoot::system());
// The handler names of the interrupt in /sys/power/pm_wakeup_irq, as /proc/interrupts lists them ("i8042");
// none when the kernel recorded no wake interrupt since the machine went to sleep.
std::optional<std::string> wakeupIrqName(const FsRoot& root = FsRoot::system());
// The word the wake causes know for a source or interrupt name: "lid", "powerbutton", "acattach", "rtc",
// "bluetooth", "usb", "wlan" or "hid"; none for other names.
std::optional<std::string> wakeSourceWord(std::string_view text);
// What woke the machine: among the sources whose count grew across the sleep, one with a known word
// before others, then the largest growth; a source without a word gives its driver or name. Without such a
// source, the wake interrupt's word or name. None when nothing tells.
std::optional<std::string> wakeSource(const std::vector<WakeupSource>& before,
                                      const std::vector<WakeupSource>& after,
                                      const std::optional<std::string>& irqName);

using JournalFields = std::vector<std::pair<std::string, std::string>>;

// Keeps the wakeup counts taken when the machine goes to sleep and, on the resume, writes one journal
// entry that names the wake source (MESSAGE_ID kWakeSourceMessageId; WAKE_SOURCE, SLEEP_USEC, RESUME_USEC).
// After a resume it also notes, one entry each (kInhibitorMessageId), the logind locks that block sleep or
// idle and were taken around the wake: Linux keeps no record of who held the machine awake.
class WakeSourceRecorder {
public:
    using Send = std::function<bool(const JournalFields&)>;
    // logind's locks now; none when logind does not answer.
    using Inhibitors = std::function<std::optional<std::vector<LogindInhibitor>>()>;
    explicit WakeSourceRecorder(FsRoot root = FsRoot::system(), Send send = {}, Inhibitors inhibitors = {});

    // The machine is about to sleep (logind's PrepareForSleep(true)).
    void sleeping(double now);
    // The machine resumed (PrepareForSleep(false)): the entry's fields as sent; none when no sleep was seen
    // or nothing tells the source, and then nothing is written. The locks held now are the baseline for
    // `noteInhibitors`.
    std::optional<JournalFields> resumed(double now);
    // Looks at logind's locks (the caller asks a few times in the minutes after a resume): each blocking lock
    // on sleep or idle taken from 10 s before the resume on, or first seen after it, is written once. The
    // entries sent, in logind's order.
    std::vector<JournalFields> noteInhibitors(double now);

private:
    FsRoot root_;
    Send send_;
    Inhibitors inhibitors_;
    std::optional<double> asleepSince_;
    std::vector<WakeupSource> before_;
    std::optional<double> resumedAt_;
    std::vector<LogindInhibitor> heldAtResume_;
    std::vector<LogindInhibitor> noted_;
};

}  // namespace korvista::platform
