/*
 * Turns alert settings, alerts and the rules' last firing dates into JSON text and back. Settings
 * go through Defaults, while the alert log and the firings each have a file, read and written
 * through the platform's file helpers. Decoding grows more lenient along the way: settings load
 * whole or fall back to the defaults, a bad alert is dropped alone, and a bad firing entry is
 * skipped. Alert and firing dates are shifted by kReferenceDateOffset when written and shifted
 * back when read, so both directions have to change together.
 */
#include "KorvistaCore/Alerts/AlertRecords.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "KorvistaCore/Alerts/AlertSupport.hpp"
#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/SecureRandom.hpp"

namespace korvista {

using alerts::requireBool;
using alerts::requireDouble;
using alerts::requireInt64;
using alerts::requireString;

// MARK: AlertSettings

void to_json(nlohmann::json& j, const AlertSettings& s) {
    // The keys must stay the ones from_json reads; a key renamed on one side only would cut off
    // settings already stored.
    j = nlohmann::json::object();
    j["enabled"] = s.enabled;
    j["cpuPercent"] = s.cpuPercent;
    j["cpuMinutes"] = s.cpuMinutes;
    j["memoryGrowthGB"] = s.memoryGrowthGB;
    j["memoryWindowMinutes"] = s.memoryWindowMinutes;
    j["diskMBps"] = s.diskMBps;
    j["networkMBps"] = s.networkMBps;
    j["ioMinutes"] = s.ioMinutes;
    j["systemAlerts"] = s.systemAlerts;
    j["cooldownMinutes"] = s.cooldownMinutes;
    j["ignoredApps"] = s.ignoredApps;
}

void from_json(const nlohmann::json& j, AlertSettings& s) {
    if (!j.is_object())
        record::failType(j, std::string("AlertSettings must be an object, not ") + j.type_name());
    // Filled apart and moved into `s` at the end, so a field that throws halfway leaves the
    // caller's settings as they were.
    AlertSettings out;
    out.enabled = requireBool(j, "enabled");
    out.cpuPercent = requireDouble(j, "cpuPercent");
    out.cpuMinutes = requireInt64(j, "cpuMinutes");
    out.memoryGrowthGB = requireDouble(j, "memoryGrowthGB");
    out.memoryWindowMinutes = requireInt64(j, "memoryWindowMinutes");
    out.diskMBps = requireDouble(j, "diskMBps");
    out.networkMBps = requireDouble(j, "networkMBps");
    out.ioMinutes = requireInt64(j, "ioMinutes");
    out.systemAlerts = requireBool(j, "systemAlerts");
    out.cooldownMinutes = requireInt64(j, "cooldownMinutes");
    // at() throws a JSON exception when the key is missing, which load() catches; operator[] on a
    // const object has undefined behaviour there.
    const auto& apps = j.at("ignoredApps");
    if (!apps.is_array()) record::failType(apps, "\"ignoredApps\" must be an array of strings");
    for (const auto& app : apps) {
        if (!app.is_string()) record::failType(app, "\"ignoredApps\" must be an array of strings");
        out.ignoredApps.insert(app.get<std::string>());
    }
    s = std::move(out);
}

// Nothing stored and stored text that fails to parse or decode both give the default settings; one
// bad field discards the others with it. The stored bytes are left in place.
AlertSettings AlertSettings::load(const Defaults& defaults) {
    const auto bytes = defaults.getData(defaultsKey);
    if (!bytes) return {};
    try {
        return nlohmann::json::parse(*bytes).get<AlertSettings>();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

bool AlertSettings::store(Defaults& defaults, const AlertSettings& settings) {
    std::string text;
    // The text is finished before Defaults is touched, so a failed encoding returns false and
    // keeps the settings stored earlier.
    try {
        text = json::write(nlohmann::json(settings));
    } catch (const std::exception&) {
        return false;
    }
    defaults.setData(defaultsKey, std::move(text));
    return true;
}

// MARK: AppAlert

AppAlert::AppAlert(double date, Kind kind, std::optional<std::string> appID, std::string appName,
                   std::string title, std::string detail)
    : id(platform::makeUUIDString()),
      date(date),
      kind(kind),
      appID(std::move(appID)),
      appName(std::move(appName)),
      title(std::move(title)),
      detail(std::move(detail)) {}

// This text is stored in the log and also starts the keys AlertEngine::ruleKey builds. The
// engine's rules spell the same keys as literals ("cpu:", "thermal:system"), so a changed name
// would separate restored firings from the rules they hold back.
std::string_view toString(AppAlert::Kind kind) {
    return record::textOf(kAppAlertKindNames, kind);
}

namespace {

// A missing key and an explicit null both mean no value; a value of another type throws, which
// rejects the whole alert.
std::optional<std::string> optionalString(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) record::failType(*it, std::string("\"") + key + "\" must be a string");
    return it->get<std::string>();
}

}  // namespace

void to_json(nlohmann::json& j, const AppAlert& a) {
    // Names come from process names, which on this system are bytes; one ill-formed name must not make the
    // whole log unwritable.
    j = nlohmann::json::object();
    j["id"] = a.id;
    // In memory the date counts seconds since 1970; the file holds it relative to the reference
    // date, and from_json adds the same offset back.
    j["date"] = a.date - kReferenceDateOffset;
    j["kind"] = std::string(toString(a.kind));
    if (a.appID) j["appID"] = utf8::repair(*a.appID);
    j["appName"] = utf8::repair(a.appName);
    j["title"] = utf8::repair(a.title);
    j["detail"] = utf8::repair(a.detail);
    if (a.reportPath) j["reportPath"] = utf8::repair(*a.reportPath);
}

void from_json(const nlohmann::json& j, AppAlert& a) {
    if (!j.is_object()) record::failType(j, std::string("AppAlert must be an object, not ") + j.type_name());
    AppAlert out;
    // The alert keeps its stored identity, in the form canonicalUUID returns, where the
    // constructor would make a new one.
    const auto id = platform::canonicalUUID(requireString(j, "id"));
    if (!id) record::failType(j.at("id"), "\"id\" is not a UUID");
    out.id = *id;
    out.date = requireDouble(j, "date") + kReferenceDateOffset;
    out.kind = record::decodeCase(j.at("kind"), kAppAlertKindNames, "AppAlert.Kind");
    out.appID = optionalString(j, "appID");
    out.appName = requireString(j, "appName");
    out.title = requireString(j, "title");
    out.detail = requireString(j, "detail");
    out.reportPath = optionalString(j, "reportPath");
    a = std::move(out);
}

// MARK: AlertLog

std::filesystem::path AlertLog::defaultPath() {
    return Paths::applicationSupport() / "alerts.json";
}

// No value means the bytes are not a JSON array; an array without a usable alert gives an empty
// list instead.
std::optional<std::vector<AppAlert>> AlertLog::decode(std::string_view bytes) {
    std::vector<AppAlert> alerts;
    nlohmann::json array;
    try {
        array = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!array.is_array()) return std::nullopt;
    alerts.reserve(std::min(array.size(), limit));
    for (const auto& element : array) {
        // The limit counts decoded alerts, not elements: with a limit of 3 and a broken second
        // element, the first, third and fourth are kept.
        if (alerts.size() == limit) break;
        try {
            alerts.push_back(element.get<AppAlert>());
        } catch (const nlohmann::json::exception&) {
            // Dropped alone; the rest of the history stays.
        }
    }
    return alerts;
}

std::optional<std::string> AlertLog::encode(const std::vector<AppAlert>& alerts) {
    try {
        return json::write(nlohmann::json(alerts), false, json::Text::repaired);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An empty result can mean an empty log or one that could not be read; callers cannot tell which.
std::vector<AppAlert> AlertLog::load(const std::filesystem::path& path) {
    return platform::loadStoredFile(path, fileLimit, decode).value_or(std::vector<AppAlert>{});
}

bool AlertLog::save(const std::vector<AppAlert>& alerts, const std::filesystem::path& path) {
    const auto bytes = encode(alerts);
    // Encoding comes first, so a failure here never reaches the file.
    if (!bytes) return false;
    return platform::saveFile(path, *bytes);
}

// MARK: AlertFirings

std::filesystem::path AlertFirings::pathBeside(const std::filesystem::path& logPath) {
    return logPath.parent_path() / "alerts-fired.json";
}

std::optional<AlertFirings::Map> AlertFirings::decode(std::string_view bytes) {
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;
    Map out;
    for (const auto& [key, value] : object.items()) {
        if (!value.is_number()) continue;
        const double date = value.get<double>() + kReferenceDateOffset;
        // An infinite date must not get in: AlertEngine::mayFire refuses while the new date is
        // earlier than the last firing, so that rule would stay silent for good.
        if (std::isfinite(date)) out[key] = date;
    }
    return out;
}

std::optional<std::string> AlertFirings::encode(const Map& firings) {
    nlohmann::json object = nlohmann::json::object();
    // Dates that are not finite are left out, as JSON has no number for them.
    for (const auto& [key, date] : firings)
        if (std::isfinite(date)) object[utf8::repair(key)] = date - kReferenceDateOffset;
    try {
        return json::write(object, false, json::Text::repaired);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AlertFirings::Map AlertFirings::load(const std::filesystem::path& path) {
    return platform::loadStoredFile(path, fileLimit, decode).value_or(Map{});
}

bool AlertFirings::save(const Map& firings, const std::filesystem::path& path) {
    const auto bytes = encode(firings);
    if (!bytes) return false;
    return platform::saveFile(path, *bytes);
}

// Rebuilds the firings from logged alerts, with `key` naming the rule of each; alerts it gives no
// key for are passed over.
AlertFirings::Map AlertFirings::fromLog(
    const std::vector<AppAlert>& alerts,
    const std::function<std::optional<std::string>(const AppAlert&)>& key) {
    Map out;
    for (const auto& alert : alerts) {
        const auto k = key(alert);
        if (!k || !std::isfinite(alert.date)) continue;
        auto [it, fresh] = out.try_emplace(*k, alert.date);
        // The latest date wins whatever the order of the log: dates 100, 160 and 130 under one key
        // leave 160.
        if (!fresh) it->second = std::max(it->second, alert.date);
    }
    return out;
}

}  // namespace korvista

using korvista::record::hashFields;

std::size_t std::hash<korvista::AlertSettings>::operator()(const korvista::AlertSettings& v) const noexcept {
    std::size_t seed =
        hashFields(v.enabled, v.cpuPercent, v.cpuMinutes, v.memoryGrowthGB, v.memoryWindowMinutes, v.diskMBps,
                   v.networkMBps, v.ioMinutes, v.systemAlerts, v.cooldownMinutes, v.ignoredApps.size());
    // The call above takes in only the number of ignored apps; without this loop, lists of equal
    // length with different ids would hash alike.
    for (const auto& app : v.ignoredApps) korvista::record::combine(seed, korvista::record::hashOf(app));
    return seed;
}

// The id takes part, so equality has to compare it too, or equal alerts could hash apart.
std::size_t std::hash<korvista::AppAlert>::operator()(const korvista::AppAlert& v) const noexcept {
    return hashFields(v.id, v.date, v.kind, v.appID, v.appName, v.title, v.detail, v.reportPath);
}
