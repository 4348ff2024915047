/*
 * Gathers facts about the machine, turns them into a scored report and decides when a scheduled
 * check-up is due. run() copies a Source and the readers on the owning thread, gather() does the
 * blocking reads wherever `background` puts it, and finish() takes the report back through
 * `onMain`, stores it and notifies. running_ spans that whole round trip and keeps a second run
 * from starting. tick(), complete() and finish() share the stored last-run date, which settles
 * both when the next run is due and which growth counts as new. The callbacks hold a plain `this`,
 * so the service has to outlive a run in flight.
 */
#include "KorvistaCore/Diagnosis/CheckUpService.hpp"

#include <unicode/timezone.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "KorvistaCore/Diagnosis/CheckUp.hpp"
#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Status/LinuxBackups.hpp"
#include "KorvistaCore/Status/SSDWear.hpp"
#include "KorvistaCore/Status/SecurityStatus.hpp"
#include "KorvistaCore/Status/StartupItems.hpp"
#include "KorvistaCore/Status/TimeMachine.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "KorvistaCore/Storage/LargeFilesScanner.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/FileInfo.hpp"

namespace fs = std::filesystem;

namespace korvista {

namespace {

constexpr int kCrashScanDays = 30;
constexpr int kDailyWritesDays = 7;

// Both ICU calls hand ownership to the caller. createTimeZone() does not return null for an id it
// does not know: it gives ICU's unknown zone, which behaves like GMT.
std::unique_ptr<icu::TimeZone> zone(const std::string& id) {
    if (id.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

// Capping each total at the signed maximum keeps the subtraction in gather() within range: both
// operands then lie between 0 and that maximum, so their difference fits with either sign.
std::int64_t clampedTotal(std::uint64_t bytes) {
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(bytes, top));
}

// One path that still exists is enough to keep an entry. `exists` is called without a check, so it
// must be set whenever entries with paths can turn up.
bool anyExists(const CleanupEntry& entry, const CheckUpService::Readers& readers) {
    return std::any_of(entry.item.urls.begin(), entry.item.urls.end(),
                       [&](const fs::path& url) { return readers.exists(url); });
}

}  // namespace

CheckUpService::Readers CheckUpService::Readers::system() {
    Readers r;
    r.home = Paths::home();
    r.caches = DiskIndexCache::folder();
    r.systemData = [] { return SystemDataBreakdown::measure(); };
    r.largeFiles = [](const DiskIndex& index) {
        LargeFilesScanner scanner(LargeFilesScanner::defaultRoots());
        return scanner.scan(index, largeFileBytes);
    };
    r.crashes = [](double now) -> std::optional<std::vector<CrashSummary>> {
        const auto scan = CrashReports::scan(CrashReports::defaultDirectories(), now, kCrashScanDays);
        // Any status but ok drops the reports the scan did return. Nullopt then becomes a "not
        // checked" sentence in gather(), while an empty list would read as no crashes at all.
        if (scan.coreDumps != platform::JournalReadStatus::ok) return std::nullopt;
        return CrashReports::summarize(scan.reports, now);
    };
    r.backup = [] { return TimeMachine::read(); };
    r.security = [] { return SecurityStatus::readThisMachine(); };
    r.orphanedStartupItems = [] {
        const auto items = StartupItemsScanner::scan(StartupSources::system());
        return static_cast<std::int64_t>(std::count_if(
            items.begin(), items.end(), [](const StartupItem& i) { return i.orphan.has_value(); }));
    };
    r.exists = [](const fs::path& url) { return platform::linkInfo(url).has_value(); };
    r.now = [] { return Clock::system().now(); };
    return r;
}

// Static and fed only by its arguments, because it runs off the owning thread. `readers.now` has
// to be set, and `source.history`, a borrowed pointer, must stay alive until this returns.
CheckUpService::Gathered CheckUpService::gather(const Source& source, const Readers& readers) {
    Gathered out;
    CheckUpInput& input = out.input;
    input.now = readers.now();
    input.uptime = source.uptime;
    input.crashWindowDays = source.crashWindowDays;

    // The clean-up list, as the Clean up tab would offer it.
    std::vector<CleanupEntry> entries =
        readers.systemData ? CleanupPlan::entries(readers.systemData()) : std::vector<CleanupEntry>{};
    const auto apps = CleanupPlan::entries(source.apps, minimumAppBytes, readers.home);
    entries.insert(entries.end(), apps.begin(), apps.end());

    // The home folder's size map: the disk map's own, else its cache file when it maps the home folder.
    std::shared_ptr<DiskIndex> index = source.loadedIndex;
    // The cache file counts only when its root equals the home folder after lexical normalising.
    // "/home/a/../b" matches "/home/b", but the disk is not consulted, so a path through a
    // symbolic link does not match its target.
    const auto location = DiskIndexCache::home(readers.caches);
    if (!index && !source.customRoot) {
        auto cached = DiskIndex::load(location.cacheURL);
        if (cached && cached->root().lexically_normal() == readers.home.lexically_normal())
            index = std::move(cached);
    }
    std::optional<std::vector<DiskGrowth::Summary>> growth = source.loadedGrowth;
    if (!growth && !source.customRoot && index)
        growth = DiskGrowth::History::load(location.growthURL).summaries;

    if (!index) {
        out.notChecked.emplace_back(noSizeMap);
    } else if (!source.customRoot && readers.largeFiles) {
        const auto found = CleanupPlan::entries(readers.largeFiles(*index), readers.home);
        entries.insert(entries.end(), found.begin(), found.end());
    }

    // Safety and section are tested independently, so one entry can count in both sums: a 600 MB
    // entry in largeOld that is also safeToClear adds 600 MB to each.
    for (const auto& entry : CleanupPlan::merge(entries)) {
        if (entry.item.urls.empty() || !anyExists(entry, readers)) continue;
        if (CleanupPlan::isBlocked(entry, source.running)) continue;
        if (entry.item.safety == Safety::safeToClear) {
            input.reclaimableBytes += entry.item.bytes;
            ++input.reclaimableItems;
        }
        if (entry.section == CleanupSection::largeOld) {
            input.lookFirstBytes += entry.item.bytes;
            ++input.lookFirstItems;
        }
    }

    // Growth is a difference, so it takes two summaries, the last and the one before it. Totals of
    // 400 GB and then 412 GB give a delta of +12 GB; a shrinking folder gives a negative one. A
    // last summary no newer than growthNewerThan is left out, so a scheduled run does not report
    // the same growth twice.
    if (growth && growth->size() >= 2) {
        const auto& last = growth->back();
        const auto& previous = (*growth)[growth->size() - 2];
        if (!source.growthNewerThan || last.date > *source.growthNewerThan) {
            CheckUpInput::Growth g;
            g.since = previous.date;
            g.totalDelta = clampedTotal(last.totalBytes) - clampedTotal(previous.totalBytes);
            g.changes = DiskGrowth::changes(previous, last, growthMinChange, growthLimit);
            input.growth = std::move(g);
        }
    }

    if (readers.crashes) {
        if (auto crashes = readers.crashes(input.now))
            input.crashes = std::move(*crashes);
        else
            out.notChecked.emplace_back(crashesNotChecked);
    }

    // A part without a reader is said to be unchecked, so the report never reads as a clean bill for it.
    if (readers.backup) {
        input.backup = readers.backup();
        // A backup whose date cannot be read is neither fine nor stale.
        if (input.backup->needsFullDiskAccess)
            out.notChecked.push_back("Backups were not checked. " + Backups::unreadable(*input.backup));
    } else {
        out.notChecked.emplace_back(backupNotChecked);
    }
    if (readers.security)
        input.security = readers.security();
    else
        out.notChecked.emplace_back(securityNotChecked);
    if (readers.orphanedStartupItems)
        input.orphanedStartupItems = readers.orphanedStartupItems();
    else
        out.notChecked.emplace_back(startupNotChecked);

    // A drive whose health could not be read is said so, never left out as if there were nothing to say.
    if (source.drive && source.drive->healthGap)
        out.notChecked.push_back("The drive's wear was not checked. " +
                                 std::string(SSDWear::unknownWear(*source.drive->healthGap)));
    else if (source.drive && source.drive->nvmeHealth && source.history) {
        const double perDay = source.history->reader().dailyWrites(kDailyWritesDays).bytesPerDay;
        const auto& health = *source.drive->nvmeHealth;
        if (const auto p = SSDWear::projection(health.percentageUsed, health.dataWrittenTB, perDay))
            input.ssdYearsLeft = p->yearsLeft;
    }
    return out;
}

// With the variable at /tmp/t/history.db the report goes to /tmp/t/checkup.json, which keeps such
// a run away from the user's own report.
fs::path CheckUpService::reportFile() {
    if (const char* db = std::getenv("KORVISTA_HISTORY_DB"))
        return fs::path(db).parent_path() / "checkup.json";
    return Paths::applicationSupport() / "checkup.json";
}

CheckUpSchedule CheckUpService::schedule(const Defaults& defaults) {
    // A missing setting and text that names no frequency both end up as weekly.
    const auto frequency = checkUpFrequencyFromString(defaults.getString(frequencyKey).value_or(""))
                               .value_or(CheckUpFrequency::weekly);
    // Only a stored integer counts; text that happens to hold digits does not.
    std::int64_t minute = CheckUpSchedule::defaultMinuteOfDay;
    if (const auto stored = defaults.value(timeKey); stored && std::holds_alternative<std::int64_t>(*stored))
        minute = std::get<std::int64_t>(*stored);
    return CheckUpSchedule(frequency, minute);
}

CheckUpService::Source CheckUpService::complete(Source source, bool scheduled, const Defaults& defaults) {
    // The 30 days apply to every scheduled-style run that is not weekly, so a debug run with the
    // schedule switched off gets them too.
    source.crashWindowDays = scheduled && schedule(defaults).frequency != CheckUpFrequency::weekly ? 30 : 7;
    // Cleared first, so a date the caller left in the source cannot filter a manual run.
    source.growthNewerThan.reset();
    if (scheduled) {
        const double lastRun = defaults.getDouble(lastRunKey, 0);
        if (lastRun > 0) source.growthNewerThan = lastRun;
    }
    return source;
}

CheckUpService::CheckUpService(Environment environment) : env_(std::move(environment)) {
    // The launch grace in tick() counts from here, so the service should be built at launch.
    launchedAt_ = env_.clock->now();
    report_ = CheckUpReport::load(env_.reportFile);
}

void CheckUpService::start() {
    if (!env_.debugRun) return;
    if (env_.after)
        env_.after([this] { run(true); }, debugRunDelay);
    else
        run(true);
}

// The checks run from cheap to costly, and the negated comparisons also return when the value is
// not a number. Both waits are strict: exactly 90 seconds after launch is still too early.
// lastAttempt_ covers manual runs as well, so one at 10:00 holds a scheduled one back until after
// 11:00.
void CheckUpService::tick() {
    if (env_.debugRun || env_.snapshotMode || running_) return;
    const auto plan = schedule(*env_.defaults);
    if (plan.frequency == CheckUpFrequency::off) return;
    const double now = env_.clock->now();
    if (!(now - launchedAt_ > launchGrace) || !(now - lastAttempt_ > attemptSpacing)) return;
    const double lastRun = env_.defaults->getDouble(lastRunKey, 0);
    const bool baseline = !(lastRun > 0);
    if (!baseline && !plan.isDue(lastRun, now, *zone(env_.timeZone))) return;
    // Asked only when there is something to do: the power profile is a call on the system bus.
    if (env_.lowPowerMode && env_.lowPowerMode()) return;
    if (baseline) {
        // The first chance only sets the baseline: the first scheduled check-up comes one period later.
        env_.defaults->setDouble(lastRunKey, now);
        return;
    }
    run(true);
}

void CheckUpService::run(bool scheduled) {
    if (running_) return;
    setRunning(true);
    lastAttempt_ = env_.clock->now();
    Source source = complete(env_.source ? env_.source() : Source{}, scheduled, *env_.defaults);
    // `background` and `onMain` are called unchecked and must be set. The job owns copies of the
    // source and the readers, so the owning thread may change its own meanwhile.
    env_.background([this, source = std::move(source), readers = env_.readers, scheduled] {
        auto gathered = gather(source, readers);
        CheckUpReport report;
        // The date is when the gathering began, not when it ended. finish() stores it as the last
        // run, so a growth summary saved during the gathering still counts as newer next time.
        report.date = gathered.input.now;
        report.findings = CheckUp::findings(gathered.input);
        report.notChecked = std::move(gathered.notChecked);
        env_.onMain([this, report = std::move(report), scheduled]() mutable {
            finish(std::move(report), scheduled);
        });
    });
}

void CheckUpService::finish(CheckUpReport report, bool scheduled) {
    report_ = std::move(report);
    // Set directly rather than through setRunning(), so listeners get a single notice, by which
    // time the new report is in place and the run is over.
    running_ = false;
    if (env_.changed) env_.changed();
    if (env_.debugRun || env_.snapshotMode) {
        if (env_.debugReportLocation) report_->save(env_.reportFile);
    } else {
        // A failed save leaves the report in memory; the date advances all the same.
        report_->save(env_.reportFile);
        // Manual runs move this date too, so they also push back the next scheduled check-up.
        env_.defaults->setDouble(lastRunKey, report_->date);
    }
    if (!scheduled || env_.snapshotMode || !env_.notify) return;
    if (const auto note = CheckUp::notification(report_->findings)) env_.notify(note->first, note->second);
}

void CheckUpService::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    if (env_.changed) env_.changed();
}

}  // namespace korvista
