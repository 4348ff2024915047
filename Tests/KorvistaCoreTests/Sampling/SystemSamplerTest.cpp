// The system sampler's order, cadences and options, on scripted sources and readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Support/Fakes/FakeCpuSource.hpp"
#include "Support/Fakes/FakeDiskSource.hpp"
#include "Support/Fakes/FakeMemorySource.hpp"
#include "Support/Fakes/FakeNetworkSource.hpp"
#include "Support/Fakes/FakeProcessSource.hpp"
#include "Support/Fakes/FakeSysctlSource.hpp"

namespace korvista {
namespace {

struct Calls {
    int battery = 0, sensors = 0, allSensors = 0, chip = 0, drives = 0, interfaces = 0, gpu = 0, network = 0;
};

struct Rig {
    platform::FakeCpuSource cpu;
    platform::FakeMemorySource memory;
    platform::FakeSysctlSource sysctl;
    platform::FakeDiskSource disk;
    platform::FakeNetworkSource network;
    platform::FakeProcessSource procs;
    ManualClock clock{1'700'000'000, 100'000'000'000};
    Calls calls;
    std::optional<BatteryStats> battery;
    SensorStats sensors;
    std::vector<DriveInfo> drives{DriveInfo{}};
    std::vector<NetworkInterfaceInfo> interfaces;
    std::map<std::int32_t, ProcessNetworkSampler::Rates> rates;
    std::map<std::int32_t, double> gpuShares;
    bool gpuSharesMeasured = true;
    std::optional<bool> lastPerProcessGPU;
    std::optional<platform::ThermalReading> thermal = platform::ThermalReading{};
    std::unique_ptr<SystemSampler> sampler;

    Rig() {
        cpu.totals().push(platform::CpuTicks{});
        cpu.cores().push({platform::CpuTicks{}, platform::CpuTicks{}});
        memory.statistics().push(platform::VmStatistics{});
        network.readings().push({platform::InterfaceCounters{"lo", 0, 0, 0, 0, false}});
        disk.disks().push({platform::DiskCounters{"sda", 1, 0, 0, 0, 0}});
        sysctl.setInteger("hw.memsize", 8ll << 30);
        auto me = platform::ProcessInfo{};
        me.pid = 10;
        me.uid = 1000;
        me.startSeconds = 1'699'999'000;
        me.readBytes = me.writtenBytes = 0;  // our own: the storage counters are readable
        procs.add(me);
        auto other = me;
        other.pid = 11;
        procs.add(other);

        SystemSampler::Readers r;
        r.battery = [this] {
            ++calls.battery;
            return battery;
        };
        r.sensors = [this] {
            ++calls.sensors;
            return sensors;
        };
        r.allSensors = [this] {
            ++calls.allSensors;
            return std::vector<SensorReading>{SensorReading{"t" + std::to_string(calls.allSensors), "T",
                                                            "CPU", SensorReading::Kind::temperature, 40}};
        };
        r.chip = [this] {
            ++calls.chip;
            ChipPower p;
            p.cpuWatts = 3;
            return p;
        };
        r.drives = [this] {
            ++calls.drives;
            return drives;
        };
        r.interfaces = [this] {
            ++calls.interfaces;
            return interfaces;
        };
        r.wifi = [] { return std::optional<WiFiInfo>(WiFiInfo{}); };
        r.primaryGateway = [] { return std::optional<std::string>("192.0.2.1"); };
        r.gpu = [this](bool perProcess) {
            ++calls.gpu;
            lastPerProcessGPU = perProcess;
            GPUSampler::Result g;
            g.gpuReading = GPUStats{"card0", 12, 1024};
            g.processPercent = gpuShares;
            g.processesMeasured = gpuSharesMeasured;
            return g;
        };
        r.processNetwork = [this] {
            ++calls.network;
            return rates;
        };
        r.thermalState = [this] { return thermal; };

        SystemSampler::Environment env;
        env.cpu = &cpu;
        env.memory = &memory;
        env.sysctl = &sysctl;
        env.disk = &disk;
        env.network = &network;
        env.processes = &procs;
        env.clock = &clock;
        env.topology = CoreTopology{};
        env.pageSize = 4096;
        env.listProcesses = [] { return std::vector<ProcessSampler::Listed>{}; };
        env.ownUid = 1000;
        env.appEntries = std::make_shared<platform::AppEntries>(platform::FsRoot("/nonexistent-root"),
                                                                std::vector<std::string>{});
        env.readers = std::move(r);
        sampler = std::make_unique<SystemSampler>(std::move(env));
    }

