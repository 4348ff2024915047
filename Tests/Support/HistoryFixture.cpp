/*
 * Writes three weeks of made-up but repeatable history for one fictional machine, and returns the
 * times, ids and paths a test needs to check against it. For each minute a Moment says what the
 * machine is doing, and snapshotAt() turns it, together with hashed noise, into a full snapshot
 * for the store. Slow moments, app stops and two finer-grained sessions go into the same database,
 * which is flushed and closed before the rest is written. A hang report, an alert log, alert
 * settings and automation rules follow. Times are counted back from one rounded "now", so that the
 * parts agree with each other.
 */
#include "Support/HistoryFixture.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationRule.hpp"
#include "KorvistaCore/Events/AppStop.hpp"
#include "KorvistaCore/Events/FreezeSample.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/History/WeeklyReport.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista::test {

namespace {

// Times are in seconds. The size unit is a double so that it can be multiplied by fractions before
// the result is cut to whole bytes.
constexpr double kMinute = 60;
constexpr double kHour = 3600;
constexpr double kDay = 86400;
constexpr double kGiB = 1024.0 * 1024 * 1024;
constexpr int kDays = 21;

// Pids far above any this machine hands out, so the stored commands are the names alone.
constexpr std::int32_t kPidBase = 3'900'000;

// A value in [0, 1) that depends only on its inputs (splitmix64).
double noise(std::uint64_t index, std::uint64_t salt) {
    // Index and salt are multiplied by different constants, so swapping them gives another value.
    // The unsigned arithmetic wraps on overflow, which is well defined and gives the same bits on
    // each run.
    std::uint64_t z = index * 0x9E3779B97F4A7C15ULL + salt * 0xBF58476D1CE4E5B9ULL + 0x94D049BB133111EBULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the divisor is 2^53.
    // The largest result is therefore (2^53 - 1) / 2^53, just below 1.
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

// Applications are identified by the path of their desktop file, which group() also uses as the
// bundle path; the command line tool has a "tool:" id and no such path.
const std::string kBrowser = "/usr/share/applications/firefox-esr.desktop";
const std::string kEditor = "/usr/share/applications/org.gnome.TextEditor.desktop";
const std::string kTerminal = "/usr/share/applications/org.gnome.Terminal.desktop";
const std::string kMusic = "/usr/share/applications/org.gnome.Rhythmbox3.desktop";
const std::string kNode = "tool:node";

// Builds one process with its disk rates at zero and its network rates left unset here; callers
// fill in the rates that matter. `cpu` is in percent of one core, so it may go above 100, and
// `memory` is in bytes with the fraction dropped.
ProcessSample process(std::int32_t pid, const std::string& name, double cpu, double memory, double started) {
    ProcessSample p;
    p.pid = kPidBase + pid;
    p.ppid = 1;
    p.uid = 1000;
    p.name = name;
    p.startTime = started;
    p.cpuPercent = cpu;
    p.memory = static_cast<std::uint64_t>(memory);
    p.diskReadRate = p.diskWriteRate = 0;
    return p;
}

// Adds up the processes, so a group's totals match its members. Rates must be set on the processes
// before they are handed over, since they are summed here once.
AppGroup group(const std::string& id, const std::string& name, AppGroup::Kind kind,
               std::vector<ProcessSample> processes) {
    AppGroup g;
    g.id = id;
    g.name = name;
    g.kind = kind;
    if (kind == AppGroup::Kind::app) g.bundlePath = id;
    g.processes = std::move(processes);
    // Walks the moved-to list, because the parameter has been emptied by now. A missing rate
    // counts as 0, so a group with at least one process ends up with a value for each of the four
    // rates.
    for (const auto& p : g.processes) {
        g.cpuPercent += p.cpuPercent;
        g.memory += p.memory;
        g.diskReadRate = g.diskReadRate.value_or(0) + p.diskReadRate.value_or(0);
        g.diskWriteRate = g.diskWriteRate.value_or(0) + p.diskWriteRate.value_or(0);
        g.netInRate = g.netInRate.value_or(0) + p.netInRate.value_or(0);
        g.netOutRate = g.netOutRate.value_or(0) + p.netOutRate.value_or(0);
    }
    return g;
}

// The shape of one moment of the fictional machine.
struct Moment {
    bool working = false;  // working hours
    bool building = false;
    bool slow = false;      // inside the slow moment 100 to 80 minutes before now
    bool weakWiFi = false;  // the hour around five hours before now
    // The two scales multiply processor load only; memory and traffic are not affected.
    double browserScale = 1;
    double nodeScale = 1;
};

// The result depends on the arguments alone, so the same call gives the same figures. Callers pass
// one processStart throughout, which gives each pid the same start time in all snapshots.
SystemSnapshot snapshotAt(double t, double interval, std::uint64_t index, const Moment& m,
                          double processStart) {
    SystemSnapshot s;
    s.date = t;
    s.interval = interval;

    // Four salts give four separate values in [0, 1) for the same index. Figures that share one of
    // them rise and fall together.
    const double n1 = noise(index, 1), n2 = noise(index, 2), n3 = noise(index, 3), n4 = noise(index, 4);
    // Browser: a main process, content processes and a media decoder.
    const double web = (m.working ? 14 + 18 * n1 : 1.5 + 2 * n1) * m.browserScale;
    // While working this is 1.9 to 2.3 GiB, and 3.2 GiB more in the slow moment.
    const double webMemory = (m.working ? 1.9 : 1.3) * kGiB + 0.4 * kGiB * n2 + (m.slow ? 3.2 * kGiB : 0);
    // The processor shares add up to 1, and so do the memory shares, so the five processes
    // together make up `web` and `webMemory`. In the slow moment the second process gets 160
    // percent and 2 GiB on top: with n2 = 0 in working hours the browser reaches 1.9 + 3.2 + 2 =
    // 7.1 GiB.
    std::vector<ProcessSample> browser{
        process(101, "firefox-esr", web * 0.35, webMemory * 0.30, processStart),
        process(102, "Web Content", web * 0.30 + (m.slow ? 160 : 0),
                webMemory * 0.28 + (m.slow ? 2 * kGiB : 0), processStart + 40),
        process(103, "Web Content", web * 0.15, webMemory * 0.18, processStart + 41),
        process(104, "Isolated Web Co", web * 0.15, webMemory * 0.20, processStart + 42),
        process(105, "RDD Process", web * 0.05, webMemory * 0.04, processStart + 43),
    };
    // Each of the five processes receives this rate, so the group's total is five times as much:
    // 300 kB/s to 2.3 MB/s while working.
    for (auto& p : browser) p.netInRate = m.working ? 60'000 + 400'000 * n3 : 4'000 * n3;
    // Only the main process sends and writes to disk.
    browser[0].netOutRate = m.working ? 20'000 + 40'000 * n4 : 800 * n4;
    browser[0].diskWriteRate = m.working ? 150'000 * n4 : 5'000;

    std::vector<ProcessSample> editor{process(201, "gnome-text-editor", m.working ? 2 + 6 * n2 : 0.3,
                                              380e6 + 40e6 * n1, processStart + 100)};

    std::vector<ProcessSample> terminal{
        process(301, "gnome-terminal-server", 0.5 + n3, 95e6, processStart + 200),
        process(302, "bash", 0.05, 6e6, processStart + 201),
    };
    // The build tools are added to the terminal's processes, so their load counts towards Terminal
    // and not towards an app of their own.
    if (m.building) {
        terminal.push_back(process(303, "cargo", 25 + 10 * n1, 450e6, processStart + 3000));
        // Between 280 and 400 percent, that is 2.8 to 4 of the machine's eight cores.
        terminal.push_back(
            process(304, "rustc", 280 + 120 * n2, 1.6 * kGiB + 0.3 * kGiB * n3, processStart + 3001));
        // back() is the compiler only because it was pushed last; another process added after it
        // would take these rates instead.
        terminal.back().diskWriteRate = 30e6 + 20e6 * n4;
        terminal.back().diskReadRate = 8e6 * n1;
    }

    std::vector<ProcessSample> music{
        process(401, "rhythmbox", m.working ? 1.2 + n4 : 0.1, 210e6, processStart + 300)};
    music[0].netInRate = m.working ? 40'000 : 0;

    // While working the two processes together use 4 to 16 percent, or 10 to 40 percent at a scale
    // of 2.5.
    std::vector<ProcessSample> node{
        process(501, "node", (m.working ? 3 + 9 * n3 : 0.4) * m.nodeScale, 520e6 + 60e6 * n2,
                processStart + 400),
        process(502, "node", (m.working ? 1 + 3 * n4 : 0.1) * m.nodeScale, 180e6, processStart + 401),
    };

    // The offsets are negative, so these processes started before the applications did.
    std::vector<ProcessSample> system{
        process(1, "systemd", 0.1, 14e6, processStart - 3600),
        process(601, "Xorg", 2 + 3 * n1, 140e6, processStart - 3500),
        process(602, "systemd-journald", 0.3 + n2, 60e6, processStart - 3590),
    };

    // The process lists are moved into their groups and are empty from here on; later changes have
    // to go through s.apps.
    s.apps = {group(kBrowser, "Firefox ESR", AppGroup::Kind::app, std::move(browser)),
              group(kEditor, "Text Editor", AppGroup::Kind::app, std::move(editor)),
              group(kTerminal, "Terminal", AppGroup::Kind::app, std::move(terminal)),
              group(kMusic, "Rhythmbox", AppGroup::Kind::app, std::move(music)),
              group(kNode, "node", AppGroup::Kind::tool, std::move(node)),
              group(std::string(AppGroup::systemID), AppGroup::systemName(), AppGroup::Kind::system,
                    std::move(system))};

    // A share of the machine's power by processor load, so the energy rankings have figures.
    for (auto& g : s.apps) g.powerWatts = g.cpuPercent * 0.05;

    // The machine's own figures are derived from the finished groups, so they cannot contradict
    // the list of apps.
    double appCPU = 0, appMemory = 0, readRate = 0, writeRate = 0, inRate = 0, outRate = 0;
    for (const auto& g : s.apps) {
        appCPU += g.cpuPercent;
        appMemory += static_cast<double>(g.memory);
        readRate += g.diskReadRate.value_or(0);
        writeRate += g.diskWriteRate.value_or(0);
        inRate += g.netInRate.value_or(0);
        outRate += g.netOutRate.value_or(0);
    }
    constexpr int cores = 8;
    // Apps count one core as 100 percent, the machine all eight. Apps adding up to 400 percent
    // give 50, split into 39 user and 11 system with 50 idle. The cap leaves at least 3 percent
    // idle.
    const double machine = std::min(97.0, appCPU / cores);
    s.cpu.user = machine * 0.78;
    s.cpu.system = machine * 0.22;
    s.cpu.idle = 100 - machine;

    s.memory.total = static_cast<std::uint64_t>(16 * kGiB);
    // 2.6 GiB come on top of what the listed groups use.
    s.memory.app = static_cast<std::uint64_t>(appMemory + 2.6 * kGiB);
    s.memory.wired = static_cast<std::uint64_t>(1.1 * kGiB);
    s.memory.compressed = static_cast<std::uint64_t>(m.slow ? 1.8 * kGiB : 0.1 * kGiB * n1);
    s.memory.cachedFiles = static_cast<std::uint64_t>(3 * kGiB);
    // Read only after the memory fields above are filled in. The slow moment is critical whatever
    // the sum; otherwise the warning starts above 12.5 of the 16 GiB.
    const double used = static_cast<double>(s.memory.used());
    s.memory.pressure = m.slow               ? MemoryPressure::critical
                        : used > 12.5 * kGiB ? MemoryPressure::warning
                                             : MemoryPressure::normal;

    // Disk rates have some background activity on top of the apps, 0.2 to 1 MB/s read and 0.1 to
    // 0.4 MB/s written, while the network rates are exactly the sum of the apps.
    s.disk.readRate = readRate + 200'000 + 800'000 * n2;
    s.disk.writeRate = writeRate + 100'000 + 300'000 * n3;
    s.network.inRate = inRate;
    s.network.outRate = outRate;
    s.gpu = GPUStats{"GPU", m.working ? 8 + 14 * n4 : 1 + 2 * n4, static_cast<std::uint64_t>(600e6)};
    // A card that reports engine time per client; the apps draw little.
    for (auto& g : s.apps) g.gpuPercent = g.gpuPercent.value_or(0);

    // The slow moment is tested first, so it decides the level even if a build runs at the same
    // time; the fan speed below uses the same order.
    s.thermal = m.slow ? ThermalLevel::serious : m.building ? ThermalLevel::fair : ThermalLevel::nominal;
    // Temperature follows load: 50 percent gives 67 degrees, and the cap of 97 percent gives 90.5.
    s.sensors.cpuTemperature = 42 + machine * 0.5;
    s.sensors.fans = {SensorStats::Fan{"Fan",
                                       m.slow       ? 5200 + 300 * n1
                                       : m.building ? 3900 + 400 * n1
                                                    : 1800 + 12 * machine + 60 * n2,
                                       1200.0, 6000.0}};

    // A laptop on its adapter, charged.
    BatteryStats battery;
    battery.percent = 100;
    battery.isPluggedIn = true;
    battery.isFullyCharged = true;
    // A machine at 50 percent load draws 4 + 17.5 = 21.5 watts.
    battery.systemPower = 4 + machine * 0.35;
    // Reads back the value set just above, so the two lines cannot change places.
    battery.adapterInputPower = *battery.systemPower + 1.5;
    s.battery = battery;

    WiFiInfo wifi;
    wifi.ssid = "Workshop";
    // Gives -79 to -85 in the weak hour and -50 to -59 otherwise, rounded to whole numbers. The
    // noise floor below stays between -93 and -90.
    wifi.rssi = static_cast<std::int64_t>(std::lround(m.weakWiFi ? -79 - 6 * n3 : -50 - 9 * n3));
    wifi.noise = static_cast<std::int64_t>(std::lround(-93 + 3 * n4));
    wifi.channel = 36;
    wifi.band = "5 GHz";
    s.wifi = wifi;
    return s;
}

// Works on UTC days and hours, so the result does not depend on the time zone of the machine
// running the test.
bool isWorking(double t) {
    const auto day = static_cast<std::int64_t>(std::floor(t / kDay));
    // Day 0 gives 3, a Thursday, and day 4 gives 0, a Monday. Adding 7 before the second remainder
    // keeps the result from going negative for days before 1970.
    const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);  // 0 = Monday (1970-01-01 was a Thursday)
    const double hour = std::fmod(t, kDay) / kHour;
    // Weekdays from 8 to 19 h UTC, weekends from 10 to 17 h.
    return weekday < 5 ? hour >= 8 && hour < 19 : hour >= 10 && hour < 17;
}

// The unit of the figures depends on the kind: a memory culprit's value is in bytes, a processor
// one's in percent and a hang's in seconds.
SlowMoment::Cause cause(SlowMoment::Kind kind, double seconds, double peak,
                        std::vector<SlowMoment::Culprit> apps) {
    SlowMoment::Cause c;
    c.kind = kind;
    c.seconds = seconds;
    c.peak = peak;
    c.apps = std::move(apps);
    return c;
}

// Takes a length in seconds and stores the end it leads to.
SlowMoment slowMoment(double start, double length, SlowMoment::Severity severity,
                      std::vector<SlowMoment::Cause> causes) {
    SlowMoment m;
    m.start = start;
    m.end = start + length;
    m.severity = severity;
    m.causes = std::move(causes);
    return m;
}

// `host` is the app the stopped process belonged to, or nullopt where there is none.
AppStop appStop(double date, std::int32_t pid, std::string name, std::string identifier,
                std::optional<std::string> host, AppStop::Kind kind, std::int64_t ns, std::uint64_t code) {
    AppStop s;
    s.date = date;
    s.pid = pid;
    s.name = std::move(name);
    s.identifier = std::move(identifier);
    s.hostBundleID = std::move(host);
    s.kind = kind;
    // The field has a trailing underscore because the plain word is reserved in C++.
    s.namespace_ = ns;
    s.code = code;
    return s;
}

}  // namespace

