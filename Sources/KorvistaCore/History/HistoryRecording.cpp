// Folding snapshots into the minute and the five-minute window, and writing their rows.

#include <algorithm>
#include <cmath>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCore/History/ProcessCommand.hpp"
#include "KorvistaCore/History/Sqlite.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {

namespace history {

namespace {
// A member process counts towards its app's process sums above these (either one).
constexpr double kProcessCPUPercent = 0.1;
constexpr std::uint64_t kProcessMemory = 20'000'000;

bool acceptedInterval(double interval) {
    return interval > 0 && interval <= kMaximumInterval;
}

bool closes(double date, double interval, double start, double length) {
    // The snapshot nearest the mark closes the span: its ticks land on the mark only give or take the timer's
    // wake-up, and one landing a millisecond early must not hold the span open for a whole further tick.
    return date - start >= length - interval / 2;
}
}  // namespace

void Accumulator::add(const SystemSnapshot& s) {
    const double dt = s.interval;
    count += 1;
    seconds += dt;
    cpu += dt * (s.cpu.user + s.cpu.system);
    memory += dt * static_cast<double>(s.memory.app + s.memory.wired + s.memory.compressed);
    if (s.gpu) {
        gpu += dt * s.gpu->utilization;
        gpuSeconds += dt;
    }
    diskRead += dt * s.disk.readRate;
    diskWrite += dt * s.disk.writeRate;
    netIn += dt * s.network.inRate;
    netOut += dt * s.network.outRate;
    if (s.thermal && (!thermal || level(*s.thermal) > level(*thermal))) thermal = s.thermal;
    if (!s.sensors.fans.empty()) {
        double highest = s.sensors.fans.front().rpm;
        for (const auto& fan : s.sensors.fans) highest = std::max(highest, fan.rpm);
        fanRPM = std::max(fanRPM.value_or(0), highest);
    }
    if (s.memory.pressure && (!pressure || rawValue(*s.memory.pressure) > rawValue(*pressure)))
        pressure = s.memory.pressure;
    if (s.wifi) {
        if (s.wifi->rssi && *s.wifi->rssi != 0) {
            wifiRSSI += static_cast<double>(*s.wifi->rssi);
            wifiCount += 1;
        }
        if (s.wifi->noise && *s.wifi->noise != 0) {
            wifiNoise += static_cast<double>(*s.wifi->noise);
            noiseCount += 1;
        }
    }
    if (s.battery) {
        const auto& b = *s.battery;
        batteryWatts += dt * b.batteryPower;
        batterySeconds += dt;
        if (b.adapterInputPower) {
            adapterWatts += dt * *b.adapterInputPower;
            adapterSeconds += dt;
        }
        battery += b.percent;
        batteryCount += 1;
        if (b.systemPower) {
            power += *b.systemPower;
            powerCount += 1;
        }
        if (!b.isPluggedIn) onBattery += 1;
    }
}

void AppAccumulator::add(const AppGroup& group, double interval) {
    const double dt = interval;
    count += 1;
    processCount = static_cast<std::int64_t>(group.processes.size());
    if (group.processes.size() >= 2) {
        for (const auto& p : group.processes) {
            if (!(p.cpuPercent > kProcessCPUPercent || p.memory > kProcessMemory)) continue;
            const auto key = std::pair{p.pid, p.startTime};
            auto found = processIndex.find(key);
            if (found == processIndex.end()) {
                found = processIndex.emplace(key, processes.size()).first;
                processes.push_back(ProcessAccumulator{p.pid, p.startTime, p.name});
            }
            auto& acc = processes[found->second];
            acc.cpu += p.cpuPercent;
            acc.memoryPeak = std::max(acc.memoryPeak, static_cast<double>(p.memory));
            if (const auto rate = p.diskRate())
                acc.diskBytes += dt * *rate;
            else
                acc.diskUnmeasured = true;
            if (const auto rate = p.networkRate())
                acc.netBytes += dt * *rate;
            else
                acc.netUnmeasured = true;
        }
    }
    // What a process of the window did after its last reading is its own, as its exit record tells.
    for (const auto& e : group.endedDisk) {
        const auto found = processIndex.find(std::pair{e.pid, e.startTime});
        if (found != processIndex.end())
            processes[found->second].diskBytes += dt * (e.readRate + e.writeRate);
    }
    const double mem = static_cast<double>(group.memory);
    cpu += group.cpuPercent;
    memory += mem;
    memoryPeak = std::max(memoryPeak, mem);
    if (group.gpuPercent) {
        gpu += *group.gpuPercent;
        gpuCount += 1;
    }
    if (const auto rate = group.diskRate()) {
        diskBytes += dt * *rate;
        diskCount += 1;
    }
    if (group.diskWriteRate) {
        diskWriteBytes += dt * *group.diskWriteRate;
        diskWriteCount += 1;
    }
    if (const auto rate = group.networkRate()) {
        netBytes += dt * *rate;
        netCount += 1;
    }
    // Linux keeps no energy per process: the stored figure is then 0 and the readers give it as unknown.
    energyJoules += dt * group.powerWatts.value_or(0);
}

namespace {

// The command stored for a notable process: its shortened argument vector while the pid still belongs to
// the process that was measured, else its name.
std::string commandFor(const ProcessAccumulator& p) {
    const auto info = platform::ProcessSource::system().info(p.pid);
    if (!info || std::fabs(info->startTime() - p.start) >= 0.001) return p.name;
    const auto arguments = ProjectScanner::arguments(p.pid);
    if (arguments.empty()) return p.name;
    return ProcessCommand::short_(arguments);
}

}  // namespace

}  // namespace history

