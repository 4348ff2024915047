/*
 * Turns a batch of exit records and the cursor that goes with it into compact JSON, and reads such
 * a reply back with strict checks. Writing is split into header(), record() and a closing text,
 * which encode() joins; decode() takes the result apart again. Named fields carry the state of the
 * reply, while each record is a bare array whose positions carry the meaning. Decoding is all or
 * nothing: one bad field or record rejects the whole reply.
 */
#include "HelperShared/HelperEnded.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

#include "KorvistaCore/Util/Json.hpp"

namespace korvista::HelperEnded {

namespace {

// A record's flags, one number.
constexpr unsigned kWhole = 1;
constexpr unsigned kWithEnd = 2;

// The last character decides the comma: right after '{' none is needed. `out` must therefore not
// be empty, and the key must need no escaping, as it is copied as it stands.
void addNumber(std::string& out, std::string_view key, auto value) {
    out += out.back() == '{' ? "\"" : ",\"";
    out += key;
    out += "\":";
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void addFlag(std::string& out, std::string_view key, bool value) {
    out += out.back() == '{' ? "\"" : ",\"";
    out += key;
    out += value ? "\":true" : "\":false";
}

// Takes a JSON integer only if it fits T, so nothing wraps in the cast: -1 for an unsigned field
// is refused, and so is 4294967296 for a 32-bit one. The parser stores integers without a minus
// sign as unsigned and negative ones as signed, hence the two branches. A number written with a
// fraction, even 1.0, is refused. On failure `out` keeps its value.
template <typename T>
bool endedValue(const nlohmann::json& value, T& out) {
    const auto* it = &value;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(v);
        return true;
    }
    if (!it->is_number_integer()) return false;
    const auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return false;
    out = static_cast<T>(v);
    return true;
}

// A missing key fails just like a value of the wrong type or range, so no field of a reply is
// optional.
template <typename T>
bool endedField(const nlohmann::json& object, const char* key, T& out) {
    const auto it = object.find(key);
    return it != object.end() && endedValue(*it, out);
}

bool endedFlag(const nlohmann::json& object, const char* key, bool& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

}  // namespace

// A client passes back `next` and `epoch` from its last decoded reply, so both travel as whole
// numbers and lose no digits.
std::string request(std::uint64_t since, std::uint64_t epoch) {
    nlohmann::ordered_json o;
    o["op"] = "ended";
    o["since"] = since;
    o["epoch"] = epoch;
    return json::write(o);
}

// Leaves the records array open: the caller appends the records with commas between them, then
// `close`, as encode() does.
std::string header(const Reply& reply) {
    std::string out = "{";
    addFlag(out, "listening", reply.listening);
    addNumber(out, "next", reply.next);
    addNumber(out, "epoch", reply.epoch);
    addNumber(out, "lost", reply.lost.records);
    addFlag(out, "uncounted", reply.lost.uncounted);
    addFlag(out, "restarted", reply.lost.restarted);
    addFlag(out, "more", reply.more);
    out += ",\"records\":[";
    return out;
}

// The order of the twelve values is the format. decode() reads them by index, so a value added or
// moved here needs the same change there.
std::string record(const platform::ExitRecord& r) {
    // By hand, and by position rather than by key: a ring of them is kept and sent, tens of thousands a
    // reply.
    std::string out = "[";
    out.reserve(128);
    const auto number = [&](auto value) {
        if (out.size() > 1) out += ',';
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, end);
    };
    number(r.pid);
    number(r.ppid);
    number(r.uid);
    // Whole seconds from taskstats; to the tick from a record read at the process's end, so it matches the
    // process's reading exactly (the shortest text that reads back as the same double).
    {
        out += ',';
        char digits[48];
        // JSON has no NaN or infinity, and decode() refuses a negative start, so all of these
        // become 0.
        const double start = std::isfinite(r.startTime) && r.startTime > 0 ? r.startTime : 0;
        const auto [end, error] =
            std::to_chars(digits, digits + sizeof digits, start, std::chars_format::fixed);
        // Fixed notation can outgrow the buffer, as 1e300 does with its 301 digits; 0 is then
        // written, which keeps the record's shape.
        if (error == std::errc())
            out.append(digits, end);
        else
            out += '0';
    }
    number(r.cpuNanos);
    number(r.readBytes);
    number(r.writtenBytes);
    // Whole alone gives 1, with end alone 2, both 3.
    number((r.whole ? kWhole : 0) | (r.withEnd ? kWithEnd : 0));
    number(r.endedAt);
    number(r.exeDevice);
    number(r.exeInode);
    out += ',';
    try {
        // A name may hold any bytes: what is not UTF-8 is written as U+FFFD.
        out += json::write(nlohmann::json(r.command), false, json::Text::repaired);
    } catch (const std::exception&) {
        // An empty name keeps the twelfth place filled, so one name that cannot be written does
        // not cost the client the whole reply.
        out += "\"\"";
    }
    out += ']';
    return out;
}

std::string encode(const Reply& reply) {
    std::string out = header(reply);
    for (std::size_t i = 0; i < reply.records.size(); ++i) {
        if (i > 0) out += ',';
        out += record(reply.records[i]);
    }
    out += close;
    return out;
}

std::optional<Reply> decode(std::string_view bytes) {
    const auto doc = nlohmann::json::parse(bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    Reply reply;
    if (!endedFlag(doc, "listening", reply.listening) || !endedField(doc, "next", reply.next) ||
        !endedField(doc, "epoch", reply.epoch) || !endedField(doc, "lost", reply.lost.records) ||
        !endedFlag(doc, "uncounted", reply.lost.uncounted) ||
        !endedFlag(doc, "restarted", reply.lost.restarted) || !endedFlag(doc, "more", reply.more))
        return std::nullopt;
    const auto records = doc.find("records");
    if (records == doc.end() || !records->is_array()) return std::nullopt;
    reply.records.reserve(records->size());
    for (const auto& a : *records) {
        // The size is tested before a[11] is touched, because indexing a const array past its end
        // is undefined.
        if (!a.is_array() || a.size() != 12 || !a[11].is_string()) return std::nullopt;
        platform::ExitRecord r;
        unsigned flags = 0;
        // A flags value above 3 holds a bit with no meaning here and is refused.
        if (!endedValue(a[0], r.pid) || !endedValue(a[1], r.ppid) || !endedValue(a[2], r.uid) ||
            !a[3].is_number() || !endedValue(a[4], r.cpuNanos) || !endedValue(a[5], r.readBytes) ||
            !endedValue(a[6], r.writtenBytes) || !endedValue(a[7], flags) || flags > (kWhole | kWithEnd) ||
            !endedValue(a[8], r.endedAt) || !endedValue(a[9], r.exeDevice) || !endedValue(a[10], r.exeInode))
            return std::nullopt;
        r.startTime = a[3].get<double>();
        // Zero passes, since record() writes it for a start time it cannot use.
        if (!std::isfinite(r.startTime) || r.startTime < 0) return std::nullopt;
        r.whole = (flags & kWhole) != 0;
        r.withEnd = (flags & kWithEnd) != 0;
        r.command = a[11].get<std::string>();
        reply.records.push_back(std::move(r));
    }
    return reply;
}

}  // namespace korvista::HelperEnded
