/*
 * Carries the automation pauses and log between memory and a JSON file, so cool-downs and history
 * outlast a restart. Saving runs encode, to_json and then the file write; loading runs the file
 * read, decode and from_json. Both directions shift dates by kReferenceDateOffset, leave out dates
 * that are not finite and cap both lists, so a change to the format has to be made on both sides.
 */
#include "KorvistaCore/Alerts/AutomationMemory.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista {

namespace {

// The `limit` newest pauses of `pauses`.
std::map<std::string, double> newestPauses(const std::map<std::string, double>& pauses, std::size_t limit) {
    // Past this point there are more entries than the limit, so the position given to nth_element
    // is valid and resize only shrinks.
    if (pauses.size() <= limit) return pauses;
    std::vector<std::pair<std::string, double>> byDate(pauses.begin(), pauses.end());
    // Only moves the newest entries to the front, in no particular order; a full sort is not
    // needed because the returned map orders by id.
    std::nth_element(byDate.begin(), byDate.begin() + static_cast<std::ptrdiff_t>(limit), byDate.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    byDate.resize(limit);
    return {byDate.begin(), byDate.end()};
}

}  // namespace

void to_json(nlohmann::json& j, const AutomationMemory& memory) {
    // Match ids and log lines carry app, server and folder names, which are bytes on this system.
    nlohmann::json pauses = nlohmann::json::object();
    for (const auto& [id, date] : newestPauses(memory.pauses, AutomationMemory::pauseLimit))
        if (std::isfinite(date)) pauses[utf8::repair(id)] = date - kReferenceDateOffset;
    nlohmann::json log = nlohmann::json::array();
    // Counts positions, not lines written: the front of the log is kept, and a line skipped for
    // its date does not make room for a later one.
    for (std::size_t i = 0; i < memory.log.size() && i < AutomationMemory::logLimit; ++i) {
        const auto& [date, text] = memory.log[i];
        if (std::isfinite(date))
            log.push_back({{"date", date - kReferenceDateOffset}, {"text", utf8::repair(text)}});
    }
    j = nlohmann::json::object();
    j["pauses"] = std::move(pauses);
    j["log"] = std::move(log);
}

void from_json(const nlohmann::json& j, AutomationMemory& memory) {
    // A wrong outer shape or a missing key rejects the whole value, while a damaged entry inside
    // either container is merely skipped.
    if (!j.is_object())
        record::failType(j, std::string("AutomationMemory must be an object, not ") + j.type_name());
    const auto& pauses = j.at("pauses");
    if (!pauses.is_object()) record::failType(pauses, "\"pauses\" must be an object");
    const auto& log = j.at("log");
    if (!log.is_array()) record::failType(log, "\"log\" must be an array");
    // Filled separately and moved over at the end, so a throw leaves the caller's memory as it
    // was.
    AutomationMemory out;
    for (const auto& [id, value] : pauses.items()) {
        if (!value.is_number()) continue;
        const double date = value.get<double>() + kReferenceDateOffset;
        if (std::isfinite(date)) out.pauses[id] = date;
    }
    out.pauses = newestPauses(out.pauses, AutomationMemory::pauseLimit);
    for (const auto& line : log) {
        // Here the cap counts accepted lines, so damaged ones take up no place.
        if (out.log.size() == AutomationMemory::logLimit) break;
        if (!line.is_object()) continue;
        const auto date = line.find("date");
        const auto text = line.find("text");
        if (date == line.end() || !date->is_number() || text == line.end() || !text->is_string()) continue;
        const double when = date->get<double>() + kReferenceDateOffset;
        if (std::isfinite(when)) out.log.emplace_back(when, text->get<std::string>());
    }
    memory = std::move(out);
}

std::filesystem::path AutomationMemory::pathBeside(const std::filesystem::path& alertLogPath) {
    return alertLogPath.parent_path() / "automation-memory.json";
}

std::optional<AutomationMemory> AutomationMemory::decode(std::string_view bytes) {
    try {
        // Text that does not parse and JSON of the wrong shape both end up as none.
        return nlohmann::json::parse(bytes).get<AutomationMemory>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> AutomationMemory::encode(const AutomationMemory& memory) {
    try {
        return json::write(nlohmann::json(memory), false, json::Text::repaired);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<AutomationLogEntry> AutomationMemory::logUpTo(std::vector<AutomationLogEntry> log, double now) {
    std::erase_if(log, [now](const AutomationLogEntry& line) {
        // Negated so that a not-a-number date, which fails both comparisons, is removed too. A
        // line dated exactly `now` stays; one dated a second later goes.
        return !(line.first >= kReferenceDateOffset && line.first <= now);
    });
    return log;
}

AutomationMemory AutomationMemory::load(const std::filesystem::path& path) {
    // When no memory can be had from the file, the caller starts with an empty one instead of
    // handling a failure.
    return platform::loadStoredFile(path, fileLimit, decode).value_or(AutomationMemory{});
}

bool AutomationMemory::save(const AutomationMemory& memory, const std::filesystem::path& path) {
    const auto bytes = encode(memory);
    // Encoding comes before any file access, so a failure here leaves the stored file untouched.
    if (!bytes) return false;
    return platform::saveFile(path, *bytes);
}

}  // namespace korvista
