/*
 * Turns automation rules into JSON and back, stores the list under one key in the defaults, words
 * a rule as a sentence and hashes it. Reading goes from the array to the rule, then to its trigger
 * and action, and hands down the path so far, so that an error says where in the document it
 * arose. A value that does not fit throws, and loading turns that into an empty list. Case names
 * come from two arrays in the variants' order, which ties the numbers in the decoding switches to
 * the variant index used when writing.
 */
#include "KorvistaCore/Alerts/AutomationRule.hpp"

#include <cmath>

#include "KorvistaCore/Alerts/AlertSupport.hpp"
#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "Platform/Base/SecureRandom.hpp"

namespace korvista {

namespace {

constexpr std::string_view kOneKey = "Invalid number of keys found, expected one.";

using Kind = AutomationDecodingError::Kind;

// An empty path stands for the top level, so the key is returned without a leading dot: "0" and
// "trigger" give "0.trigger", an empty path and "trigger" give "trigger".
std::string joinPath(const std::string& path, std::string_view key) {
    if (path.empty()) return std::string(key);
    return path + "." + std::string(key);
}

// Marked noreturn because callers go straight on to use what they just tested, such as the
// iterator in `label` or the optional id in `decodeAutomationRule`.
[[noreturn]] void fail(Kind kind, const std::string& path, std::string description) {
    throw AutomationDecodingError(kind, path, std::move(description));
}

// Reads one labelled value of a case object; the object is known to be a JSON object.
const nlohmann::json& label(const nlohmann::json& object, const std::string& path, const char* key) {
    // The returned reference points into `object` and is valid only as long as that value is. A
    // missing key is reported at the path of the object that lacks it, while the typed readers
    // below report a wrong type at the path of the value itself.
    const auto it = object.find(key);
    if (it == object.end())
        fail(Kind::keyNotFound, path, std::string("No value associated with key \"") + key + "\".");
    return *it;
}

double number(const nlohmann::json& object, const std::string& path, const char* key) {
    const auto& v = label(object, path, key);
    if (!v.is_number()) fail(Kind::typeMismatch, joinPath(path, key), "Expected a number.");
    return v.get<double>();
}

int64_t integer(const nlohmann::json& object, const std::string& path, const char* key) {
    const auto& v = label(object, path, key);
    if (!alerts::isInt64(v)) fail(Kind::typeMismatch, joinPath(path, key), "Expected a 64-bit integer.");
    // A number held as floating point can pass the check too and is cast here; an integer is read
    // directly.
    if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
    return v.get<int64_t>();
}

std::string text(const nlohmann::json& object, const std::string& path, const char* key) {
    const auto& v = label(object, path, key);
    if (!v.is_string()) fail(Kind::typeMismatch, joinPath(path, key), "Expected a string.");
    return v.get<std::string>();
}

bool boolean(const nlohmann::json& object, const std::string& path, const char* key) {
    const auto& v = label(object, path, key);
    if (!v.is_boolean()) fail(Kind::typeMismatch, joinPath(path, key), "Expected a Boolean.");
    return v.get<bool>();
}

// The one case of a tagged object: its index in `names` and the path and value of its case object.
template <std::size_t N>
std::pair<std::size_t, const nlohmann::json*> oneCase(const nlohmann::json& j, const std::string& path,
                                                      const std::array<std::string_view, N>& names) {
    // The known names are counted, not the object's keys, so unknown keys do no harm, but two
    // known names fail just as none does. For triggers, {"batteryBelow": {"percent": 20}} gives
    // index 1 and a pointer to the inner object, which lives as long as `j`.
    if (!j.is_object()) fail(Kind::typeMismatch, path, "Expected an object.");
    std::optional<std::size_t> found;
    std::size_t count = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (j.contains(std::string(names[i]))) {
            found = i;
            ++count;
        }
    }
    if (count != 1) fail(Kind::typeMismatch, path, std::string(kOneKey));
    const auto& value = j.at(std::string(names[*found]));
    // A case without labels still needs an object, so "notify": {} is accepted and "notify": null
    // is not.
    if (!value.is_object()) fail(Kind::typeMismatch, joinPath(path, names[*found]), "Expected an object.");
    return {*found, &value};
}

// The case numbers are positions in kAutomationTriggerNames and must follow the order of the
// Trigger variant, since writing picks the name by the variant's index. A reordering must change
// the array, the variant and this switch together.
AutomationRule::Trigger decodeTrigger(const nlohmann::json& j, const std::string& path) {
    const auto [index, value] = oneCase(j, path, kAutomationTriggerNames);
    const auto& v = *value;
    const std::string at = joinPath(path, kAutomationTriggerNames[index]);
    switch (index) {
        case 0: return AutomationRule::DevServerIdle{number(v, at, "hours")};
        case 1: return AutomationRule::BatteryBelow{number(v, at, "percent")};
        case 2:
            return AutomationRule::AppMemoryAbove{text(v, at, "appID"), text(v, at, "appName"),
                                                  number(v, at, "gigabytes")};
        case 3:
            return AutomationRule::AppCPUAbove{text(v, at, "appID"), text(v, at, "appName"),
                                               number(v, at, "percent"), integer(v, at, "minutes")};
        default: return AutomationRule::MemoryPressureCritical{integer(v, at, "minutes")};
    }
}

AutomationRule::Action decodeAction(const nlohmann::json& j, const std::string& path) {
    const auto [index, value] = oneCase(j, path, kAutomationActionNames);
    const std::string at = joinPath(path, kAutomationActionNames[index]);
    switch (index) {
        case 0: return AutomationRule::Notify{};
        case 1: return AutomationRule::QuitTriggeringApp{};
        case 2: return AutomationRule::QuitApp{text(*value, at, "appID"), text(*value, at, "appName")};
        default: return AutomationRule::StopDevServer{};
    }
}

// Writes the shape that `decodeTrigger` reads: a battery limit of 20 becomes {"batteryBelow":
// {"percent": 20.0}}. A case added to the variant needs its own branch here, because the last one
// takes whatever is left.
nlohmann::json encodeTrigger(const AutomationRule::Trigger& trigger) {
    nlohmann::json values = nlohmann::json::object();
    std::visit(
        [&values](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, AutomationRule::DevServerIdle>) {
                values["hours"] = t.hours;
            } else if constexpr (std::is_same_v<T, AutomationRule::BatteryBelow>) {
                values["percent"] = t.percent;
            } else if constexpr (std::is_same_v<T, AutomationRule::AppMemoryAbove>) {
                values["appID"] = t.appID;
                values["appName"] = t.appName;
                values["gigabytes"] = t.gigabytes;
            } else if constexpr (std::is_same_v<T, AutomationRule::AppCPUAbove>) {
                values["appID"] = t.appID;
                values["appName"] = t.appName;
                values["percent"] = t.percent;
                values["minutes"] = t.minutes;
            } else {
                values["minutes"] = t.minutes;
            }
        },
        trigger);
    nlohmann::json tagged = nlohmann::json::object();
    tagged[std::string(kAutomationTriggerNames[trigger.index()])] = std::move(values);
    return tagged;
}

