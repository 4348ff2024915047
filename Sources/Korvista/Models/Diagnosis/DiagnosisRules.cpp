#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"

#include <fmt/format.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"

namespace korvista::DiagnosisRules {

namespace {

icu::Locale localeOf(const Dates& dates) {
    if (!dates.locale.empty()) return icu::Locale::createCanonical(dates.locale.c_str());
    if (const auto id = Format::locale()) return icu::Locale::createCanonical(id->c_str());
    return icu::Locale::getDefault();
}

std::unique_ptr<icu::TimeZone> zoneOf(const Dates& dates) {
    if (dates.zone.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(dates.zone)));
}

std::string formatted(std::unique_ptr<icu::DateFormat> format, double date, const Dates& dates) {
    if (!format) return {};
    format->adoptTimeZone(zoneOf(dates).release());
    icu::UnicodeString text;
    format->format(date * 1000.0, text);
    return icutext::utf8(text);
}

std::string bySkeleton(double date, const char* skeleton, const Dates& dates) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = localeOf(dates);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    return formatted(std::move(format), date, dates);
}

// Year, month and day of a date in the zone.
struct Day {
    int year = 0, month = 0, day = 0;
    friend bool operator==(const Day&, const Day&) = default;
};

std::optional<Day> dayOf(double date, const Dates& dates, int offsetDays = 0) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(zoneOf(dates).release(), localeOf(dates), status));
    if (U_FAILURE(status)) return std::nullopt;
    calendar->setTime(date * 1000.0, status);
    if (offsetDays) calendar->add(UCAL_DATE, offsetDays, status);
    const Day day{calendar->get(UCAL_YEAR, status), calendar->get(UCAL_MONTH, status),
                  calendar->get(UCAL_DATE, status)};
    if (U_FAILURE(status)) return std::nullopt;
    return day;
}

std::string whole(std::int64_t n) {
    return std::to_string(n);
}

}  // namespace

std::string shortTime(double date, const Dates& dates) {
    return formatted(std::unique_ptr<icu::DateFormat>(
                         icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeOf(dates))),
                     date, dates);
}

std::string abbreviatedDateTime(double date, const Dates& dates) {
    return formatted(std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(
                         icu::DateFormat::kMedium, icu::DateFormat::kShort, localeOf(dates))),
                     date, dates);
}

std::string fullDateTime(double date, const Dates& dates) {
    return formatted(std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(
                         icu::DateFormat::kFull, icu::DateFormat::kShort, localeOf(dates))),
                     date, dates);
}

std::size_t shownCount(std::size_t total, bool showAll, std::size_t collapsed) {
    return showAll || total <= collapsed ? total : collapsed;
}

bool offersShowAll(std::size_t total, std::size_t collapsed) {
    return total > collapsed;
}

// --- The page ---------------------------------------------------------------------------------------------

Style severityStyle(Diagnosis::Severity severity) {
    switch (severity) {
        case Diagnosis::Severity::ok: return {"checkmark.seal.fill", NamedColor::green};
        case Diagnosis::Severity::info: return {"info.circle.fill", NamedColor::blue};
        case Diagnosis::Severity::warning: return {"exclamationmark.triangle.fill", NamedColor::orange};
        case Diagnosis::Severity::critical: return {"exclamationmark.octagon.fill", NamedColor::red};
    }
    return {"info.circle.fill", NamedColor::blue};
}

std::string actionTitle(const Diagnosis::Action& action) {
    using K = Diagnosis::Action::Kind;
    switch (action.kind) {
        case K::quitApp: return "Quit " + action.name + "…";
        case K::openStorage: return "Free up space";
        case K::openStartupItems: return "Review";
        case K::openProjects: return "Show servers";
        case K::restartMac: return "Restart…";
        case K::openBatterySettings: return "Battery settings";
    }
    return {};
}

