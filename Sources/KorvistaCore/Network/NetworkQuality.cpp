/*
 * Runs a network quality tool, turns its JSON report into a result and converts a short history of
 * results to and from stored JSON. run() spawns the tool and hands its output to parse(), which
 * tolerates bad optional values but needs both throughput figures. Stored entries go through
 * to_json() and from_json(), which throw on bad data; decodeHistory() then drops the entry, while
 * encodeHistory() gives up the whole list. The thread in run() and a cancelling one share a flag
 * guarded by a mutex and a stop handle passed to the spawn.
 */
#include "KorvistaCore/Network/NetworkQuality.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "Platform/Base/SecureRandom.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista {
namespace {

using Json = nlohmann::json;

// A missing key and a JSON null both count as absent; a value of another type throws, which makes
// from_json() reject the entry.
std::optional<double> optionalNumber(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw Json::type_error::create(302, std::string(key) + " is not a number", &j);
    return it->get<double>();
}
std::optional<std::string> optionalString(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw Json::type_error::create(302, std::string(key) + " is not a string", &j);
    return it->get<std::string>();
}

}  // namespace

std::optional<double> NetworkQualityResult::responsivenessRPM() const {
    // The weaker direction decides: 800 down and 250 up give 250, which rating() calls low.
    if (downloadRPM && uploadRPM) return std::min(*downloadRPM, *uploadRPM);
    // With neither figure present this returns the empty uploadRPM, so rating() has nothing to
    // rate either.
    return downloadRPM ? downloadRPM : uploadRPM;
}

std::optional<NetworkQualityResult::Rating> NetworkQualityResult::rating() const {
    const auto rpm = responsivenessRPM();
    if (!rpm) return std::nullopt;
    return NetworkQuality::rating(*rpm);
}

std::string_view toString(NetworkQualityResult::Rating rating) {
    return record::textOf(kNetworkQualityRatingNames, rating);
}

std::string_view label(NetworkQualityResult::Rating rating) {
    switch (rating) {
        case NetworkQualityResult::Rating::low: return "Low";
        case NetworkQualityResult::Rating::medium: return "Medium";
        case NetworkQualityResult::Rating::high: return "High";
    }
    // Reached only by a value that is none of the three enumerators.
    return {};
}

void to_json(Json& j, const NetworkQualityResult& r) {
    // JSON has no form for NaN or infinity, so such a number is stopped here instead of being
    // written as null.
    const auto finite = [](double v) {
        if (!std::isfinite(v)) throw Json::other_error::create(501, "a number is not finite", nullptr);
        return v;
    };
    j = Json::object();
    j["id"] = r.id;
    // from_json() adds the same offset back; the two must change together, or stored dates would
    // shift.
    j["date"] = finite(r.date - kReferenceDateOffset);
    j["downloadMbps"] = finite(r.downloadMbps);
    j["uploadMbps"] = finite(r.uploadMbps);
    if (r.downloadRPM) j["downloadRPM"] = finite(*r.downloadRPM);
    if (r.uploadRPM) j["uploadRPM"] = finite(*r.uploadRPM);
    if (r.idleLatencyMs) j["idleLatencyMs"] = finite(*r.idleLatencyMs);
    if (r.interface) j["interface"] = *r.interface;
    if (r.endpoint) j["endpoint"] = *r.endpoint;
}

void from_json(const Json& j, NetworkQualityResult& r) {
    if (!j.is_object()) throw Json::type_error::create(302, "a result is not an object", &j);
    const auto& id = j.at("id");
    if (!id.is_string()) throw Json::type_error::create(302, "id is not a string", &j);
    const auto uuid = platform::canonicalUUID(id.get<std::string>());
    if (!uuid) throw Json::other_error::create(501, "id is not a UUID", &j);
    // Filled apart from the caller's object and moved over at the end, so an exception on the way
    // leaves r as it was.
    NetworkQualityResult out;
    out.id = *uuid;
    out.date = record::requireNumber(j, "date") + kReferenceDateOffset;
    out.downloadMbps = record::requireNumber(j, "downloadMbps");
    out.uploadMbps = record::requireNumber(j, "uploadMbps");
    out.downloadRPM = optionalNumber(j, "downloadRPM");
    out.uploadRPM = optionalNumber(j, "uploadRPM");
    out.idleLatencyMs = optionalNumber(j, "idleLatencyMs");
    out.interface = optionalString(j, "interface");
    out.endpoint = optionalString(j, "endpoint");
    r = std::move(out);
}

