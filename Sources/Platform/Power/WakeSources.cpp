/*
 * Works out what ended a sleep and which logind locks then held the machine awake, and sends both
 * as journal entries. A recorder takes a snapshot of wakeup counts before sleep and a second one
 * on resume, and the free functions compare the two, with the wake interrupt's handler names as
 * fallback. Kernel text is read through the FsRoot passed in. Calls must come in the order
 * sleeping, resumed, then repeated noteInhibitors: resumed needs the snapshot, and noteInhibitors
 * needs the resume time and the locks held at that moment.
 */
#include "Platform/Power/WakeSources.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>

#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Journal/Journal.hpp"
#include "Platform/Power/PowerLog.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kWakeup = "/sys/class/wakeup/";

// Accepts a plain unsigned decimal with whitespace around it, such as the newline a kernel file
// ends with. Empty text, a sign, trailing words or a value beyond 64 bits give none, so a caller
// can't mistake a partial parse for a count.
std::optional<std::uint64_t> number(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Negative times are clamped to 0 before the cast, since they have no unsigned value. 1.5 seconds
// gives "1500000".
std::string micros(double seconds) {
    return std::to_string(static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 1e6)));
}

}  // namespace

std::vector<WakeupSource> wakeupSources(const FsRoot& root) {
    std::vector<WakeupSource> out;
    for (const auto& entry : root.list(kWakeup)) {
        const std::string dir = std::string(kWakeup) + entry;
        const auto count = root.readLine(dir + "/wakeup_count");
        const auto value = count ? number(*count) : std::nullopt;
        // Without a readable count a source can't be compared across the sleep, so it is left out
        // rather than listed with 0, which would later look like growth.
        if (!value) continue;
        WakeupSource source;
        source.name = root.readLine(dir + "/name").value_or(entry);
        if (const auto driver = root.readLink(dir + "/device/driver")) source.driver = baseName(*driver);
        source.count = *value;
        out.push_back(std::move(source));
    }
    return out;
}

std::optional<std::string> wakeupIrqName(const FsRoot& root) {
    const auto irqText = root.readLine("/sys/power/pm_wakeup_irq");
    const auto irq = irqText ? number(*irqText) : std::nullopt;
    const auto table = root.read("/proc/interrupts");
    if (!irq || !table) return std::nullopt;
    std::istringstream lines(*table);
    std::string line;
    std::getline(lines, line);
    // The header row has one word per CPU column, and their number tells where the counts end in
    // the rows below.
    std::size_t cpus = 0;
    {
        std::istringstream header(line);
        std::string word;
        while (header >> word) ++cpus;
    }
    const std::string key = std::to_string(*irq) + ":";
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty() || w[0] != key) continue;
        // "<irq>: <count per cpu> <chip> <hardware irq and trigger> <handlers>"
        const std::size_t first = 1 + cpus + 2;
        // A row too short for that layout still gives its last word; a row with the key alone
        // gives none.
        if (w.size() <= first) return w.size() > 1 ? std::optional(w.back()) : std::nullopt;
        std::string names = w[first];
        for (std::size_t i = first + 1; i < w.size(); ++i) names += " " + w[i];
        return names;
    }
    return std::nullopt;
}

std::optional<std::string> wakeSourceWord(std::string_view text) {
    // Order matters: "btusb" is bluetooth before it is usb, "xhci" is usb before "hci" is bluetooth.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kRules{{
        {"pnp0c0d", "lid"},
        {"pnp0c0c", "powerbutton"},
        {"acpi0003", "acattach"},
        {"alarmtimer", "rtc"},
        {"rtc", "rtc"},
        {"btusb", "bluetooth"},
        {"bluetooth", "bluetooth"},
        {"xhci", "usb"},
        {"ehci", "usb"},
        {"usb", "usb"},
        {"wlan", "wlan"},
        {"phy", "wlan"},
        {"hci", "bluetooth"},
        {"i8042", "hid"},
        {"serio", "hid"},
        {"hid", "hid"},
    }};
    // The rules are spelled in lower case, so the text must be lowered before the search; a new
    // rule must be lower case too.
    const std::string lower = ascii::lowered(text);
    for (const auto& [sought, word] : kRules)
        if (lower.find(sought) != std::string::npos) return std::string(word);
    return std::nullopt;
}

std::optional<std::string> wakeSource(const std::vector<WakeupSource>& before,
                                      const std::vector<WakeupSource>& after,
                                      const std::optional<std::string>& irqName) {
    std::map<std::pair<std::string, std::string>, std::uint64_t> counts;
    // Keyed by name and driver together, so sources that share a name but not a driver stay apart.
    // If both are equal, the later count replaces the earlier one.
    for (const auto& s : before) counts[{s.name, s.driver}] = s.count;
    const WakeupSource* best = nullptr;
    std::uint64_t bestGrowth = 0;
    bool bestKnown = false;
    for (const auto& s : after) {
        const auto it = counts.find({s.name, s.driver});
        // A source that appeared during the sleep (a device plugged in) counts from zero.
        const std::uint64_t was = it != counts.end() ? it->second : 0;
        // Skips unchanged counts and also ones that went down, where the unsigned subtraction
        // below would wrap to a huge growth.
        if (s.count <= was) continue;
        const std::uint64_t growth = s.count - was;
        const bool known = wakeSourceWord(s.name + " " + s.driver).has_value();
        // A known word outranks growth: a known source that grew by 1 replaces an unknown one that
        // grew by 5. Within the same rank only a strictly larger growth wins, so on a tie the
        // earlier source stays.
        if (best == nullptr || (known && !bestKnown) || (known == bestKnown && growth > bestGrowth)) {
            best = &s;
            bestGrowth = growth;
            bestKnown = known;
        }
    }
    if (best != nullptr) {
        if (auto word = wakeSourceWord(best->name + " " + best->driver)) return word;
        return best->driver.empty() ? best->name : best->driver;
    }
    if (irqName && !irqName->empty()) return wakeSourceWord(*irqName).value_or(*irqName);
    return std::nullopt;
}