std::optional<std::string> actionPage(const Diagnosis::Action& action) {
    using K = Diagnosis::Action::Kind;
    switch (action.kind) {
        case K::openStorage: return "storage";
        case K::openStartupItems: return "startup";
        case K::openProjects: return "projects";
        default: return std::nullopt;
    }
}

std::string checkedLine(double date, const Dates& dates) {
    return "Checked " + shortTime(date, dates);
}

std::string evidenceLine(const std::string& line) {
    // Evidence quotes process names, which may hold anything; each line stays one line.
    return "\u00B7 " + utf8::printable(line);
}

AppListRules::Confirmation quitQuestion(const AppGroup& app) {
    return AppListRules::confirmation(
        "Quit " + app.name + "?",
        Format::counted(static_cast<std::int64_t>(app.processes.size()), "process", "processes") +
            " will close. The app can ask you to save first.",
        "Quit");
}

AppListRules::Confirmation restartQuestion() {
    return AppListRules::confirmation(
        "Restart your computer?", "Apps are asked to quit first, so you can save open documents.", "Restart");
}

DiagnosisInput input(const Gathered& g) {
    std::vector<double> cpu;
    std::map<std::string, std::vector<double>> apps;
    if (g.history) {
        cpu = g.history->cpu.values();
        for (const auto& [id, series] : g.history->appCPU) apps[id] = series.values();
    }
    SystemSnapshot snapshot = g.snapshot;
    if (g.alive) {
        std::set<std::string> emptied;
        for (auto& group : snapshot.apps) {
            if (group.kind == AppGroup::Kind::system) continue;
            if (std::erase_if(group.processes, [&](const ProcessSample& p) { return !g.alive(p); }) == 0)
                continue;
            if (group.processes.empty())
                emptied.insert(group.id);
            else
                group.recomputeTotals();
        }
        for (const auto& id : emptied) apps.erase(id);
        std::erase_if(snapshot.apps, [&](const AppGroup& group) { return emptied.contains(group.id); });
    }
    DiagnosisInput in(std::move(snapshot), std::move(cpu), std::move(apps), g.lowPowerMode.value_or(false));
    if (g.startupScannedAt)
        in.startupItemCount = static_cast<std::int64_t>(std::count_if(
            g.startupItems.begin(), g.startupItems.end(), [](const StartupItem& i) { return !i.isApple; }));
    for (const auto& project : g.projects)
        for (const auto& server : project.servers)
            if (server.isIdle(g.now)) {
                ++in.idleServers.count;
                in.idleServers.memory += server.memory;
            }
    in.slowUSB = g.slowUSB;
    in.crashSummaries = g.crashSummaries;
    in.spotlightCardShown = true;
    in.iCloud = g.iCloud;
    return in;
}

// --- App stops card ---------------------------------------------------------------------------------------

namespace Stops {

std::string trailing(bool checking) {
    return checking ? "reading the system log…" : "last 24 h";
}

std::optional<Empty> empty(bool loaded, std::size_t groups, std::optional<double> checkedAt, bool checking,
                           const std::optional<std::string>& failure) {
    if (!loaded || groups > 0) return std::nullopt;
    if (checkedAt) return Empty{"Linux did not stop any app in the last 24 hours.", true};
    if (checking)
        return Empty{
            "Reading the last 24 hours of the system log. The first time takes a few minutes; later "
            "looks only read what is new.",
            false};
    if (failure) return Empty{*failure, false};
    return Empty{"The system log has not been read yet.", false};
}

std::string summary(const AppStops::Group& group) {
    if (group.stops.empty()) return {};
    const AppStop& stop = group.stops.front();
    const auto n = static_cast<std::int64_t>(group.stops.size());
    const std::string reason = AppStops::reasonPhrase(stop);
    if (const auto helper = BackgroundDiagnosis::helperNote(stop))
        return n == 1 ? "Linux stopped " + *helper + " " + reason + "."
                      : "Linux stopped " + *helper + " " + whole(n) + " times " + reason + ".";
    return n == 1 ? "Stopped " + reason + "." : "Stopped " + whole(n) + " times " + reason + ".";
}

std::string timesLine(const AppStops::Group& group, const Dates& dates) {
    std::string line;
    const std::size_t shown = std::min(group.stops.size(), timesShown);
    for (std::size_t i = 0; i < shown; ++i) line += (i ? ", " : "") + shortTime(group.stops[i].date, dates);
    if (group.stops.size() > timesShown) line += " \u2026";
    return line;
}

std::string fallbackSymbol(AppStop::Kind kind) {
    return kind == AppStop::Kind::service ? "gearshape.2" : "app.dashed";
}

std::string showAllTitle(std::size_t total, bool showAll) {
    return showAll ? "Show fewer" : "Show all " + whole(static_cast<std::int64_t>(total));
}

std::optional<std::string> lastRead(std::optional<double> checkedAt, const Dates& dates) {
    if (!checkedAt) return std::nullopt;
    return "Last read " + shortTime(*checkedAt, dates);
}

std::string failure(const std::string& why) {
    return why.empty() ? std::string(failedText) : std::string(failedText) + " " + why;
}

}  // namespace Stops

