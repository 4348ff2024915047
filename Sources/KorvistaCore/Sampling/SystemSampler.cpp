#include "KorvistaCore/Sampling/SystemSampler.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Sampling/DrivesSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/Sysctl.hpp"
#include "Platform/Cpu/Cpu.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Memory/Memory.hpp"
#include "Platform/Network/Network.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Storage/Disks.hpp"

namespace korvista {

namespace {

constexpr std::uint64_t kNetworkDetailsMaxAge = 10'000'000'000;  // ns

template <class T>
T& orSystem(T* given) {
    return given ? *given : T::system();
}

}  // namespace

SystemSampler::SystemSampler() : SystemSampler(Environment{}) {}

SystemSampler::SystemSampler(Environment env) : clock_(env.clock ? *env.clock : Clock::system()) {
    // The sampler walks every process on every call: through the program's table that keeps each process's
    // folder and files open while it lives, not through the shared reader that keeps nothing.
    auto& processes = env.processes ? *env.processes : platform::sharedProcessTable();
    auto& sysctl = orSystem(env.sysctl);
    processSampler_ = std::make_unique<ProcessSampler>(processes, clock_, env.listProcesses,
                                                       env.ownUid ? *env.ownUid : platform::ownUserId());
    grouper_ = std::make_unique<AppGrouper>(
        processes, env.appEntries ? env.appEntries : std::make_shared<platform::AppEntries>());
    cpuSampler_ = std::make_unique<CPUSampler>(orSystem(env.cpu),
                                               env.topology ? *env.topology : CoreTopology::current());
    memorySampler_ = std::make_unique<MemorySampler>(orSystem(env.memory), sysctl, clock_,
                                                     env.pageSize ? *env.pageSize : Sys::pageSize());
    diskSampler_ = std::make_unique<DiskSampler>(orSystem(env.disk), clock_);
    networkSampler_ = std::make_unique<NetworkSampler>(orSystem(env.network), clock_);
    readers_ = env.readers ? std::move(*env.readers) : machineReaders(&processes);
    listProcesses_ = std::move(env.listProcesses);
}

SystemSampler::~SystemSampler() = default;

const ProcessSampler::PrivilegedUsageFn& SystemSampler::privilegedUsage() const {
    return processSampler_->privilegedUsage();
}

void SystemSampler::setPrivilegedUsage(ProcessSampler::PrivilegedUsageFn fn) {
    processSampler_->setPrivilegedUsage(std::move(fn));
}

void SystemSampler::setExitRecords(ProcessSampler::ExitRecordsFn fn) {
    processSampler_->setExitRecords(std::move(fn));
}

void SystemSampler::setDriveHelperLogs(std::function<DriveHealth::HelperLogs()> fn) {
    if (readers_.driveHelperLogs) readers_.driveHelperLogs(std::move(fn));
}

void SystemSampler::keepEndedWithinMachine(SystemSnapshot& snapshot) {
    // The apps together never above what the processors were busy for over the interval, plus one clock
    // tick each (the counters' own rounding). The ended processes' time, which is reasoned out, gives way
    // first; the running processes' own counters only where they alone exceed it (a process first met late,
    // counters read at slightly different moments). Where exit records placed the ended time it is the
    // kernel's own count, and what gives way is held back to the next tick rather than lost: the machine's
    // counters are read before the walk, and a process that ended during a long walk belongs to the next
    // tick's span of them.
    const auto cores = static_cast<double>(snapshot.cpu.perCore.size());
    auto heldBack = std::exchange(heldBack_, {});
    if (cores <= 0 || !(snapshot.interval > 0)) return;
    for (auto& h : heldBack) {
        const double percent = h.seconds / snapshot.interval * 100;
        const auto it = std::find_if(snapshot.apps.begin(), snapshot.apps.end(),
                                     [&](const AppGroup& a) { return a.id == h.app.id; });
        if (it != snapshot.apps.end()) {
            it->endedCpuPercent += percent;
            it->cpuPercent += percent;
            continue;
        }
        // An app with nothing else this tick: its ended members' time alone, as the grouper makes one.
        auto& app = snapshot.apps.emplace_back(h.app.id, h.app.name, h.app.kind, h.app.bundlePath,
                                               h.app.bundleID, std::nullopt, std::vector<ProcessSample>{});
        app.endedCpuPercent = percent;
        app.recomputeTotals();
        app.diskReadRate = app.diskWriteRate = 0.0;
    }
    const double tick =
        1.0 / static_cast<double>(std::max<std::uint64_t>(platform::clockTicksPerSecond(), 1));
    const double machine = snapshot.cpu.total() * cores + cores * tick / snapshot.interval * 100;
    double all = 0, ended = 0;
    for (const auto& a : snapshot.apps) {
        all += a.cpuPercent;
        ended += a.endedCpuPercent;
    }
    if (all <= machine) return;
    if (ended > 0) {
        const double keep = std::max(ended - (all - machine), 0.0) / ended;
        const bool records = snapshot.endedTimeExact == true;
        for (auto& a : snapshot.apps) {
            const double cut = a.endedCpuPercent * (1 - keep);
            if (records && cut > 0)
                heldBack_.push_back(
                    HeldBack{AppGroup(a.id, a.name, a.kind, a.bundlePath, a.bundleID, std::nullopt, {}),
                             cut / 100 * snapshot.interval});
            a.cpuPercent -= cut;
            a.endedCpuPercent *= keep;
        }
        if (keep > 0) return;
    }
    double running = 0;
    for (const auto& a : snapshot.apps) running += a.cpuPercent - a.endedCpuPercent;
    if (running <= machine) return;
    const double scale = std::max(machine, 0.0) / running;
    for (auto& a : snapshot.apps) {
        a.cpuPercent = a.endedCpuPercent;
        for (auto& p : a.processes) {
            p.cpuPercent *= scale;
            a.cpuPercent += p.cpuPercent;
        }
    }
}

SystemSnapshot SystemSampler::sample() {
    SystemSnapshot snapshot;
    snapshot.date = clock_.now();
    // Durations come from the boot-time clock, which a change of the date cannot move.
    const std::uint64_t now = clock_.monotonicNanos();
    snapshot.interval =
        lastSample_ && now >= *lastSample_ ? static_cast<double>(now - *lastSample_) / 1e9 : 0;
    // The first reading is only the reference for the second, which is the first anything shows.
    const bool referenceOnly = !lastSample_;
    lastSample_ = now;

    snapshot.cpu = cpuSampler_->sample();
    snapshot.memory = memorySampler_->sample();
    snapshot.disk = diskSampler_->sample();
    snapshot.network = networkSampler_->sample();
    if (readers_.battery) snapshot.battery = readers_.battery();

    ++tick_;
    const bool bg = options_.background;

    if (options_.sensors && (!bg || options_.sensorsInBackground)) {
        if (tick_ % 5 == 1 && readers_.sensors) lastSensors_ = readers_.sensors();
        snapshot.sensors = lastSensors_;
    }

    if (wantsSensorList_ && options_.sensors) {
        if (tick_ % 3 == 1 && readers_.allSensors) lastSensorList_ = readers_.allSensors();
        snapshot.sensorList = lastSensorList_;
    }

    if (snapshot.battery && !snapshot.battery->temperature && snapshot.sensors.batteryTemperature)
        snapshot.battery->temperature = snapshot.sensors.batteryTemperature;

    if (options_.chip && !bg && readers_.chip) snapshot.chip = readers_.chip();

    if (options_.drives) {
        // Every tick: the drives' costly part (their list, health and capacities) is read again only every
        // 10 s inside; what changes each tick comes from this tick's disk reading, as on the disk figures.
        if (!bg && readers_.drives) lastDrives_ = readers_.drives();
        snapshot.drives = lastDrives_;
        DrivesSampler::takeFigures(snapshot.drives, snapshot.disk, diskSampler_->diskRates());
    }

    if (options_.networkDetails && !bg &&
        (!networkDetails_ || now < networkDetails_->at ||
         now - networkDetails_->at > kNetworkDetailsMaxAge)) {
        NetworkDetails details;
        if (readers_.interfaces) {
            for (auto& i : readers_.interfaces()) {
                if (i.isUp && i.id != "lo0" && i.id != "lo" && (!i.ipv4.empty() || !i.ipv6.empty()))
                    details.interfaces.push_back(std::move(i));
            }
        }
        if (readers_.wifi) details.wifi = readers_.wifi();
        if (readers_.primaryGateway) details.gateway = readers_.primaryGateway();
        details.at = now;
        networkDetails_ = std::move(details);
    }
    if (networkDetails_) {
        snapshot.interfaces = networkDetails_->interfaces;
        snapshot.wifi = networkDetails_->wifi;
        snapshot.gateway = networkDetails_->gateway;
    }

    GPUSampler::Result gpu;
    if (readers_.gpu) gpu = readers_.gpu(options_.perProcessGPU);
    snapshot.gpu = gpu.gpuReading;

    processSampler_->setListInterval(bg ? 15.0 : 5.0);
    // The reference reading is read and grouped in full, as the next one is: the processes that end before
    // it are placed by what this one made of them.
    auto processes = processSampler_->sample();

    const std::map<std::int32_t, ProcessNetworkSampler::Rates>* rates = nullptr;
    if (options_.perProcessNetwork && readers_.processNetwork) {
        // On every tick: a one-shot report's two samples and a short connection between two background
        // ticks are measured too, and the reading is cheap (descriptor links are read only where they
        // changed).
        lastNetwork_ = readers_.processNetwork();
        rates = &lastNetwork_;
    }

    NeuralReading neural;
    if (readers_.neural) neural = readers_.neural();
    if (readers_.instructions) snapshot.instructionCounting = readers_.instructions(processes.samples);

    // Where the shares and holdings were measured, a process missing from them has none, unless its
    // descriptors could not be looked through (another user's): then they are unmeasured.
    const auto& unreadable = processes.unreadable;
    for (auto& s : processes.samples) {
        if (std::binary_search(unreadable.begin(), unreadable.end(), s.pid)) continue;
        if (neural.present) {
            const auto n = neural.memory.find(s.pid);
            s.neuralMemory = n == neural.memory.end() ? 0 : n->second;
        }
        if (rates) {
            const auto r = rates->find(s.pid);
            s.netInRate = r == rates->end() ? 0 : r->second.inRate;
            s.netOutRate = r == rates->end() ? 0 : r->second.outRate;
        }
        if (gpu.processesMeasured) {
            const auto g = gpu.processPercent.find(s.pid);
            s.gpuPercent = g == gpu.processPercent.end() ? 0 : g->second;
        }
    }

    snapshot.processCount = static_cast<std::int64_t>(processes.samples.size());
    snapshot.restrictedProcessCount = processes.restricted;
    auto apps = grouper_->group(std::move(processes.samples), processes.ended, processes.endedDisk);
    if (!referenceOnly) {
        snapshot.apps = std::move(apps);
        snapshot.unattributedCpuPercent = grouper_->unattributedCpuPercent();
        snapshot.endedTimeExact = processes.endedExact;
        snapshot.exitLoss = processes.exitLoss;
        keepEndedWithinMachine(snapshot);
    }

    snapshot.uptime = static_cast<double>(now) / 1e9;

    const auto thermal = readers_.thermalState ? readers_.thermalState() : std::nullopt;
    if (thermal) snapshot.thermal = thermal->level;
    snapshot.thermalThrottled = thermal && thermal->throttled;
    if (thermal) snapshot.thermalSignals = thermal->signs;
    return snapshot;
}

std::vector<SensorReading> SystemSampler::sensorList() {
    return readers_.allSensors ? readers_.allSensors() : std::vector<SensorReading>{};
}

std::vector<std::pair<std::string, double>> SystemSampler::benchmark(int rounds) {
    std::vector<std::pair<std::string, double>> steps{
        {"cpu", 0},     {"memory", 0}, {"disk", 0},    {"network", 0},           {"battery", 0},
        {"sensors", 0}, {"gpu", 0},    {"ps list", 0}, {"processes (total)", 0}, {"nettop", 0},
        {"grouping", 0}};
    if (rounds <= 0) return {};
    const auto timed = [&](std::size_t step, auto&& fn) {
        const auto before = clock_.monotonicNanos();
        fn();
        const auto after = clock_.monotonicNanos();
        steps[step].second += static_cast<double>(after - before) / 1e6;
    };
    for (int round = 0; round < rounds; ++round) {
        timed(0, [&] { cpuSampler_->sample(); });
        timed(1, [&] { memorySampler_->sample(); });
        timed(2, [&] { diskSampler_->sample(); });
        timed(3, [&] { networkSampler_->sample(); });
        timed(4, [&] {
            if (readers_.battery) readers_.battery();
        });
        timed(5, [&] {
            if (readers_.sensors) readers_.sensors();
        });
        timed(6, [&] {
            if (readers_.gpu) readers_.gpu(true);
        });
        timed(7, [&] { listProcesses_ ? listProcesses_() : ProcessSampler::listProcesses(); });
        ProcessSampler::Result processes;
        timed(8, [&] { processes = processSampler_->sample(); });
        timed(9, [&] {
            if (readers_.processNetwork) readers_.processNetwork();
        });
        timed(10, [&] { grouper_->group(processes.samples); });
    }
    for (auto& [name, total] : steps) total /= rounds;
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return steps;
}

std::string SystemSampler::chipName() {
    return chipName(platform::SysctlSource::system());
}

std::string SystemSampler::chipName(platform::SysctlSource& source) {
    return Sys::sysctlString(source, "machdep.cpu.brand_string").value_or("Computer");
}

bool SystemSampler::groupingAvailable() {
    return AppGrouper::resolverAvailable();
}

}  // namespace korvista
