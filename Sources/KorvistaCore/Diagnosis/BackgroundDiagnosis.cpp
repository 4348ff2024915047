/*
 * Feeds the system snapshots it is given to a detector of slow moments, reads app stops from the
 * journal off the main thread, and hands both to the storage functions in its environment. The
 * read's outcome comes back through `onMain`, where the fields are updated, and a revision number
 * rises when there is something new to show. Static helpers find the name, note and icon for a
 * stopped process.
 */
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"

#include <cstdlib>
#include <limits>

#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Events/JournalProblem.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "Platform/Desktop/AppEntries.hpp"

namespace korvista {

namespace {

// The journal reader gives up after this long; the next read covers the same period again.
constexpr double kReadTimeout = 600;
// Consecutive reads share a minute, so a stop logged while the previous read started is not missed.
constexpr double kOverlap = 60;

// Folding both sides makes the search ignore case, so a name with "webcontent" matches
// "WebContent" too.
bool containsFolded(const std::string& text, const char* sought) {
    icu::UnicodeString haystack = icutext::unicode(text);
    icu::UnicodeString needle = icutext::unicode(sought);
    haystack.foldCase();
    needle.foldCase();
    return haystack.indexOf(needle) >= 0;
}

}  // namespace

BackgroundDiagnosis::BackgroundDiagnosis(Environment environment) : env_(std::move(environment)) {
    if (env_.defaults != nullptr) stopsCheckedAt_ = env_.defaults->getDouble(checkedUntilKey);
}

bool BackgroundDiagnosis::readsSystemLog(const Defaults& defaults) {
    if (std::getenv("KORVISTA_SNAPSHOTS") != nullptr || std::getenv("KORVISTA_HISTORY_DB") != nullptr)
        return false;
    const auto stored = defaults.value(systemLogKey);
    if (stored && std::holds_alternative<bool>(*stored)) return std::get<bool>(*stored);
    return true;
}

void BackgroundDiagnosis::observe(const SystemSnapshot& snapshot) {
    const auto hanging = env_.hanging ? env_.hanging() : std::vector<SlowMomentDetector::Hanging>{};
    if (const auto moment = detector_.observe(snapshot, hanging)) store(*moment);
}

void BackgroundDiagnosis::close() {
    if (const auto moment = detector_.close()) store(*moment);
}

void BackgroundDiagnosis::store(const SlowMoment& moment) {
    if (env_.storeMoment) env_.storeMoment(moment);
    bump();
}

void BackgroundDiagnosis::bump() {
    // Raised before the call, so a listener that reads `revision` sees the new number.
    ++revision_;
    if (env_.changed) env_.changed();
}

void BackgroundDiagnosis::checkStops() {
    if (checkingStops_ || !env_.readStops) return;
    // Set before `changed` is called, so a listener that calls back into this method returns at
    // once.
    checkingStops_ = true;
    if (env_.changed) env_.changed();
    // No date yet: the distant past; the reader itself looks back one day at most.
    const double since = stopsCheckedAt_.value_or(-std::numeric_limits<double>::max() / 2) - kOverlap;
    // The next read counts from when this one began, not ended, so stops logged during a long read
    // are covered. A read begun at 10000 makes the next one look back to 9940.
    const double startedAt = env_.clock->now();
    auto read = env_.readStops;
    auto storeStops = env_.storeStops;
    auto onMain = env_.onMain;
    // The background work calls the copied functions and touches no field; the fields change in
    // the function given to `onMain`.
    env_.background([this, since, startedAt, read, storeStops, onMain] {
        const auto stops = read(since, kReadTimeout);
        if (stops.value && storeStops) storeStops(*stops.value);
        // An empty `found` means the read failed, while 0 means it worked and found nothing: the
        // date then moves on but the revision stays.
        onMain([this, startedAt, found = stops.value ? std::optional(stops.value->size()) : std::nullopt,
                why = JournalProblem::why(stops.status)] {
            checkingStops_ = false;
            stopsCheckFailed_ = !found;
            stopsFailure_ = found ? std::string() : why;
            if (found) {
                stopsCheckedAt_ = startedAt;
                if (env_.defaults != nullptr) env_.defaults->setValue(checkedUntilKey, startedAt);
            }
            if (found && *found > 0)
                bump();
            else if (env_.changed)
                env_.changed();
        });
    });
}

std::optional<std::string> BackgroundDiagnosis::helperNote(const AppStop& stop) {
    if (!stop.hostBundleID) return std::nullopt;
    // Tested first, so a name holding both words is noted as a web page.
    if (containsFolded(stop.name, "WebContent")) return "a web page";
    if (containsFolded(stop.name, "GPU")) return "its graphics helper";
    return "its helper " + stop.name;
}

std::string BackgroundDiagnosis::displayName(const AppStop& stop, platform::AppEntries& entries) {
    if (stop.hostBundleID) {
        if (const auto* entry = entries.byId(*stop.hostBundleID)) return entry->name;
        return AppStops::shortName(*stop.hostBundleID);
    }
    if (stop.kind == AppStop::Kind::app)
        if (const auto* entry = entries.byId(stop.identifier)) return entry->name;
    return stop.name;
}

std::optional<std::string> BackgroundDiagnosis::iconName(const AppStop& stop, platform::AppEntries& entries) {
    // The host goes first, and when it has no entry or icon the process itself is not tried.
    std::optional<std::string> id = stop.hostBundleID;
    if (!id && stop.kind == AppStop::Kind::app) id = stop.identifier;
    if (!id) return std::nullopt;
    const auto* entry = entries.byId(*id);
    if (entry == nullptr || !entry->icon || entry->icon->empty()) return std::nullopt;
    return entry->icon;
}

HistoryStore::Range HistoryFocus::range(double date, double now) {
    const double age = now - date;
    // The first range that fits is taken, so `allRanges` must run from short to long. A span of
    // 1000 s takes ages below 950 s; a date ahead of `now` has a negative age and gets the first
    // range.
    for (const auto r : HistoryStore::allRanges)
        if (static_cast<double>(seconds(r)) * 0.95 > age) return r;
    return HistoryStore::Range::days30;
}

}  // namespace korvista