double HistoryStore::State::minuteSamplesPerWindow() const {
    std::int64_t most = std::max<std::int64_t>(windowSampleCount, 1);
    for (const auto& [id, app] : appWindow) most = std::max(most, app.count);
    return static_cast<double>(most);
}

bool HistoryStore::State::writeSystemRow(const history::Accumulator& a, double date) {
    if (db == nullptr) return false;
    if (a.count < 1 || !(a.seconds > 0)) return true;
    sqlite::Statement insert(
        db,
        "INSERT INTO system (ts, secs, cpu, mem, gpu, disk_r, disk_w, net_in, net_out, battery, "
        "power, on_battery, battery_watts, adapter_watts, thermal, pressure, wifi_rssi, "
        "wifi_noise, fan_rpm) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!insert) return false;
    const double s = a.seconds;
    insert.bindInt64(1, history::wholeSeconds(date))
        .bindDouble(2, s)
        .bindDouble(3, a.cpu / s)
        .bindDouble(4, a.memory / s)
        // A tick without a reading is no idle card: the mean is over the ticks that measured it.
        .bindOptionalDouble(5, a.gpuSeconds > 0 ? std::optional(a.gpu / a.gpuSeconds) : std::nullopt)
        .bindDouble(6, a.diskRead / s)
        .bindDouble(7, a.diskWrite / s)
        .bindDouble(8, a.netIn / s)
        .bindDouble(9, a.netOut / s);
    if (a.batteryCount >= 1) insert.bindDouble(10, a.battery / static_cast<double>(a.batteryCount));
    if (a.powerCount >= 1) insert.bindDouble(11, a.power / static_cast<double>(a.powerCount));
    insert.bindInt(12, a.count < 2 * a.onBattery ? 1 : 0);
    if (a.batterySeconds > 0) insert.bindDouble(13, a.batteryWatts / a.batterySeconds);
    if (a.adapterSeconds > 0) insert.bindDouble(14, a.adapterWatts / a.adapterSeconds);
    if (a.thermal) insert.bindInt64(15, level(*a.thermal));
    if (a.pressure) insert.bindInt64(16, rawValue(*a.pressure));
    if (a.wifiCount > 0) insert.bindDouble(17, a.wifiRSSI / static_cast<double>(a.wifiCount));
    if (a.noiseCount > 0) insert.bindDouble(18, a.wifiNoise / static_cast<double>(a.noiseCount));
    if (a.fanRPM) insert.bindDouble(19, *a.fanRPM);
    return insert.run();
}

void HistoryStore::State::holdAppRows(double date) {
    const double divisor = minuteSamplesPerWindow();
    const int flag = windowSampleCount < 2 * windowOnBattery ? 1 : 0;
    // The next window counts afresh whatever happens to this one's rows.
    windowSampleCount = 0;
    windowOnBattery = 0;
    const std::int64_t ts = history::wholeSeconds(date);
    for (const auto& [appID, app] : appWindow) {
        // Ticks without the app count as 0 in its averages; ticks with it that did not measure a figure
        // count in neither sum nor divisor.
        const auto measuredTicks = [divisor, count = app.count](std::int64_t measured) {
            return std::max(divisor - static_cast<double>(count - measured), 1.0);
        };
        heldApps.push_back(
            {ts, appID, app.name, app.bundlePath, app.cpu / divisor, app.memory / divisor, app.memoryPeak,
             app.diskCount == app.count ? std::optional(app.diskBytes) : std::nullopt,
             app.energyJoules / 3600, app.netCount == app.count ? std::optional(app.netBytes) : std::nullopt,
             app.gpuCount > 0 ? std::optional(app.gpu / measuredTicks(app.gpuCount)) : std::nullopt, flag,
             static_cast<int>(app.processCount),
             app.diskWriteCount == app.count ? std::optional(app.diskWriteBytes) : std::nullopt});
    }
    for (const auto& [appID, app] : appWindow)
        if (!app.processes.empty()) holdProcessRows(appID, app.processes, divisor, ts);
    heldWindows += 1;
}

void HistoryStore::State::holdProcessRows(const std::string& appID,
                                          const std::vector<ProcessAccumulator>& processes,
                                          double windowSamples, std::int64_t ts) {
    for (const auto& p : HistoryWriter::notable(processes)) {
        if (p.cpu <= 0 && p.memoryPeak <= 0) continue;
        heldProcesses.push_back({ts, appID, p.pid, p.name, history::commandFor(p), p.cpu / windowSamples,
                                 p.memoryPeak, p.diskUnmeasured ? std::nullopt : std::optional(p.diskBytes),
                                 p.netUnmeasured ? std::nullopt : std::optional(p.netBytes)});
    }
}

void HistoryStore::State::dropHeldRows() {
    heldApps.clear();
    heldProcesses.clear();
    heldWindows = 0;
}

bool HistoryStore::State::writeHeldRows() {
    if (db == nullptr) return false;
    // One app's rows of the held windows side by side in the file (they stay in time order), so that
    // reading an app's windows or processes over a month visits a third of the pages.
    const auto byApp = [](const auto& a, const auto& b) { return a.appID < b.appID; };
    std::stable_sort(heldApps.begin(), heldApps.end(), byApp);
    std::stable_sort(heldProcesses.begin(), heldProcesses.end(), byApp);
    sqlite::Statement app(
        db,
        "INSERT INTO apps (ts, app_id, name, bundle, cpu, mem, mem_peak, disk, net, energy, "
        "gpu, on_battery, procs, disk_w) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!app) return false;
    for (const auto& r : heldApps) {
        app.reset();
        app.bindInt64(1, r.ts)
            .bindText(2, r.appID)
            .bindText(3, r.name)
            .bindOptionalText(4, r.bundle)
            .bindDouble(5, r.cpu)
            .bindDouble(6, r.memory)
            .bindDouble(7, r.memoryPeak)
            .bindOptionalDouble(8, r.disk)
            .bindOptionalDouble(9, r.net)
            .bindDouble(10, r.energyWh)
            .bindOptionalDouble(11, r.gpu)
            .bindInt(12, r.onBattery)
            .bindInt(13, r.processCount)
            .bindOptionalDouble(14, r.diskWrite);
        if (!app.run()) return false;
    }
    if (heldProcesses.empty()) return true;
    sqlite::Statement process(
        db,
        "INSERT INTO app_procs (ts, app_id, pid, name, command, cpu, mem_peak, disk, net) "
        "VALUES (?,?,?,?,?,?,?,?,?)");
    if (!process) return false;
    for (const auto& r : heldProcesses) {
        process.reset();
        process.bindInt64(1, r.ts)
            .bindText(2, r.appID)
            .bindInt(3, r.pid)
            .bindText(4, r.name)
            .bindText(5, r.command)
            .bindDouble(6, r.cpu)
            .bindDouble(7, r.memoryPeak)
            .bindOptionalDouble(8, r.disk)
            .bindOptionalDouble(9, r.net);
        if (!process.run()) return false;
    }
    return true;
}

bool HistoryStore::State::writePendingRows() {
    if (db == nullptr) return false;
    if (!pendingMoments.empty()) {
        sqlite::Statement insert(db,
                                 "INSERT INTO slow_moments (start, end, severity, causes) VALUES (?,?,?,?)");
        if (!insert) return false;
        for (const auto& m : pendingMoments) {
            insert.reset();
            insert.bindInt64(1, m.start).bindInt64(2, m.end).bindInt(3, m.severity).bindText(4, m.causes);
            if (!insert.run()) return false;
        }
    }
    if (!pendingStops.empty()) {
        // A stop read again from the log has the same time, pid, namespace and code: SQLite ignores it.
        sqlite::Statement insert(
            db,
            "INSERT OR IGNORE INTO app_stops (ts, pid, name, ident, host, kind, namespace, "
            "code) VALUES (?,?,?,?,?,?,?,?)");
        if (!insert) return false;
        for (const auto& stop : pendingStops) {
            insert.reset();
            insert.bindInt64(1, history::wholeSeconds(stop.date))
                .bindInt(2, stop.pid)
                .bindText(3, stop.name)
                .bindText(4, stop.identifier)
                .bindOptionalText(5, stop.hostBundleID)
                .bindText(6, toString(stop.kind))
                // The namespace is kept whole and the code by its bit pattern, so every value reads back as
                // it was.
                .bindInt64(7, stop.namespace_)
                .bindInt64(8, static_cast<std::int64_t>(stop.code));
            if (!insert.run()) return false;
        }
    }
    if (!pendingPings.empty()) {
        sqlite::Statement insert(db, "INSERT INTO pings VALUES (?,?,?,?,?,?)");
        if (!insert) return false;
        for (const auto& ping : pendingPings) {
            insert.reset();
            insert.bindDouble(1, ping.date)
                .bindText(2, ping.target)
                .bindInt(3, ping.sent)
                .bindInt(4, ping.received)
                .bindOptionalDouble(5, ping.averageMs)
                .bindOptionalDouble(6, ping.jitterMs);
            if (!insert.run()) return false;
        }
    }
    return true;
}

void HistoryStore::State::dropPendingRows() {
    pendingMoments.clear();
    pendingStops.clear();
    pendingPings.clear();
}

std::vector<ProcessAccumulator> HistoryWriter::notable(const std::vector<ProcessAccumulator>& processes) {
    if (processes.size() < 2) return processes;
    std::vector<ProcessAccumulator> kept = processes;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ProcessAccumulator& a, const ProcessAccumulator& b) { return a.cpu > b.cpu; });
    if (kept.size() > 3) kept.resize(3);
    const ProcessAccumulator* biggest = &processes.front();
    for (const auto& p : processes)
        if (p.memoryPeak > biggest->memoryPeak) biggest = &p;
    const bool alreadyKept = std::any_of(kept.begin(), kept.end(),
                                         [&](const ProcessAccumulator& p) { return p.pid == biggest->pid; });
    if (!alreadyKept) kept.push_back(*biggest);
    return kept;
}

