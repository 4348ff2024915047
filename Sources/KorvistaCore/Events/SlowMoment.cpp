/*
 * Turns slow moments and their causes into JSON and back, and into short English texts. The
 * writers for sorted and for insertion-ordered JSON share templates, so both give the same fields.
 * The readers throw nlohmann exceptions on a missing key or a wrong type; encodeCauses and
 * decodeCauses handle a bare list of causes as text and report failure with an empty optional.
 * What a cause's peak and an app's value measure depends on the cause's kind, so the text
 * functions pick the unit by a switch on it.
 */
#include "KorvistaCore/Events/SlowMoment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Format/ThermalText.hpp"
#include "KorvistaCore/Util/Json.hpp"

namespace korvista {

std::string_view toString(SlowMoment::Kind kind) {
    for (const auto& [k, name] : kSlowMomentKindNames)
        if (k == kind) return name;
    return {};
}

std::optional<SlowMoment::Kind> slowMomentKindFromString(std::string_view text) {
    for (const auto& [k, name] : kSlowMomentKindNames)
        if (name == text) return k;
    return std::nullopt;
}

int rawValue(SlowMoment::Severity severity) {
    return static_cast<int>(severity);
}

// Takes a long long so that a large stored number is compared as it is; narrowed to int first, it
// could wrap round into 1 to 3.
std::optional<SlowMoment::Severity> slowMomentSeverityFromRaw(long long raw) {
    switch (raw) {
        case 1: return SlowMoment::Severity::noticeable;
        case 2: return SlowMoment::Severity::bad;
        case 3: return SlowMoment::Severity::severe;
        default: return std::nullopt;
    }
}

namespace {

// In ordered_json the keys appear in the order assigned here, while nlohmann::json sorts them, so
// moving a line changes the ordered text.
template <class Json>
void writeCulprit(Json& j, const SlowMoment::Culprit& c) {
    j = Json::object();
    j["appID"] = c.appID;
    j["name"] = c.name;
    j["value"] = c.value;
}

template <class Json>
void writeCause(Json& j, const SlowMoment::Cause& c) {
    j = Json::object();
    j["kind"] = std::string(toString(c.kind));
    j["seconds"] = c.seconds;
    j["peak"] = c.peak;
    Json apps = Json::array();
    for (const auto& culprit : c.apps) {
        Json one;
        writeCulprit(one, culprit);
        apps.push_back(std::move(one));
    }
    j["apps"] = std::move(apps);
    // Only heat has signs; rows without the key read back as none.
    if (c.signs.empty()) return;
    Json signs = Json::array();
    // A braced list whose items are all pairs starting with a string becomes a JSON object, so
    // this adds {"kind": ..., "source": ...} and not a nested array.
    for (const auto& signal : c.signs)
        signs.push_back(
            Json{{"kind", std::string(platform::toString(signal.kind))}, {"source", signal.source}});
    j["signs"] = std::move(signs);
}

template <class Json>
void writeMoment(Json& j, const SlowMoment& m) {
    j = Json::object();
    j["start"] = m.start;
    j["end"] = m.end;
    j["severity"] = rawValue(m.severity);
    Json causes = Json::array();
    for (const auto& cause : m.causes) {
        Json one;
        writeCause(one, cause);
        causes.push_back(std::move(one));
    }
    j["causes"] = std::move(causes);
}

const nlohmann::json& member(const nlohmann::json& j, const char* key) {
    return j.at(key);  // throws out_of_range when missing, type_error when j is no object
}

// Accepts whole numbers as well as fractions. The check comes before get so that the error names
// the key.
double number(const nlohmann::json& j, const char* key) {
    const auto& v = member(j, key);
    if (!v.is_number())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &j);
    return v.get<double>();
}

std::string string(const nlohmann::json& j, const char* key) {
    const auto& v = member(j, key);
    if (!v.is_string())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not a string", &j);
    return v.get<std::string>();
}

const nlohmann::json& array(const nlohmann::json& j, const char* key) {
    const auto& v = member(j, key);
    if (!v.is_array())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not an array", &j);
    return v;
}

}  // namespace

