/*
 * Turns one reading of the machine into findings sorted by severity, with a headline and a
 * summary. diagnose() wraps the input in a Context and passes it to each rule in a fixed order; a
 * rule appends its findings to one shared vector and does not look at those of the others. A
 * stable sort then puts the gravest first, and that one gives the headline if it is at least a
 * warning. Readings that may be missing are optional, and the rules treat a missing one as no
 * finding rather than as a good or bad value.
 */
#include "KorvistaCore/Diagnosis/Diagnosis.hpp"

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Format/ThermalText.hpp"
#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Status/KnownProcesses.hpp"
#include "KorvistaCore/Status/SpotlightStatus.hpp"
#include "Platform/Power/PowerProfiles.hpp"

namespace korvista {

using Severity = Diagnosis::Severity;
using Finding = Diagnosis::Finding;
using Action = Diagnosis::Action;

DiagnosisInput::DiagnosisInput(SystemSnapshot s, std::vector<double> cpu,
                               std::map<std::string, std::vector<double>> appCPU, bool lowPower)
    : snapshot(std::move(s)),
      recentCPU(std::move(cpu)),
      recentAppCPU(std::move(appCPU)),
      lowPowerMode(lowPower) {}

namespace {

// What every rule may use, computed once per diagnosis.
struct Context {
    // Context owns none of the data. These references and the pointers below lead into the
    // caller's input, which must outlive the Context and must not have its app or process lists
    // changed meanwhile.
    const DiagnosisInput& input;
    const SystemSnapshot& snapshot;
    // All apps but those of the system kind. Rules that offer to quit an app, or that blame one
    // for its memory, draw from this list.
    std::vector<const AppGroup*> userApps;
    std::vector<const AppGroup*> allApps;
    std::vector<const ProcessSample*> processes;
    double cores = 1;