void HistoryWriter::record(const SystemSnapshot& snapshot) {
    if (!history::acceptedInterval(snapshot.interval)) return;
    record(std::make_shared<const SystemSnapshot>(snapshot));
}

void HistoryWriter::record(SharedSnapshot snapshot) {
    if (!snapshot || !history::acceptedInterval(snapshot->interval)) return;
    store_.async([this, shared = std::move(snapshot)] {
        const SystemSnapshot& s = *shared;
        auto& st = *store_.state_;
        st.minute.add(s);
        st.writtenSinceLaunch = s.disk.writtenSinceLaunch;
        st.windowSampleCount += 1;
        if (s.battery && !s.battery->isPluggedIn) st.windowOnBattery += 1;
        for (const auto& group : s.apps) {
            if (!isBusy(group)) continue;
            auto found = st.appWindow.find(group.id);
            if (found == st.appWindow.end())
                found = st.appWindow.emplace(group.id, history::AppAccumulator(group.name, group.bundlePath))
                            .first;
            found->second.add(group, s.interval);
        }
        const bool minuteClosed = history::closes(s.date, s.interval, st.minute.start, 60);
        const bool windowClosed =
            history::closes(s.date, s.interval, st.appWindowStart, history::kAppWindowSeconds);
        if (minuteClosed || windowClosed)
            store_.writeRows(minuteClosed ? &st.minute : nullptr, windowClosed, s.date);
        // The next minute starts where this one ended, at the snapshot's date: from the time of the write,
        // which comes later than the sample, the following minute would miss its last tick and run one over.
        if (minuteClosed) st.minute = history::Accumulator(s.date);
        if (windowClosed) {
            st.appWindow.clear();
            st.appWindowStart = s.date;
        }
    });
}