nlohmann::json encodeAction(const AutomationRule::Action& action) {
    // Stays an empty object for actions without labels. A default json value would be written as
    // null, which `oneCase` refuses when the rule is read back.
    nlohmann::json values = nlohmann::json::object();
    if (const auto* quit = std::get_if<AutomationRule::QuitApp>(&action)) {
        values["appID"] = quit->appID;
        values["appName"] = quit->appName;
    }
    nlohmann::json tagged = nlohmann::json::object();
    tagged[std::string(kAutomationActionNames[action.index()])] = std::move(values);
    return tagged;
}

std::string triggerClause(const AutomationRule::Trigger& trigger) {
    return std::visit(
        [](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, AutomationRule::DevServerIdle>) {
                return "a dev server has been idle for " + AutomationRule::hours(t.hours);
            } else if constexpr (std::is_same_v<T, AutomationRule::BatteryBelow>) {
                return "the battery drops below " + alerts::wholeNumberText(t.percent) + " %";
            } else if constexpr (std::is_same_v<T, AutomationRule::AppMemoryAbove>) {
                return t.appName + " uses more than " + alerts::gText(t.gigabytes) + " GB of memory";
            } else if constexpr (std::is_same_v<T, AutomationRule::AppCPUAbove>) {
                return t.appName + " stays above " + alerts::wholeNumberText(t.percent) + " % CPU for " +
                       std::to_string(t.minutes) + " min";
            } else {
                return "memory pressure is critical for " + std::to_string(t.minutes) + " min";
            }
        },
        trigger);
}