// --- Crashes card -----------------------------------------------------------------------------------------

namespace Crashes {

std::optional<std::string> trailing(bool loaded) {
    if (loaded) return std::nullopt;
    return "reading…";
}

std::string showAllTitle(std::size_t total, bool showAll) {
    return showAll ? "Show fewer"
                   : "Show all " + Format::counted(static_cast<std::int64_t>(total), "app", "apps");
}

std::vector<std::string> lines(const CrashSummary& s, const Dates& dates) {
    std::vector<std::string> out;
    if (s.crashes30 >= 1)
        out.push_back("Crashes: " + whole(s.crashes7) + " in 7 days, " + whole(s.crashes30) + " in 30 days");
    if (s.hangs30 >= 1)
        out.push_back("Freezes: " + whole(s.hangs7) + " in 7 days, " + whole(s.hangs30) + " in 30 days");
    out.push_back(std::string("Last ") + (s.lastKind == CrashReport::Kind::hang ? "freeze" : "crash") + ": " +
                  abbreviatedDateTime(s.lastDate, dates));
    return out;
}

std::optional<std::string> journalNote(bool loaded, const std::string& why) {
    if (!loaded || why.empty()) return std::nullopt;
    return "Crashes recorded in the system journal could not be read. " + why;
}

}  // namespace Crashes

// --- Slow moments card ------------------------------------------------------------------------------------

namespace Moments {

std::string trailing(bool loaded) {
    return loaded ? "last 7 days" : "reading…";
}

NamedColor severityColor(SlowMoment::Severity severity) {
    switch (severity) {
        case SlowMoment::Severity::noticeable: return NamedColor::yellow;
        case SlowMoment::Severity::bad: return NamedColor::orange;
        case SlowMoment::Severity::severe: return NamedColor::red;
    }
    return NamedColor::yellow;
}

std::string when(double start, double now, const Dates& dates) {
    const auto day = dayOf(start, dates);
    if (day && day == dayOf(now, dates)) return "Today " + shortTime(start, dates);
    if (day && day == dayOf(now, dates, -1)) return "Yesterday " + shortTime(start, dates);
    return bySkeleton(start, "EEEdMMMjmm", dates);
}

std::string lengthText(const SlowMoment& moment) {
    return "for " + SlowMoment::lengthText(moment.end - moment.start);
}

bool showsAppsLine(const SlowMoment::Cause& cause) {
    if (cause.apps.empty()) return false;
    return !(cause.kind == SlowMoment::Kind::hang && cause.apps.size() == 1);
}

std::string showAllTitle(std::size_t total, bool showAll) {
    return showAll ? "Show fewer" : "Show all " + whole(static_cast<std::int64_t>(total));
}

}  // namespace Moments

// --- Spotlight and iCloud cards ---------------------------------------------------------------------------

