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
bool endedField(const nlohmann::json& object, const char* key, T& out) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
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
    addNumber(out, "lost", reply.lost);
    out += ",\"records\":[";
    return out;
}

std::string record(const platform::ExitRecord& r) {
    // By hand, as for the usage records: a reply may hold tens of thousands.
    std::string out = "{";
    out.reserve(224);
    addNumber(out, "pid", r.pid);
    addNumber(out, "ppid", r.ppid);
    addNumber(out, "uid", r.uid);
    addNumber(out, "startTime", static_cast<std::int64_t>(std::floor(r.startTime)));
    addNumber(out, "cpuNanos", r.cpuNanos);
    addNumber(out, "readBytes", r.readBytes);
    addNumber(out, "writtenBytes", r.writtenBytes);
    addFlag(out, "whole", r.whole);
    addNumber(out, "endedAt", r.endedAt);
    try {
        // A name may hold any bytes: what is not UTF-8 is written as U+FFFD.
        out += ",\"command\":";
        out += json::write(nlohmann::json(r.command), false, json::Text::repaired);
    } catch (const std::exception&) {
        out += "\"\"";
    }
    out += '}';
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
        !endedField(doc, "epoch", reply.epoch) || !endedField(doc, "lost", reply.lost))
        return std::nullopt;
    const auto records = doc.find("records");
    if (records == doc.end() || !records->is_array()) return std::nullopt;
    reply.records.reserve(records->size());
    for (const auto& o : *records) {
        if (!o.is_object()) return std::nullopt;
        platform::ExitRecord r;
        std::int64_t start = 0;
        if (!endedField(o, "pid", r.pid) || !endedField(o, "ppid", r.ppid) || !endedField(o, "uid", r.uid) ||
            !endedField(o, "startTime", start) || !endedField(o, "cpuNanos", r.cpuNanos) ||
            !endedField(o, "readBytes", r.readBytes) || !endedField(o, "writtenBytes", r.writtenBytes) ||
            !endedFlag(o, "whole", r.whole) || !endedField(o, "endedAt", r.endedAt))
            return std::nullopt;
        const auto command = o.find("command");
        if (command == o.end() || !command->is_string()) return std::nullopt;
        r.command = command->get<std::string>();
        r.startTime = static_cast<double>(start);
        reply.records.push_back(std::move(r));
    }
    return reply;
}

}  // namespace korvista::HelperEnded
