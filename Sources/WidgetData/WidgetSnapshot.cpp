/*
 * Converts widget snapshots to JSON and back, refusing whatever does not fit the format in either
 * direction. Writing starts at the snapshot's to_json and descends to those of its readings and
 * apps; each checks its numbers before it assigns its target. Reading starts in decode, which
 * parses the bytes and passes the tree to the from_json functions; they fetch keys through
 * required and optional and check each value's type before converting it. They fill their target
 * field by field, so a throw leaves it partly overwritten; decode returns a result only on
 * success.
 */
#include "WidgetData/WidgetSnapshot.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Platform/Base/Base64.hpp"

namespace korvista {

namespace {

using nlohmann::json;

// A number that JSON cannot hold is refused rather than written as null. Every to_json checks its whole value
// before it touches the target: nlohmann calls to_json from inside a json constructor, and a throw there
// would leak what had already been stored.
void requireFinite(double value, const char* key) {
    if (!std::isfinite(value))
        throw std::domain_error(std::string("widget snapshot: ") + key + " is not finite");
}

void requireFinite(const WidgetSnapshot::Reading& reading) {
    if (reading.fraction) requireFinite(*reading.fraction, "fraction");
}

void requireFinite(const WidgetSnapshot::App& app) {
    requireFinite(app.cpuPercent, "cpuPercent");
}

void requireFinite(const WidgetSnapshot& s) {
    requireFinite(s.date, "date");
    for (const auto* r : {&s.cpu, &s.memory, &s.disk, &s.networkIn, &s.networkOut}) requireFinite(*r);
    // Pointers to the optionals themselves: *r tells whether there is a reading, **r is the
    // reading.
    for (const auto* r : {&s.gpu, &s.temperature, &s.battery})
        if (*r) requireFinite(**r);
    if (s.temperatureCelsius) requireFinite(*s.temperatureCelsius, "temperatureCelsius");
    for (const auto& app : s.topApps) requireFinite(app);
}

[[noreturn]] void fail(const std::string& key, const char* what) {
    throw std::invalid_argument("widget snapshot: " + key + " " + what);
}

// Gives a reference into j, so j must outlive it. A key holding null counts as present here, which
// lets memoryPressure tell null from missing.
const json& required(const json& j, const char* key) {
    if (!j.is_object()) fail(key, "sits in something that is not an object");
    const auto it = j.find(key);
    if (it == j.end()) fail(key, "is missing");
    return *it;
}

// Null and missing both mean absent.
const json* optional(const json& j, const char* key) {
    // Tested first because find on something other than an object returns end(), which would pass
    // for an absent key.
    if (!j.is_object()) fail(key, "sits in something that is not an object");
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string stringValue(const json& v, const char* key) {
    if (!v.is_string()) fail(key, "is not a string");
    return v.get<std::string>();
}

double numberValue(const json& v, const char* key) {
    // Integers pass as well as fractions, so a date written as 1000 reads as 1000.0.
    if (!v.is_number()) fail(key, "is not a number");
    return v.get<double>();
}

// Calls from_json itself: clang does not find it through json::get for this type (the std::optional<Reading>
// members leave nlohmann's conversion check undecided there).
WidgetSnapshot::Reading readingValue(const json& v) {
    WidgetSnapshot::Reading reading;
    from_json(v, reading);
    return reading;
}

}  // namespace

WidgetSnapshot::Reading::Reading(std::string text, std::optional<double> fraction,
                                 std::optional<std::string> detail)
    : text(std::move(text)), detail(std::move(detail)) {
    // 1.7 is stored as 1 and -0.2 as 0; an absent fraction stays absent. The parameter hides the
    // member of the same name, hence this->.
    if (fraction) this->fraction = std::min(1.0, *fraction >= 0 ? *fraction : 0.0);  // NaN fails >= 0
}

bool WidgetSnapshot::isStale(double now) const {
    // Strictly greater: at exactly 900 seconds the snapshot still counts as fresh. A future date
    // makes the difference negative.
    return now - date > staleAfter;
}

WidgetSnapshot WidgetSnapshot::decode(std::string_view bytes) {
    // The bytes must hold one JSON value and nothing else; text left over after it is a parse
    // error too.
    const json j = json::parse(bytes.begin(), bytes.end());
    return j.get<WidgetSnapshot>();
}

int rawValue(WidgetSnapshot::Pressure pressure) {
    for (const auto& [p, value] : kWidgetPressureValues)
        if (p == pressure) return value;
    // Reached only for an enum value outside the table. 0 is no valid raw value, so from_json
    // refuses it instead of reading it as a real pressure.
    return 0;
}

std::optional<WidgetSnapshot::Pressure> widgetPressureFromRawValue(std::int64_t value) {
    for (const auto& [p, raw] : kWidgetPressureValues)
        if (raw == value) return p;
    return std::nullopt;
}

void to_json(json& j, const WidgetSnapshot::Reading& reading) {
    requireFinite(reading);
    j = json::object();
    j["text"] = reading.text;
    // Absent optional members leave their key out; optional() reads that the same way as null.
    if (reading.fraction) j["fraction"] = *reading.fraction;
    if (reading.detail) j["detail"] = *reading.detail;
}

void from_json(const json& j, WidgetSnapshot::Reading& reading) {
    reading.text = stringValue(required(j, "text"), "text");
    // Cleared so that a reused target does not keep an earlier value when the key is absent.
    reading.fraction.reset();
    reading.detail.reset();
    // Stored as read, without the constructor's clamping.
    if (const json* v = optional(j, "fraction")) reading.fraction = numberValue(*v, "fraction");
    if (const json* v = optional(j, "detail")) reading.detail = stringValue(*v, "detail");
}

void to_json(json& j, const WidgetSnapshot::App& app) {
    requireFinite(app);
    j = json::object();
    j["id"] = app.id;
    j["name"] = app.name;
    j["cpuText"] = app.cpuText;
    j["memoryText"] = app.memoryText;
    j["cpuPercent"] = app.cpuPercent;
    // A JSON string has to be valid UTF-8, which raw image bytes are not, so they travel as Base64
    // text.
    if (app.icon)
        j["icon"] =
            platform::base64Encode({reinterpret_cast<const char*>(app.icon->data()), app.icon->size()});
    if (app.symbol) j["symbol"] = *app.symbol;
}

void from_json(const json& j, WidgetSnapshot::App& app) {
    app.id = stringValue(required(j, "id"), "id");
    app.name = stringValue(required(j, "name"), "name");
    app.cpuText = stringValue(required(j, "cpuText"), "cpuText");
    app.memoryText = stringValue(required(j, "memoryText"), "memoryText");
    app.cpuPercent = numberValue(required(j, "cpuPercent"), "cpuPercent");
    app.icon.reset();
    app.symbol.reset();
    if (const json* v = optional(j, "icon")) {
        const auto bytes = platform::base64Decode(stringValue(*v, "icon"));
        if (!bytes) fail("icon", "is not Base64");
        app.icon = std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    }
    if (const json* v = optional(j, "symbol")) app.symbol = stringValue(*v, "symbol");
}

void to_json(json& j, const WidgetSnapshot& s) {
    // Covers the nested readings and apps too, so their own checks cannot fail in the assignments
    // below, once j is partly filled.
    requireFinite(s);
    j = json::object();
    j["date"] = s.date;
    j["cpu"] = s.cpu;
    j["memory"] = s.memory;
    // Written even when there is no pressure, because from_json requires the key and takes null,
    // not a missing key, to mean not measured.
    j["memoryPressure"] = s.memoryPressure ? json(rawValue(*s.memoryPressure)) : json(nullptr);
    if (s.gpu) j["gpu"] = *s.gpu;
    j["disk"] = s.disk;
    j["networkIn"] = s.networkIn;
    j["networkOut"] = s.networkOut;
    if (s.temperature) j["temperature"] = *s.temperature;
    if (s.temperatureCelsius) j["temperatureCelsius"] = *s.temperatureCelsius;
    if (s.battery) j["battery"] = *s.battery;
    j["batteryCharging"] = s.batteryCharging;
    j["topApps"] = s.topApps;
}

void from_json(const json& j, WidgetSnapshot& s) {
    const auto reading = [&](const char* key) {
        const json& v = required(j, key);
        // Checked here so that the message names the right key: a number under "cpu" would
        // otherwise be reported by readingValue as a fault of "text".
        if (!v.is_object()) fail(key, "is not an object");
        return readingValue(v);
    };
    const auto optionalReading = [&](const char* key) -> std::optional<WidgetSnapshot::Reading> {
        const json* v = optional(j, key);
        if (v == nullptr) return std::nullopt;
        if (!v->is_object()) fail(key, "is not an object");
        return readingValue(*v);
    };

    s.date = numberValue(required(j, "date"), "date");
    s.cpu = reading("cpu");
    s.memory = reading("memory");
    const json& pressure = required(j, "memoryPressure");
    std::optional<WidgetSnapshot::Pressure> p;
    // The unsigned case has to come first, since is_number_integer is true for unsigned numbers as
    // well. The bound is tested before the cast, so the conversion to a signed type cannot change
    // the number; 3 passes the bound but is not in the table and leaves p empty.
    if (pressure.is_number_unsigned()) {
        const auto value = pressure.get<std::uint64_t>();
        if (value <= 4) p = widgetPressureFromRawValue(static_cast<std::int64_t>(value));
    } else if (pressure.is_number_integer()) {
        // Negative integers arrive here and match no entry. 2.0 is a floating-point number in JSON
        // terms and falls through to the refusal below.
        p = widgetPressureFromRawValue(pressure.get<std::int64_t>());
    } else if (!pressure.is_null()) {
        fail("memoryPressure", "is not an integer");
    }
    // null: the kernel does not measure it.
    if (!p && !pressure.is_null()) fail("memoryPressure", "is not 1, 2 or 4");
    s.memoryPressure = p;
    s.gpu = optionalReading("gpu");
    s.disk = reading("disk");
    s.networkIn = reading("networkIn");
    s.networkOut = reading("networkOut");
    s.temperature = optionalReading("temperature");
    s.temperatureCelsius.reset();
    if (const json* v = optional(j, "temperatureCelsius"))
        s.temperatureCelsius = numberValue(*v, "temperatureCelsius");
    s.battery = optionalReading("battery");
    const json& charging = required(j, "batteryCharging");
    if (!charging.is_boolean()) fail("batteryCharging", "is not true or false");
    s.batteryCharging = charging.get<bool>();
    const json& apps = required(j, "topApps");
    if (!apps.is_array()) fail("topApps", "is not an array");
    // Emptied first, or a reused target would gain the new apps behind its old ones.
    s.topApps.clear();
    for (const json& app : apps) {
        if (!app.is_object()) fail("topApps", "holds something that is not an object");
        // The order of the array is kept, and its length is not checked.
        s.topApps.push_back(app.get<WidgetSnapshot::App>());
    }
}

}  // namespace korvista