void to_json(nlohmann::json& j, const SlowMoment::Culprit& culprit) {
    writeCulprit(j, culprit);
}
void to_json(nlohmann::ordered_json& j, const SlowMoment::Culprit& culprit) {
    writeCulprit(j, culprit);
}

void from_json(const nlohmann::json& j, SlowMoment::Culprit& culprit) {
    culprit.appID = string(j, "appID");
    culprit.name = string(j, "name");
    culprit.value = number(j, "value");
}

void to_json(nlohmann::json& j, const SlowMoment::Cause& cause) {
    writeCause(j, cause);
}
void to_json(nlohmann::ordered_json& j, const SlowMoment::Cause& cause) {
    writeCause(j, cause);
}

// An unknown kind fails the whole cause, since a cause means nothing without it. Both lists are
// cleared first, so reading into a used object does not add to its old entries. After a throw the
// object may be partly filled.
void from_json(const nlohmann::json& j, SlowMoment::Cause& cause) {
    const auto kind = slowMomentKindFromString(string(j, "kind"));
    if (!kind) throw nlohmann::json::other_error::create(501, "unknown slow moment kind", &j);
    cause.kind = *kind;
    cause.seconds = number(j, "seconds");
    cause.peak = number(j, "peak");
    cause.apps.clear();
    for (const auto& a : array(j, "apps")) cause.apps.push_back(a.get<SlowMoment::Culprit>());
    cause.signs.clear();
    if (!j.contains("signs")) return;
    // The kind must still be present and a string, or the read throws; only an unfamiliar word is
    // passed over.
    for (const auto& signal : array(j, "signs")) {
        // A kind this version does not know is left out, not the whole row.
        if (const auto kind = platform::thermalSignalKindFromString(string(signal, "kind")))
            cause.signs.push_back({*kind, string(signal, "source")});
    }
}

void to_json(nlohmann::json& j, const SlowMoment& moment) {
    writeMoment(j, moment);
}
void to_json(nlohmann::ordered_json& j, const SlowMoment& moment) {
    writeMoment(j, moment);
}

void from_json(const nlohmann::json& j, SlowMoment& moment) {
    moment.start = number(j, "start");
    moment.end = number(j, "end");
    const auto& raw = member(j, "severity");
    // A severity of 2.0 is refused although it equals 2, because only JSON integers pass. The
    // range of 1 to 3 is checked after that.
    if (!raw.is_number_integer())
        throw nlohmann::json::type_error::create(302, "severity is not an integer", &j);
    const auto severity = slowMomentSeverityFromRaw(raw.get<long long>());
    if (!severity) throw nlohmann::json::other_error::create(501, "severity out of range", &j);
    moment.severity = *severity;
    moment.causes.clear();
    for (const auto& c : array(j, "causes")) moment.causes.push_back(c.get<SlowMoment::Cause>());
}

// Only a std::domain_error from json::write becomes an empty result; other exceptions go on to the
// caller.
std::optional<std::string> encodeCauses(const std::vector<SlowMoment::Cause>& causes) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& cause : causes) array.push_back(cause);
    try {
        return json::write(array, false, json::Text::repaired);
    } catch (const std::domain_error&) {
        return std::nullopt;
    }
}