// The word "it" refers to the app named in the trigger clause before it: "When Editor stays above
// 80 % CPU for 5 min, quit it".
std::string actionClause(const AutomationRule::Action& action) {
    switch (action.index()) {
        case 0: return "notify me";
        case 1: return "quit it";
        case 2: return "quit " + std::get<AutomationRule::QuitApp>(action).appName;
        default: return "stop the server";
    }
}

}  // namespace

// The base class is initialised before the members, so the message is put together while both
// strings are intact, and only then are they moved. With the path "0.id" it reads "0.id: "
// followed by the description.
AutomationDecodingError::AutomationDecodingError(Kind kind, std::string codingPath,
                                                 std::string debugDescription)
    : std::runtime_error(codingPath.empty() ? debugDescription : codingPath + ": " + debugDescription),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      debugDescription_(std::move(debugDescription)) {}

AutomationRule::AutomationRule(Trigger trigger, Action action, Mode mode)
    : id(platform::makeUUIDString()), trigger(std::move(trigger)), action(std::move(action)), mode(mode) {}

std::string AutomationRule::summary() const {
    return "When " + triggerClause(trigger) + ", " + actionClause(action);
}

std::string AutomationRule::hours(double hours) {
    // The lower bound keeps 0, also a multiple of 24, from being worded as days. 48 leaves no
    // remainder and gives "2 days"; 36 leaves 12 and falls through to "36 h".
    if (hours >= 24 && std::fmod(hours, 24) == 0) {
        if (hours == 24) return "1 day";
        return alerts::wholeNumberText(hours / 24) + " days";
    }
    return alerts::gText(hours) + " h";
}

std::string_view toString(AutomationRule::Mode mode) {
    return record::textOf(kAutomationRuleModeNames, mode);
}

std::optional<AutomationRule::Mode> automationRuleModeFromString(std::string_view text) {
    return record::caseOf(kAutomationRuleModeNames, text);
}

void to_json(nlohmann::json& j, const AutomationRule& rule) {
    j = nlohmann::json::object();
    j["id"] = rule.id;
    j["enabled"] = rule.enabled;
    j["trigger"] = encodeTrigger(rule.trigger);
    j["action"] = encodeAction(rule.action);
    j["mode"] = std::string(toString(rule.mode));
}

AutomationRule decodeAutomationRule(const nlohmann::json& j, const std::string& path) {
    if (!j.is_object()) fail(Kind::typeMismatch, path, "Expected an object.");
    AutomationRule rule;
    const std::string idText = text(j, path, "id");
    // The stored text is replaced by its canonical form, so ids that differ just in letter case
    // compare equal once read.
    const auto id = platform::canonicalUUID(idText);
    if (!id)
        fail(Kind::dataCorrupted, joinPath(path, "id"), "Attempted to decode UUID from invalid UUID string.");
    rule.id = *id;
    rule.enabled = boolean(j, path, "enabled");
    rule.trigger = decodeTrigger(label(j, path, "trigger"), joinPath(path, "trigger"));
    rule.action = decodeAction(label(j, path, "action"), joinPath(path, "action"));
    const std::string modeText = text(j, path, "mode");
    const auto mode = automationRuleModeFromString(modeText);
    if (!mode)
        fail(Kind::dataCorrupted, joinPath(path, "mode"),
             "Cannot initialize Mode from invalid String value " + modeText);
    rule.mode = *mode;
    return rule;
}

