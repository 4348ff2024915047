/*
 * Carries process figures and requests as JSON text. encodeOne writes one record, encode joins
 * records into an array, and decode reads such an array back. The request half builds the small
 * objects a client sends and parses them after a check of length and nesting. Both readers take
 * their numbers through integerIn, so a number out of range refuses the whole message instead of
 * being cut to fit.
 */
#include "HelperShared/HelperProcessUsage.hpp"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "HelperShared/HelperConstants.hpp"
#include "KorvistaCore/Util/Json.hpp"

namespace korvista {

namespace {

// For a 32-bit pid, 2147483647 passes and 2147483648 is refused. A number written with a fraction,
// even 1.0, is not an integer to the JSON library and fails. On failure `out` keeps its value.
template <typename T>
bool integerIn(const nlohmann::json& value, T& out) {
    // Asked first: is_number_integer holds for unsigned values too, and reading a large one as
    // int64 would turn it negative.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(v);
        return true;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // The unsigned targets used here are 64 bits wide, so a non-negative int64 fits without an
        // upper check.
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0) return false;
            out = static_cast<T>(v);
        } else {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
            out = static_cast<T>(v);
        }
        return true;
    }
    return false;
}

template <typename T>
bool field(const nlohmann::json& object, const char* key, T& out) {
    const auto it = object.find(key);
    return it != object.end() && integerIn(*it, out);
}

}  // namespace

// No records give "[]", while an empty string means that a record failed: callers can tell the two
// apart.
std::string HelperProcessUsage::encode(const std::vector<HelperProcessUsage>& records) {
    std::string out = "[";
    for (const auto& r : records) {
        const auto one = encodeOne(r);
        if (one.empty()) return {};
        if (out.size() > 1) out += ',';
        out += one;
    }
    out += ']';
    return out;
}

std::string HelperProcessUsage::encodeOne(const HelperProcessUsage& r) {
    // Written by hand, as json::write would write the object: this runs for every process of a request, and
    // building a JSON value for each cost as much as reading one of the process's files.
    std::string out;
    out.reserve(224);
    // The first key finds `out` empty and opens the object; later ones begin with a comma. Keys go
    // out unescaped, so they must be plain literals.
    const auto add = [&out](std::string_view key, auto value) {
        out += out.empty() ? "{\"" : ",\"";
        out += key;
        out += "\":";
        // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so
        // to_chars has room and its error needs no check.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, end);
    };
    add("pid", r.pid);
    add("startSeconds", r.startSeconds);
    add("startMicroseconds", r.startMicroseconds);
    add("footprint", r.footprint);
    add("cpuTicks", r.cpuTicks);
    add("diskRead", r.diskRead);
    add("diskWritten", r.diskWritten);
    add("energyNJ", r.energyNJ);
    if (r.path) {
        try {
            // A path may hold any bytes: what is not UTF-8 is written as U+FFFD.
            out += ",\"path\":";
            out += json::write(nlohmann::json(*r.path), false, json::Text::repaired);
        } catch (const std::exception&) {
            return {};
        }
    }
    out += '}';
    return out;
}

// With exceptions off, malformed text comes back as a discarded value. Keys are found by name, so
// their order does not matter and unknown ones are ignored.
std::optional<std::vector<HelperProcessUsage>> HelperProcessUsage::decode(std::string_view bytes) {
    const auto doc = nlohmann::json::parse(bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
    std::vector<HelperProcessUsage> out;
    out.reserve(doc.size());
    for (const auto& o : doc) {
        if (!o.is_object()) return std::nullopt;
        HelperProcessUsage r;
        if (!field(o, "pid", r.pid) || !field(o, "startSeconds", r.startSeconds) ||
            !field(o, "startMicroseconds", r.startMicroseconds) || !field(o, "footprint", r.footprint) ||
            !field(o, "cpuTicks", r.cpuTicks) || !field(o, "diskRead", r.diskRead) ||
            !field(o, "diskWritten", r.diskWritten) || !field(o, "energyNJ", r.energyNJ))
            return std::nullopt;
        if (const auto path = o.find("path"); path != o.end() && !path->is_null()) {
            if (!path->is_string()) return std::nullopt;
            r.path = path->get<std::string>();
        }
        out.push_back(std::move(r));
    }
    return out;
}

namespace HelperRequest {

std::string usage(const std::vector<std::int32_t>& pids) {
    nlohmann::ordered_json o;
    o["op"] = "usage";
    o["pids"] = pids;
    return json::write(o);
}

std::string version() {
    nlohmann::ordered_json o;
    o["op"] = "version";
    return json::write(o);
}

// Length goes first, so the nesting scan has a bounded input. {"op":"usage","pids":[7]} has depth
// 2, the object and its array; a list inside that array would make 3 and be refused.
bool hasRequestShape(std::string_view bytes) {
    if (bytes.size() > HelperConstants::maxRequestBytes) return false;
    return json::nestingDepth(bytes) <= kRequestDepth;
}

std::optional<Parsed> parse(std::string_view bytes) {
    // Refused before the parser sees it: a parse of what is deeper or longer than any request costs more than
    // a turn of the user who sent it.
    if (!hasRequestShape(bytes)) return std::nullopt;
    const auto doc = nlohmann::json::parse(bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto op = doc.find("op");
    if (op == doc.end() || !op->is_string()) return std::nullopt;
    Parsed parsed;
    if (*op == "version") {
        parsed.op = Parsed::Op::version;
        return parsed;
    }
    if (*op == "ended") {
        parsed.op = Parsed::Op::ended;
        if (!field(doc, "since", parsed.since) || !field(doc, "epoch", parsed.epoch)) return std::nullopt;
        return parsed;
    }
    if (*op != "usage") return std::nullopt;
    parsed.op = Parsed::Op::usage;
    const auto pids = doc.find("pids");
    if (pids == doc.end() || !pids->is_array()) return std::nullopt;
    parsed.pids.reserve(pids->size());
    // One bad pid refuses the request rather than being left out; duplicates and order stay as
    // sent.
    for (const auto& p : *pids) {
        std::int32_t pid = 0;
        if (!integerIn(p, pid)) return std::nullopt;
        parsed.pids.push_back(pid);
    }
    return parsed;
}

}  // namespace HelperRequest

}  // namespace korvista