namespace Indexing {

bool showsCard(const SpotlightStatus& status, std::optional<double> lastBusy, double now) {
    if (status.isIndexing()) return true;
    return lastBusy && now - *lastBusy < lingering;
}

std::optional<double> lastBusy(std::optional<bool> wasIndexing, bool isIndexing,
                               std::optional<double> lastBusy, double now) {
    if (wasIndexing && *wasIndexing != isIndexing && !isIndexing) return now;
    return lastBusy;
}

std::string figuresLine(const SpotlightStatus& status) {
    const std::string cpu = Format::percent(status.cpuPercent, 0);
    const std::string n = whole(status.processCount);
    if (status.diskRate > 0)
        return "Now: " + cpu + " CPU, " + Format::rate(status.diskRate) + " disk, " + n +
               " file indexer processes";
    return "Now: " + cpu + " CPU across " + n + " file indexer processes";
}

std::string statusLine(const SpotlightStatus& status) {
    if (!status.installed) return std::string(SpotlightStatus::notInstalledText);
    return status.indexedVolumes().empty() ? "File indexing is turned off" : "File index: up to date";
}

AppListRules::Confirmation rebuildConfirmation(const std::string& indexer) {
    const std::string who = indexer.empty() ? "The file indexer" : indexer;
    return AppListRules::confirmation(
        "Rebuild the file index?",
        who +
            " throws away its index of your files and builds it again from scratch. This takes hours. "
            "Meanwhile search is incomplete and the computer works harder. Only do this when search is "
            "clearly broken: indexing that is running now is normal and ends by itself.",
        "Rebuild the Index");
}

}  // namespace Indexing

namespace Cloud {

bool daemonsBusy(const SystemSnapshot& snapshot) {
    double sum = 0;
    for (const auto& app : snapshot.apps)
        for (const auto& p : app.processes)
            if (Diagnostician::syncService(p.name)) sum += p.cpuPercent;
    return sum > 10.0;
}

std::string message(const ICloudStatus& s) {
    if (s.health == ICloudStatus::Health::stalled)
        return Format::counted(s.stalledContainers, "cloud drive data area reports",
                               "cloud drive data areas report") +
               " a sync error. Linux retries by itself. If this stays, check "
               "the cloud drive's settings.";
    if (s.itemsToUpload && *s.itemsToUpload >= 1)
        return "The cloud drive is still uploading " + Format::counted(*s.itemsToUpload, "item", "items") +
               ". This is why its sync processes use CPU and the disk.";
    if (s.itemsToDownload && *s.itemsToDownload >= 1)
        return "The cloud drive is still downloading " +
               Format::counted(*s.itemsToDownload, "item", "items") +
               ". This is why its sync processes use CPU and the disk.";
    return "The cloud drive still has " + Format::counted(s.pendingContainers, "data area", "data areas") +
           " waiting to sync. This is why its sync processes use CPU and the disk.";
}

double pause(bool busy, const ICloudStatus& status) {
    return busy || status.needsAttention() ? 60 : 900;
}

std::string title(const ICloudStatus& s) {
    return s.health == ICloudStatus::Health::stalled ? "Cloud drive sync is stuck"
                                                     : "The cloud drive is syncing";
}

bool shows(const std::optional<ICloudStatus>& status) {
    return status && status->needsAttention();
}

}  // namespace Cloud

// --- Check-up card and settings section -------------------------------------------------------------------