// One bad cause rejects the whole list. The text "[]" gives an empty list, which is not the same
// as the empty optional for unreadable text.
std::optional<std::vector<SlowMoment::Cause>> decodeCauses(std::string_view text) {
    try {
        const auto parsed = nlohmann::json::parse(text);
        if (!parsed.is_array()) return std::nullopt;
        std::vector<SlowMoment::Cause> causes;
        for (const auto& c : parsed) causes.push_back(c.get<SlowMoment::Cause>());
        return causes;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace korvista

namespace korvista {

namespace {
double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0;
}
// Converting a double outside the range of uint64_t is undefined behaviour, so the ends are cut
// off first. 2^64 is about 1.845e19, and values from 1.8e19 up already give the maximum. Fractions
// are dropped.
std::uint64_t wholeBytes(double v) {
    v = finiteOrZero(v);
    if (v <= 0) return 0;
    if (v >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}
}  // namespace

// Rounds before choosing the form, so 59.6 becomes "1 min" and never "60 s", and 125 becomes "2
// min 5 s". Zero, negative and non-finite lengths show as "1 s". From 600 rounded seconds on,
// Format::duration gets the unrounded value.
std::string SlowMoment::lengthText(double seconds) {
    const double r = std::isfinite(seconds) ? std::round(seconds) : 0;
    if (r <= 59) return std::to_string(static_cast<long long>(std::max(r, 1.0))) + " s";
    if (r <= 599) {
        const auto whole = static_cast<long long>(r);
        const auto m = whole / 60;
        const auto sec = whole % 60;
        return sec == 0 ? std::to_string(m) + " min"
                        : std::to_string(m) + " min " + std::to_string(sec) + " s";
    }
    return Format::duration(seconds);
}

std::string label(SlowMoment::Severity severity) {
    switch (severity) {
        case SlowMoment::Severity::noticeable: return "Noticeable";
        case SlowMoment::Severity::bad: return "Slow";
        case SlowMoment::Severity::severe: return "Very slow";
    }
    return {};
}

// peak is a rate for swap and disk, a percentage for cpu and gpu, and a level for thermal, where 3
// or more reads "Too hot". Memory and hang ignore it. A non-finite peak counts as 0.
std::string title(const SlowMoment::Cause& cause) {
    const double peak = finiteOrZero(cause.peak);
    switch (cause.kind) {
        case SlowMoment::Kind::memory: return "Memory ran out (pressure critical)";
        case SlowMoment::Kind::swap: return "Heavy swapping to disk, up to " + Format::rate(peak);
        case SlowMoment::Kind::cpu: return "Processor at up to " + Format::percent(peak, 0);
        case SlowMoment::Kind::gpu: return "Graphics at up to " + Format::percent(peak, 0);
        case SlowMoment::Kind::thermal: {
            const std::string word = peak >= 3 ? "Too hot" : "Hot";
            if (thermaltext::onlyDevicesHot(cause.signs))
                return word + ": " + thermaltext::hotDevices(cause.signs);
            // Without signs that yield a phrase the title is the bare word, so no colon is left
            // hanging.
            const std::string what = thermaltext::phrases(cause.signs);
            return what.empty() ? word : word + ": " + what;
        }
        case SlowMoment::Kind::hang:
            // A single app is named; with none or several the general wording is used, which also
            // keeps front() off an empty list.
            return cause.apps.size() == 1 ? cause.apps.front().name + " stopped responding"
                                          : "Apps stopped responding";
        case SlowMoment::Kind::disk: return "Disk busy, up to " + Format::rate(peak);
    }
    return {};
}

// Gives "name figure" pairs joined by commas, or an empty text without apps. For thermal causes
// the app's value is a percentage, although the peak of the same cause is a level. A non-finite
// value shows as 0.
std::string appsLine(const SlowMoment::Cause& cause) {
    std::string out;
    for (const auto& app : cause.apps) {
        if (!out.empty()) out += ", ";
        const double v = finiteOrZero(app.value);
        std::string figure;
        switch (cause.kind) {
            case SlowMoment::Kind::memory:
            case SlowMoment::Kind::swap: figure = Format::memory(wholeBytes(v)); break;
            case SlowMoment::Kind::cpu:
            case SlowMoment::Kind::gpu:
            case SlowMoment::Kind::thermal: figure = Format::percent(v, 0); break;
            case SlowMoment::Kind::hang: figure = Format::duration(v); break;
            case SlowMoment::Kind::disk: figure = Format::storage(wholeBytes(v)); break;
        }
        out += app.name + " " + figure;
    }
    return out;
}

}  // namespace korvista