namespace NetworkQuality {

std::optional<NetworkQualityResult> parse(std::string_view output, double date) {
    // The false argument turns exceptions off: malformed text gives a discarded value, which the
    // next line tests.
    const Json report = Json::parse(output, nullptr, false);
    if (report.is_discarded() || !report.is_object()) return std::nullopt;
    // Unlike optionalNumber(), this treats a value of the wrong type as absent, so an odd optional
    // field does not cost the whole report.
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto it = report.find(key);
        if (it == report.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = report.find(key);
        if (it == report.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto down = number("dl_throughput");
    const auto up = number("ul_throughput");
    if (!down || !up) return std::nullopt;
    NetworkQualityResult r;
    r.id = platform::makeUUIDString();
    r.date = date;
    // Bits per second become megabits per second: 250,000,000 gives 250.
    r.downloadMbps = *down / 1'000'000;
    r.uploadMbps = *up / 1'000'000;
    r.downloadRPM = number("dl_responsiveness");
    r.uploadRPM = number("ul_responsiveness");
    r.idleLatencyMs = number("base_rtt");
    r.interface = text("interface_name");
    r.endpoint = text("test_endpoint");
    return r;
}

NetworkQualityResult::Rating rating(double rpm) {
    // Both comparisons are strict, so exactly 300 and exactly 1000 are medium.
    if (rpm < 300) return NetworkQualityResult::Rating::low;
    if (rpm > 1000) return NetworkQualityResult::Rating::high;
    return NetworkQualityResult::Rating::medium;
}

std::vector<NetworkQualityResult> history(const NetworkQualityResult& adding,
                                          const std::vector<NetworkQualityResult>& to) {
    // The new result counts towards the limit, so of ten earlier ones the first nine are kept.
    std::vector<NetworkQualityResult> out{adding};
    for (const auto& r : to) {
        if (out.size() >= historyLimit) break;
        out.push_back(r);
    }
    return out;
}

std::vector<NetworkQualityResult> decodeHistory(std::string_view bytes) {
    std::vector<NetworkQualityResult> out;
    const Json list = Json::parse(bytes, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return out;
    for (const auto& element : list) {
        try {
            out.push_back(element.get<NetworkQualityResult>());
        } catch (const Json::exception&) {
            // dropped; the others stay
        }
    }
    return out;
}

std::optional<std::string> encodeHistory(const std::vector<NetworkQualityResult>& results) {
    try {
        Json list = Json::array();
        for (const auto& r : results) list.push_back(r);
        return json::write(list);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::string toolPath() {
    return platform::findInSearchPath("networkQuality");
}

}  // namespace NetworkQuality

NetworkQualityRun::NetworkQualityRun(std::string tool) : tool_(std::move(tool)) {}

std::optional<NetworkQualityResult> NetworkQualityRun::run() {
    platform::SpawnOptions options;
    options.cancel = &stop_;
    {
        // The lock covers only the check. Held during the spawn, it would make cancel() wait for
        // the tool to end before it could stop it.
        std::lock_guard guard(lock_);
        if (cancelled_ || tool_.empty()) return std::nullopt;
    }
    const auto result = platform::spawn({tool_, "-c", "-s"}, options);
    // Cancellation is checked again because a tool that was asked to stop may still exit with
    // status 0.
    if (isCancelled() || !result.exited() || result.exitStatus != 0) return std::nullopt;
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return NetworkQuality::parse(result.output, now);
}

void NetworkQualityRun::cancel() {
    {
        std::lock_guard guard(lock_);
        // The flag is set before the stop handle is triggered, so run() finds it set once the
        // stopped spawn returns. Nothing resets it, so a later run() on this object returns
        // nothing.
        cancelled_ = true;
    }
    stop_.cancel();
}

bool NetworkQualityRun::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

}  // namespace korvista