    SystemSnapshot next(double seconds = 2) {
        clock.advance(seconds);
        return sampler->sample();
    }
    // The processors are busy this share of the time from now on.
    void busy(double share, int readings = 64) {
        std::uint32_t user = 0, idle = 0;
        for (int i = 0; i < readings; ++i) {
            user += static_cast<std::uint32_t>(share * 1000);
            idle += static_cast<std::uint32_t>((1 - share) * 1000);
            cpu.totals().push(platform::CpuTicks{user, 0, idle, 0});
        }
    }
};

TEST(SystemSampler, FirstCallRunsEveryReaderThenCadencesHold) {
    Rig rig;
    rig.sampler->setWantsSensorList(true);
    const auto first = rig.sampler->sample();
    EXPECT_EQ(first.interval, 0);
    EXPECT_DOUBLE_EQ(first.date, 1'700'000'000);
    EXPECT_EQ(first.memory.total, 8ull << 30);
    EXPECT_EQ(first.cpu.perCore, (std::vector<double>{0, 0}));
    EXPECT_EQ(rig.calls.sensors, 1);
    EXPECT_EQ(rig.calls.allSensors, 1);
    EXPECT_EQ(rig.calls.drives, 1);
    EXPECT_EQ(rig.calls.network, 1);
    EXPECT_EQ(rig.calls.chip, 1);
    EXPECT_EQ(rig.calls.interfaces, 1);
    ASSERT_TRUE(first.sensorList);
    EXPECT_EQ(first.sensorList->size(), 1u);
    EXPECT_EQ(first.drives.size(), 1u);
    EXPECT_EQ(first.chip.cpuWatts, 3);
    EXPECT_EQ(first.gateway, "192.0.2.1");
    ASSERT_TRUE(first.gpu);
    EXPECT_EQ(first.gpu->name, "card0");
    EXPECT_EQ(rig.lastPerProcessGPU, true);
    EXPECT_EQ(first.processCount, 2);
    EXPECT_EQ(first.restrictedProcessCount, 0);
    EXPECT_DOUBLE_EQ(first.uptime, 100);

    const auto second = rig.next();
    EXPECT_DOUBLE_EQ(second.interval, 2);
    EXPECT_EQ(rig.calls.sensors, 1);
    EXPECT_EQ(rig.calls.allSensors, 1);
    EXPECT_EQ(rig.calls.drives, 2);   // the drives' counters on every call, as the disk's
    EXPECT_EQ(rig.calls.network, 2);  // per-process network on every call
    EXPECT_EQ(rig.calls.chip, 2);     // chip power and the five totals run on every call
    EXPECT_EQ(rig.calls.battery, 2);
    EXPECT_EQ(rig.calls.gpu, 2);
    EXPECT_EQ(second.sensorList, first.sensorList);  // the cached list
    EXPECT_EQ(second.drives.size(), 1u);

    rig.next();  // tick 3
    EXPECT_EQ(rig.calls.network, 3);
    EXPECT_EQ(rig.calls.allSensors, 1);
    rig.next();  // tick 4
    EXPECT_EQ(rig.calls.allSensors, 2);
    rig.next();  // tick 5
    rig.next();  // tick 6
    EXPECT_EQ(rig.calls.sensors, 2);
    EXPECT_EQ(rig.calls.drives, 6);
}

// The disk figures and the drives' rows come from one reading, whatever the drives' reader last measured
// itself: a whole disk's rates and the startup drive's free space are the disk's own of that tick.
TEST(SystemSampler, TheDrivesShowTheDiskFiguresOfTheSameTick) {
    Rig rig;
    const auto counters = [](std::uint64_t nvme, std::uint64_t sda) {
        return std::vector<platform::DiskCounters>{{"nvme0n1", 1, nvme, 2 * nvme, 0, 0},
                                                   {"sda", 2, sda, 0, 0, 0}};
    };
    rig.disk.disks().set(counters(0, 0));
    rig.disk.disks().push(counters(20'000'000, 4'000'000));
    rig.disk.disks().push(counters(50'000'000, 4'000'000));
    rig.disk.setStartupVolume(platform::VolumeInfo{"root", "/dev/nvme0n1p2", "ext4", 500'000'000'000,
                                                   123'000'000'000, 130'000'000'000});
    // What the drives' reader says: its own older figures, and a disk image the disk figures leave out.
    const auto drive = [](const char* id, const char* mount, std::uint64_t free, double readRate) {
        DriveInfo d;
        d.id = id;
        d.mountPoints = {mount};
        d.total = 500'000'000'000;
        d.free = free;
        d.readRate = readRate;
        return d;
    };
    rig.drives = {drive("nvme0n1", "/", 99'000'000'000, 1), drive("sda", "/media/stick", 7, 1),
                  drive("loop0", "/mnt/image", 7, 3'000)};

    rig.sampler->sample();
    for (const double nvmeRead : {10'000'000.0, 15'000'000.0}) {
        const auto s = rig.next();
        ASSERT_EQ(s.drives.size(), 3u);
        EXPECT_EQ(s.drives[0].free, s.disk.free);
        EXPECT_EQ(s.drives[0].free, 123'000'000'000u);
        EXPECT_EQ(s.drives[0].total, s.disk.total);
        EXPECT_DOUBLE_EQ(s.drives[0].readRate, nvmeRead);
        EXPECT_DOUBLE_EQ(s.drives[0].writeRate, 2 * nvmeRead);
        EXPECT_DOUBLE_EQ(s.drives[0].readRate + s.drives[1].readRate, s.disk.readRate);
        EXPECT_DOUBLE_EQ(s.drives[0].writeRate + s.drives[1].writeRate, s.disk.writeRate);
        EXPECT_EQ(s.drives[1].free, 7u) << "not the startup drive: its own free space";
        EXPECT_DOUBLE_EQ(s.drives[2].readRate, 3'000) << "not a disk the disk figures count";
    }
}

TEST(SystemSampler, BackgroundSlowsAndSkipsTheCostlyReaders) {
    Rig rig;
    rig.interfaces = {NetworkInterfaceInfo{"eth0",
                                           "Ethernet",
                                           NetworkInterfaceInfo::Kind::ethernet,
                                           true,
                                           {"192.0.2.7"},
                                           {},
                                           std::nullopt,
                                           true}};
    rig.sensors.cpuTemperature = 50;
    rig.sampler->sample();  // tick 1, foreground
    auto options = rig.sampler->options();
    options.background = true;
    rig.sampler->setOptions(options);
    rig.interfaces.clear();

    const auto s = rig.next(60);  // tick 2
    EXPECT_FALSE(s.sensors.cpuTemperature);
    EXPECT_TRUE(s.sensors.fans.empty());
    EXPECT_EQ(s.chip, ChipPower{});
    EXPECT_EQ(s.drives.size(), 1u);      // the last foreground list
    EXPECT_EQ(s.interfaces.size(), 1u);  // details of the last refresh before background began
    EXPECT_EQ(rig.calls.interfaces, 1);
    EXPECT_EQ(rig.calls.chip, 1);

    for (int tick = 3; tick <= 6; ++tick) rig.next();
    EXPECT_EQ(rig.calls.drives, 1);   // no drive refresh in background, tick 6 included
    EXPECT_EQ(rig.calls.network, 6);  // in background too, so short transfers are not lost

    options.sensorsInBackground = true;
    rig.sampler->setOptions(options);
    const auto kept = rig.next();  // tick 7: not a sensor tick, the cached headline values show
    EXPECT_EQ(kept.sensors.cpuTemperature, 50);
}

TEST(SystemSampler, SwitchedOffReadersKeepTheirCaches) {
    Rig rig;
    rig.sampler->sample();
    auto options = rig.sampler->options();
    options.drives = false;
    options.perProcessNetwork = false;
    rig.sampler->setOptions(options);
    rig.rates[10] = {100, 200};
    auto s = rig.next();
    EXPECT_TRUE(s.drives.empty());
    EXPECT_EQ(rig.calls.drives, 1);
    options.drives = true;
    rig.sampler->setOptions(options);
    s = rig.next();
    EXPECT_EQ(s.drives.size(), 1u);
    EXPECT_EQ(rig.calls.drives, 2);
    EXPECT_EQ(rig.calls.network, 1);
    EXPECT_EQ(s.apps.empty(), false);

    rig.sampler->setWantsSensorList(true);
    options.sensors = false;
    rig.sampler->setOptions(options);
    EXPECT_FALSE(rig.next().sensorList) << "sensors off: not read";
    EXPECT_EQ(rig.calls.allSensors, 0);
}

// A machine without sensors: the list was read and is empty, which is not "not read yet".
TEST(SystemSampler, AnEmptySensorListThatWasReadSaysSo) {
    Rig rig;
    rig.sampler->readers().allSensors = [] { return std::vector<SensorReading>{}; };
    EXPECT_FALSE(rig.sampler->sample().sensorList) << "not asked for";
    rig.sampler->setWantsSensorList(true);
    EXPECT_FALSE(rig.next().sensorList) << "tick 2: not a list tick yet";
    rig.next();
    const auto read = rig.next();  // tick 4 reads the list
    ASSERT_TRUE(read.sensorList);
    EXPECT_TRUE(read.sensorList->empty());
}

TEST(SystemSampler, BatteryTakesTheHeadlineTemperatureWhenItHasNone) {
    Rig rig;
    rig.sensors.batteryTemperature = 31;
    rig.battery = BatteryStats{};
    EXPECT_EQ(rig.sampler->sample().battery->temperature, 31);
    rig.battery->temperature = 29;
    EXPECT_EQ(rig.next().battery->temperature, 29);
}

TEST(SystemSampler, NetworkDetailsRefreshAfterTenSeconds) {
    Rig rig;
    using Kind = NetworkInterfaceInfo::Kind;
    rig.interfaces = {
        NetworkInterfaceInfo{
            "lo", "Loopback", Kind::other, false, {"127.0.0.1"}, {"::1"}, std::nullopt, true},
        NetworkInterfaceInfo{"eth1", "Down", Kind::ethernet, false, {"192.0.2.9"}, {}, std::nullopt, false},
        NetworkInterfaceInfo{"eth2", "No address", Kind::ethernet, false, {}, {}, std::nullopt, true},
        NetworkInterfaceInfo{"wlan0", "Wi-Fi", Kind::wifi, true, {}, {"2001:db8::1"}, std::nullopt, true},
    };
    const auto first = rig.sampler->sample();
    ASSERT_EQ(first.interfaces.size(), 1u);
    EXPECT_EQ(first.interfaces[0].id, "wlan0");
    EXPECT_TRUE(first.wifi);
    rig.next(10);
    EXPECT_EQ(rig.calls.interfaces, 1);  // exactly 10 s old: kept
    rig.clock.setMonotonicNanos(rig.clock.monotonicNanos() + 1'000'000);
    rig.sampler->sample();
    EXPECT_EQ(rig.calls.interfaces, 2);
}

TEST(SystemSampler, MergesProcessNetworkAndGraphicsByPid) {
    Rig rig;
    rig.rates[10] = {100, 200};
    rig.gpuShares[11] = 7.5;
    rig.sampler->sample();
    const auto s = rig.next();
    ASSERT_EQ(s.apps.size(), 1u);
    const auto& procs = s.apps[0].processes;
    ASSERT_EQ(procs.size(), 2u);
    const auto& p10 = procs[0].pid == 10 ? procs[0] : procs[1];
    const auto& p11 = procs[0].pid == 11 ? procs[0] : procs[1];
    EXPECT_EQ(p10.netInRate, 100);
    EXPECT_EQ(p10.netOutRate, 200);
    EXPECT_EQ(p10.gpuPercent, 0);
    EXPECT_EQ(p11.netInRate, 0);
    EXPECT_EQ(p11.gpuPercent, 7.5);
    EXPECT_EQ(s.apps[0].netInRate, 100);
    EXPECT_EQ(s.apps[0].gpuPercent, 7.5);

    // A card without engine time per client leaves every share unknown, not 0 %.
    rig.gpuSharesMeasured = false;
    rig.gpuShares.clear();
    const auto unknown = rig.next();
    ASSERT_EQ(unknown.apps.size(), 1u);
    EXPECT_EQ(unknown.apps[0].gpuPercent, std::nullopt);
    for (const auto& p : unknown.apps[0].processes) EXPECT_EQ(p.gpuPercent, std::nullopt) << p.pid;
}

// Another user's process, whose descriptors and storage counters this user may not read: what it holds on the
// graphics card, the neural processor and the network, and what it reads and writes, is unmeasured, not a
// measured 0, and so is its app's sum. Per-app network
// switched off leaves every app's network unmeasured.
TEST(SystemSampler, WhatCouldNotBeReadIsUnmeasured) {
    Rig rig;
    auto root = platform::ProcessInfo{};
    root.pid = 12;
    root.uid = 0;
    root.name = "npu-daemon";
    root.startSeconds = 1'699'999'000;  // its io file (and descriptors) withheld: no storage counters
    rig.procs.add(root);
    // Only what this user could look through: the daemon's 512 MiB on the accelerator is not among them.
    rig.sampler->readers().neural = [] { return NeuralReading{true, {}}; };
    rig.rates[10] = {100, 200};
    rig.sampler->sample();
    const auto s = rig.next();
    const ProcessSample* own = nullptr;
    const ProcessSample* foreign = nullptr;
    const AppGroup* foreignApp = nullptr;
    for (const auto& app : s.apps)
        for (const auto& p : app.processes) {
            if (p.pid == 11) own = &p;
            if (p.pid == 12) foreign = &p, foreignApp = &app;
        }
    ASSERT_TRUE(own && foreign);
    EXPECT_EQ(own->neuralMemory, 0u);
    EXPECT_EQ(own->gpuPercent, 0);
    EXPECT_EQ(own->netInRate, 0);
    EXPECT_EQ(own->diskReadRate, 0);
    EXPECT_EQ(foreign->neuralMemory, std::nullopt);
    EXPECT_EQ(foreign->gpuPercent, std::nullopt);
    EXPECT_EQ(foreign->netInRate, std::nullopt);
    EXPECT_EQ(foreign->netOutRate, std::nullopt);
    EXPECT_EQ(foreign->diskReadRate, std::nullopt);
    EXPECT_EQ(foreign->diskWriteRate, std::nullopt);
    EXPECT_EQ(foreignApp->neuralMemory, std::nullopt);
    EXPECT_EQ(foreignApp->networkRate(), std::nullopt);
    EXPECT_EQ(foreignApp->diskRate(), std::nullopt);

    auto options = rig.sampler->options();
    options.perProcessNetwork = false;
    rig.sampler->setOptions(options);
    for (const auto& app : rig.next().apps) EXPECT_EQ(app.networkRate(), std::nullopt) << app.name;
}

TEST(SystemSampler, NeuralMemoryAndInstructionRatesReachTheApps) {
    Rig rig;
    rig.sampler->sample();
    const auto none = rig.next();
    ASSERT_EQ(none.apps.size(), 1u);
    EXPECT_EQ(none.apps[0].neuralMemory, std::nullopt) << "without a reader no neural processor is known";
    rig.sampler->readers().neural = [] { return NeuralReading{true, {{11, 256u << 20}}}; };
    rig.sampler->readers().instructions = [](std::vector<ProcessSample>& samples) {
        for (auto& p : samples)
            if (p.pid == 10) {
                p.instructionRate = 3e9;
                p.cycleRate = 2e9;
            }
        return InstructionCounting{InstructionCounting::State::counting, 2, false};
    };
    const auto s = rig.next();
    EXPECT_EQ(s.instructionCounting.state, InstructionCounting::State::counting);
    ASSERT_EQ(s.apps.size(), 1u);
    EXPECT_EQ(s.apps[0].neuralMemory, 256u << 20);
    ASSERT_TRUE(s.apps[0].ipc);
    EXPECT_DOUBLE_EQ(*s.apps[0].ipc, 1.5);
}

// The first reading shows nothing, but it is read and grouped as fully as the next: a fresh sampler's first
// answer (`korv`, a new `korv mcp`) places the processes that end before it as a later answer would. What no
// app can take is carried in the snapshot.
TEST(SystemSampler, TheFirstAnswerPlacesWhatEndedBeforeIt) {
    Rig rig;
    rig.busy(1);
    rig.procs.find(10)->path = "/usr/bin/bash";
    const auto child = [&](std::int32_t pid, std::int32_t ppid) {
        auto p = *rig.procs.find(10)->info;
        p.pid = pid;
        p.ppid = ppid;
        p.startSeconds += pid;
        p.childUserNanos = 0;
        rig.procs.add(pid, {p, "/usr/bin/cc" + std::to_string(pid), {}, {}, {}});
    };
    // Begun half a second before the first reading, busy since.
    child(20, 10);
    rig.procs.find(20)->info->userNanos = 500'000'000;
    rig.procs.find(20)->info->startTicks =
        (rig.clock.monotonicNanos() - 500'000'000) * platform::clockTicksPerSecond() / 1'000'000'000;
    const auto first = rig.sampler->sample();
    EXPECT_TRUE(first.apps.empty()) << "nothing shows the reference";

    // The child used 1 s after that reading, and ended; the shell reaped it.
    rig.procs.remove(20);
    rig.procs.find(10)->info->childUserNanos = 1'500'000'000;
    auto second = rig.next();
    const auto cpuOf = [](const SystemSnapshot& s, const std::string& id) {
        for (const auto& a : s.apps)
            if (a.id == id) return a.cpuPercent;
        return -1.0;
    };
    EXPECT_DOUBLE_EQ(cpuOf(second, "tool:cc20"), 50);
    EXPECT_DOUBLE_EQ(cpuOf(second, "tool:bash"), 0);
    EXPECT_DOUBLE_EQ(second.unattributedCpuPercent, 0);

    // A line that ends one generation a reading, so long that its first's place is forgotten before the
    // time comes in: that part is nobody's, and told.
    std::int32_t parent = 10;
    for (std::int32_t pid = 30; pid < 36; ++pid) child(pid, std::exchange(parent, pid));
    rig.next();
    rig.procs.find(35)->info->userNanos = 1'000'000'000;
    rig.next();
    for (std::int32_t pid = 35; pid > 30; --pid) {
        rig.procs.remove(pid);
        rig.next();
    }
    rig.procs.remove(30);
    rig.next();
    rig.procs.find(10)->info->childUserNanos +=
        2'000'000'000;  // all their time, and 1 s after the last reading
    second = rig.next();
    EXPECT_DOUBLE_EQ(second.unattributedCpuPercent, 50);
}

// However the ended processes' time was reasoned out, the apps together never read more than the processors
// were busy over the interval (and a clock tick each): only the ended time gives way.
TEST(SystemSampler, TheAppsNeverSumAboveTheMachine) {
    Rig rig;
    rig.busy(0.25);  // half of one core, of two
    rig.procs.find(10)->path = "/usr/bin/bash";
    rig.sampler->sample();
    rig.procs.find(10)->info->userNanos += 200'000'000;         // 10 % of one core of its own
    rig.procs.find(10)->info->childUserNanos += 3'000'000'000;  // a gain that cannot all be true
    const auto s = rig.next();
    double sum = 0;
    for (const auto& a : s.apps) sum += a.cpuPercent;
    EXPECT_LE(sum, 50 + 1 + 1e-9);
    EXPECT_GE(sum, 50 - 1e-9) << "what the machine ran is kept";
}

// The whole of a tick, running processes and ended ones, is held to what the processors were busy for plus
// one clock tick each (the counters' rounding, kept whole): ended time gives way first, and the running
// processes are scaled down, each alike, only where they alone exceed it.
TEST(SystemSampler, TheRunningProcessesTooAreHeldToTheMachine) {
    // Two cores a quarter busy over 2 s: 50 % of one core, and the allowance of a clock tick each.
    const double allowance = 2 * (1.0 / static_cast<double>(platform::clockTicksPerSecond())) / 2 * 100;
    const double machine = 50 + allowance;
    struct Case {
        const char* what;
        double own, other, children;  // seconds used in the interval: by 10, by 11, by 10's reaped children
        double total, ended;          // the apps' sum and its ended part
    };
    const Case cases[] = {
        {"within the allowance, ended time kept", 0.5, 0.5, 0.8 * allowance * 2 / 100, 50 + 0.8 * allowance,
         0.8 * allowance},
        {"within the allowance, running only", 0.5 + allowance / 100, 0.5, 0, 50 + allowance / 2, 0},
        {"ended time gives way first", 0.2, 0.6, 3, machine, machine - 40},
        {"running alone above: scaled, no ended time", 0.8, 0.6, 0.2, machine, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.busy(0.25);
        rig.procs.find(10)->path = "/usr/bin/bash";
        rig.sampler->sample();
        const auto nanos = [](double seconds) {
            return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
        };
        rig.procs.find(10)->info->userNanos += nanos(c.own);
        rig.procs.find(11)->info->userNanos += nanos(c.other);
        rig.procs.find(10)->info->childUserNanos += nanos(c.children);
        const auto s = rig.next();
        double total = 0, ended = 0;
        std::map<std::int32_t, double> byPid;
        for (const auto& a : s.apps) {
            total += a.cpuPercent;
            ended += a.endedCpuPercent;
            double members = 0;
            for (const auto& p : a.processes) members += byPid[p.pid] = p.cpuPercent;
            EXPECT_NEAR(a.cpuPercent, members + a.endedCpuPercent, 1e-9) << a.id;
        }
        EXPECT_NEAR(total, c.total, 1e-6);
        EXPECT_NEAR(ended, c.ended, 1e-6);
        // Scaled alike: each keeps its share of what ran.
        EXPECT_NEAR(byPid[10] / (byPid[10] + byPid[11]), c.own / (c.own + c.other), 1e-9);
    }
}

// Exit records' time is the kernel's count: what the machine bound holds back in one tick (a process that
// ended during a long walk, after the machine's counters were read) comes in the next, to the same app, even
// where that app has nothing else then. An estimate's excess is cut for good.
TEST(SystemSampler, RecordsTimeHeldBackByTheMachineComesNextTick) {
    for (const bool records : {true, false}) {
        SCOPED_TRACE(records ? "exit records" : "estimate");
        Rig rig;
        rig.busy(0.5);  // one core of two
        rig.procs.find(10)->path = "/usr/bin/bash";
        auto cc = *rig.procs.find(10)->info;
        cc.pid = 20;
        cc.ppid = 10;
        cc.startSeconds += 5;
        rig.procs.add(20, {cc, "/usr/bin/cc", {}, {}, {}});
        std::vector<platform::ExitRecord> pending;
        if (records)
            rig.sampler->setExitRecords([&] {
                platform::ExitBatch batch;
                batch.listening = true;
                batch.records = std::exchange(pending, {});
                return batch;
            });
        rig.sampler->sample();

        // cc used 1.5 s after that reading and ended; 11 ran 1.2 s: 2.7 s where the machine ran 2.
        rig.procs.remove(20);
        rig.procs.find(10)->info->childUserNanos += 1'500'000'000;
        rig.procs.find(11)->info->userNanos += 1'200'000'000;
        platform::ExitRecord r;
        r.pid = 20;
        r.ppid = 10;
        r.startTime = cc.startTime();
        r.cpuNanos = 1'500'000'000;
        r.withEnd = true;
        r.endedAt = rig.clock.monotonicNanos() + 1'000'000'000;
        pending.push_back(r);
        // The apps' sum, their ended time, and tool:cc's.
        const auto figures = [](const SystemSnapshot& s) {
            double sum = 0, ended = 0, cc = 0;
            for (const auto& a : s.apps) {
                sum += a.cpuPercent;
                ended += a.endedCpuPercent;
                if (a.id == "tool:cc") cc += a.endedCpuPercent;
            }
            return std::tuple{sum, ended, cc};
        };
        const auto allowance = 2 * (1.0 / static_cast<double>(platform::clockTicksPerSecond())) / 2 * 100;
        const auto [sum1, ended1, cc1] = figures(rig.next());
        EXPECT_NEAR(sum1, 100 + allowance, 1e-6);

        // A quiet tick: 11 ran 0.2 s.
        rig.procs.find(11)->info->userNanos += 200'000'000;
        const auto [sum2, ended2, cc2] = figures(rig.next());
        EXPECT_LE(sum2, 100 + allowance + 1e-6);
        if (records) {
            EXPECT_NEAR((cc1 + cc2) / 100 * 2, 1.5, 1e-6) << "the record's whole time, over two ticks";
        } else {
            EXPECT_DOUBLE_EQ(ended2, 0) << "an estimate's excess is not brought back";
        }
    }
}

// Durations come from the boot-time clock; the date stays the wall clock's.
TEST(SystemSampler, ClockChangeGivesNoNegativeInterval) {
    Rig rig;
    rig.sampler->sample();
    rig.clock.advance(2);
    rig.clock.setNow(1'600'000'000);  // the date was set back in between
    const auto s = rig.sampler->sample();
    EXPECT_DOUBLE_EQ(s.interval, 2);
    EXPECT_DOUBLE_EQ(s.date, 1'600'000'000);
}

TEST(SystemSampler, ThermalStateLevels) {
    for (const auto level :
         {ThermalLevel::nominal, ThermalLevel::fair, ThermalLevel::serious, ThermalLevel::critical}) {
        const bool throttled = level == ThermalLevel::serious;
        Rig rig;
        rig.thermal = platform::ThermalReading{level, throttled};
        const auto s = rig.sampler->sample();
        EXPECT_EQ(s.thermal, level) << toString(level);
        EXPECT_EQ(s.thermalThrottled, throttled) << toString(level);
    }
    Rig rig;
    rig.thermal = std::nullopt;  // a reader that finds nothing to read on this machine
    const auto s = rig.sampler->sample();
    EXPECT_EQ(s.thermal, std::nullopt);
    EXPECT_FALSE(s.thermalThrottled);
}

TEST(SystemSampler, AbsentReadersLeaveTheRecordDefaults) {
    Rig rig;
    SystemSampler::Environment env;
    env.cpu = &rig.cpu;
    env.memory = &rig.memory;
    env.sysctl = &rig.sysctl;
    env.disk = &rig.disk;
    env.network = &rig.network;
    env.processes = &rig.procs;
    env.clock = &rig.clock;
    env.listProcesses = [] { return std::vector<ProcessSampler::Listed>{}; };
    env.appEntries = std::make_shared<platform::AppEntries>(platform::FsRoot("/nonexistent-root"),
                                                            std::vector<std::string>{});
    env.readers = SystemSampler::Readers{};
    SystemSampler bare(std::move(env));
    bare.setWantsSensorList(true);
    const auto s = bare.sample();
    EXPECT_FALSE(s.battery);
    EXPECT_FALSE(s.gpu);
    EXPECT_EQ(s.sensors, SensorStats{});
    EXPECT_EQ(s.chip, ChipPower{});
    EXPECT_TRUE(s.drives.empty());
    EXPECT_TRUE(s.interfaces.empty());
    EXPECT_FALSE(s.gateway);
    EXPECT_EQ(s.thermal, std::nullopt) << "without a reader the state is unknown, not Normal";
    EXPECT_TRUE(bare.sensorList().empty());
    EXPECT_EQ(s.processCount, 2);
    EXPECT_EQ(bare.benchmark(1).size(), 11u);
}

TEST(SystemSampler, BenchmarkTimesEachStepAndTouchesNoCache) {
    Rig rig;
    EXPECT_TRUE(rig.sampler->benchmark(0).empty());
    // The scripted graphics reader takes 3 ms and the battery 1 ms of the manual clock.
    auto& readers = rig.sampler->readers();
    readers.gpu = [&rig](bool) {
        rig.clock.setMonotonicNanos(rig.clock.monotonicNanos() + 3'000'000);
        return GPUSampler::Result{};
    };
    readers.battery = [&rig] {
        rig.clock.setMonotonicNanos(rig.clock.monotonicNanos() + 1'000'000);
        return std::optional<BatteryStats>{};
    };
    const auto steps = rig.sampler->benchmark(5);
    ASSERT_EQ(steps.size(), 11u);
    EXPECT_EQ(steps[0], (std::pair<std::string, double>{"gpu", 3}));
    EXPECT_EQ(steps[1], (std::pair<std::string, double>{"battery", 1}));
    std::vector<std::string> names;
    for (const auto& s : steps) names.push_back(s.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"battery", "cpu", "disk", "gpu", "grouping", "memory", "nettop",
                                        "network", "processes (total)", "ps list", "sensors"}));
    EXPECT_EQ(rig.calls.sensors, 5);
    EXPECT_EQ(rig.calls.network, 5);
    // The call counter and the previous call's time were not touched: this is still the first call.
    const auto first = rig.sampler->sample();
    EXPECT_EQ(first.interval, 0);
    EXPECT_EQ(rig.calls.drives, 1);
    EXPECT_EQ(rig.calls.sensors, 6);
}

TEST(SystemSampler, PrivilegedUsageLivesInTheProcessSampler) {
    Rig rig;
    EXPECT_FALSE(rig.sampler->privilegedUsage());
    rig.sampler->setPrivilegedUsage(
        [](const std::vector<std::int32_t>&) { return std::map<std::int32_t, PrivilegedUsage>{}; });
    EXPECT_TRUE(rig.sampler->processSampler().privilegedUsage());
}

TEST(SystemSampler, ChipNameIsTheBrandTextElseComputer) {
    platform::FakeSysctlSource sys;
    EXPECT_EQ(SystemSampler::chipName(sys), "Computer") << "nothing to read";
    sys.setText("machdep.cpu.brand_string", "");
    EXPECT_EQ(SystemSampler::chipName(sys), "Computer") << "an empty text is no name";
    sys.setText("machdep.cpu.brand_string", "AMD Ryzen 7 7840U w/ Radeon 780M Graphics");
    EXPECT_EQ(SystemSampler::chipName(sys), "AMD Ryzen 7 7840U w/ Radeon 780M Graphics");
}

}  // namespace
}  // namespace korvista