namespace CheckUp {

Style kindStyle(CheckUpFinding::Kind kind) {
    using K = CheckUpFinding::Kind;
    switch (kind) {
        case K::backup: return {"externaldrive.badge.timemachine", NamedColor::orange};
        case K::security: return {"lock.shield", NamedColor::orange};
        case K::crashes: return {"exclamationmark.triangle", NamedColor::orange};
        case K::ssd: return {"internaldrive", NamedColor::brown};
        case K::trash: return {"trash", NamedColor::blue};
        case K::growth: return {"chart.line.uptrend.xyaxis", NamedColor::purple};
        case K::largeFiles: return {"doc.badge.clock", NamedColor::blue};
        case K::startup: return {"power", NamedColor::secondary};
        case K::uptime: return {"clock.arrow.circlepath", NamedColor::secondary};
    }
    return {"info.circle", NamedColor::secondary};
}

double rowPadding(Density density) {
    switch (density) {
        case Density::compact: return 5;
        case Density::normal: return 7;
        case Density::spacious: return 9;
    }
    return 7;
}

bool dividerAfter(const std::vector<CheckUpFinding>& findings, std::size_t index) {
    return index < findings.size() && findings[index].kind != findings.back().kind;
}

Body body(bool running, const std::optional<CheckUpReport>& report) {
    if (running) return Body::running;
    if (!report) return Body::noReport;
    return report->findings.empty() ? Body::allClear : Body::findings;
}

Footer footer(const std::optional<CheckUpReport>& report, std::optional<double> next,
              const std::string& frequencyRaw, const Dates& dates) {
    Footer f;
    f.first = report ? "Checked " + abbreviatedDateTime(report->date, dates) + "."
                     : "Nothing is cleaned, quit or changed by a check-up.";
    if (next)
        f.second = "Next: " + abbreviatedDateTime(*next, dates);
    else if (frequencyRaw == toString(CheckUpFrequency::off))
        f.second = "Scheduled check-ups are off (Settings, General).";
    return f;
}

CheckUpFrequency frequency(const std::string& frequencyRaw) {
    return checkUpFrequencyFromString(frequencyRaw).value_or(CheckUpFrequency::weekly);
}

std::optional<double> nextRun(const std::string& frequencyRaw, std::int64_t minute, double lastRun,
                              double now, const Dates& dates) {
    const CheckUpSchedule schedule(frequency(frequencyRaw), std::clamp<std::int64_t>(minute, 0, 1439));
    const auto zone = zoneOf(dates);
    return schedule.nextRun(lastRun > 0 ? std::optional<double>(lastRun) : std::nullopt, now, *zone);
}

bool showsTime(const std::string& frequencyRaw) {
    return frequency(frequencyRaw) != CheckUpFrequency::off;
}

std::optional<std::string> nextLine(std::optional<double> next, const Dates& dates) {
    if (!next) return std::nullopt;
    return "Next check-up: " + fullDateTime(*next, dates);
}

std::pair<int, int> timeOfDay(std::int64_t minute) {
    const auto m = static_cast<int>(std::clamp<std::int64_t>(minute, 0, 1439));
    return {m / 60, m % 60};
}

std::int64_t minuteOfDay(std::optional<int> hour, std::optional<int> minute) {
    return std::int64_t{hour.value_or(9)} * 60 + minute.value_or(0);
}

}  // namespace CheckUp

// --- Displays card ----------------------------------------------------------------------------------------

namespace Displays {

double bestRefresh(double modeRefresh, double refresh, const std::vector<double>& sameSizeRates,
                   double maximumFramesPerSecond) {
    double best = 0;
    for (double r : sameSizeRates) best = std::max(best, r);
    if (modeRefresh > 0) {
        const double larger = std::max(refresh, best);
        return larger > 0 ? larger : 0;
    }
    return std::max({refresh, best, maximumFramesPerSecond});
}

std::string title(std::size_t count) {
    return count == 1 ? "Display" : "Displays";
}

std::optional<std::string> warning(const DisplayMode& d) {
    if (d.bestRefresh - d.refresh > 5)
        return fmt::format(
            "Running at {:.0f} Hz, {:.0f} Hz is available at this resolution. Check the cable, "
            "adapter or dock.",
            d.refresh, d.bestRefresh);
    if (!d.isBuiltIn && d.refresh > 0 && d.refresh <= 31)
        return fmt::format(
            "Only {:.0f} Hz: often a cable or adapter that cannot carry more at this resolution.", d.refresh);
    return std::nullopt;
}

std::string rateText(double hertz) {
    return fmt::format("{:.0f} Hz", hertz);
}

std::vector<std::string> details(const DisplayMode& d) {
    const auto w = [](double v) { return fmt::format("{:.0f}", v); };
    std::vector<std::string> out{w(d.pixelWidth) + " \u00D7 " + w(d.pixelHeight) + " pixels"};
    if (d.looksLikeWidth != d.pixelWidth || d.looksLikeHeight != d.pixelHeight)
        out.push_back("looks like " + w(d.looksLikeWidth) + " \u00D7 " + w(d.looksLikeHeight));
    if (d.variableRefresh) out.push_back("variable refresh");
    if (d.hdr) out.push_back("HDR");
    return out;
}

}  // namespace Displays