// Only returns the pairs; the caller has to put them into the environment of the program that is
// to read the fixture.
std::vector<std::pair<std::string, std::string>> HistoryFixture::environment() const {
    return {{"XDG_DATA_HOME", dataHome().string()},
            {"XDG_STATE_HOME", stateHome().string()},
            {"XDG_CONFIG_HOME", configHome().string()},
            {"KORVISTA_HISTORY_DB", database().string()}};
}

// Replaces a database already at that path and also writes to `settings`. The store is open only
// within the inner block; the report, alerts and rules are written after it has closed.
HistoryFixtureFacts writeHistoryFixture(const HistoryFixture& where, double now, Defaults& settings) {
    HistoryFixtureFacts facts;
    // Rounds down to a whole minute: 1000030 becomes 1000020. Everything below counts from this
    // value and not from the argument, so the minute loop lands exactly on its end.
    facts.now = std::floor(now / kMinute) * kMinute;
    facts.start = facts.now - kDays * kDay;
    facts.browserID = kBrowser;
    facts.editorID = kEditor;
    facts.terminalID = kTerminal;
    facts.slowMomentStart = facts.now - 100 * kMinute;
    facts.slowMomentEnd = facts.now - 80 * kMinute;
    // An hour before the first snapshot, which is more than the largest offset snapshotAt() adds
    // (3001 seconds), so no process starts after it was first recorded.
    const double processStart = facts.start - kHour;

    // The folder has to exist before the store opens its file in it.
    platform::createFolders(where.database().parent_path());
    std::error_code ignored;
    // An SQLite database may have a write-ahead log and a shared memory file beside it; they are
    // removed too, so that a new database does not meet a log left by an old one.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(where.database().string() + suffix, ignored);

    {
        // The store's first minute starts at the clock's time when it opens.
        ManualClock clock(facts.start - kMinute);
        // Declared after the clock, so it is destroyed before the clock it was given.
        HistoryStore store(where.database(), clock);

        const double lastWeek = WeeklyReport::weekBounds(facts.now, false).first;
        std::uint64_t index = 0;
        // Both ends are included: 21 days of 1440 minutes and one more make 30241 snapshots. The
        // times are whole seconds, which a double adds up without rounding error.
        for (double t = facts.start; t <= facts.now; t += kMinute, ++index) {
            Moment m;
            // Set first because a build needs it. Indexes 97 to 102, for example, are a build only
            // if they fall in working hours.
            m.working = isWorking(t);
            // A build of a few minutes now and then while working.
            m.building = m.working && (index % 97) < 6;
            // The end is excluded, so this covers twenty snapshots, from 100 to 81 minutes before
            // now. It does not look at working hours, so the slow moment exists whatever time the
            // test runs.
            m.slow = t >= facts.slowMomentStart && t < facts.slowMomentEnd;
            m.weakWiFi = t >= facts.now - 5.5 * kHour && t < facts.now - 4.5 * kHour;
            // From last week on the browser works a quarter harder than the week before, and the node tool
            // two and a half times as hard: a sharp rise in energy.
            m.browserScale = t >= lastWeek ? 1.25 : 1.0;
            m.nodeScale = t >= lastWeek ? 2.5 : 1.0;
            store.writer().record(snapshotAt(t, kMinute, index, m, processStart));
            // Keep the queue short.
            if (index % 2000 == 0) (void)store.reader().oldestSample();
        }
        // The clock stood still during the loop, as each snapshot carries its own date. It is
        // moved to the end before the flush, so the store then sees the time the history runs up
        // to.
        clock.setNow(facts.now);
        store.flush();

        const auto culprit = [](const std::string& id, const std::string& name, double value) {
            return SlowMoment::Culprit{id, name, value};
        };
        using Kind = SlowMoment::Kind;
        using Severity = SlowMoment::Severity;
        // The first entry spans the same twenty minutes in which the snapshots are slow. A
        // moment's causes may overlap and be shorter than it: here 1140 and 600 seconds within
        // 1200.
        const std::vector<SlowMoment> moments{
            slowMoment(facts.slowMomentStart, facts.slowMomentEnd - facts.slowMomentStart, Severity::bad,
                       {cause(Kind::memory, 1140, 4, {culprit(kBrowser, "Firefox ESR", 5.9 * kGiB)}),
                        cause(Kind::cpu, 600, 91,
                              {culprit(kBrowser, "Firefox ESR", 63), culprit(kNode, "node", 12)})}),
            slowMoment(facts.now - 4 * kHour, 95, Severity::noticeable,
                       {cause(Kind::disk, 95, 78e6, {culprit(kTerminal, "Terminal", 52e6)})}),
            slowMoment(facts.now - 7 * kHour, 14, Severity::severe,
                       {cause(Kind::hang, 14, 14, {culprit(kEditor, "Text Editor", 14)})}),
            slowMoment(facts.now - 10 * kHour, 240, Severity::noticeable,
                       {cause(Kind::thermal, 240, 2, {culprit(kTerminal, "Terminal", 340)})}),
            slowMoment(facts.now - 2 * kDay - 3 * kHour, 420, Severity::bad,
                       {cause(Kind::swap, 420, 2.1 * kGiB, {culprit(kBrowser, "Firefox ESR", 4.2 * kGiB)})}),
            slowMoment(facts.now - 5 * kDay - 6 * kHour, 75, Severity::noticeable,
                       {cause(Kind::gpu, 75, 96, {culprit(kBrowser, "Firefox ESR", 71)})}),
            slowMoment(facts.now - 10 * kDay - 2 * kHour, 900, Severity::severe,
                       {cause(Kind::cpu, 900, 99, {culprit(kTerminal, "Terminal", 690)})}),
            slowMoment(facts.now - 16 * kDay, 130, Severity::noticeable,
                       {cause(Kind::memory, 130, 2, {culprit(kNode, "node", 1.4 * kGiB)})}),
        };
        // The start times are also kept in the facts, in the order of this list until they are
        // sorted below.
        for (const auto& moment : moments) {
            store.writer().recordSlowMoment(moment);
            facts.slowMoments.push_back(moment.start);
        }

        // Namespace 1 is memory (code 2 over the app's limit, others the machine short of it); 4 a hang.
        const std::vector<AppStop> stops{
            appStop(facts.now - 3 * kHour + 12.5, kPidBase + 102, "WebContent", "WebContent", "firefox-esr",
                    AppStop::Kind::appService, 1, 2),
            appStop(facts.now - 30 * kHour + 3.25, kPidBase + 501, "node", "node", std::nullopt,
                    AppStop::Kind::process, 1, 9),
            appStop(facts.now - 9 * kDay + 40, kPidBase + 701, "tracker-miner-fs-3", "tracker-miner-fs-3",
                    std::nullopt, AppStop::Kind::service, 4, 0),
        };
        // The first two stops use pids that also occur in the snapshots, those of a browser
        // content process and of node; the third pid appears nowhere else.
        store.writer().recordAppStops(stops);
        for (const auto& s : stops) facts.appStops.push_back(s.date);

        // Two finished sessions at five-second resolution.
        struct SessionPlan {
            const char* name;
            double start;
            double length;
            bool building;
        };
        const SessionPlan plans[] = {
            {"Release build", facts.now - 6 * kDay - 5 * kHour, 25 * kMinute, true},
            {"Video call", facts.now - 2 * kDay - 7 * kHour, 40 * kMinute, false},
        };
        // Starts far above the 30241 indexes of the minute loop, so the sessions draw different
        // noise. It runs on from the first session into the second for the same reason.
        std::uint64_t sessionIndex = 1'000'000;
        for (const auto& plan : plans) {
            const auto id = store.startSession(plan.name, plan.start);
            // The first snapshot comes one interval after the start and the last one at the end,
            // so 25 minutes give 300 snapshots and 40 minutes give 480.
            for (double t = plan.start + 5; t <= plan.start + plan.length; t += 5, ++sessionIndex) {
                Moment m;
                m.working = true;
                // The build takes the first 70 percent of its session, 17.5 of 25 minutes, and
                // leaves a quieter tail.
                m.building = plan.building && t < plan.start + plan.length * 0.7;
                m.browserScale = plan.building ? 0.6 : 1.8;
                store.writer().recordSession(id, snapshotAt(t, 5, sessionIndex, m, processStart));
            }
            // The session is ended only after its last snapshot has been handed over, with the
            // planned end and not the clock's time.
            store.writer().stopSession(id, plan.start + plan.length);
            facts.sessions.push_back(id);
        }
        // Writes out what is still queued before closing, so the database is complete for the next
        // program that opens it.
        store.flush();
        store.close();
    }
    // Newest first, whatever order the lists above were written in.
    std::sort(facts.slowMoments.begin(), facts.slowMoments.end(), std::greater<>());
    std::sort(facts.appStops.begin(), facts.appStops.end(), std::greater<>());

    // The hang: its sample report and its alert.
    const double hangStart = facts.now - 7 * kHour;
    // The same pid the editor has in the snapshots.
    const std::int32_t editorPid = kPidBase + 201;
    FreezeSample::Stack stack;
    // On Linux a process's main thread has the process's own pid as its thread id.
    stack.tid = editorPid;
    // Innermost call first, ending in main. Each address lies above its module's base in the list
    // below: 0x55d0c3e21f40 is offset 0x21f40 in the editor's program.
    stack.frames = {
        {0x7f3a10a4b2c0, "__GI___poll", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
        {0x7f3a11c0d9e1, "g_main_context_iterate", "/usr/lib/x86_64-linux-gnu/libglib-2.0.so.0"},
        {0x55d0c3e21f40, "editor_document_save_sync", "/usr/bin/gnome-text-editor"},
        {0x55d0c3e0a114, "editor_window_close_request", "/usr/bin/gnome-text-editor"},
        {0x7f3a11c0dc10, "g_main_loop_run", "/usr/lib/x86_64-linux-gnu/libglib-2.0.so.0"},
        {0x55d0c3e01a07, "main", "/usr/bin/gnome-text-editor"},
    };
    // Eighty equal stacks describe a thread that was in the same place each time it was sampled.
    const std::vector<FreezeSample::Stack> stacks(80, stack);
    const std::vector<std::pair<std::string, std::uint64_t>> bases{
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", 0x7f3a10a00000},
        {"/usr/lib/x86_64-linux-gnu/libglib-2.0.so.0", 0x7f3a11b00000},
        {"/usr/bin/gnome-text-editor", 0x55d0c3e00000}};
    // The path is kept because the hang's alert has to point to this very file.
    facts.hangSample = where.freezes() / FreezeSample::fileName("Text Editor", hangStart);
    platform::saveFile(facts.hangSample,
                       FreezeSample::reportText("Text Editor", editorPid, "/usr/bin/gnome-text-editor",
                                                hangStart, 8, stacks, 0, bases));

    const auto alert = [](std::string id, double date, AppAlert::Kind kind, std::optional<std::string> appID,
                          std::string appName, std::string title, std::string detail) {
        AppAlert a;
        a.id = std::move(id);
        a.date = date;
        a.kind = kind;
        a.appID = std::move(appID);
        a.appName = std::move(appName);
        a.title = std::move(title);
        a.detail = std::move(detail);
        return a;
    };
    // The hang must stay first, as the lines after the list reach it through front(). It is dated
    // 14 seconds after the freeze began, which matches the length in its text and in the slow
    // moment.
    std::vector<AppAlert> alerts{
        alert("6F1C2A9E-4B3D-4E5F-8A7B-1C2D3E4F5A60", hangStart + 14, AppAlert::Kind::hang, std::nullopt,
              "Text Editor", "Text Editor stopped responding",
              "It froze for 14 seconds. It was stuck in editor_document_save_sync, waiting in __GI___poll."),
        alert("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9", facts.slowMomentStart + 5 * kMinute,
              AppAlert::Kind::memoryPressure, std::nullopt, "Memory", "Memory pressure is critical",
              "Firefox ESR uses 5.9 GB. Quitting apps you are not using frees memory."),
        alert("1B2C3D4E-5F60-4172-8394-A5B6C7D8E9F0", facts.now - 26 * kHour, AppAlert::Kind::cpu, kBrowser,
              "Firefox ESR", "Firefox ESR is using a lot of CPU", "Above 70% of one core for 12 minutes."),
        alert("2C3D4E5F-6071-4283-94A5-B6C7D8E9F0A1", facts.now - 3 * kDay, AppAlert::Kind::disk, kTerminal,
              "Terminal", "Terminal is writing a lot to disk", "52 MB/s for 6 minutes."),
        alert("3D4E5F60-7182-4394-A5B6-C7D8E9F0A1B2", facts.now - 6 * kDay, AppAlert::Kind::weekly,
              std::nullopt, "Weekly", "Your week in review",
              "Firefox ESR used 25% more processor time than the week before."),
    };
    // Has to happen before the log is saved, or the stored alert would lack its report.
    alerts.front().reportPath = facts.hangSample.string();
    facts.hangAlertID = alerts.front().id;
    AlertLog::save(alerts, where.alertLog());

    AlertSettings alertSettings;
    // Only the music player occurs as a group in the snapshots; the other two ids have no history
    // of their own.
    alertSettings.ignoredApps = {kMusic, "/usr/share/applications/removed-app.desktop", "tool:cargo"};
    AlertSettings::store(settings, alertSettings);

    const auto rule = [](std::string id, bool enabled, AutomationRule::Trigger trigger,
                         AutomationRule::Action action, AutomationRule::Mode mode) {
        AutomationRule r;
        r.id = std::move(id);
        r.enabled = enabled;
        r.trigger = std::move(trigger);
        r.action = std::move(action);
        r.mode = mode;
        return r;
    };
    // The rules cover both the asking and the automatic mode, and one of them is disabled. Two
    // refer to apps by the same ids as the snapshots, so they match recorded groups.
    AutomationRule::storeAll(
        settings,
        {rule("A1B2C3D4-E5F6-4718-893A-4B5C6D7E8F90", true, AutomationRule::BatteryBelow{20},
              AutomationRule::Notify{}, AutomationRule::Mode::ask),
         rule("B2C3D4E5-F607-4829-9A4B-5C6D7E8F9001", true,
              AutomationRule::AppMemoryAbove{kBrowser, "Firefox ESR", 4}, AutomationRule::QuitTriggeringApp{},
              AutomationRule::Mode::ask),
         rule("C3D4E5F6-0718-493A-AB5C-6D7E8F900112", true, AutomationRule::DevServerIdle{36},
              AutomationRule::StopDevServer{}, AutomationRule::Mode::automatic),
         rule("D4E5F607-1829-4A4B-BC6D-7E8F90011223", false,
              AutomationRule::AppCPUAbove{kNode, "node", 150, 10}, AutomationRule::QuitApp{kNode, "node"},
              AutomationRule::Mode::ask),
         rule("E5F60718-293A-4B5C-8D7E-8F9001122334", true, AutomationRule::MemoryPressureCritical{5},
              AutomationRule::Notify{}, AutomationRule::Mode::automatic)});
    return facts;
}

}  // namespace korvista::test