// An empty callback is replaced by the real journal or logind. The default lock query copies
// root_, not the parameter, which has been moved from by then; this relies on root_ being declared
// before inhibitors_.
WakeSourceRecorder::WakeSourceRecorder(FsRoot root, Send send, Inhibitors inhibitors)
    : root_(std::move(root)),
      send_(send ? std::move(send) : Send(sendJournalEntry)),
      inhibitors_(inhibitors ? std::move(inhibitors)
                             : Inhibitors([root = root_] { return logindInhibitors({}, 1, root); })) {}

void WakeSourceRecorder::sleeping(double now) {
    asleepSince_ = now;
    // Until the next resume, noteInhibitors has no wake to measure against and returns nothing.
    resumedAt_.reset();
    before_ = wakeupSources(root_);
}

std::optional<JournalFields> WakeSourceRecorder::resumed(double now) {
    if (!asleepSince_) return std::nullopt;
    const double since = *asleepSince_;
    // Consumes the sleep, so a second resume signal without a new sleep writes nothing.
    asleepSince_.reset();
    resumedAt_ = now;
    // The baseline must be set before noteInhibitors runs, which uses it to pass over undated
    // locks that were already held.
    heldAtResume_ = inhibitors_().value_or(std::vector<LogindInhibitor>{});
    noteInhibitors(now);
    const auto source = wakeSource(before_, wakeupSources(root_), wakeupIrqName(root_));
    before_.clear();
    if (!source) return std::nullopt;
    JournalFields fields{{"MESSAGE", "Woke from sleep due to " + *source},
                         {"MESSAGE_ID", std::string(kWakeSourceMessageId)},
                         {"WAKE_SOURCE", *source},
                         {"SLEEP_USEC", micros(since)},
                         {"RESUME_USEC", micros(now)},
                         {"SYSLOG_IDENTIFIER", "Korvista"}};
    send_(fields);
    return fields;
}

namespace {

// The start time is not compared, so two looks at a lock match on its other fields alone.
bool sameLock(const LogindInhibitor& a, const LogindInhibitor& b) {
    return a.what == b.what && a.who == b.who && a.why == b.why && a.mode == b.mode && a.uid == b.uid &&
           a.pid == b.pid;
}

// Only "block" locks count, and the colon-separated list is compared by whole words:
// "shutdown:sleep" matches, "handle-suspend-key" does not.
bool blocksSleepOrIdle(const LogindInhibitor& lock) {
    if (lock.mode != "block") return false;
    for (std::string_view what = lock.what; !what.empty();) {
        const auto colon = what.find(':');
        const auto word = what.substr(0, colon);
        if (word == "sleep" || word == "idle") return true;
        // The npos test ends the loop after the last word; npos + 1 would wrap to 0 and start the
        // same text again.
        what = colon == std::string_view::npos ? std::string_view() : what.substr(colon + 1);
    }
    return false;
}

}  // namespace

std::vector<JournalFields> WakeSourceRecorder::noteInhibitors(double now) {
    std::vector<JournalFields> sent;
    if (!resumedAt_) return sent;
    const auto locks = inhibitors_();
    // No answer differs from an empty list: noted_ stays as it is, so locks already written aren't
    // written again once logind answers.
    if (!locks) return sent;
    // A lock let go and taken again is another lock.
    std::erase_if(noted_, [&](const LogindInhibitor& n) {
        return std::none_of(locks->begin(), locks->end(), [&](const auto& l) { return sameLock(l, n); });
    });
    for (const auto& lock : *locks) {
        if (!blocksSleepOrIdle(lock)) continue;
        const auto seen = [&](const std::vector<LogindInhibitor>& list) {
            return std::any_of(list.begin(), list.end(), [&](const auto& l) { return sameLock(l, lock); });
        };
        if (seen(noted_)) continue;
        // A lock already held at the resume counts only when logind dates it near the wake; a new one was
        // taken between two looks, so the look that found it dates it when logind does not.
        double since = now;
        if (lock.since)
            since = *lock.since;
        else if (seen(heldAtResume_))
            continue;
        // With a resume at 1000, a lock dated 990 is written and one dated 989 is not.
        if (since < *resumedAt_ - 10) continue;
        const auto comm = root_.readLine("/proc/" + std::to_string(lock.pid) + "/comm");
        // The pid's command name is preferred; if that process is gone or unreadable, the name the
        // lock was taken under stands in.
        const std::string process = comm && !comm->empty() ? *comm : lock.who;
        JournalFields fields{{"MESSAGE", process + " blocked " + lock.what + ": " + lock.why},
                             {"MESSAGE_ID", std::string(kInhibitorMessageId)},
                             {"INHIBITOR_WHAT", lock.what},
                             {"INHIBITOR_WHO", lock.who},
                             {"INHIBITOR_WHY", lock.why},
                             {"INHIBITOR_PID", std::to_string(lock.pid)},
                             {"INHIBITOR_PROCESS", process},
                             {"SINCE_USEC", micros(since)},
                             {"SYSLOG_IDENTIFIER", "Korvista"}};
        send_(fields);
        // Remembered whatever send_ returned, so a later look does not send the same lock again.
        noted_.push_back(lock);
        sent.push_back(std::move(fields));
    }
    return sent;
}

}  // namespace korvista::platform