// --- GPU cause card ---------------------------------------------------------------------------------------

namespace GPUCause {

int estimateSeconds(std::size_t count) {
    return static_cast<int>((static_cast<double>(count) + 1) * 2 * 3.3 + 3 + 1);
}

AppListRules::Confirmation question(std::size_t count) {
    return AppListRules::confirmation(
        "Hide apps for a moment?",
        Format::counted(static_cast<std::int64_t>(count), "app with open windows is",
                        "apps with open windows are") +
            " hidden one after another and shown again, then all together. This "
            "takes about " +
            Format::counted(estimateSeconds(count), "second", "seconds") +
            ". Leave the computer alone meanwhile, or the measurement gets noisy.",
        "Start");
}

std::string progressLabel(const std::string& label) {
    return label + "\u2026";
}

std::string stepText(int step, int total) {
    return whole(step) + " of " + whole(total);
}

Results results(const GPUCauseAnalysis& a, double date, const std::vector<std::string>& unmeasured,
                const Dates& dates) {
    const auto pct = [](double v) { return Format::percent(v, 0); };
    const auto joined = [](const std::vector<std::string>& names) {
        std::string out;
        for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
        return out;
    };
    const double scale = a.baseline > 1 ? a.baseline : 1;
    Results r;
    r.baselineLine = "The compositor used " + pct(a.baseline) + " of the GPU with every window visible.";
    std::vector<std::string> unmeasurable;
    for (const auto& c : a.causes) {
        if (!c.isMeasurable) {
            unmeasurable.push_back(c.name);
            continue;
        }
        Row row;
        row.id = c.id();
        row.name = c.name;
        row.bundleID = c.bundleID;
        row.value = "\u2212" + pct(c.contribution);
        row.fraction = std::min(c.contribution / scale, 1.0);
        row.tint = NamedColor::purple;
        row.detail = pct(c.hiddenPercent) + " while hidden";
        if (c.quieterAfterShown)
            row.detail +=
                ", and it stayed quiet after being shown again: it was redrawing constantly until it "
                "was hidden";
        r.rows.push_back(std::move(row));
    }
    if (r.rows.empty())
        r.nothingMeasurable =
            "Hiding a single app made no measurable difference. The load comes from the displays themselves "
            "or "
            "from several apps together.";
    if (a.floor) {
        Row row;
        row.id = "remainder";
        row.name = unmeasured.empty() ? "Displays, desktop and panel" : "Left with the measured apps hidden";
        row.value = pct(*a.floor);
        row.fraction = std::min(*a.floor / scale, 1.0);
        row.tint = NamedColor::gray;
        row.detail = unmeasured.empty() ? "left with all apps hidden"
                                        : "still visible and not measured: " + joined(unmeasured);
        row.isRemainder = true;
        r.rows.push_back(std::move(row));
    }
    if (!unmeasurable.empty()) r.unmeasurable = "No measurable effect: " + joined(unmeasurable) + ".";
    if (a.noise >= 3)
        r.noise = "The compositor's load wandered by about " + pct(a.noise) +
                  " points on its own during the run, so smaller drops are not named.";
    r.measured = "Measured " + shortTime(date, dates);
    return r;
}

}  // namespace GPUCause

}  // namespace korvista::DiagnosisRules