    explicit Context(const DiagnosisInput& in) : input(in), snapshot(in.snapshot) {
        for (const auto& app : snapshot.apps) {
            allApps.push_back(&app);
            if (app.kind != AppGroup::Kind::system) userApps.push_back(&app);
            for (const auto& p : app.processes) processes.push_back(&p);
        }
        // Without per-core figures the count falls back to 1, so that thresholds scaled by it, as
        // in runaway(), never drop to zero.
        const auto n = snapshot.cpu.perCore.size();
        cores = n < 2 ? 1.0 : static_cast<double>(n);
    }
};

std::string percent(double value) {
    return Format::percent(value, 0);
}

// The last (at most) 30 values.
std::vector<double> window(const std::vector<double>& values) {
    // Capping n at the size keeps the start iterator inside the vector. 45 values give the ones at
    // index 15 to 44; an empty vector gives an empty result.
    const std::size_t n = std::min<std::size_t>(values.size(), 30);
    return {values.end() - static_cast<std::ptrdiff_t>(n), values.end()};
}

// The caller must pass at least one value, since an empty vector would divide zero by zero. cpu()
// tests for that, and runaway() asks for ten values first.
double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// The first `count` of `apps` by `key`, largest first; equal ones keep their order.
template <typename Key>
std::vector<const AppGroup*> top(std::vector<const AppGroup*> apps, Key key, std::size_t count) {
    // `apps` is a copy, so sorting it leaves the lists in Context in their order for the rules
    // that follow.
    std::stable_sort(apps.begin(), apps.end(),
                     [&](const AppGroup* a, const AppGroup* b) { return key(*a) > key(*b); });
    // Fewer apps than `count` come back as they are, and none gives an empty vector, which is why
    // callers test for that before they use element 0.
    if (apps.size() > count) apps.resize(count);
    return apps;
}

// The app with the largest `key`; of equal ones the first.
template <typename Key>
const AppGroup* busiest(const std::vector<const AppGroup*>& apps, Key key) {
    // Stays null when the list is empty, so callers have to test the result. The strict comparison
    // below is what keeps the first of equal apps.
    const AppGroup* best = nullptr;
    for (const auto* app : apps)
        if (best == nullptr || key(*app) > key(*best)) best = app;
    return best;
}

void usbSpeed(const Context& c, std::vector<Finding>& out) {
    const auto& links = c.input.slowUSB;
    if (links.empty()) return;
    std::string names;
    // Joins the names for both the title and the detail: drives A and B give "A, B". The title
    // uses them only for a single drive and otherwise gives the count, so it stays short.
    for (const auto& l : links) names += (names.empty() ? "" : ", ") + l.name;
    Finding f;
    f.id = "usb-speed";
    f.severity = Severity::warning;
    f.title = links.size() == 1 ? fmt::format("{} runs at USB 2 speed", names)
                                : fmt::format("{} drives run at USB 2 speed", links.size());
    f.detail = fmt::format(
        "{} can do USB 3 but is connected at USB 2 speed, up to ten times slower. Usually the cable is a USB "
        "2 or "
        "charging cable, or a hub or port in between only does USB 2. Try another cable or plug it straight "
        "into "
        "the computer.",
        names);
    for (const auto& l : links)
        f.evidence.push_back(
            fmt::format("{}: supports {}, connected at {}", l.name, l.supports, l.connected));
    out.push_back(std::move(f));
}

void memory(const Context& c, std::vector<Finding>& out) {
    const auto& m = c.snapshot.memory;
    // Swap counts as tight when it is being written fast or already holds much. With 16 GB of
    // memory the second limit is 4 GB, so 5 GB in swap is enough even while nothing more moves
    // out.
    const bool tightSwap = m.swapOutRate > 1'000'000 || m.swapUsed > m.total / 4;
    // Critical pressure stands on its own, while a warning needs tight swap beside it to count as
    // a real shortage; without it the softer finding below is given. The pressure is optional, and
    // an empty one equals neither level, so an unmeasured pressure gives no finding.
    if (m.pressure == MemoryPressure::critical || (m.pressure == MemoryPressure::warning && tightSwap)) {
        const auto topApps = top(
            c.userApps, [](const AppGroup& a) { return a.memory; }, 3);
        Finding f;
        f.id = "memory";
        f.severity = m.pressure == MemoryPressure::critical ? Severity::critical : Severity::warning;
        f.title = "Not enough memory";
        f.detail =
            m.showsCompressed()
                ? "Apps need more memory than this computer has, so Linux compresses memory and moves it "
                  "to the disk (swap). Switching apps and tabs gets slow."
                : "Apps need more memory than this computer has, so Linux moves memory to the disk "
                  "(swap). Switching apps and tabs gets slow.";
        if (!topApps.empty()) f.detail += fmt::format(" {} uses the most.", topApps[0]->name);
        f.evidence = {fmt::format("Memory pressure: {}", label(m.pressure)),
                      fmt::format("Swap used: {}", Format::memory(m.swapUsed))};
        if (m.showsCompressed())
            f.evidence.push_back(fmt::format("Compressed: {}", Format::memory(m.compressed)));
        for (const auto* app : topApps)
            f.evidence.push_back(fmt::format("{}: {}", app->name, Format::memory(app->memory)));
        // With no user app in the list the finding still stands but carries no action.
        if (!topApps.empty()) f.action = Action::quitApp(topApps[0]->id, topApps[0]->name);
        out.push_back(std::move(f));
    } else if (m.pressure == MemoryPressure::warning) {
        out.push_back({"memory",
                       Severity::info,
                       "Memory is getting tight",
                       "Linux is compressing memory. It still copes, but quitting unused apps gives it room.",
                       {fmt::format("Swap used: {}", Format::memory(m.swapUsed))},
                       std::nullopt});
    }
}

void cpu(const Context& c, std::vector<Finding>& out) {
    // The average of the recent values evens out short spikes. Before there is any history, the
    // user and system shares of the current reading stand in for it.
    const double load = c.input.recentCPU.empty() ? c.snapshot.cpu.user + c.snapshot.cpu.system
                                                  : mean(window(c.input.recentCPU));
    // Written as a negation so that a load that is not a number stops here too. A load of exactly
    // 60 is no finding, and exactly 85 is still a warning.
    if (!(load > 60)) return;
    // System processes take part here, unlike in memory(), because the point is to say where the
    // load comes from even if it cannot be quit.
    const auto topApps = top(
        c.allApps, [](const AppGroup& a) { return a.cpuPercent; }, 3);
    Finding f;
    f.id = "cpu";
    f.severity = load > 85 ? Severity::critical : Severity::warning;
    f.title = "The processor is busy";
    f.detail = fmt::format("The CPU averaged {} over the last minutes. Everything else has to wait for it.",
                           percent(load));
    if (!topApps.empty()) f.detail += fmt::format(" Most of it is {}.", topApps[0]->name);
    for (const auto* app : topApps)
        f.evidence.push_back(fmt::format("{}: {} of one core", app->name, percent(app->cpuPercent)));
    // The first app of the three that is not a system one gets the quit action, which may differ
    // from the app named in the detail. If the order is a system service, a browser and an editor,
    // the text names the service and the action quits the browser. Three system entries leave the
    // finding without an action.
    for (const auto* app : topApps)
        if (app->kind != AppGroup::Kind::system) {
            f.action = Action::quitApp(app->id, app->name);
            break;
        }
    out.push_back(std::move(f));
}

// Looks for an app that keeps a core busy without a pause, so it needs both a high average and no
// dip. Ten values, nine at 120 and one at 40, average 112 but fail on the 40, as work that comes
// in bursts would. Each app that qualifies gets its own finding, with the app's id in the
// finding's id to keep them apart.
void runaway(const Context& c, std::vector<Finding>& out) {
    for (const auto* app : c.userApps) {
        const auto it = c.input.recentAppCPU.find(app->id);
        // Fewer than ten values are too short a history to call a load lasting, and an app that
        // has just appeared may have none.
        if (it == c.input.recentAppCPU.end() || it->second.size() < 10) continue;
        const auto w = window(it->second);
        const double m = mean(w);
        if (!(m >= 95) || !std::all_of(w.begin(), w.end(), [](double v) { return v > 50; })) continue;
        // App load is counted in percent of one core, so 50 times the core count is half the
        // processor. With 8 cores the limit is 400: an average of 450 is critical and reads as
        // about 4.5 cores, while 120 is a warning.
        out.push_back(
            {"runaway-" + app->id,
             m >= 50 * c.cores ? Severity::critical : Severity::warning,
             fmt::format("{} is running flat out", app->name),
             fmt::format("It has used about {:.1f} cores without a break. If you are not waiting for it to "
                         "finish something, it may be stuck.",
                         m / 100),
             {fmt::format("{} average", percent(m)),
              Format::counted(static_cast<std::int64_t>(app->processes.size()), "process", "processes")},
             Action::quitApp(app->id, app->name)});
    }
}

void thermal(const Context& c, std::vector<Finding>& out) {
    // An unmeasured state is no finding: heat is not judged where nothing reports it. A drive's or the
    // graphics' own alarm is judged, as that device's, whatever the computer's state.
    const auto& signs = c.snapshot.thermalSignals;
    // The level comes from the computer's own state and the devices' signals together, so a signal
    // can lead to a finding even when the state is missing. The state itself is shown separately
    // further down.
    const auto heat = thermaltext::heat(c.snapshot.thermal, signs);
    if (!heat || *heat == ThermalLevel::nominal) return;
    const auto level = *heat;
    std::vector<std::string> evidence;
    if (const auto t = c.snapshot.sensors.cpuTemperature)
        evidence.push_back(fmt::format("CPU {:.0f} °C", *t));
    // Fair is the mild case and gives only an info finding. Whatever passes this block is neither
    // nominal nor fair and is reported as critical.
    if (level == ThermalLevel::fair) {
        for (const auto& s : signs) evidence.push_back(thermaltext::evidence(s));
        // A drive's or the graphics' own alarm alone: that device is warm, not the computer.
        out.push_back({"thermal", Severity::info,
                       thermaltext::onlyDevicesWarm(signs) ? thermaltext::warmDevicesAre(signs) + " warm"
                                                           : std::string("Your computer is warm"),
                       signs.empty() ? std::string("Not slowing down yet, but it is close.")
                                     : thermaltext::sentences(signs),
                       std::move(evidence), std::nullopt});
        // Without this return a warm computer would also get the critical finding below, under the
        // same id.
        return;
    }
    // The computer's own state, which a device's alarm leaves alone.
    if (c.snapshot.thermal)
        evidence.push_back(fmt::format("Thermal state: {}", toString(*c.snapshot.thermal)));
    for (const auto& s : signs) evidence.push_back(thermaltext::evidence(s));
    // There are no sentences when no signal was raised, so the separating space is added only if
    // there is text for it to follow.
    std::string detail = thermaltext::sentences(signs);
    if (!detail.empty()) detail += ' ';
    // A drive or the graphics at its own limit: the apps' load is not what heats it, so quitting them is
    // no cure.
    if (thermaltext::onlyDevicesHot(signs)) {
        detail += "Give the computer's vents room; a device that stays this hot wears faster.";
        out.push_back({"thermal", Severity::critical, thermaltext::hotDevicesAre(signs) + " too hot",
                       std::move(detail), std::move(evidence), std::nullopt});
        // Ends the device case here, so the general advice to quit heavy apps is not added to it.
        return;
    }
    detail += "Give the vents room, remove it from soft surfaces, and quit heavy apps.";
    out.push_back({"thermal", Severity::critical,
                   thermaltext::slowsProcessor(signs) ? "Your computer is too hot and slows itself down"
                                                      : "Your computer is too hot",
                   std::move(detail), std::move(evidence), std::nullopt});
}

void diskSpace(const Context& c, std::vector<Finding>& out) {
    const auto& d = c.snapshot.disk;
    // A total of zero means there is no disk reading, which would otherwise pass as a full disk
    // because its free space is zero too.
    if (d.total == 0) return;
    // Either limit is enough, since one alone misjudges some sizes. A large disk with 150 GB free
    // and a used fraction of 0.925 has under a tenth left and gets a warning. A small one with 9
    // GB free is caught by the fixed limit even if that is more than a tenth. Below 5 GB the
    // finding is critical on any disk.
    if (!(d.free < 10'000'000'000ull || 1 - d.usedFraction() < 0.1)) return;
    out.push_back(
        {"disk-space",
         d.free < 5'000'000'000ull ? Severity::critical : Severity::warning,
         "The disk is almost full",
         "Linux needs free space for swap, updates and caches. Below about 10 % everything gets slower and "
         "updates can fail.",
         {fmt::format("{} free of {}", Format::storage(d.free), Format::storage(d.total))},
         Action{Action::Kind::openStorage, {}, {}}});
}

void diskIO(const Context& c, std::vector<Finding>& out) {
    // Reading and writing are added because they compete for the same disk: 120 MB/s read and 90
    // MB/s written pass the limit together, though neither would alone.
    const double rate = c.snapshot.disk.readRate + c.snapshot.disk.writeRate;
    if (!(rate > 200'000'000)) return;
    Finding f{"disk-io",
              Severity::info,
              "The disk is very busy",
              "Opening files and apps waits for the disk right now.",
              {fmt::format("{} read and written", Format::rate(rate))},
              std::nullopt};
    if (const auto* app = busiest(c.allApps, [](const AppGroup& a) { return a.diskRate().value_or(0); }))
        f.detail += fmt::format(" {} is doing most of it.", app->name);
    out.push_back(std::move(f));
}

// Adds up the load of the indexer processes, since the work can be split among several: two at 25
// and 20 make 45 and pass the limit of 40. The finding is dropped when spotlightCardShown is set,
// so the same news does not appear twice.
void spotlight(const Context& c, std::vector<Finding>& out) {
    double load = 0;
    SpotlightStatus status;
    bool first = true;
    for (const auto* p : c.processes) {
        if (!KnownProcesses::isSearchIndexer(p->name)) continue;
        load += p->cpuPercent;
        // Named only when every busy indexer process is that one indexer's.
        const std::string name(KnownProcesses::indexerName(p->name));
        // `first` tells "no indexer seen yet" from "two different ones seen", which both leave the
        // name empty. After a mismatch the name stays cleared, because a later process fills it
        // only while `first` is set. Processes of indexers A, B and A therefore end with no name.
        if (first) status.indexer = name;
        if (status.indexer != name) status.indexer.clear();
        first = false;
    }
    if (!(load > 40) || c.input.spotlightCardShown) return;
    out.push_back({"spotlight",
                   Severity::info,
                   status.indexingTitle(),
                   status.indexerTitle() +
                       " is reading new or changed files so search can find them. It finishes on its own.",
                   {fmt::format("File indexer processes: {}", percent(load))},
                   std::nullopt});
}

// The kernel's idle-injection threads: "kidle_inject/N" (intel_powerclamp), "idle_inject/N" (the generic
// framework the newer clamp runs on).
bool isIdleInjection(std::string_view name) {
    // Prefixes are compared because the thread names end in a number, as in "idle_inject/3".
    // "kidle_inject" needs its own test, as its leading k keeps it from matching the second
    // prefix.
    return name.starts_with("kidle_inject") || name.starts_with("idle_inject/") ||
           name.starts_with("intel_powerclamp");
}

// Draws on two independent signs: the CPU share of the idle-injection threads and the thermal
// signals. Either one is enough, so the finding still appears where only one of them can be seen.
void kernelTask(const Context& c, std::vector<Finding>& out) {
    double injected = 0;
    for (const auto* p : c.processes)
        if (isIdleInjection(p->name)) injected += p->cpuPercent;
    using Kind = platform::ThermalSignal::Kind;
    const auto fired = [&c](Kind kind) {
        return std::any_of(c.snapshot.thermalSignals.begin(), c.snapshot.thermalSignals.end(),
                           [kind](const platform::ThermalSignal& s) { return s.kind == kind; });
    };
    // These threads only run while the kernel cools the processor, so any real share of it is the sign.
    const bool threads = injected > 10;
    const bool clamped = fired(Kind::idleInjection);
    const bool counted = fired(Kind::throttleCount);
    // Idle injection decides the wording even when a throttle count was raised as well, and the
    // count then still shows up in the evidence. Threads at 12 with no signal give the idle text
    // and the thread line as the only evidence.
    const bool idle = threads || clamped;
    if (!idle && !counted) return;
    Finding f{"kernel-task",
              Severity::warning,
              "Linux is holding the CPU back",
              idle ? "The kernel runs idle time on the processor on purpose to keep it cool, which usually "
                     "means the computer is hot or its vents are blocked."
                   : "The processor slowed itself down because it got too hot, which usually means the "
                     "computer is hot or its vents are blocked.",
              {},
              std::nullopt};
    if (threads) f.evidence.push_back(fmt::format("Idle injection threads: {}", percent(injected)));
    // Other kinds of signal are passed over here, since they say nothing about the processor being
    // held back; thermal() reports those.
    for (const auto& s : c.snapshot.thermalSignals)
        if (s.kind == Kind::idleInjection || s.kind == Kind::throttleCount)
            f.evidence.push_back(thermaltext::evidence(s) +
                                 (s.kind == Kind::throttleCount ? " since the last reading" : " running"));
    out.push_back(std::move(f));
}

// Judges the load of all sync clients together but names a service only when there is just one.
// Processes nextcloud at 20 and nextcloudcmd at 10 make 30, over the limit of 25, and count as one
// service, so the title names Nextcloud. The evidence lists both processes.
void cloudSync(const Context& c, std::vector<Finding>& out) {
    std::vector<const ProcessSample*> sync;
    std::vector<std::string_view> services;
    double load = 0;
    for (const auto* p : c.processes)
        if (const auto service = Diagnostician::syncService(p->name)) {
            sync.push_back(p);
            load += p->cpuPercent;
            // Each service goes in once, since the size of this list picks between the singular
            // and the plural text.
            if (std::find(services.begin(), services.end(), *service) == services.end())
                services.push_back(*service);
        }
    // Also covers the case of no sync client at all: the load is then 0, so services[0] below is
    // read only when the list has an entry.
    if (!(load > 25)) return;
    const bool one = services.size() == 1;
    Finding f{"icloud-sync",
              Severity::info,
              one ? fmt::format("{} is still syncing", services[0]) : "Cloud drives are still syncing",
              one ? "Its sync client uses CPU and the disk while changes move. It finishes on its own."
                  : "Their sync clients use CPU and the disk while changes move. They finish on their own.",
              {},
              std::nullopt};
    for (const auto* p : sync) f.evidence.push_back(fmt::format("{}: {}", p->name, percent(p->cpuPercent)));
    out.push_back(std::move(f));
}

// A date in the abbreviated date style and the short time style of the number locale.
std::string reportDate(double date) {
    // Without a locale of its own from Format, the date follows ICU's default locale.
    const auto name = Format::locale();
    const icu::Locale loc = name ? icu::Locale(name->c_str()) : icu::Locale::getDefault();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, loc));
    if (!format) return {};
    icu::UnicodeString text;
    // ICU counts dates in milliseconds since 1970, while the dates here are in seconds.
    format->format(date * 1000.0, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

void crashes(const Context& c, std::vector<Finding>& out) {
    for (const auto& s : c.input.crashSummaries) {
        // Fewer than three crashes in the week are passed over as chance. Each app at or above
        // that gets its own finding.
        if (s.crashes7 < 3) continue;
        out.push_back(
            {"crashes-" + s.appName,
             Severity::info,
             fmt::format("{} crashed {} times this week", s.appName, s.crashes7),
             "Repeated crashes often come from a damaged setting, a faulty extension or an app version that "
             "does not suit this Linux. An update, or a reinstall, usually helps.",
             {s.lastReason, fmt::format("Last report: {}", reportDate(s.lastDate))},
             std::nullopt});
    }
}

void gpu(const Context& c, std::vector<Finding>& out) {
    // A machine without a graphics reading is skipped, and a utilization of exactly 90 is not yet
    // a finding.
    if (!c.snapshot.gpu || !(c.snapshot.gpu->utilization > 90)) return;
    Finding f{"gpu",
              Severity::info,
              "The graphics processor is maxed out",
              "Animations and video may stutter.",
              {fmt::format("GPU {}", percent(c.snapshot.gpu->utilization))},
              std::nullopt};
    // Unknown shares name no app: the first in the list would be blamed for nothing.
    const bool sharesMeasured = std::any_of(c.allApps.begin(), c.allApps.end(),
                                            [](const AppGroup* a) { return a->gpuPercent.has_value(); });
    if (const auto* app = sharesMeasured
                              ? busiest(c.allApps, [](const AppGroup& a) { return a.gpuPercent.value_or(0); })
                              : nullptr)
        f.detail += fmt::format(" {} uses the most GPU time.", app->name);
    out.push_back(std::move(f));
}

void browsers(const Context& c, std::vector<Finding>& out) {
    for (const auto* app : c.userApps) {
        // The limit is 6 GiB, 6 times 1024 cubed, for the app as a whole and not for a single
        // process. An app that holds exactly that much is still passed over.
        if (!KnownProcesses::isBrowser(app->name) || app->memory <= 6'442'450'944ull) continue;
        out.push_back(
            {"browser-" + app->id,
             Severity::info,
             fmt::format("{} holds a lot of memory", app->name),
             "Every open tab keeps its own process. Closing tabs you do not need frees memory right away.",
             {Format::memory(app->memory) + " in " +
              Format::counted(static_cast<std::int64_t>(app->processes.size()), "process", "processes")},
             std::nullopt});
    }
}

void devServers(const Context& c, std::vector<Finding>& out) {
    const auto& s = c.input.idleServers;
    // Both conditions must hold: at least one idle server, and more than 300 MB held by them
    // together. Two servers with 450 MB between them are reported, while five with 200 MB are not
    // worth the notice.
    if (s.count < 1 || s.memory <= 300'000'000) return;
    out.push_back({"dev-servers",
                   Severity::info,
                   "Idle dev servers still hold memory",
                   s.count == 1 ? std::string("1 dev server has not done anything for a while.")
                                : fmt::format("{} dev servers have not done anything for a while.", s.count),
                   {fmt::format("{} held", Format::memory(s.memory))},
                   Action{Action::Kind::openProjects, {}, {}}});
}

void uptime(const Context& c, std::vector<Finding>& out) {
    const double up = c.snapshot.uptime;
    // 1,209,600 seconds are 14 days of 86,400 each. The title cuts the days to a whole number, so
    // 1,300,000 seconds, a little over 15 days, read as 15, and the number is never below 14.
    if (!(up > 1'209'600)) return;
    // Swap above a quarter of memory, one of the swap limits memory() uses, raises this to a
    // warning, because a restart would then free something that matters now. Otherwise a long
    // uptime is only worth knowing.
    const auto& m = c.snapshot.memory;
    out.push_back(
        {"uptime",
         m.swapUsed > m.total / 4 ? Severity::warning : Severity::info,
         fmt::format("Your computer has not restarted in {} days", static_cast<std::int64_t>(up / 86'400)),
         "A restart clears swap, leaked memory and stuck background processes. It is the cheapest fix there "
         "is.",
         {fmt::format("Up {}", Format::duration(up))},
         Action{Action::Kind::restartMac, {}, {}}});
}

void startup(const Context& c, std::vector<Finding>& out) {
    const auto count = c.input.startupItemCount;
    // An unknown count is no finding, just like a small one. The list has to hold 16 items or
    // more.
    if (!count || *count <= 15) return;
    out.push_back({"startup",
                   Severity::info,
                   fmt::format("{} things start with your computer", *count),
                   "Each one runs in the background and starts at login. Turn off the ones you do not need.",
                   {},
                   Action{Action::Kind::openStartupItems, {}, {}}});
}

void lowPower(const Context& c, std::vector<Finding>& out) {
    // Stays at info because the user may well want this profile on. As diagnose() makes a headline
    // only of a warning or worse, it cannot take the headline.
    if (!c.input.lowPowerMode) return;
    out.push_back({"low-power",
                   Severity::info,
                   "The power saver profile is on",
                   "It saves battery by running the processor slower.",
                   {},
                   Action{Action::Kind::openBatterySettings, {}, {}}});
}

void battery(const Context& c, std::vector<Finding>& out) {
    const auto& b = c.snapshot.battery;
    // Three cases end here: no battery, a battery whose health is unknown, and one at 80 % or
    // more. The order of the tests matters, as each one guards the next access.
    if (!b || !b->health || !(*b->health < 80)) return;
    out.push_back(
        {"battery",
         Severity::info,
         "The battery is worn",
         fmt::format("It holds {} of its original charge. Batteries are usually replaced below 80 %.",
                     percent(*b->health)),
         {fmt::format("{} charge cycles", b->cycleCount)},
         Action{Action::Kind::openBatterySettings, {}, {}}});
}

// The sync clients Linux desktops run, by process name, and the service each syncs with.
constexpr std::pair<std::string_view, std::string_view> kSyncClients[] = {
    {"nextcloud", "Nextcloud"},
    {"nextcloudcmd", "Nextcloud"},
    {"owncloud", "ownCloud"},
    {"owncloudcmd", "ownCloud"},
    {"dropbox", "Dropbox"},
    {"onedrive", "OneDrive"},
    {"onedriver", "OneDrive"},
    {"insync", "Insync"},
    {"megasync", "MEGAsync"},
    {"pcloud", "pCloud"},
    {"syncthing", "Syncthing"},
    // The process list carries no arguments, so every rclone counts: its commands all move files to or
    // from a remote, a mount among them.
    {"rclone", "rclone"},
};

}  // namespace

// The match is exact and case-sensitive, so a name with anything added to it is not recognised.
// The view returned points at a constant in the table, not into `process`, and stays valid after
// the argument is gone.
std::optional<std::string_view> Diagnostician::syncService(std::string_view process) {
    for (const auto& [name, service] : kSyncClients)
        if (name == process) return service;
    return std::nullopt;
}

// Asks the platform at the moment of the call. diagnose() does not call it: the lowPower() rule
// sees only the flag in the input, so the caller has to fill that in.
bool Diagnostician::readLowPowerMode() {
    return platform::powerSaverActive();
}

Diagnosis Diagnostician::diagnose(const DiagnosisInput& input) {
    const Context c(input);
    std::vector<Finding> findings;
    // The order decides between findings of equal severity, as the sort below keeps it: a memory
    // warning comes before a CPU warning and so gets the headline. A new rule needs the same
    // signature, and its place in the list is its rank among equals.
    for (const auto rule :
         {usbSpeed, memory, cpu, runaway, thermal, diskSpace, diskIO, spotlight, kernelTask, cloudSync,
          crashes, gpu, browsers, devServers, uptime, startup, lowPower, battery})
        rule(c, findings);
    // This relies on Severity values growing with gravity. The rest of the function takes
    // findings[0] for the worst finding.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.severity > b.severity; });

    Diagnosis d;
    d.date = input.snapshot.date;
    // The empty test has to come first, since findings[0] does not exist without a finding.
    if (!findings.empty() && findings[0].severity >= Severity::warning) {
        d.severity = findings[0].severity;
        d.headline = findings[0].title;
        // The count includes the finding already in the headline, so the summary speaks of one
        // fewer: 2 gives "1 more thing" and 4 gives "3 more things". With a count of 1 nothing is
        // added.
        const auto n = std::count_if(findings.begin(), findings.end(),
                                     [](const Finding& f) { return f.severity >= Severity::warning; });
        d.summary = "This is what slows your computer down the most right now; details and a fix are below.";
        if (n == 2)
            d.summary += " 1 more thing needs attention.";
        else if (n >= 3)
            d.summary += fmt::format(" {} more things need attention.", n - 1);
    } else {
        d.headline = "Your computer is running fine";
        // Info findings do not spoil the headline, but they do lift the severity from ok to info.
        d.severity = findings.empty() ? Severity::ok : findings[0].severity;
        // Memory is judged by its pressure and heat by the thermal state: without them neither is vouched
        // for.
        const bool pressure = input.snapshot.memory.pressure.has_value();
        const bool thermal = input.snapshot.thermal.has_value();
        // With findings present the summary makes no claim about single parts, so the missing
        // readings matter only in the branches below, where there are none.
        if (!findings.empty())
            d.summary = "Nothing is slowing it down right now. A few things are worth knowing.";
        else if (pressure && thermal)
            d.summary = "Memory, processor, disk and temperature all look healthy.";
        else if (pressure)
            d.summary =
                "Memory, processor and disk all look healthy. The temperature is not judged: Linux "
                "reports no thermal zones, throttling or heat alarms on this computer.";
        else if (thermal)
            d.summary =
                "Processor, disk and temperature all look healthy. Memory is not judged: Linux reports "
                "no memory pressure on this computer.";
        else
            d.summary =
                "Processor and disk look healthy. Memory and temperature are not judged: Linux reports "
                "no memory pressure, thermal zones, throttling or heat alarms on this computer.";
    }
    // Moved only now because the headline, the severity and the counts above are read from
    // `findings`, which must not be used after this.
    d.findings = std::move(findings);
    return d;
}

}  // namespace korvista

std::size_t std::hash<korvista::Diagnosis::Action>::operator()(
    const korvista::Diagnosis::Action& a) const noexcept {
    const auto position = static_cast<std::size_t>(a.kind);
    // Only a quit action is told apart by its app; for the other kinds the kind alone is hashed.
    // Equal actions still hash equally, as hash containers require, and two actions of the same
    // kind that differ in an unhashed field merely collide.
    if (a.kind != korvista::Diagnosis::Action::Kind::quitApp) return korvista::record::hashFields(position);
    return korvista::record::hashFields(position, a.id, a.name);
}