void from_json(const nlohmann::json& j, AutomationRule& rule) {
    // Decoding makes a new rule first, so `rule` is untouched when this throws. Paths start at the
    // rule itself, with no index in front.
    rule = decodeAutomationRule(j);
}

std::vector<AutomationRule> decodeAutomationRules(std::string_view bytes) {
    nlohmann::json array;
    try {
        // Parser errors are turned into the same exception type as the other failures, which is
        // what lets `loadAll` catch a single type.
        array = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception&) {
        fail(Kind::dataCorrupted, {}, "The given data was not valid JSON.");
    }
    if (!array.is_array()) fail(Kind::typeMismatch, {}, "Expected an array.");
    std::vector<AutomationRule> rules;
    rules.reserve(array.size());
    // The index begins each path, so a battery limit of the wrong type in the first rule is
    // reported at "0.trigger.batteryBelow.percent".
    for (std::size_t i = 0; i < array.size(); ++i)
        rules.push_back(decodeAutomationRule(array[i], std::to_string(i)));
    return rules;
}

std::vector<AutomationRule> AutomationRule::loadAll(const Defaults& defaults) {
    const auto bytes = defaults.getData(defaultsKey);
    if (!bytes) return {};
    // To the caller, a list that does not decode looks the same as one never stored; storing a
    // list afterwards replaces the bytes that could not be read.
    try {
        return decodeAutomationRules(*bytes);
    } catch (const AutomationDecodingError&) {
        return {};
    }
}

bool AutomationRule::storeAll(Defaults& defaults, const std::vector<AutomationRule>& rules) {
    std::string out;
    // The whole text is produced before `setData` is called, so an exception while converting or
    // writing leaves the stored value as it was.
    try {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& rule : rules) array.push_back(rule);
        out = json::write(array, false, json::Text::repaired);
    } catch (const std::exception&) {
        return false;
    }
    defaults.setData(defaultsKey, std::move(out));
    return true;
}

}  // namespace korvista

std::size_t std::hash<korvista::AutomationRule>::operator()(
    const korvista::AutomationRule& v) const noexcept {
    using korvista::record::combine;
    using korvista::record::hashFields;
    using korvista::record::hashOf;
    // The variant's index goes in because different cases can hold equal values: 20 idle hours and
    // a battery limit of 20 percent are different rules. Equal rules must hash alike, so nothing
    // may be mixed in that operator== does not compare.
    std::size_t seed = hashFields(v.id, v.enabled, v.trigger.index());
    std::visit(
        [&seed](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, korvista::AutomationRule::DevServerIdle>) {
                combine(seed, hashOf(t.hours));
            } else if constexpr (std::is_same_v<T, korvista::AutomationRule::BatteryBelow>) {
                combine(seed, hashOf(t.percent));
            } else if constexpr (std::is_same_v<T, korvista::AutomationRule::AppMemoryAbove>) {
                combine(seed, hashFields(t.appID, t.appName, t.gigabytes));
            } else if constexpr (std::is_same_v<T, korvista::AutomationRule::AppCPUAbove>) {
                combine(seed, hashFields(t.appID, t.appName, t.percent, t.minutes));
            } else {
                combine(seed, hashOf(t.minutes));
            }
        },
        v.trigger);
    combine(seed, hashOf(v.action.index()));
    // The other actions have no fields, so the index mixed in above is all there is to hash for
    // them.
    if (const auto* quit = std::get_if<korvista::AutomationRule::QuitApp>(&v.action))
        combine(seed, hashFields(quit->appID, quit->appName));
    combine(seed, hashOf(v.mode));
    return seed;
}
