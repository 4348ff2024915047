#include "KorvistaCore/Alerts/AlertEngine.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "KorvistaCore/Alerts/AlertSupport.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Format/ThermalText.hpp"
#include "KorvistaCore/History/ProcessCommand.hpp"

namespace korvista {

namespace {

constexpr double kGiB = 1'073'741'824.0;
constexpr double kMB = 1'000'000.0;
constexpr double kHotShare = 0.8;      // of the processor window's minutes
constexpr double kRisingShare = 0.6;   // of the memory window's steps
constexpr double kCulpritShare = 0.4;  // of the app's figure
constexpr double kPressureSeconds = 120;
constexpr double kDrainSeconds = 180;
constexpr double kDrainWatts = -1.0;
constexpr uint64_t kFreeBytesFloor = 10'000'000'000;
constexpr double kFreeShareFloor = 0.05;
constexpr double kMinuteSeconds = 60;

bool usableMinutes(int64_t minutes) {
    return minutes >= 1 && minutes <= AlertEngine::maxWindowMinutes;
}

bool usableThreshold(double value) {
    return std::isfinite(value) && value > 0;
}

// The last `count` elements, or all of them when there are fewer.
template <class T>
std::span<const T> lastElements(std::span<const T> items, int64_t count) {
    const auto n = static_cast<std::size_t>(std::max<int64_t>(count, 0));
    if (n >= items.size()) return items;
    return items.subspan(items.size() - n);
}

}  // namespace

AlertEngine::AlertEngine(AlertSettings settings, CommandReader commandOf)
    : settings_(std::move(settings)), commandOf_(std::move(commandOf)) {
    if (!commandOf_)
        commandOf_ = [](int32_t pid, std::string_view fallback) {
            return ProcessCommand::short_(pid, fallback);
        };
}

std::string AlertEngine::minutesText(int64_t minutes) {
    if (minutes % 60 == 0) {
        if (minutes == 60) return "an hour";
        return std::to_string(minutes / 60) + " hours";
    }
    return Format::counted(minutes, "minute", "minutes");
}

std::vector<AppAlert> AlertEngine::evaluate(const SystemSnapshot& snapshot) {
    std::vector<AppAlert> out;
    // A first reading has no rates yet; a date that cannot be put into a minute has no place in the buckets.
    if (!(snapshot.interval > 0)) return out;
    const double minuteValue = std::trunc(snapshot.date / 60);
    if (!std::isfinite(minuteValue) || std::abs(minuteValue) >= 9.0e18) return out;
    const auto minute = static_cast<int64_t>(minuteValue);

    int64_t longest = 0;
    for (const int64_t m : {settings_.cpuMinutes, settings_.memoryWindowMinutes, settings_.ioMinutes})
        if (usableMinutes(m)) longest = std::max(longest, m);
    const auto limit = static_cast<std::size_t>(longest + 2);

    // The snapshot's rates cover its interval, so the work counts in every snapshot whose interval it
    // touches, the first one after its end included.
    const AppGroup* ownWorker = nullptr;
    if (ownDiskWork_ && ownDiskWork_->ended && snapshot.date - snapshot.interval > *ownDiskWork_->ended)
        ownDiskWork_.reset();
    if (ownDiskWork_)
        for (const auto& group : snapshot.apps)
            if (std::any_of(group.processes.begin(), group.processes.end(),
                            [pid = ownDiskWork_->pid](const ProcessSample& p) { return p.pid == pid; }))
                ownWorker = &group;

    // The groups in id order walk the buckets (ordered by id) once: every tick touches every app, and a
    // lookup by id in the tree for each would compare long ids many times over. Pointers into the snapshot,
    // not copies of every group's processes on every tick; forgotten when the evaluation ends, as the
    // snapshot may go then.
    latest_.clear();
    struct Forget {
        std::vector<const AppGroup*>& groups;
        ~Forget() { groups.clear(); }
    } forget{latest_};
    for (const auto& group : snapshot.apps) latest_.push_back(&group);
    std::stable_sort(latest_.begin(), latest_.end(),
                     [](const AppGroup* a, const AppGroup* b) { return a->id < b->id; });
    auto at = buckets_.begin();
    for (std::size_t i = 0; i < latest_.size(); ++i) {
        const AppGroup& group = *latest_[i];
        while (at != buckets_.end() && at->first < group.id) at = buckets_.erase(at);
        const bool last = i + 1 == latest_.size() || latest_[i + 1]->id != group.id;
        if (group.kind == AppGroup::Kind::system) {
            // No buckets of its own; one kept under its id by another group stays.
            if (last && at != buckets_.end() && at->first == group.id) ++at;
            continue;
        }
        if (at == buckets_.end() || at->first != group.id)
            at = buckets_.emplace_hint(at, group.id, std::vector<Bucket>{});
        if (const auto name = names_.find(group.id); name == names_.end())
            names_.emplace(group.id, group.name);
        else if (name->second != group.name)
            name->second = group.name;
        auto& list = at->second;
        if (list.empty() || list.back().minute != minute) list.push_back(Bucket{minute});
        auto& b = list.back();
        if (&group == ownWorker) b.ownDiskWork = true;
        b.samples += 1;
        b.cpuSeconds += group.cpuPercent * snapshot.interval;
        b.memory += static_cast<double>(group.memory);
        b.seconds += snapshot.interval;
        if (const auto rate = group.diskRate())
            b.diskBytes += snapshot.interval * *rate;
        else
            b.diskUnmeasured = true;
        if (const auto rate = group.networkRate())
            b.networkBytes += snapshot.interval * *rate;
        else
            b.networkUnmeasured = true;
        if (list.size() > limit)
            list.erase(list.begin(), list.begin() + static_cast<long>(list.size() - limit));
        if (last) ++at;
    }
    buckets_.erase(at, buckets_.end());

    if (!settings_.enabled) return out;

    for (const auto& [appID, list] : buckets_) {
        if (settings_.ignoredApps.contains(appID)) continue;
        appRules(appID, list, snapshot.date, out);
    }

    if (!settings_.systemAlerts) return out;
    systemRules(snapshot, out);
    return out;
}

void AlertEngine::ownDiskWorkStarted(int32_t pid) {
    ownDiskWork_ = OwnDiskWork{pid, std::nullopt};
}

void AlertEngine::ownDiskWorkEnded(double date) {
    if (ownDiskWork_ && !ownDiskWork_->ended) ownDiskWork_->ended = date;
}

void AlertEngine::restoreFirings(const std::map<std::string, double>& firings) {
    for (const auto& [key, date] : firings) {
        if (!std::isfinite(date)) continue;
        auto [it, fresh] = lastFired_.try_emplace(key, date);
        if (!fresh) it->second = std::max(it->second, date);
    }
}

std::optional<std::string> AlertEngine::ruleKey(const AppAlert& alert) {
    using K = AppAlert::Kind;
    switch (alert.kind) {
        case K::cpu:
        case K::memoryGrowth:
        case K::disk:
        case K::network:
            if (!alert.appID) return std::nullopt;
            return std::string(toString(alert.kind)) + ":" + *alert.appID;
        case K::memoryPressure:
        case K::diskFull:
        case K::power:
        case K::thermal:
            if (alert.appID) return std::nullopt;
            return std::string(toString(alert.kind)) + ":system";
        default: return std::nullopt;
    }
}

bool AlertEngine::mayFire(const std::string& key, double date) {
    const auto it = lastFired_.find(key);
    if (it != lastFired_.end()) {
        const double cooldown = static_cast<double>(settings_.cooldownMinutes) * 60;
        if (date < it->second || date - it->second < cooldown) return false;
    }
    lastFired_[key] = date;
    return true;
}

void AlertEngine::appRules(const std::string& appID, const std::vector<Bucket>& list, double date,
                           std::vector<AppAlert>& out) {
    const auto nameIt = names_.find(appID);
    const std::string& name = nameIt != names_.end() ? nameIt->second : appID;

    // The newest bucket is the minute still being filled. Every bucket is made with a snapshot in it, so the
    // others are read in place; a copy without the empty ones only where one is found.
    std::span<const Bucket> complete;
    std::vector<Bucket> filled;
    if (!list.empty()) {
        complete = std::span<const Bucket>(list).first(list.size() - 1);
        const auto empty = [](const Bucket& b) { return b.samples < 1; };
        if (std::any_of(complete.begin(), complete.end(), empty)) {
            std::remove_copy_if(complete.begin(), complete.end(), std::back_inserter(filled), empty);
            complete = filled;
        }
    }

    const auto average = [](const Bucket& b, double Bucket::*field) {
        return b.*field / static_cast<double>(std::max<int64_t>(b.samples, 1));
    };
    // The load of a minute over the whole minute: the seconds not watched (before the app or the program
    // started) count as idle.
    const auto cpuOf = [](const Bucket& b) { return b.cpuSeconds / std::max(b.seconds, kMinuteSeconds); };
    const auto consecutive = [](std::span<const Bucket> window) {
        return !window.empty() &&
               window.back().minute - window.front().minute + 1 == static_cast<int64_t>(window.size());
    };
    const auto full = [](std::span<const Bucket> window, int64_t minutes) {
        return static_cast<int64_t>(window.size()) == minutes;
    };
    const auto meanCPU = [&](std::span<const Bucket> window) {
        double sum = 0;
        for (const auto& b : window) sum += cpuOf(b);
        return sum / static_cast<double>(window.size());
    };
    const auto alert = [&](AppAlert::Kind kind, std::string title, std::string detail) {
        out.emplace_back(date, kind, appID, name, std::move(title), std::move(detail));
    };

    const AlertSettings& s = settings_;

    // Processor load: most minutes hot and the mean at or above the threshold, over an unbroken window.
    if (usableMinutes(s.cpuMinutes) && usableThreshold(s.cpuPercent)) {
        const auto window = lastElements<Bucket>(complete, s.cpuMinutes);
        if (full(window, s.cpuMinutes) && consecutive(window)) {
            const double mean = meanCPU(window);
            const auto hot = std::count_if(window.begin(), window.end(),
                                           [&](const Bucket& b) { return cpuOf(b) >= s.cpuPercent; });
            if (mean >= s.cpuPercent &&
                static_cast<double>(hot) >= kHotShare * static_cast<double>(window.size()) &&
                mayFire("cpu:" + appID, date)) {
                alert(AppAlert::Kind::cpu, name + " is keeping the CPU busy",
                      Format::percent(mean, 0) + " on average for " +
                          Format::counted(s.cpuMinutes, "minute", "minutes") + "." +
                          culprit(appID, Metric::cpu));
            }
        }
    }

    // Memory growth: enough growth from the oldest to the newest minute, rising in most steps. Gaps are fine:
    // memory held stays held while nothing is sampled.
    if (usableMinutes(s.memoryWindowMinutes) && usableThreshold(s.memoryGrowthGB)) {
        const auto window = lastElements<Bucket>(complete, s.memoryWindowMinutes);
        if (full(window, s.memoryWindowMinutes) && !window.empty()) {
            const double newest = average(window.back(), &Bucket::memory);
            const double growth = newest - average(window.front(), &Bucket::memory);
            int64_t rising = 0;
            for (std::size_t i = 1; i < window.size(); ++i)
                if (average(window[i], &Bucket::memory) > average(window[i - 1], &Bucket::memory)) ++rising;
            if (growth >= s.memoryGrowthGB * kGiB &&
                static_cast<double>(rising) >= kRisingShare * static_cast<double>(window.size() - 1) &&
                mayFire("memoryGrowth:" + appID, date)) {
                alert(AppAlert::Kind::memoryGrowth, name + " keeps using more memory",
                      "Up " + Format::memory(alerts::wholeBytes(growth)) + " in " +
                          minutesText(s.memoryWindowMinutes) + ", now " +
                          Format::memory(alerts::wholeBytes(newest)) + "." + culprit(appID, Metric::memory));
            }
        }
    }

    // Disk and network traffic: the bytes of an unbroken window over the time its snapshots cover.
    if (usableMinutes(s.ioMinutes)) {
        const auto window = lastElements<Bucket>(complete, s.ioMinutes);
        if (full(window, s.ioMinutes) && consecutive(window)) {
            const std::string minutes = Format::counted(s.ioMinutes, "minute", "minutes");
            double seconds = 0, diskBytes = 0, networkBytes = 0;
            for (const auto& b : window) {
                seconds += b.seconds;
                diskBytes += b.diskBytes;
                networkBytes += b.networkBytes;
            }
            // Over the whole window, also when its first minute was watched only in part.
            seconds = std::max(seconds, kMinuteSeconds * static_cast<double>(s.ioMinutes));
            const auto rateOf = [seconds](double bytes) { return bytes / seconds; };
            const double diskRate = rateOf(diskBytes);
            const bool ownWork =
                std::any_of(window.begin(), window.end(), [](const Bucket& b) { return b.ownDiskWork; });
            // Unmeasured seconds would count as quiet ones: such a window tells no rate.
            const bool diskMeasured =
                std::none_of(window.begin(), window.end(), [](const Bucket& b) { return b.diskUnmeasured; });
            if (diskMeasured && usableThreshold(s.diskMBps) && diskRate >= s.diskMBps * kMB && !ownWork &&
                mayFire("disk:" + appID, date)) {
                alert(AppAlert::Kind::disk, name + " is hammering the disk",
                      Format::rate(diskRate) + " for " + minutes + ", " +
                          Format::storage(alerts::wholeBytes(diskBytes)) + " in total." +
                          culprit(appID, Metric::disk));
            }
            const double networkRate = rateOf(networkBytes);
            // Unmeasured seconds would count as silent ones: such a window tells no rate.
            const bool networkMeasured = std::none_of(window.begin(), window.end(),
                                                      [](const Bucket& b) { return b.networkUnmeasured; });
            if (networkMeasured && usableThreshold(s.networkMBps) && networkRate >= s.networkMBps * kMB &&
                mayFire("network:" + appID, date)) {
                alert(AppAlert::Kind::network, name + " is using a lot of network",
                      Format::rate(networkRate) + " for " + minutes + "." + culprit(appID, Metric::network));
            }
        }
    }
}

void AlertEngine::systemRules(const SystemSnapshot& snapshot, std::vector<AppAlert>& out) {
    const double date = snapshot.date;
    const auto alert = [&](AppAlert::Kind kind, const char* subject, std::string title, std::string detail) {
        out.emplace_back(date, kind, std::nullopt, subject, std::move(title), std::move(detail));
    };

    // Memory pressure critical for two minutes. The start is kept while it holds, so the alert repeats each
    // cool-down. An unmeasured pressure is not critical: it breaks the hold as a normal one does.
    if (snapshot.memory.pressure != MemoryPressure::critical) {
        pressureSince_.reset();
    } else {
        if (!pressureSince_) pressureSince_ = date;
        if (date - *pressureSince_ >= kPressureSeconds && mayFire("memoryPressure:system", date)) {
            const AppGroup* largest = nullptr;
            for (const auto& group : snapshot.apps) {
                if (group.kind == AppGroup::Kind::system) continue;
                if (largest == nullptr || group.memory > largest->memory) largest = &group;
            }
            alert(AppAlert::Kind::memoryPressure, "Memory", "Your computer is running out of memory",
                  largest != nullptr
                      ? largest->name + " uses the most: " + Format::memory(largest->memory) + "."
                      : std::string("Quit apps you are not using."));
        }
    }

    const DiskStats& disk = snapshot.disk;
    if (disk.total != 0 && (disk.free < kFreeBytesFloor || 1 - disk.usedFraction() < kFreeShareFloor) &&
        mayFire("diskFull:system", date)) {
        alert(AppAlert::Kind::diskFull, "Disk", "The disk is almost full",
              "Only " + Format::storage(disk.free) + " free on " + disk.volumeName + ".");
    }

    // The battery losing charge although the adapter is connected: the adapter is too weak for the load.
    const auto& battery = snapshot.battery;
    if (battery && battery->isPluggedIn && !battery->isFullyCharged && battery->batteryPower < kDrainWatts) {
        if (!drainSince_) drainSince_ = date;
        if (date - *drainSince_ >= kDrainSeconds && mayFire("power:system", date)) {
            const std::string adapter = battery->adapterWatts
                                            ? "The " + std::to_string(*battery->adapterWatts) + " W adapter"
                                            : std::string("The adapter");
            const std::string draw = battery->systemPower
                                         ? "the computer draws " + Format::watts(*battery->systemPower)
                                         : std::string("the computer draws more than it delivers");
            alert(AppAlert::Kind::power, "Power", "The battery drains while plugged in",
                  adapter + " cannot keep up: " + draw + ". Use a stronger adapter or close heavy apps.");
        }
    } else {
        drainSince_.reset();
    }

    // A drive's or the graphics' own alarm leaves the computer's state alone but is still told, as the
    // device's.
    const auto heat = thermaltext::heat(snapshot.thermal, snapshot.thermalSignals);
    if ((heat == ThermalLevel::serious || heat == ThermalLevel::critical) &&
        mayFire("thermal:system", date)) {
        const auto why = thermaltext::sentences(snapshot.thermalSignals);
        alert(AppAlert::Kind::thermal, "Temperature",
              thermaltext::onlyDevicesHot(snapshot.thermalSignals)
                  ? thermaltext::hotDevicesAre(snapshot.thermalSignals) + " running hot"
                  : std::string("Your computer is running hot"),
              why.empty() ? std::string("The kernel reports it as too hot.") : why);
    }
}

std::string AlertEngine::culprit(const std::string& appID, Metric metric) const {
    // The first group of that id, as the snapshot lists them.
    const auto it =
        std::lower_bound(latest_.begin(), latest_.end(), appID,
                         [](const AppGroup* group, const std::string& id) { return group->id < id; });
    if (it == latest_.end() || (*it)->id != appID || (*it)->processes.size() < 2) return {};
    const ProcessSample* top = nullptr;
    double topFigure = 0;
    double sum = 0;
    for (const auto& p : (*it)->processes) {
        const double f = figureOf(metric, p).value_or(0);
        sum += f;
        if (top == nullptr || f > topFigure) {
            top = &p;
            topFigure = f;
        }
    }
    if (!(topFigure > 0) || !(sum > 0) || topFigure < kCulpritShare * sum) return {};
    const std::string label = top->hasDetails ? commandOf_(top->pid, top->name) : top->name;
    return " Mostly " + label + " (pid " + std::to_string(top->pid) + ").";
}

}  // namespace korvista
