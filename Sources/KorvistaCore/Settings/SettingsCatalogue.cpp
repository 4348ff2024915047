/*
 * Builds one table of setting keys and answers lookups and typed reads from it. The table is made
 * on the first call of all(), and find() searches it by bisection, so every lookup depends on the
 * order build() leaves behind. The readers flag, integer, real and string ask the Defaults object
 * they are given first, then the table's default, then a constant. withinRange and typedValue work
 * from an entry's type and range instead, and answer with no value where the readers would answer
 * with a default.
 */
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"

#include <algorithm>
#include <cmath>

#include "KorvistaCore/Settings/Performance.hpp"

namespace korvista {

std::string_view toString(SettingType type) {
    for (const auto& [t, name] : kSettingTypeNames)
        if (t == type) return name;
    // Reached for a value that has no row in kSettingTypeNames, so a new enumerator needs its row
    // there or it is named "string".
    return "string";
}

namespace {

using V = Defaults::Value;
using T = SettingType;

// The initialisers are positional: the two Booleans are `remembered` and `legacy`, in the order
// SettingKey declares them. Swapping those fields in the struct would still compile and would
// exchange their meaning here, in fact() and in legacy(). The last element is the range, which
// within() fills in afterwards.
SettingKey choice(std::string key, T type, std::optional<V> fallback, std::string owner) {
    return SettingKey{std::move(key), type,  std::move(fallback), std::move(owner),
                      false,          false, std::nullopt};
}
SettingKey fact(std::string key, T type, std::optional<V> fallback, std::string owner) {
    return SettingKey{std::move(key), type, std::move(fallback), std::move(owner), true, false, std::nullopt};
}
// Takes no fallback, so a direct reader gives its constant for an absent key: flag() answers false
// for "showDockIcon" when nothing is stored. Code that must tell absent from false has to look at
// the stored value.
SettingKey legacy(std::string key, T type, std::string owner) {
    return SettingKey{std::move(key), type, std::nullopt, std::move(owner), false, true, std::nullopt};
}
// A number whose pane offers the values from `lowest` to `highest`.
SettingKey within(SettingKey key, double lowest, double highest, bool zeroOrLessIsUnset = false) {
    // The bounds are doubles for both number types, and withinRange casts them for integer keys.
    // An integer key therefore needs whole bounds: 5.5 would be cut to 5.
    key.range = SettingRange{lowest, highest, zeroOrLessIsUnset};
    return key;
}
// Names std::string explicitly, so the alternative the variant picks does not depend on how a char
// pointer converts.
V text(const char* s) {
    return V{std::string(s)};
}
// Fixes the alternative at std::int64_t whatever the type of the literal passed, the same one
// typedValue gives for integer keys.
V integerValue(std::int64_t i) {
    return V{i};
}

// The keys are grouped by topic for reading; their order here has no effect, because the sort at
// the end replaces it. Each key may be listed once: with two entries of one name, find() would
// return whichever the sort happened to put first.
std::vector<SettingKey> build() {
    std::vector<SettingKey> keys{
        // The settings window's panes.
        fact("settingsTab", T::string, text("general"), "Settings window"),
        within(choice("sampleInterval", T::real, V{2.0}, "General pane, through the monitor"), 1, 10, true),
        choice("openWindowAtLaunch", T::boolean, V{true}, "General pane; read at launch"),
        choice("appPresence", T::string, text("both"), "General pane; read by the shell"),
        choice("accentColor", T::string, text("system"),
               "General pane; read by the main window and the panel"),
        choice("checkupFrequency", T::string, text("weekly"),
               "Check-up section; read by the check-up schedule"),
        within(choice("checkupTime", T::integer, integerValue(540), "Check-up section; clamped to 0…1439"), 0,
               1439),
        choice("textSize", T::string, text("standard"), "Window pane"),
        choice("density", T::string, text("normal"), "Window pane"),
        choice("startPage", T::string, text(""), "Window pane"),
        within(choice("chartMinutes", T::integer, integerValue(10), "Window pane; read by the detail pages"),
               5, 60, true),
        choice("hiddenPages", T::string, text(""), "Window pane"),
        choice("overviewCards", T::string,
               text("cpu,memory,gpu,disk,network,battery,temperature,insights,busiest"), "Window pane"),
        choice("hiddenOverviewCards", T::string, text(""), "Window pane"),
        choice("temperatureUnit", T::string, text("celsius"), "Units pane"),
        choice("networkInBits", T::boolean, V{false}, "Units pane"),
        choice("perf.perAppNetwork", T::boolean, V{true}, "Performance pane; read by the monitor"),
        choice("perf.perAppGPU", T::boolean, V{true}, "Performance pane; read by the monitor"),
        choice("perf.sensors", T::boolean, V{true}, "Performance pane; read by the monitor"),
        choice("perf.chip", T::boolean, V{true}, "Performance pane; read by the monitor"),
        choice("perf.drives", T::boolean, V{true}, "Performance pane; read by the monitor"),
        choice("perf.networkDetails", T::boolean, V{true}, "Performance pane; read by the monitor"),
        choice("perf.devServers", T::boolean, V{true}, "Performance pane; read by the services"),
        choice("perf.hangs", T::boolean, V{true}, "Performance pane; read by the services and the notch"),
        choice("perf.insights", T::boolean, V{true}, "Performance pane; read by the services"),
        choice("perf.systemLog", T::boolean, V{true}, "Performance pane; read at launch"),
        choice("perf.connectionQuality", T::boolean, V{false}, "Performance pane; read by the services"),
        within(choice("perf.backgroundInterval", T::real, V{5.0}, "Performance pane; read by the monitor"), 5,
               60, true),
        // The tray items and their panel.
        choice("menuBarItems", T::data, std::nullopt, "Tray pane and the tray items"),
        choice("menuBarLayout", T::string, text("automatic"), "Tray pane and the tray items"),
        choice("menuBarWarnWhenStrained", T::boolean, V{true}, "Tray pane and the tray items"),
        choice("panelTiles", T::string, text("cpu,memory,network,diskFree,gpu,battery"), "Panel pane"),
        choice("hiddenPanelTabs", T::string, text(""), "Panel pane"),
        within(choice("panelBusyCount", T::integer, integerValue(5), "Panel pane"), 0, 8),
        choice("panelTheme", T::string, text("system"), "Panel pane"),
        fact("menuBarPanelTab", T::string, text("overview"), "Tray panel"),
        // The notch panel.
        choice("notch.enabled", T::boolean, V{true}, "Notch section"),
        choice("notch.hoverValues", T::boolean, V{true}, "Notch section"),
        choice("notch.hint.memory", T::boolean, V{true}, "Notch section"),
        choice("notch.hint.hang", T::boolean, V{true}, "Notch section"),
        choice("notch.hint.thermal", T::boolean, V{true}, "Notch section"),
        choice("notch.hint.charger", T::boolean, V{true}, "Notch section"),
        choice("notch.hint.recording", T::boolean, V{true}, "Notch section"),
        choice("notch.hint.findCause", T::boolean, V{true}, "Notch section"),
        // Other computers and sharing.
        choice("shareThisMac", T::boolean, V{false}, "Sharing pane"),
        choice("remoteMachines", T::data, std::nullopt, "Other computers"),
        choice("remoteNotifyOffline", T::boolean, V{false}, "Other computers"),
        // Switches of the pages.
        choice("showSystemProcesses", T::boolean, V{true}, "App lists"),
        choice("resolveHostNames", T::boolean, V{false}, "Connections page and process inspector"),
        choice("pingTarget", T::string, text(""), "Network page; read trimmed"),
        within(choice("duplicatesMinMB", T::integer, integerValue(1), "Storage duplicates"), 1, 100),
        choice("startupShowApple", T::boolean, V{false}, "Startup items page"),
        choice("sensorListShowRawKeys", T::boolean, V{false}, "Sensors page"),
        choice("weeklyReportEnabled", T::boolean, V{true}, "Weekly report"),
        // Records, and the facts kept between runs.
        choice("alertSettings", T::data, std::nullopt, "Alerts"),
        choice("automationRules", T::data, std::nullopt, "Automations"),
        choice("diskIndexRoot", T::data, std::nullopt, "Storage page"),
        fact("networkQuality.history", T::data, std::nullopt, "Network quality"),
        fact("speedTestResults", T::data, std::nullopt, "Disk speed test"),
        fact("weeklyReportNotifiedWeek", T::integer, integerValue(0), "Weekly report"),
        // A JSON object of insight ids to seconds since 1970.
        fact("insightNotified", T::data, std::nullopt, "Insights"),
        fact("systemLog.checkedUntil", T::date, std::nullopt, "Background diagnosis"),
        fact("checkupLastRun", T::real, V{0.0}, "Check-up"),
        fact("backupWarnedAt", T::date, std::nullopt, "Backup status"),
        // Read only when their successors are missing.
        legacy("showDockIcon", T::boolean, "Presence, before appPresence"),
        legacy("menuBarStyle", T::string, "Tray items, before menuBarItems"),
        legacy("menuBarFigure", T::string, "Tray items, before menuBarItems"),
    };
    // Plain byte order, the same comparison find() uses; the two must change together. Capitals
    // sort before small letters, so "hiddenOverviewCards" comes before "hiddenPages".
    std::sort(keys.begin(), keys.end(),
              [](const SettingKey& a, const SettingKey& b) { return a.key < b.key; });
    return keys;
}

}  // namespace

namespace SettingsCatalogue {

// The static is built once, even when several threads make the first call together, and is const
// afterwards. The pointers find() returns point into it and therefore stay valid while the program
// runs.
const std::vector<SettingKey>& all() {
    static const std::vector<SettingKey> keys = build();
    return keys;
}

// lower_bound gives the first key that is not less than the name, which for an unknown name is a
// neighbour or the end. Hence the test for equality: "notch" lands on "notch.enabled" and is
// answered with nullptr.
const SettingKey* find(std::string_view key) {
    const auto& keys = all();
    const auto it = std::lower_bound(keys.begin(), keys.end(), key,
                                     [](const SettingKey& k, std::string_view name) { return k.key < name; });
    return it != keys.end() && it->key == key ? &*it : nullptr;
}

namespace {

// Gives `otherwise` for a key outside the table, an entry without a default and a default that
// does not convert to R. The branch is picked at compile time and nothing follows the last one, so
// R has to be one of the four types named here.
template <class R>
R fallbackOf(std::string_view key, R otherwise) {
    const SettingKey* entry = find(key);
    if (entry == nullptr || !entry->fallback) return otherwise;
    if constexpr (std::is_same_v<R, bool>) return Defaults::asBool(*entry->fallback).value_or(otherwise);
    if constexpr (std::is_same_v<R, std::int64_t>)
        return Defaults::asInt(*entry->fallback).value_or(otherwise);
    if constexpr (std::is_same_v<R, double>) return Defaults::asDouble(*entry->fallback).value_or(otherwise);
    if constexpr (std::is_same_v<R, std::string>)
        return Defaults::asString(*entry->fallback).value_or(otherwise);
}

}  // namespace

bool flag(const Defaults& defaults, std::string_view key) {
    // The test is on the optional and not on the Boolean inside it, so a stored false is returned
    // and does not fall through to a default of true.
    if (const auto stored = Performance::storedBool(defaults, key)) return *stored;
    return fallbackOf<bool>(key, false);
}

// Applies no range: a "panelBusyCount" stored as 50 comes back as 50 although its range ends at 8.
// A caller that needs the limit clamps the result, as checkupTime does.
std::int64_t integer(const Defaults& defaults, std::string_view key) {
    if (const auto v = defaults.getInt(key)) return *v;
    return fallbackOf<std::int64_t>(key, 0);
}

double real(const Defaults& defaults, std::string_view key) {
    // A stored NaN or infinity counts as absent. Without this test an infinite interval would pass
    // the `v > 0` checks of the two interval readers below.
    if (const auto v = defaults.getDouble(key); v && std::isfinite(*v)) return *v;
    return fallbackOf<double>(key, 0);
}

std::string string(const Defaults& defaults, std::string_view key) {
    const auto v = defaults.value(key);
    // Asks which alternative is held and converts nothing, so a value of another type gives the
    // default and not its text form.
    if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
    return fallbackOf<std::string>(key, "");
}

// real() already replaces an absent or unreadable value by the table's default; the test here
// catches a stored 0 or negative number. The 2.0 repeats the default in build(), so both have to
// change together. The range is not applied: a stored 0.5 is returned as 0.5.
double sampleInterval(const Defaults& defaults) {
    const double v = real(defaults, "sampleInterval");
    return v > 0 ? v : 2.0;
}

// Works like sampleInterval, with 5.0 repeated from build(). A stored 3 stays 3, although the
// range begins at 5.
double backgroundInterval(const Defaults& defaults) {
    const double v = real(defaults, "perf.backgroundInterval");
    return v > 0 ? v : 5.0;
}

// A stored 2000 gives 1439 and -5 gives 0; with nothing stored the default of 540 applies, which
// is 9:00.
std::int64_t checkupTime(const Defaults& defaults) {
    return std::clamp<std::int64_t>(integer(defaults, "checkupTime"), 0, 1439);
}

std::optional<Defaults::Value> withinRange(const SettingKey& key, Defaults::Value value) {
    if (!key.range) return value;
    const SettingRange& range = *key.range;
    // The held alternative and the key's type must both match. A whole number handed in for a real
    // key is not clamped but reaches the last return unchanged, so convert a value to its key's
    // type before calling.
    if (auto* real = std::get_if<double>(&value); real && key.type == SettingType::real) {
        // The finite test has to precede the clamp: NaN compares false with both bounds and would
        // pass through it, and infinity would turn into the highest value. For "sampleInterval" 0
        // and -1 give none, 0.25 gives 1 and 30 gives 10.
        if (!std::isfinite(*real) || (range.zeroOrLessIsUnset && *real <= 0)) return std::nullopt;
        return Defaults::Value{std::clamp(*real, range.lowest, range.highest)};
    }
    if (auto* whole = std::get_if<std::int64_t>(&value); whole && key.type == SettingType::integer) {
        // For "chartMinutes" 0 gives none, 3 gives 5 and 90 gives 60. "panelBusyCount" does not
        // set the flag, so its 0 is kept as a real choice.
        if (range.zeroOrLessIsUnset && *whole <= 0) return std::nullopt;
        return Defaults::Value{std::clamp(*whole, static_cast<std::int64_t>(range.lowest),
                                          static_cast<std::int64_t>(range.highest))};
    }
    return value;
}

// Does not consult the fallback, so a caller can tell a key that is unset from one stored with its
// default value.
std::optional<Defaults::Value> typedValue(const Defaults& defaults, const SettingKey& key) {
    const auto stored = defaults.value(key.key);
    if (!stored) return std::nullopt;
    switch (key.type) {
        case SettingType::boolean:
            if (const auto b = Defaults::asBool(*stored)) return Defaults::Value{*b};
            return std::nullopt;
        case SettingType::integer:
            if (const auto i = Defaults::asInt(*stored)) return Defaults::Value{*i};
            return std::nullopt;
        // A date is handled as a double just like a real. The result alone does not show which it
        // is; key.type does.
        case SettingType::real:
        case SettingType::date:
            if (const auto d = Defaults::asDouble(*stored); d && std::isfinite(*d))
                return Defaults::Value{*d};
            return std::nullopt;
        case SettingType::string:
            if (std::holds_alternative<std::string>(*stored)) return *stored;
            return std::nullopt;
        case SettingType::data:
            // Wrapped in Defaults::Data so that the result holds the data alternative and is not
            // taken for text.
            if (const auto bytes = Defaults::asData(*stored)) return Defaults::Value{Defaults::Data{*bytes}};
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace SettingsCatalogue

}  // namespace korvista