void HistoryStore::writeRows(const history::Accumulator* minute, bool window, double date, bool allHeld,
                             bool allPending) {
    auto& st = *state_;
    if (!writable()) {
        if (window) {
            st.windowSampleCount = 0;
            st.windowOnBattery = 0;
        }
        // As a write of their own would have, they go when the file cannot be written.
        st.dropPendingRows();
        return;
    }
    if (window) st.holdAppRows(date);
    const bool writeHeld = st.heldWindows > 0 && (allHeld || st.heldWindows >= history::kWindowsPerAppWrite);
    const bool writePending = st.hasPendingRows() && (minute != nullptr || allPending);
    if (minute == nullptr && !writeHeld && !writePending) return;
    // While writes keep failing, the failure was reported once already.
    std::optional<sqlite::QuietFailures> quiet;
    if (st.failure) quiet.emplace();
    history::WriteOutcome outcome;
    {
        // One transaction for the minute and the held windows: one commit, so one pass through the
        // write-ahead log.
        sqlite::Transaction transaction(st.db);
        outcome.began(transaction);
        if (outcome.ok && minute != nullptr) outcome.check(st.writeSystemRow(*minute, date), st.db);
        if (outcome.ok && writeHeld) outcome.check(st.writeHeldRows(), st.db);
        if (outcome.ok && writePending) outcome.check(st.writePendingRows(), st.db);
        outcome.commit(transaction);
    }  // a transaction that failed half way is rolled back
    if (writeHeld && (outcome.ok || st.heldWindows >= history::kMostHeldWindows)) st.dropHeldRows();
    // Like the minute's own row, they are not tried again: a row that cannot be written must not hold back
    // the minutes after it.
    if (writePending) st.dropPendingRows();
    wrote(outcome);
}

void HistoryStore::writeHeldRows() {
    if (state_->heldWindows > 0) writeRows(nullptr, false, clock_.now(), true);
}

void HistoryStore::writePendingRows() {
    if (state_->hasPendingRows()) writeRows(nullptr, false, clock_.now(), false, true);
}

void HistoryStore::writeWaitingRows() {
    if (state_->heldWindows > 0 || state_->hasPendingRows())
        writeRows(nullptr, false, clock_.now(), true, true);
}

void HistoryStore::flush() {
    sync([this] {
        auto& st = *state_;
        const double now = clock_.now();
        const bool minute = st.minute.count > 0;
        const bool window = !st.appWindow.empty();
        if (minute || window || st.heldWindows > 0 || st.hasPendingRows())
            writeRows(minute ? &st.minute : nullptr, window, now, true, true);
        st.minute = history::Accumulator(now);
        st.appWindow.clear();
    });
}

}  // namespace korvista
