#include "HelperShared/HelperEnded.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

#include "KorvistaCore/Util/Json.hpp"

namespace korvista::HelperEnded {

namespace {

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

std::string request(std::uint64_t since, std::uint64_t epoch) {
    nlohmann::ordered_json o;
    o["op"] = "ended";
    o["since"] = since;
    o["epoch"] = epoch;
    return json::write(o);
}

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
    number(static_cast<std::int64_t>(std::floor(r.startTime)));
    number(r.cpuNanos);
    number(r.readBytes);
    number(r.writtenBytes);
    number(r.whole ? 1 : 0);
    number(r.endedAt);
    number(r.exeDevice);
    number(r.exeInode);
    out += ',';
    try {
        // A name may hold any bytes: what is not UTF-8 is written as U+FFFD.
        out += json::write(nlohmann::json(r.command), false, json::Text::repaired);
    } catch (const std::exception&) {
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
        if (!a.is_array() || a.size() != 12 || !a[11].is_string()) return std::nullopt;
        platform::ExitRecord r;
        std::int64_t start = 0;
        std::uint8_t whole = 0;
        if (!endedValue(a[0], r.pid) || !endedValue(a[1], r.ppid) || !endedValue(a[2], r.uid) ||
            !endedValue(a[3], start) || !endedValue(a[4], r.cpuNanos) || !endedValue(a[5], r.readBytes) ||
            !endedValue(a[6], r.writtenBytes) || !endedValue(a[7], whole) || whole > 1 ||
            !endedValue(a[8], r.endedAt) || !endedValue(a[9], r.exeDevice) || !endedValue(a[10], r.exeInode))
            return std::nullopt;
        r.whole = whole == 1;
        r.command = a[11].get<std::string>();
        r.startTime = static_cast<double>(start);
        reply.records.push_back(std::move(r));
    }
    return reply;
}

}  // namespace korvista::HelperEnded
