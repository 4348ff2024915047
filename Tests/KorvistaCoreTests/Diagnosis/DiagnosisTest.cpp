/*
 * Pins down which conditions the diagnosis reports, how severe it calls them, what it says and
 * which action it offers. The helpers build a quiet snapshot and wrap it as input; a test then
 * raises one reading, runs the whole diagnosis and picks out a finding by its id. Because the
 * starting point triggers nothing, a finding comes from the reading that was changed. Limits are
 * tested at the exact value and just past it. The last test covers the level above: the order of
 * the findings and the headline and summary drawn from them. Tests that compare formatted text set
 * the process-wide locale at their start and reset it at their end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "KorvistaCore/Diagnosis/Diagnosis.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Status/KnownProcesses.hpp"

namespace korvista {
namespace {

using Severity = Diagnosis::Severity;
using Action = Diagnosis::Action;

// A calm machine: nothing in it fires a rule.
SystemSnapshot calm() {
    // Several tests assert that nothing at all is found, so a value added here must stay below the
    // limits of the rules. The thermal level is left unset, which means heat is not judged.
    SystemSnapshot s;
    s.date = 1'700'000'000;
    s.memory.total = 16ull << 30;
    s.memory.pressure = MemoryPressure::normal;
    // A total of zero switches the disk-space rule off; tests that need the rule set their own
    // size.
    s.disk.total = 0;
    return s;
}

// The id matters beyond lookup: it ends up in finding ids such as "runaway-x" and in the action
// that quits the app. The kind decides whether an app may be offered for quitting.
AppGroup app(std::string id, std::string name, AppGroup::Kind kind = AppGroup::Kind::app) {
    AppGroup a;
    a.id = std::move(id);
    a.name = std::move(name);
    a.kind = kind;
    return a;
}

ProcessSample process(std::string name, double cpu) {
    ProcessSample p;
    p.name = std::move(name);
    p.cpuPercent = cpu;
    return p;
}

// The processor samples are the recent history. Left empty, the rule falls back on the load in the
// snapshot.
DiagnosisInput input(SystemSnapshot s, std::vector<double> cpu = {}) {
    return DiagnosisInput(std::move(s), std::move(cpu), {}, false);
}

// Matches by prefix, for rules that report per app and put the app's id at the end. Tests can then
// count how many apps a rule picked.
std::vector<Diagnosis::Finding> findings(const DiagnosisInput& in, const std::string& prefix) {
    auto all = Diagnostician::diagnose(in).findings;
    std::erase_if(all, [&](const auto& f) { return f.id.rfind(prefix, 0) != 0; });
    return all;
}

// Runs every rule and returns a copy of the one match, so other findings on the same snapshot do
// not disturb the caller.
std::optional<Diagnosis::Finding> finding(const DiagnosisInput& in, const std::string& id) {
    for (auto& f : Diagnostician::diagnose(in).findings)
        if (f.id == id) return f;
    return std::nullopt;
}

TEST(Diagnosis, RecordsAndInput) {
    EXPECT_NE(Action::quitApp("a", "A"), Action::quitApp("a", "B"));
    // Unequal hashes are not something hashing promises in general. This pair shows that the name
    // goes into the hash along with the id.
    EXPECT_NE(std::hash<Action>{}(Action::quitApp("a", "A")), std::hash<Action>{}(Action::quitApp("a", "B")));
    EXPECT_EQ(std::hash<Action>{}(Action{Action::Kind::restartMac, {}, {}}),
              std::hash<Action>{}(Action{Action::Kind::restartMac, {}, {}}));
    // Low Power Mode is what the caller read; set, it is honoured.
    DiagnosisInput in(calm(), {}, {}, false);
    // The flag alone makes the difference, since the snapshot stays the same between the two
    // calls.
    EXPECT_FALSE(finding(in, "low-power"));
    in.lowPowerMode = true;
    EXPECT_TRUE(finding(in, "low-power"));
}

TEST(Diagnosis, MemoryProcessorAndRunawayApps) {
    Format::setLocale("en_US");
    auto s = calm();
    // The pressure level sets the severity: with the same swap figures, warning gives an info
    // finding and critical, further down, gives "Not enough memory".
    s.memory.pressure = MemoryPressure::warning;
    s.memory.swapOutRate = 1'000'000;
    s.memory.swapUsed = s.memory.total / 4;
    auto tight = finding(input(s), "memory");
    ASSERT_TRUE(tight);
    EXPECT_EQ(tight->title, "Memory is getting tight");
    EXPECT_EQ(tight->severity, Severity::info);

    s.memory.pressure = MemoryPressure::critical;
    // Without zram or zswap nothing is compressed: neither the text nor the evidence says so.
    const auto uncompressed = finding(input(s), "memory");
    ASSERT_TRUE(uncompressed);
    EXPECT_EQ(uncompressed->evidence.size(), 2u);
    EXPECT_EQ(uncompressed->detail.find("compress"), std::string::npos) << uncompressed->detail;
    // A compressor adds one piece of evidence, 3 instead of 2. The indexes used below count from
    // there.
    s.memory.compressorPresent = true;
    auto bare = finding(input(s), "memory");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, "Not enough memory");
    EXPECT_EQ(bare->evidence.size(), 3u);
    EXPECT_FALSE(bare->action) << "no user app to quit";
    EXPECT_EQ(bare->detail.find("uses the most"), std::string::npos);

    // The system group gets the most memory, 9 GiB, to show that size alone does not make it the
    // app to quit. Gamma, at index 3, gets 3 GiB and the other user apps 1 GiB each.
    s.apps = {app("system", "Linux", AppGroup::Kind::system), app("a", "Alpha"), app("b", "Beta"),
              app("c", "Gamma"), app("d", "Delta")};
    s.apps[0].memory = 9ull << 30;
    for (int i = 1; i <= 4; ++i) s.apps[i].memory = std::uint64_t(i == 3 ? 3 : 1) << 30;
    const auto full = finding(input(s), "memory");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->action, Action::quitApp("c", "Gamma"));
    // The 3 entries of the bare case plus three apps. There are four user apps, so one of them is
    // not listed.
    EXPECT_EQ(full->evidence.size(), 6u);
    EXPECT_EQ(full->evidence[3], "Gamma: " + Format::memory(3ull << 30))
        << "the system group is not a user app";
    EXPECT_EQ(full->evidence[4], "Alpha: " + Format::memory(1ull << 30)) << "equal sizes keep snapshot order";
    EXPECT_NE(full->detail.find(" Gamma uses the most."), std::string::npos);

    // The processor: the mean of the last 30 samples, or the snapshot's own load.
    struct Case {
        // When recent samples are present, the user and system loads must be ignored. The "exactly
        // 60" row sets a user load of 99, which would fire if it were read.
        const char* what;
        std::vector<double> recent;
        double user, system;
        std::optional<Severity> severity;
    };
    // Ten zeros followed by thirty samples of 90. Over all 40 the mean is 67.5, only a warning;
    // over the last 30 it is 90, which is critical.
    std::vector<double> old(40, 0.0);
    std::fill(old.end() - 30, old.end(), 90.0);
    // Both limits are exclusive: a mean of 60 is silent, 85 is still a warning and 85.5 is
    // critical. The first row has no samples, so it uses 50 + 20 = 70.
    const Case cases[] = {
        {"snapshot load 70", {}, 50, 20, Severity::warning},
        {"exactly 60", {60, 60}, 99, 0, std::nullopt},
        {"exactly 85", {85}, 0, 0, Severity::warning},
        {"above 85", {85.5}, 0, 0, Severity::critical},
        {"only the last 30 count", old, 0, 0, Severity::critical},
    };
    for (const auto& c : cases) {
        auto snap = calm();
        snap.cpu.user = c.user;
        snap.cpu.system = c.system;
        const auto f = finding(input(snap, c.recent), "cpu");
        EXPECT_EQ(f ? std::optional(f->severity) : std::nullopt, c.severity) << c.what;
        if (std::string(c.what) == "snapshot load 70") {
            ASSERT_TRUE(f);
            EXPECT_EQ(f->detail,
                      "The CPU averaged 70% over the last minutes. Everything else has to wait for it.");
        }
    }
    auto busy = calm();
    busy.apps = {app("system", "Linux", AppGroup::Kind::system), app("a", "Alpha")};
    // Per-app load is given in percent of one core, so 300 means three cores. The system group may
    // be named as the cause, but the action goes to the busiest user app, here Alpha with 40.
    busy.apps[0].cpuPercent = 300;
    busy.apps[1].cpuPercent = 40;
    const auto named = finding(input(busy, {90}), "cpu");
    ASSERT_TRUE(named);
    EXPECT_NE(named->detail.find(" Most of it is Linux."), std::string::npos);
    EXPECT_EQ(named->action, Action::quitApp("a", "Alpha")) << "the system group is never quit";
    EXPECT_EQ(named->evidence[0], "Linux: 300% of one core");
    // Removes Alpha and leaves the system group alone. The finding remains, but there is nothing
    // to offer for quitting.
    busy.apps.pop_back();
    EXPECT_FALSE(finding(input(busy, {90}), "cpu")->action);

    // Runaway apps, on an 8-core machine.
    struct Runaway {
        const char* what;
        std::vector<double> samples;
        std::optional<Severity> severity;
    };
    // The core count sets the critical limit at an average of 50 per core. With 8 cores that is
    // 400, so 399 is a warning and 400 is critical.
    auto eight = calm();
    eight.cpu.perCore.assign(8, 0);
    eight.apps = {app("x", "Spinner")};
    eight.apps[0].processes = {process("spin", 100), process("spin", 100)};
    // The mean is (29 × 120 + 50) / 30, about 118, far above the 96 that fires in another row. The
    // single dip to 50 must still silence the rule, which looks for load that does not let up.
    std::vector<double> withFifty(30, 120.0);
    withFifty[5] = 50;
    // Ten samples are the minimum: nine at 100 say nothing, while ten at 96 give a warning.
    const Runaway runaways[] = {
        {"9 samples", std::vector<double>(9, 100), std::nullopt},
        {"10 samples of 96", std::vector<double>(10, 96), Severity::warning},
        {"one sample of exactly 50", withFifty, std::nullopt},
        {"averages 399", std::vector<double>(12, 399), Severity::warning},
        {"averages 400", std::vector<double>(12, 400), Severity::critical},
    };
    for (const auto& r : runaways) {
        auto in = input(eight);
        // The history is keyed by the app's id, the same "x" that the finding's id ends with.
        in.recentAppCPU["x"] = r.samples;
        const auto f = finding(in, "runaway-x");
        EXPECT_EQ(f ? std::optional(f->severity) : std::nullopt, r.severity) << r.what;
    }
    // German writes decimals with a comma, so this locale would expose a core count formatted
    // through it. An average of 380 percent must read as 3.8 cores.
    Format::setLocale("de_DE");
    auto in = input(eight);
    in.recentAppCPU["x"] = std::vector<double>(12, 380);
    const auto f = finding(in, "runaway-x");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->title, "Spinner is running flat out");
    EXPECT_NE(f->detail.find("about 3.8 cores"), std::string::npos) << "a point whatever the locale";
    EXPECT_EQ(f->evidence, (std::vector<std::string>{"380% average", "2 processes"}));
    EXPECT_EQ(f->action, Action::quitApp("x", "Spinner"));
    auto one = calm();  // an empty per-core list counts as one core
    one.apps = {app("x", "Spinner")};
    in = input(one);
    // On eight cores these same samples gave only a warning; with one core the critical limit
    // falls from 400 to 50.
    in.recentAppCPU["x"] = std::vector<double>(10, 96);
    EXPECT_EQ(finding(in, "runaway-x")->severity, Severity::critical) << "96 ≥ 50 × 1";
    Format::setLocale(std::nullopt);
}

TEST(Diagnosis, HeatDiskAndGraphics) {
    Format::setLocale("en_US");
    auto s = calm();
    using Signal = platform::ThermalSignal;
    // The level decides whether there is a finding and how severe it is. The signals supply the
    // evidence and decide what the title blames.
    s.thermal = ThermalLevel::fair;
    s.thermalSignals = {{Signal::Kind::nearTrip, "TCPU"}};
    auto warm = finding(input(s), "thermal");
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->severity, Severity::info);
    EXPECT_EQ(warm->evidence, (std::vector<std::string>{"TCPU near its trip point"}));
    EXPECT_EQ(warm->title, "Your computer is warm");
    // A drive's high alarm alone is the drive's warmth; beside a zone near its trip, the computer's.
    struct WarmCase {
        std::vector<platform::ThermalSignal> signs;
        std::string title;
    };
    // The title depends on who raised the alarm. "nvme" counts as a drive and "amdgpu" as the
    // graphics, while "coretemp", the processor's sensor, counts as the computer itself. One sign
    // from the computer outweighs a drive's alarm.
    for (const auto& c : std::vector<WarmCase>{
             {{{Signal::Kind::highAlarm, "nvme"}}, "A drive (nvme) is warm"},
             {{{Signal::Kind::highAlarm, "nvme"}, {Signal::Kind::highAlarm, "amdgpu"}},
              "A drive (nvme) and the graphics (amdgpu) are warm"},
             {{{Signal::Kind::highAlarm, "nvme"}, {Signal::Kind::nearTrip, "TCPU"}}, "Your computer is warm"},
             {{{Signal::Kind::highAlarm, "coretemp"}}, "Your computer is warm"}}) {
        s.thermalSignals = c.signs;
        const auto f = finding(input(s), "thermal");
        ASSERT_TRUE(f);
        EXPECT_EQ(f->title, c.title);
        // Mere warmth must not lead to advice about quitting apps, whichever part is warm.
        EXPECT_EQ(f->detail.find("quit"), std::string::npos) << f->detail;
    }
    s.thermal = ThermalLevel::serious;
    s.thermalSignals = {{Signal::Kind::passiveTrip, "TCPU"}};
    // The evidence shows this as 96, not 97.
    s.sensors.cpuTemperature = 96.5;
    auto hot = finding(input(s), "thermal");
    ASSERT_TRUE(hot);
    EXPECT_EQ(hot->title, "Your computer is too hot and slows itself down");
    EXPECT_EQ(hot->evidence, (std::vector<std::string>{"CPU 96 °C", "Thermal state: Hot",
                                                       "TCPU past its passive trip point"}));
    // A drive's alarm alone: the drive is hot, not the computer, and quitting apps does not cool it.
    s.thermalSignals = {{Signal::Kind::criticalAlarm, "nvme"}};
    // An ordinary processor temperature, so the drive's alarm is the only thing left to blame.
    s.sensors.cpuTemperature = 74;
    hot = finding(input(s), "thermal");
    ASSERT_TRUE(hot);
    EXPECT_EQ(hot->title, "A drive (nvme) is too hot");
    EXPECT_NE(hot->detail.find("Linux does not slow the processor for it"), std::string::npos) << hot->detail;
    EXPECT_EQ(hot->detail.find("quit"), std::string::npos) << hot->detail;
    s.thermalSignals = {{Signal::Kind::criticalAlarm, "nvme"}, {Signal::Kind::criticalAlarm, "amdgpu"}};
    EXPECT_EQ(finding(input(s), "thermal")->title, "A drive (nvme) and the graphics (amdgpu) are too hot");
    // Beside a processor that is hot too, the computer is.
    s.thermalSignals = {{Signal::Kind::criticalAlarm, "nvme"}, {Signal::Kind::passiveTrip, "TCPU"}};
    EXPECT_EQ(finding(input(s), "thermal")->title, "Your computer is too hot and slows itself down");
    s.thermalSignals = {{Signal::Kind::criticalAlarm, "coretemp"}};
    EXPECT_EQ(finding(input(s), "thermal")->title, "Your computer is too hot and slows itself down");
    // The critical alarm from the previous step is still in the snapshot. A nominal level silences
    // the finding all the same.
    s.thermal = ThermalLevel::nominal;
    EXPECT_FALSE(finding(input(s), "thermal"));
    s.thermal = std::nullopt;
    EXPECT_FALSE(finding(input(s), "thermal")) << "unmeasured heat is not judged";

    // The reserved bytes come last and default to zero, so rows that do not concern them can leave
    // them out.
    struct Disk {
        std::uint64_t free, total;
        std::optional<Severity> severity;
        std::uint64_t reserved = 0;
    };
    // The first row has no disk size and is not judged. In the second, 20 of 300 - 167 = 133 GB is
    // just over 15 percent and silent, though 20 of 300 would be under 7. Either a small share or
    // few bytes can fire: 50 of 600 GB is a warning at about 8 percent. Between 9 and 4 GB free on
    // the same 2 TB disk, the severity rises to critical.
    const Disk disks[] = {
        {1, 0, std::nullopt},
        // 15 % of what users can fill, as df's: the 167 GB kept for root are not theirs to fill.
        {20'000'000'000, 300'000'000'000, std::nullopt, 167'000'000'000},
        {20'000'000'000, 100'000'000'000, std::nullopt},
        {9'000'000'000, 2'000'000'000'000, Severity::warning},
        {50'000'000'000, 600'000'000'000, Severity::warning},
        {4'000'000'000, 2'000'000'000'000, Severity::critical},
    };
    for (const auto& d : disks) {
        auto snap = calm();
        snap.disk.free = d.free;
        snap.disk.total = d.total;
        snap.disk.reserved = d.reserved;
        const auto f = finding(input(snap), "disk-space");
        EXPECT_EQ(f ? std::optional(f->severity) : std::nullopt, d.severity) << d.free << " of " << d.total;
        if (f) {
            EXPECT_EQ(f->action, (Action{Action::Kind::openStorage, {}, {}}));
        }
    }

    auto io = calm();
    // Reads and writes are added together: 150 + 50 MB/s sits exactly on the limit and is silent,
    // and one more byte per second fires.
    io.disk.readRate = 150'000'000;
    io.disk.writeRate = 50'000'000;
    io.apps = {app("a", "Alpha"), app("b", "Beta")};
    EXPECT_FALSE(finding(input(io), "disk-io")) << "exactly 200 MB/s";
    io.disk.writeRate += 1;
    const auto disk = finding(input(io), "disk-io");
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->detail, "Opening files and apps waits for the disk right now. Alpha is doing most of it.")
        << "nobody reads or writes: the first app";

    auto g = calm();
    g.gpu = GPUStats{};
    g.gpu->utilization = 90;
    EXPECT_FALSE(finding(input(g), "gpu"));
    g.gpu->utilization = 97;
    g.apps = {app("a", "Alpha"), app("b", "Beta")};
    // The idle app comes first in the list, so naming Beta proves that the shares are compared.
    g.apps[0].gpuPercent = 0;
    g.apps[1].gpuPercent = 60;
    const auto gpu = finding(input(g), "gpu");
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->detail, "Animations and video may stutter. Beta uses the most GPU time.");
    EXPECT_EQ(gpu->evidence, (std::vector<std::string>{"GPU 97%"}));
    // Shares unknown (no engine time per client): no app is named, not the first of the list.
    g.apps[0].gpuPercent = std::nullopt;
    g.apps[1].gpuPercent = std::nullopt;
    EXPECT_EQ(finding(input(g), "gpu")->detail, "Animations and video may stutter.");
    Format::setLocale(std::nullopt);
}

TEST(Diagnosis, SystemConditions) {
    Format::setLocale("en_US");
    auto in = input(calm());
    // The fields are the drive's name, what it supports and how it is connected now. A single
    // drive is named in the title; several are counted there and listed in the detail.
    in.slowUSB = {{"Stick", "USB 3.2", "USB 2 · 480 Mbit/s"}};
    EXPECT_EQ(finding(in, "usb-speed")->title, "Stick runs at USB 2 speed");
    in.slowUSB.push_back({"Disk", "USB 3.0", "USB 2 · 480 Mbit/s"});
    const auto usb = finding(in, "usb-speed");
    EXPECT_EQ(usb->title, "2 drives run at USB 2 speed");
    EXPECT_EQ(usb->detail.rfind("Stick, Disk can do USB 3", 0), 0u);
    EXPECT_EQ(usb->evidence[1], "Disk: supports USB 3.0, connected at USB 2 · 480 Mbit/s");

    // Indexers: the other platform's and this one's, through the one shared table.
    // The finding names the indexer whose processes are busy, and only when they are all one indexer's.
    struct Index {
        std::vector<ProcessSample> processes;
        bool shown;
        const char* title;  // null: no finding
    };
    // The loads of the known indexers are added and must exceed 40: 30 + 11 fires, while exactly
    // 40 is silent. "md" is not an indexer, whatever its load. Tracker and Baloo are named when
    // they are alone, but 21 + 20 split between them gets the neutral title. A card already shown
    // suppresses the finding.
    const Index indexes[] = {
        {{process("mds_stores", 30), process("mdworker_shared", 11)}, false, "The file indexer is indexing"},
        {{process("mds_stores", 30), process("mdworker_shared", 11)}, true, nullptr},
        {{process("mds", 40)}, false, nullptr},
        {{process("md", 80)}, false, nullptr},
        {{process("tracker-miner-fs-3", 25), process("tracker-extract-3", 20)}, false, "Tracker is indexing"},
        {{process("baloo_file_extractor", 41)}, false, "Baloo is indexing"},
        {{process("baloo_file", 21), process("tracker-miner-fs-3", 20)},
         false,
         "The file indexer is indexing"},
    };
    for (const auto& c : indexes) {
        auto s = calm();
        s.apps = {app("system", "Linux", AppGroup::Kind::system)};
        s.apps[0].processes = c.processes;
        auto idx = input(s);
        idx.spotlightCardShown = c.shown;
        const auto f = finding(idx, "spotlight");
        // Stops before the title is read when the presence of the finding is wrong, since a null
        // title stands for "no finding".
        ASSERT_EQ(f.has_value(), c.title != nullptr) << c.processes[0].name;
        if (f) {
            EXPECT_EQ(f->title, c.title) << c.processes[0].name;
        }
    }
    // A name with a suffix such as "ESR" can still be a browser, but a longer name that starts
    // like one need not be. The browser rule below depends on this distinction.
    EXPECT_TRUE(KnownProcesses::isBrowser("Firefox ESR"));
    EXPECT_FALSE(KnownProcesses::isBrowser("Safari Technology Preview"));

    auto crashes = input(calm());
    // Two crashes in a week are not reported and three are, so one finding is expected from two
    // summaries.
    crashes.crashSummaries.resize(2);
    crashes.crashSummaries[0].appName = "Twice";
    crashes.crashSummaries[0].crashes7 = 2;
    crashes.crashSummaries[1].appName = "Thrice";
    crashes.crashSummaries[1].crashes7 = 3;
    crashes.crashSummaries[1].lastReason = "EXC_BAD_ACCESS (SIGSEGV)";
    crashes.crashSummaries[1].lastDate = 1'700'000'000;
    const auto crashed = findings(crashes, "crashes-");
    ASSERT_EQ(crashed.size(), 1u);
    EXPECT_EQ(crashed[0].title, "Thrice crashed 3 times this week");
    EXPECT_EQ(crashed[0].evidence[0], "EXC_BAD_ACCESS (SIGSEGV)");
    // Only the start is compared, which leaves the rest of the line free to change.
    EXPECT_EQ(crashed[0].evidence[1].rfind("Last report: Nov 14, 2023", 0), 0u) << crashed[0].evidence[1];

    auto b = calm();
    b.apps = {app("s", "Safari"), app("t", "Safari Tabs"), app("f", "Firefox ESR")};
    // Exactly 6 GiB, which is not enough. Firefox below has one byte more and is reported, while
    // "Safari Tabs" stays out even at 9 GiB.
    b.apps[0].memory = 6'442'450'944;
    b.apps[1].memory = 9ull << 30;
    b.apps[2].memory = 6'442'450'945;
    b.apps[2].processes = {process("firefox-esr", 1), process("Web Content", 1)};
    const auto browsers = findings(input(b), "browser-");
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0].id, "browser-f");
    EXPECT_EQ(browsers[0].evidence[0], Format::memory(6'442'450'945) + " in 2 processes");

    struct Servers {
        DiagnosisInput::IdleServers servers;
        std::optional<std::string> detail;
    };
    // The limit of 300,000,000 is exclusive, as the first two rows differ by one. The count
    // changes the noun and the verb: "1 dev server has", "3 dev servers have".
    const Servers servers[] = {
        {{1, 300'000'000}, std::nullopt},
        {{1, 300'000'001}, "1 dev server has not done anything for a while."},
        {{3, 1'000'000'000}, "3 dev servers have not done anything for a while."},
    };
    for (const auto& c : servers) {
        auto d = input(calm());
        d.idleServers = c.servers;
        const auto f = finding(d, "dev-servers");
        EXPECT_EQ(f ? std::optional(f->detail) : std::nullopt, c.detail);
    }

    auto up = calm();
    // Exactly 14 days, still silent; the next value is 15 days.
    up.uptime = 1'209'600;
    EXPECT_FALSE(finding(input(up), "uptime"));
    up.uptime = 1'296'000;
    auto longUp = finding(input(up), "uptime");
    EXPECT_EQ(longUp->title, "Your computer has not restarted in 15 days");
    EXPECT_EQ(longUp->severity, Severity::info);
    // One byte over a quarter of the memory. Heavy swap use raises the long uptime from info to a
    // warning.
    up.memory.swapUsed = up.memory.total / 4 + 1;
    EXPECT_EQ(finding(input(up), "uptime")->severity, Severity::warning);

    auto items = input(calm());
    EXPECT_FALSE(finding(items, "startup"));
    // Fifteen items are accepted and sixteen are reported. Only a count is supplied here, so there
    // is nothing to list as evidence.
    items.startupItemCount = 15;
    EXPECT_FALSE(finding(items, "startup"));
    items.startupItemCount = 16;
    EXPECT_TRUE(finding(items, "startup")->evidence.empty());

    auto worn = calm();
    worn.battery = BatteryStats{};
    // The limit is 80, exclusive, and it is compared before rounding. At 79.6 the finding fires
    // although its text says 80%.
    worn.battery->health = 80;
    EXPECT_FALSE(finding(input(worn), "battery"));
    worn.battery->health = 79.6;
    worn.battery->cycleCount = 812;
    const auto battery = finding(input(worn), "battery");
    ASSERT_TRUE(battery);
    EXPECT_NE(battery->detail.find("holds 80% of its"), std::string::npos)
        << "rounded, while the threshold is not";
    EXPECT_EQ(battery->evidence, (std::vector<std::string>{"812 charge cycles"}));
    Format::setLocale(std::nullopt);
}

TEST(Diagnosis, SlowDownRulesOnLinuxProcessLists) {
    // A null id expects no finding of any kind, and a null title means that the title is not
    // compared. The name of the first process labels a failing row.
    struct Case {
        std::vector<std::pair<const char*, double>> processes;  // as the process list names them
        std::vector<platform::ThermalSignal> heat;              // the snapshot's signs of heat
        const char* id;                                         // the finding expected, or none
        const char* title;
        std::vector<std::string> evidence;
    };
    // Idle injection threads are added up and must exceed 10: 6 + 6 + 0 fires with 12%, 5 + 5 does
    // not. A heat signal can fire the same finding without such threads. Sync clients must
    // together exceed 25: 20 + 6 fires, 25 does not. Clients of different services get the general
    // title, and an idle client is still listed at 0%. Other busy processes, such as firefox, do
    // not count.
    const Case cases[] = {
        // Idle injection by intel_powerclamp on a four-core laptop.
        {{{"systemd", 0}, {"kidle_inject/0", 6}, {"kidle_inject/1", 6}, {"kidle_inject/2", 0}, {"Xorg", 30}},
         {},
         "kernel-task",
         "Linux is holding the CPU back",
         {"Idle injection threads: 12%"}},
        {{{"kidle_inject/0", 5}, {"kidle_inject/1", 5}}, {}, nullptr, nullptr, {}},  // exactly 10: idle
        {{{"idle_inject/3", 40}}, {}, "kernel-task", nullptr, {"Idle injection threads: 40%"}},
        {{{"kworker/0:1", 90}},
         {{platform::ThermalSignal::Kind::throttleCount, ""}},
         "kernel-task",
         nullptr,
         {"Processor throttle count rose since the last reading"}},
        // The clamp injects idle time while its threads were not caught running: still idle injection.
        {{{"kworker/0:1", 90}},
         {{platform::ThermalSignal::Kind::idleInjection, "intel_powerclamp"}},
         "kernel-task",
         nullptr,
         {"Idle injection (intel_powerclamp) running"}},
        {{{"kernel_task", 400}}, {}, nullptr, nullptr, {}},  // the other platform's name means nothing here
        {{{"nextcloud", 20}, {"nextcloudcmd", 6}, {"firefox", 80}},
         {},
         "icloud-sync",
         "Nextcloud is still syncing",
         {"nextcloud: 20%", "nextcloudcmd: 6%"}},
        {{{"dropbox", 20}, {"syncthing", 6}, {"onedriver", 0}},
         {},
         "icloud-sync",
         "Cloud drives are still syncing",
         {"dropbox: 20%", "syncthing: 6%", "onedriver: 0%"}},
        {{{"rclone", 30}}, {}, "icloud-sync", "rclone is still syncing", {"rclone: 30%"}},
        {{{"megasync", 25}}, {}, nullptr, nullptr, {}},  // exactly 25
        {{{"insync", 26}}, {}, "icloud-sync", "Insync is still syncing", {"insync: 26%"}},
        {{{"bird", 40}, {"cloudd", 40}}, {}, nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        auto s = calm();
        // The thermal level stays unset, so these signals cannot add a separate heat finding
        // beside the one expected.
        s.thermalSignals = c.heat;
        s.thermalThrottled = !c.heat.empty();
        s.apps = {app("system", "Linux", AppGroup::Kind::system)};
        for (const auto& [name, cpu] : c.processes) s.apps[0].processes.push_back(process(name, cpu));
        // Uses the complete list instead of looking up an id, so a row also fails when an
        // unrelated rule fires on the same processes.
        const auto all = Diagnostician::diagnose(input(s)).findings;
        const std::string label = c.processes[0].first;
        if (c.id == nullptr) {
            EXPECT_TRUE(all.empty()) << label;
            // The checks below require exactly one finding, which a silent row does not have.
            continue;
        }
        ASSERT_EQ(all.size(), 1u) << label;
        EXPECT_EQ(all[0].id, c.id) << label;
        if (c.title != nullptr) {
            EXPECT_EQ(all[0].title, c.title) << label;
        }
        EXPECT_EQ(all[0].evidence, c.evidence) << label;
    }
}

// Every sync client the rule knows, each busy on its own, is named by its service.
TEST(Diagnosis, CloudSyncKnowsEveryClient) {
    const std::pair<const char*, const char*> clients[] = {
        {"nextcloud", "Nextcloud"},  {"nextcloudcmd", "Nextcloud"}, {"owncloud", "ownCloud"},
        {"owncloudcmd", "ownCloud"}, {"dropbox", "Dropbox"},        {"onedrive", "OneDrive"},
        {"onedriver", "OneDrive"},   {"insync", "Insync"},          {"megasync", "MEGAsync"},
        {"pcloud", "pCloud"},        {"syncthing", "Syncthing"},    {"rclone", "rclone"},
    };
    for (const auto& [name, service] : clients) {
        auto s = calm();
        s.apps = {app("system", "Linux", AppGroup::Kind::system)};
        // A load of 30 is above the limit of 25, so one client is enough to fire the rule alone.
        s.apps[0].processes.push_back(process(name, 30));
        const auto sync = finding(input(s), "icloud-sync");
        ASSERT_TRUE(sync) << name;
        EXPECT_EQ(sync->title, std::string(service) + " is still syncing") << name;
    }
}

TEST(Diagnosis, Verdict) {
    // The quiet snapshot has memory pressure but no thermal level. The summary must therefore say
    // that temperature was not judged instead of calling it healthy.
    const auto fine = Diagnostician::diagnose(input(calm()));
    EXPECT_EQ(fine.severity, Severity::ok);
    EXPECT_EQ(fine.headline, "Your computer is running fine");
    EXPECT_EQ(fine.summary,
              "Memory, processor and disk all look healthy. The temperature is not judged: Linux reports no "
              "thermal zones, throttling or heat alarms on this computer.");
    EXPECT_TRUE(fine.findings.empty());
    auto measured = calm();
    measured.thermal = ThermalLevel::nominal;
    EXPECT_EQ(Diagnostician::diagnose(input(measured)).summary,
              "Memory, processor, disk and temperature all look healthy.");
    // Memory is judged only by its pressure: a kernel without it gets no word on memory.
    auto noPressure = measured;
    // Removing the pressure takes memory out of the healthy list and adds the reason. With the
    // thermal level removed as well, both reasons are merged into one sentence.
    noPressure.memory.pressure.reset();
    EXPECT_EQ(
        Diagnostician::diagnose(input(noPressure)).summary,
        "Processor, disk and temperature all look healthy. Memory is not judged: Linux reports no memory "
        "pressure on this computer.");
    noPressure.thermal.reset();
    EXPECT_EQ(
        Diagnostician::diagnose(input(noPressure)).summary,
        "Processor and disk look healthy. Memory and temperature are not judged: Linux reports no memory "
        "pressure, thermal zones, throttling or heat alarms on this computer.");

    auto lowPower = input(calm());
    // An info finding raises the overall severity to info but leaves the calm headline in place;
    // only the summary mentions it.
    lowPower.lowPowerMode = true;
    const auto info = Diagnostician::diagnose(lowPower);
    EXPECT_EQ(info.severity, Severity::info);
    EXPECT_EQ(info.headline, "Your computer is running fine");
    EXPECT_EQ(info.summary, "Nothing is slowing it down right now. A few things are worth knowing.");

    // Critical memory and a critical disk, a warning USB link that runs first, and info findings.
    auto s = calm();
    s.date = 1'600'000'000;  // hours old: the verdict keeps its date
    s.memory.pressure = MemoryPressure::critical;
    s.disk.total = 500'000'000'000;
    s.disk.free = 1'000'000'000;
    // The expected order is by severity: critical, then warning, then info. Memory and disk space
    // are both critical and keep the order of their rules, as do the two info findings. The USB
    // warning ends up third although its rule runs first.
    auto in = input(s);
    in.slowUSB = {{"Stick", "USB 3.2", "USB 2"}};
    in.lowPowerMode = true;
    in.startupItemCount = 20;
    const auto d = Diagnostician::diagnose(in);
    EXPECT_EQ(d.date, 1'600'000'000);
    std::vector<std::string> ids;
    for (const auto& f : d.findings) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"memory", "disk-space", "usb-speed", "startup", "low-power"}));
    EXPECT_EQ(d.severity, Severity::critical);
    EXPECT_EQ(d.headline, "Not enough memory");
    // The headline takes the first finding, and the summary counts the others that are warnings or
    // worse: disk space and the USB drive make 2. The two info findings are not counted.
    EXPECT_EQ(d.summary,
              "This is what slows your computer down the most right now; details and a fix are below. 2 more "
              "things "
              "need attention.");

    auto two = input(s);
    // A zero size takes the disk finding away. One warning is left beside memory, which tests the
    // singular "1 more thing needs".
    two.snapshot.disk.total = 0;
    two.slowUSB = {{"Stick", "USB 3.2", "USB 2"}};
    two.lowPowerMode = true;
    EXPECT_EQ(
        Diagnostician::diagnose(two).summary,
        "This is what slows your computer down the most right now; details and a fix are below. 1 more thing "
        "needs attention.");
    // Only the low-power info finding remains beside memory, so the sentence about further things
    // disappears instead of counting zero.
    two.slowUSB.clear();
    EXPECT_EQ(Diagnostician::diagnose(two).summary,
              "This is what slows your computer down the most right now; details and a fix are below.");
}

}  // namespace
}  // namespace korvista
